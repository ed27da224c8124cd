// Path text: splitting a path into its folder and name parts and joining
// them, by the rules of a path style. Text only: nothing here touches a file
// system.
//
// The root of a path is what no folder part is cut below:
//
//   style     root                         example
//   Windows   drive "X:" (+ separator)     "C:", "C:\"
//             "\\server\share" (+ sep.)    "\\server\share\"
//             a leading separator          "\"
//   POSIX     a leading separator          "/"
//
// A style also names the separator characters ("\" and "/" on Windows) and
// the one a join puts in. Subsystems with rules of their own (archive stored
// names also split at ':') give a style of their own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/ascii.h"

namespace qorn::base {

struct PathStyle {
  std::string_view separators;  // every character that ends a folder name
  char separator;               // what JoinPath puts between folder and name
  bool drives;                  // "X:" and "\\server\share" roots
};

inline constexpr PathStyle kWindowsPaths{"\\/", '\\', true};
inline constexpr PathStyle kPosixPaths{"/", '/', false};

constexpr bool IsPathSeparator(char c, PathStyle style) { return style.separators.find(c) != std::string_view::npos; }

// The length of the root at the start of `path` (0 for a relative path).
constexpr size_t RootLength(std::string_view path, PathStyle style) {
  if (path.empty()) return 0;
  if (style.drives && path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return (path.size() >= 3 && IsPathSeparator(path[2], style)) ? 3 : 2;
  }
  if (!IsPathSeparator(path[0], style)) return 0;
  if (style.drives && path.size() >= 2 && IsPathSeparator(path[1], style)) {
    // "\\server\share": the server and share names belong to the root.
    size_t at = 2;
    for (int names = 0; names < 2 && at < path.size(); ++names) {
      while (at < path.size() && !IsPathSeparator(path[at], style)) ++at;
      if (at < path.size()) ++at;  // the separator after the name
    }
    return at;
  }
  return 1;
}

constexpr bool HasRoot(std::string_view path, PathStyle style) { return RootLength(path, style) > 0; }

namespace path_text_detail {
// The position of the last separator at or after `from`, or npos.
constexpr size_t LastSeparator(std::string_view path, size_t from, PathStyle style) {
  for (size_t i = path.size(); i > from; --i) {
    if (IsPathSeparator(path[i - 1], style)) return i - 1;
  }
  return std::string_view::npos;
}
}  // namespace path_text_detail

// The text after the last separator; never a part of the root ("" for
// "C:\", "x" for "C:x").
constexpr std::string_view NamePart(std::string_view path, PathStyle style) {
  const size_t root = RootLength(path, style);
  const size_t cut = path_text_detail::LastSeparator(path, root, style);
  return path.substr(cut == std::string_view::npos ? root : cut + 1);
}

// The text before the name part, without the separator between them but
// with the whole root ("C:\" for "C:\x", "" for "x", "\" for "\x").
constexpr std::string_view FolderPart(std::string_view path, PathStyle style) {
  const size_t root = RootLength(path, style);
  const size_t cut = path_text_detail::LastSeparator(path, root, style);
  return path.substr(0, cut == std::string_view::npos ? root : cut);
}

// `folder` and `name` with the style's separator between them, added only
// when `folder` is not empty and ends neither with a separator nor with a
// drive's colon ("C:" + "x" is "C:x", the drive's current folder).
inline std::string JoinPath(std::string_view folder, std::string_view name, PathStyle style) {
  std::string path(folder);
  const bool bare_drive = style.drives && folder.size() == 2 && RootLength(folder, style) == 2;
  if (!folder.empty() && !IsPathSeparator(folder.back(), style) && !bare_drive) {
    path += style.separator;
  }
  path += name;
  return path;
}

// `path` without separators at its end, its root kept whole ("C:\\" stays).
constexpr std::string_view WithoutTrailingSeparators(std::string_view path, PathStyle style) {
  while (path.size() > RootLength(path, style) && IsPathSeparator(path.back(), style)) path.remove_suffix(1);
  return path;
}

// True when `a` and `b` name one folder by their text: any separator matches
// any other ("C:/x" is "C:\\x"), separators at the end (above the root) do
// not count, and where paths have drives (Windows) neither does ASCII letter
// case. Nothing is resolved on a disk.
constexpr bool SameFolder(std::string_view a, std::string_view b, PathStyle style) {
  a = WithoutTrailingSeparators(a, style);
  b = WithoutTrailingSeparators(b, style);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (IsPathSeparator(a[i], style) && IsPathSeparator(b[i], style)) continue;
    if (style.drives ? AsciiLower(a[i]) != AsciiLower(b[i]) : a[i] != b[i]) return false;
  }
  return true;
}

// `text` without leading and trailing blanks and control characters (every
// byte up to and including the space).
constexpr std::string_view TrimBlanks(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

}  // namespace qorn::base
