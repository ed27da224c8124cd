// The text the host speaks, in command-line arguments, in file names and on
// its terminal, against the ANSI code page (1252) that stored texts hold.
// Host text is UTF-8 on every system: POSIX systems speak it, and on Windows
// the platform layer converts at the wide (W) functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/code_page.h"

namespace qorn::platform {

// Host text (a command-line argument) in the ANSI code page that stored
// texts hold (1252): when a character has no place in the code page (or the
// bytes are no UTF-8) that character is returned and `*ansi` is left as it
// was.
std::optional<base::CodePageMiss> HostTextToAnsi(std::string_view host, std::string* ansi);

// A stored (ANSI) text as the host shows it and names files with it.
std::string AnsiToHostText(std::string_view ansi);

// The program's arguments as host text, `argv[0]` first. POSIX: the bytes
// given. Windows builds `argv` in the ANSI code page, where a character the
// code page lacks arrives changed ("Ā.txt" as "A.txt", naming another file):
// the arguments are read from the wide command line instead, as the runtime
// splits it.
std::vector<std::string> HostArguments(int argc, char** argv);

}  // namespace qorn::platform
