#include "platform/console.h"

#include <unistd.h>

namespace qorn::platform {

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

bool StdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }

}  // namespace qorn::platform
