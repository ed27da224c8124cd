#include "errors/unhandled.h"

#include <cstdio>
#include <string>

#include "errors/exception.h"

namespace qorn::errors {
namespace {

UnhandledExceptionHook& Hook() {
  static UnhandledExceptionHook hook = nullptr;
  return hook;
}

}  // namespace

void SetUnhandledExceptionHook(UnhandledExceptionHook hook) { Hook() = hook; }

void ReportUnhandledException(const std::exception_ptr& error) {
  if (const UnhandledExceptionHook hook = Hook()) {
    hook(error);
    return;
  }
  try {
    if (error) std::rethrow_exception(error);
    std::fputs("unknown exception\n", stderr);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s: %s\n", e.ClassName(), e.Message().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception: %s\n", e.what());
  } catch (...) {
    std::fputs("unknown exception\n", stderr);
  }
}

}  // namespace qorn::errors
