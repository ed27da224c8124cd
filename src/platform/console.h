// The program's console: whether its error stream goes to a terminal and
// its input comes from one.
#pragma once

namespace qorn::platform {

// True when the standard error stream goes to a terminal (a console window
// on Windows), where a progress line may be redrawn in place.
bool StderrIsTerminal();

// True when the standard input comes from a terminal (a console window on
// Windows), where someone can answer a question.
bool StdinIsTerminal();

}  // namespace qorn::platform
