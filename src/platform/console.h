// The program's console: its terminal, and the text the host speaks on it
// and in command-line arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/code_page.h"

namespace qorn::platform {

// True when the standard error stream goes to a terminal (a console window
// on Windows), where a progress line may be redrawn in place.
bool StderrIsTerminal();

// Text as the host gives it (a command-line argument) in the ANSI code page
// that stored texts hold (1252). POSIX hosts speak UTF-8: the text is
// converted, and when a character has no place in the code page (or the
// bytes are no UTF-8) that character is returned and `*ansi` is left as it
// was. Windows hands programs their arguments in the ANSI code page already:
// they are taken as they are.
std::optional<base::CodePageMiss> HostTextToAnsi(std::string_view host, std::string* ansi);

// A stored (ANSI) text as the host shows it and names files with it: UTF-8
// on POSIX, unchanged on Windows.
std::string AnsiToHostText(std::string_view ansi);

}  // namespace qorn::platform
