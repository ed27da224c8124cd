#include "errors/exception.h"

#include "errors/format.h"

namespace qorn::errors {

__attribute__((noinline)) RaiseSite RaiseSite::Here() {
  return RaiseSite{reinterpret_cast<uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0)))};
}

Exception::Exception(std::string message, RaiseSite site)
    : message_(std::move(message)), raise_address_(site.address) {}

Exception::~Exception() = default;

EInOutError::EInOutError(std::string message, int32_t io_error_code, RaiseSite site)
    : Exception(std::move(message), site), IoErrorCode(io_error_code) {}

EOleException::EOleException(std::string message, int32_t error_code, int32_t help_context, RaiseSite site)
    : Exception(std::move(message), site), ErrorCode(error_code) {
  SetHelpContext(help_context);
}

EAccessViolation::EAccessViolation(std::string message, uintptr_t fault_address)
    : Exception(std::move(message), RaiseSite{fault_address}) {}

EListError ListIndexError(int64_t index, RaiseSite site) {
  return EListError(Format("List index out of bounds (%d)", index), site);
}

}  // namespace qorn::errors
