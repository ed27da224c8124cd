#include "platform/console.h"

#include <windows.h>

#include <io.h>

#include <cstdio>

namespace qorn::platform {

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

bool StdinIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

}  // namespace qorn::platform
