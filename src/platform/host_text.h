// The text the host speaks: in command-line arguments, in file names and on
// its terminal, against the ANSI code page (1252) that stored texts hold.
#pragma once

#include <cstdint>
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

// An argument that did not reach the program as it was given.
struct ReplacedArgument {
  int index;           // in argv
  uint32_t character;  // the first character the ANSI code page lacks
};

// Windows builds a program's `argv` from its wide command line in the ANSI
// code page, replacing a character that code page lacks with "?" or a
// look-alike letter ("Ā.txt" arrives as "A.txt"): such an argument names
// another file or text than the one given. The first argument so changed,
// found by reading the wide command line; none on POSIX, whose arguments
// are the bytes given, nor where the ANSI code page is UTF-8.
std::optional<ReplacedArgument> FindReplacedArgument(int argc);

}  // namespace qorn::platform
