#include "archive/archive_paths.h"

#include "platform/file.h"

namespace qorn::archive {

bool IsArchivePathDelimiter(char c) { return c == '\\' || c == '/' || c == ':'; }

namespace {

size_t LastDelimiter(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsArchivePathDelimiter(path[i - 1])) return i - 1;
  }
  return std::string::npos;
}

}  // namespace

std::string FileNamePart(const std::string& path) {
  const size_t at = LastDelimiter(path);
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string FolderPart(const std::string& path) {
  const size_t at = LastDelimiter(path);
  return at == std::string::npos ? std::string() : path.substr(0, at);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || IsArchivePathDelimiter(folder.back())) return folder + name;
  return folder + platform::kPathSeparator + name;
}

std::string VolumeFileName(const std::string& name, int number) {
  const size_t delimiter = LastDelimiter(name);
  const size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && (delimiter == std::string::npos || dot > delimiter);
  return (has_extension ? name.substr(0, dot) : name) + "." + std::to_string(number);
}

std::string TrimBlanks(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

}  // namespace qorn::archive
