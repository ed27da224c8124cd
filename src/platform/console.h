// The program's console: whether its error stream goes to a terminal.
#pragma once

namespace qorn::platform {

// True when the standard error stream goes to a terminal (a console window
// on Windows), where a progress line may be redrawn in place.
bool StderrIsTerminal();

}  // namespace qorn::platform
