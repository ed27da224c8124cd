#include "errors/kv_errors.h"

#include "errors/format.h"

namespace qorn::errors {

EkvInOutError::EkvInOutError(std::string message, RaiseSite site) : EInOutError(std::move(message), site) {
  ClearDetails();
  AddrText = ExceptAddrText();
}

void EkvInOutError::ClearDetails() {
  AuxCode = 0;
  Routine.clear();
  Subject.clear();
  Action.clear();
  AddrText.clear();
}

std::string ExceptAddrText() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return {};
  // An exception_ptr can't be inspected directly, so it is rethrown and caught by type.
  try {
    std::rethrow_exception(current);
  } catch (const Exception& e) {
    return Format("(Addr : %X)", static_cast<uint64_t>(e.RaiseAddress()));
  } catch (...) {
  }
  return {};
}

int32_t ErrorCodeOf(const std::exception* e) {
  if (e == nullptr) return -4011;
  // Covers the classes below EInOutError too. An EOleException falls through to -4011, which
  // CreateWrap then replaces with its ErrorCode.
  if (const auto* io = dynamic_cast<const EInOutError*>(e)) return io->IoErrorCode;
  if (dynamic_cast<const EAccessViolation*>(e)) return 216;
  if (dynamic_cast<const EStackOverflow*>(e)) return 202;
  if (dynamic_cast<const EInvalidPointer*>(e)) return 204;
  if (dynamic_cast<const EListError*>(e)) return 213;
  if (dynamic_cast<const EZeroDivide*>(e)) return 200;
  if (dynamic_cast<const EFCreateError*>(e)) return 5;
  return -4011;
}

}  // namespace qorn::errors
