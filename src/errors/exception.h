// The base exception and the general exception classes that the library's
// routines raise and recognise. Every exception of the system derives from
// `Exception`, which carries a message, a help context and the code address
// at which it was raised.
//
//   Exception
//   +- EInOutError (IoErrorCode)   +- EOleException (ErrorCode)
//   +- EAccessViolation            +- EStackOverflow
//   +- EInvalidPointer             +- EListError
//   +- EZeroDivide                 +- EFCreateError
//
// The Win32 I/O error family hangs below EInOutError (kv_errors.h); the
// library's own classes below Exception (library_errors.h).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace qorn::errors {

// Where an exception is raised: a code address inside the function that
// raises it. Every constructor of the hierarchy (and every helper that
// makes an exception) takes one as its last argument, defaulted to Here():
// a default argument is evaluated in the function that makes the call, so
// the address is the raiser's, however many constructors and helpers lie
// between.
struct RaiseSite {
  uintptr_t address = 0;
  // The code address right after this call (never inlined).
  static RaiseSite Here();
};

class Exception : public std::exception {
 public:
  // Records `site`, by default the code that constructs the exception, as
  // the raise address.
  explicit Exception(std::string message, RaiseSite site = RaiseSite::Here());
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override;

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }

  int32_t HelpContext() const { return help_context_; }
  void SetHelpContext(int32_t help_context) { help_context_ = help_context; }

  // Code address at which the exception was raised: in the function that
  // constructed it (a fault's address for EAccessViolation); never 0 for an
  // exception made by a constructor.
  uintptr_t RaiseAddress() const { return raise_address_; }
  void SetRaiseAddress(uintptr_t address) { raise_address_ = address; }

  // The class name, for reports ("EkvInOutError", "EQornCompress", ...).
  virtual const char* ClassName() const { return "Exception"; }

 private:
  std::string message_;
  int32_t help_context_ = 0;
  uintptr_t raise_address_ = 0;
};

// Declares an exception class with no state of its own; it takes every
// constructor of its base.
#define QORN_DECLARE_EXCEPTION(Name, Base)                   \
  class Name : public Base {                                 \
   public:                                                   \
    using Base::Base;                                        \
    const char* ClassName() const override { return #Name; } \
  }

class EInOutError : public Exception {
 public:
  using Exception::Exception;
  EInOutError(std::string message, int32_t io_error_code, RaiseSite site = RaiseSite::Here());
  const char* ClassName() const override { return "EInOutError"; }

  int32_t IoErrorCode = 0;
};

// An OLE error: a status code (HRESULT) and a help context.
class EOleException : public Exception {
 public:
  EOleException(std::string message, int32_t error_code, int32_t help_context, RaiseSite site = RaiseSite::Here());
  const char* ClassName() const override { return "EOleException"; }

  int32_t ErrorCode = 0;
};

// A memory access fault at `fault_address`.
class EAccessViolation : public Exception {
 public:
  using Exception::Exception;
  EAccessViolation(std::string message, uintptr_t fault_address);
  const char* ClassName() const override { return "EAccessViolation"; }
};

QORN_DECLARE_EXCEPTION(EStackOverflow, Exception);
QORN_DECLARE_EXCEPTION(EInvalidPointer, Exception);
QORN_DECLARE_EXCEPTION(EListError, Exception);
QORN_DECLARE_EXCEPTION(EZeroDivide, Exception);
QORN_DECLARE_EXCEPTION(EFCreateError, Exception);
// The silent abort: a handler raises it to end an operation quietly; the
// operations that allow it catch it and return without reporting an error.
QORN_DECLARE_EXCEPTION(EAbort, Exception);

// The list error for an index outside a list: "List index out of bounds (%d)".
EListError ListIndexError(int64_t index, RaiseSite site = RaiseSite::Here());

}  // namespace qorn::errors
