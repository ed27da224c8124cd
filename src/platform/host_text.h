// The text the host speaks: in command-line arguments, in file names and on
// its terminal, against the ANSI code page (1252) that stored texts hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/code_page.h"

namespace qorn::platform {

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
