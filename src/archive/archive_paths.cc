#include "archive/archive_paths.h"

namespace qorn::archive {

std::string PathInFolder(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !platform::IsPathSeparator(path.back())) path += platform::kPathSeparator;
  path += name;
  return path;
}

std::string VolumeFileName(const std::string& name, int number) {
  // A dot in a folder, after '\\' or '/' on any system, is no extension.
  const std::string_view file_name = base::NamePart(name, base::kWindowsPaths);
  const size_t dot = file_name.rfind('.');
  const size_t stem = dot == std::string_view::npos ? name.size() : name.size() - file_name.size() + dot;
  return name.substr(0, stem) + "." + std::to_string(number);
}

}  // namespace qorn::archive
