#include "archive/archive_paths.h"

#include "archive/file_header.h"
#include "base/stored_name.h"
#include "errors/format.h"
#include "platform/host_text.h"

namespace qorn::archive {

std::optional<std::string> StoredNameFault(std::string_view stored_name) {
  if (base::TrimBlanks(stored_name).empty()) return std::string("A stored name must not be blank");
  const std::string shown = platform::AnsiToHostText(stored_name);
  if (stored_name.size() > kStoredNameCapacity) {
    return errors::Format("The stored name %s is longer than %d characters", shown, kStoredNameCapacity);
  }
  if (stored_name.find(';') != std::string_view::npos) {
    return errors::Format("The stored name %s cannot be extracted: an entry names a file by its text up to a \";\"",
                          shown);
  }
  // Extraction writes a file under the name part of its stored name, and
  // refuses a name part that is no plain file name.
  const std::string_view target = base::NamePart(stored_name, kStoredNamePaths);
  if (const std::optional<std::string_view> fault = base::CheckStoredName(target)) {
    return errors::Format("The stored name %s cannot be extracted: its file name \"%s\" %s", shown,
                          platform::AnsiToHostText(target), std::string(*fault));
  }
  return std::nullopt;
}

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
