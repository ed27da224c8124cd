// Exceptions caught in procedures that Windows calls (window and enumeration
// procedures) wait here until the call into the system has returned; the
// message loops of this library then throw them again, so that they reach
// the program's own catch points and never cross a frame of the system.
#pragma once

#include <exception>

namespace qorn::platform {

// Keeps `error` for RethrowCallbackException; when one is kept already, the
// first stays. Never throws.
void KeepCallbackException(std::exception_ptr error) noexcept;

// Throws the kept exception, if there is one, and forgets it.
void RethrowCallbackException();

}  // namespace qorn::platform
