/*
 * Tells whether standard error goes to a terminal.
 */
#include "platform/console.h"

#include <unistd.h>

namespace qorn::platform {

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

}  // namespace qorn::platform
