// Win32 I/O error exceptions: an EInOutError that also says which routine
// reported the failure, what it was doing, on what, and where the exception
// that was being handled at creation time had been raised. The message is
// always the plain text given; the other fields never enter it.
//
//   EInOutError
//   +- EkvInOutError (Routine, Action, AuxCode, Subject, AddrText)
//      +- ECreateFileL   failures on files and handles
//      +- EExecute       failures to start or wait for a process
//
// Constructors are function templates over the class to create, so that a
// routine raises exactly the class it names:
//   throw CreateCodeFor<ECreateFileL>(code, "Closing file", "", "");
#pragma once

#include <concepts>
#include <string>
#include <utility>

#include "errors/exception.h"

namespace qorn::errors {

class EkvInOutError : public EInOutError {
 public:
  // Create: ClearDetails, the message, AddrText := ExceptAddrText().
  explicit EkvInOutError(std::string message, RaiseSite site = RaiseSite::Here());
  const char* ClassName() const override { return "EkvInOutError"; }

  // Sets AuxCode to 0 and empties Routine, Subject, Action and AddrText.
  virtual void ClearDetails();

  std::string Routine;
  std::string Action;
  int32_t AuxCode = 0;
  std::string Subject;
  std::string AddrText;
};

QORN_DECLARE_EXCEPTION(ECreateFileL, EkvInOutError);
QORN_DECLARE_EXCEPTION(EExecute, EkvInOutError);

// "(Addr : %X)" with the raise address of the exception now being handled
// (upper-case hex digits, no leading zeros); empty when none is handled.
std::string ExceptAddrText();

// The error code of an exception: an EInOutError's IoErrorCode, fixed codes
// for the platform's fault classes (216, 202, 204, 213, 200, 5), -4011 for
// none or any other exception.
int32_t ErrorCodeOf(const std::exception* e);

// Each helper below records the code that calls it as the raise address
// (its last argument, see RaiseSite).

template <std::derived_from<EkvInOutError> E = EkvInOutError>
E CreateCode(std::string message, int32_t code, RaiseSite site = RaiseSite::Here()) {
  E e(std::move(message), site);
  e.IoErrorCode = code;
  return e;
}

template <std::derived_from<EkvInOutError> E = EkvInOutError>
E CreateCodeIn(std::string routine, std::string message, int32_t code, RaiseSite site = RaiseSite::Here()) {
  E e = CreateCode<E>(std::move(message), code, site);
  e.Routine = std::move(routine);
  return e;
}

template <std::derived_from<EkvInOutError> E = EkvInOutError>
E CreateCodeFor(int32_t code, std::string message, std::string subject, std::string routine,
                RaiseSite site = RaiseSite::Here()) {
  E e = CreateCodeIn<E>(std::move(routine), std::move(message), code, site);
  e.Subject = std::move(subject);
  return e;
}

// A new exception of class E that takes over a caught exception's message,
// code and (from another EkvInOutError) its Routine, AuxCode, Subject,
// AddrText and help context; Action is not taken over. Any standard
// exception can be wrapped: one that is no Exception gives its what() as the
// message and ErrorCodeOf's code.
template <std::derived_from<EkvInOutError> E = EkvInOutError>
E CreateWrap(const std::exception& caught, RaiseSite site = RaiseSite::Here()) {
  const auto* io = dynamic_cast<const EInOutError*>(&caught);
  const auto* base = dynamic_cast<const Exception*>(&caught);
  std::string message = base != nullptr ? base->Message() : std::string(caught.what());
  if (io != nullptr) {
    E e = CreateCode<E>(std::move(message), io->IoErrorCode, site);
    if (const auto* kv = dynamic_cast<const EkvInOutError*>(&caught)) {
      e.Routine = kv->Routine;
      e.AuxCode = kv->AuxCode;
      e.Subject = kv->Subject;
      e.AddrText = kv->AddrText;
      e.SetHelpContext(kv->HelpContext());
    }
    return e;
  }
  E e(std::move(message), site);
  e.IoErrorCode = ErrorCodeOf(&caught);
  if (const auto* ole = dynamic_cast<const EOleException*>(&caught)) {
    e.IoErrorCode = ole->ErrorCode;
    e.SetHelpContext(ole->HelpContext());
  }
  return e;
}

template <std::derived_from<EkvInOutError> E = EkvInOutError>
E CreateWrapIn(const std::exception& caught, std::string routine, std::string action,
               RaiseSite site = RaiseSite::Here()) {
  E e = CreateWrap<E>(caught, site);
  e.Routine = std::move(routine);
  e.Action = std::move(action);
  return e;
}

// The wrapping convention of the library's "LE"/"E" routines: runs `body`;
// any standard exception that leaves it (the library's, std::bad_alloc, ...)
// is replaced by CreateWrapIn<E>(it, routine, action), raised where
// WrapErrorsIn is called, which is thrown instead. Returns what `body`
// returns.
template <std::derived_from<EkvInOutError> E = EkvInOutError, class Body>
decltype(auto) WrapErrorsIn(const char* routine, const char* action, Body&& body, RaiseSite site = RaiseSite::Here()) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& caught) {
    throw CreateWrapIn<E>(caught, routine, action, site);
  }
}

}  // namespace qorn::errors
