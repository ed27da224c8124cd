/*
 * Builds the base exception and the subclasses that carry extra data; their constructors run the
 * base one first, which stores the message and the raise address.
 */
#include "errors/exception.h"

#include "errors/format.h"

namespace qorn::errors {

// Must stay out of line: once inlined, return address 0 would be that of the enclosing function,
// not of this constructor.
__attribute__((noinline)) Exception::Exception(std::string message)
    : message_(std::move(message)),
      raise_address_(reinterpret_cast<uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0)))) {}

Exception::~Exception() = default;

EInOutError::EInOutError(std::string message, int32_t io_error_code)
    : Exception(std::move(message)), IoErrorCode(io_error_code) {}

EOleException::EOleException(std::string message, int32_t error_code, int32_t help_context)
    : Exception(std::move(message)), ErrorCode(error_code) {
  SetHelpContext(help_context);
}

EAccessViolation::EAccessViolation(std::string message, uintptr_t fault_address) : Exception(std::move(message)) {
  // Replaces the caller's address that the base constructor has just recorded.
  SetRaiseAddress(fault_address);
}

EListError ListIndexError(int64_t index) { return EListError(Format("List index out of bounds (%d)", index)); }

}  // namespace qorn::errors
