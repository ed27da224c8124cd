// Where the version reader gets a file's version information from: the
// questions version.dll answers (load a file's block, query a value by its
// path), with two answerers. On Windows the system's version.dll; elsewhere
// the file's own version resource read by the PE reader. The PE answerer is
// built on every system, so that tests can hold both against each other.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qorn::version {

class VersionQuery {
 public:
  virtual ~VersionQuery() = default;
  // Loads the version information of `file_name`; false when the file is
  // missing, unreadable or has no version resource.
  virtual bool Load(const std::string& file_name) = 0;
  // The bytes of a binary value ("\" and "\VarFileInfo\Translation").
  virtual std::optional<std::vector<uint8_t>> QueryBinary(const std::string& sub_block) = 0;
  // A text value in the ANSI code page, up to its first zero character.
  virtual std::optional<std::string> QueryText(const std::string& sub_block) = 0;
};

// The system's answerer: version.dll on Windows, the PE reader elsewhere.
std::unique_ptr<VersionQuery> MakeSystemVersionQuery();
// The PE reader's answerer, on every system. The block is chosen as Windows
// chooses it, with the user's default language as the preferred one.
std::unique_ptr<VersionQuery> MakePeVersionQuery();

}  // namespace qorn::version
