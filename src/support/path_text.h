// Small routines on path and list texts, working on '\\'-separated Windows
// paths on every system.
#pragma once

#include <string>

namespace qorn::support {

// `Path` with one backslash appended, unless it is empty or already ends
// with one.
std::string AddBackslash(const std::string& Path);

// `Path` without its last character when that is a backslash (only one is
// removed); otherwise `Path` unchanged.
std::string RemoveBackslash(const std::string& Path);

// The N-th field (counting from 1) of `Text` split at `Separator`: N-1
// separators are skipped from the left (a missing one gives an empty text),
// then the text up to the next separator, or the whole rest.
std::string GetField(const std::string& Text, int N, char Separator);

}  // namespace qorn::support
