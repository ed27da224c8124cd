#include "platform/console.h"

#include <windows.h>

#include <io.h>

#include <cstdio>

namespace qorn::platform {

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

std::optional<base::CodePageMiss> HostTextToAnsi(std::string_view host, std::string* ansi) {
  ansi->assign(host);
  return std::nullopt;
}

std::string AnsiToHostText(std::string_view ansi) { return std::string(ansi); }

}  // namespace qorn::platform
