#include "archive/archive_paths.h"

namespace qorn::archive {

std::string VolumeFileName(const std::string& name, int number) {
  const std::string_view file_name = base::NamePart(name, kArchivePaths);
  const size_t dot = file_name.rfind('.');
  const size_t stem = dot == std::string_view::npos ? name.size() : name.size() - file_name.size() + dot;
  return name.substr(0, stem) + "." + std::to_string(number);
}

}  // namespace qorn::archive
