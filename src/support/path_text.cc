/*
 * Adds or removes a trailing backslash and picks single fields out of separated text.
 */
#include "support/path_text.h"

namespace qorn::support {

std::string AddBackslash(const std::string& Path) {
  if (Path.empty() || Path.back() == '\\') return Path;
  return Path + '\\';
}

std::string RemoveBackslash(const std::string& Path) {
  if (!Path.empty() && Path.back() == '\\') return Path.substr(0, Path.size() - 1);
  return Path;
}

// For "a;b;c" and N = 2 the loop moves start to 2, the next separator is at 3, and "b" is
// returned. An N below 1 acts like 1.
std::string GetField(const std::string& Text, int N, char Separator) {
  size_t start = 0;
  for (int i = 1; i < N; ++i) {
    const size_t at = Text.find(Separator, start);
    if (at == std::string::npos) return std::string();
    start = at + 1;
  }
  const size_t end = Text.find(Separator, start);
  return Text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace qorn::support
