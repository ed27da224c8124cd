// The library's own exception classes. They carry only a message; callers
// tell errors apart by class.
//
//   Exception
//   +- ECustomQornwellAbnormal          root, never raised itself
//      +- EQornwellAbnormal             subsystem errors, never raised itself
//      |  +- EQornCompress              archive reading and extraction
//      |  |  +- EqcDiskFull             "The disk is full"
//      |  |  +- EqcAborted              "Operation aborted by user"
//      |  +- EAPIRoutines               a Windows call of the support routines
//      +- IException                    install framework; translating constructors
//         +- IEInstall  +- IEPathSpecifier
//         +- IEPathSpecifierList  +- IEPathSpecifierClassList
//
// Subsystem errors are raised from a message or from Format(...) and are never
// translated. IException's constructors offer the message, or the format
// before it is filled in, to the process-wide MessageTranslator.
#pragma once

#include <string>
#include <string_view>

#include "errors/exception.h"
#include "errors/format.h"
#include "errors/translator.h"

namespace qorn::errors {

QORN_DECLARE_EXCEPTION(ECustomQornwellAbnormal, Exception);
QORN_DECLARE_EXCEPTION(EQornwellAbnormal, ECustomQornwellAbnormal);
QORN_DECLARE_EXCEPTION(EQornCompress, EQornwellAbnormal);
QORN_DECLARE_EXCEPTION(EAPIRoutines, EQornwellAbnormal);

class EqcDiskFull : public EQornCompress {
 public:
  using EQornCompress::EQornCompress;
  explicit EqcDiskFull(RaiseSite site = RaiseSite::Here()) : EQornCompress("The disk is full", site) {}
  const char* ClassName() const override { return "EqcDiskFull"; }
};

class EqcAborted : public EQornCompress {
 public:
  using EQornCompress::EQornCompress;
  explicit EqcAborted(RaiseSite site = RaiseSite::Here()) : EQornCompress("Operation aborted by user", site) {}
  const char* ClassName() const override { return "EqcAborted"; }
};

// Marks the format constructor of the install framework's exceptions.
struct FormatTag {};
inline constexpr FormatTag kFormat{};

// kFormat as the format constructor takes it: converted where the exception
// is made, which records that place (RaiseSite) before the arguments that
// follow.
struct FormatAt {
  FormatAt(FormatTag, RaiseSite where = RaiseSite::Here()) : site(where) {}
  RaiseSite site;
};

class IException : public ECustomQornwellAbnormal {
 public:
  // The message, translated.
  explicit IException(std::string_view message, RaiseSite site = RaiseSite::Here())
      : ECustomQornwellAbnormal(Translate(message), site) {}
  // The format, translated, then filled in with `args` (never translated).
  template <class... Args>
  IException(FormatAt format_at, std::string_view format, const Args&... args)
      : ECustomQornwellAbnormal(Format(Translate(format), args...), format_at.site) {}
  const char* ClassName() const override { return "IException"; }
};

QORN_DECLARE_EXCEPTION(IEInstall, IException);
QORN_DECLARE_EXCEPTION(IEPathSpecifier, IException);
QORN_DECLARE_EXCEPTION(IEPathSpecifierList, IException);
QORN_DECLARE_EXCEPTION(IEPathSpecifierClassList, IException);

}  // namespace qorn::errors
