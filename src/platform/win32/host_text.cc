#include "platform/host_text.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/win32/wide_text.h"

namespace qorn::platform {

std::vector<std::string> HostArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** const arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr) return std::vector<std::string>(argv, argv + argc);
  // The runtime and CommandLineToArgvW split a command line alike but for
  // rare quoting; where they count differently the runtime's split stands.
  std::vector<std::string> result;
  if (count == argc) {
    for (int i = 0; i < count; ++i) result.push_back(Narrow(arguments[i]));
  } else {
    result.assign(argv, argv + argc);
  }
  ::LocalFree(arguments);
  return result;
}

}  // namespace qorn::platform
