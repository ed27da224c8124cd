// Hand-made archive bytes for tests and fuzz seeds, for the fixtures the
// writer would never produce (negative counts, blank names, truncated records,
// streams shorter than their data region), and a scratch folder to extract
// into.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/file_header.h"

namespace qorn::testing_support {

// A complete zlib stream of `data` at `level`.
std::string ZlibCompress(const std::string& data, int level = 9);

// Pseudo-random bytes (incompressible) from a seed.
std::string RandomBytes(size_t size, uint32_t seed);

// Builds an archive byte by byte: the start (count and flag), then header
// records and data in any order, with their positions known as they are added.
class ArchiveBuilder {
 public:
  ArchiveBuilder(int32_t count, uint8_t multi_volume_flag);

  // The position the next bytes will have.
  int32_t Position() const { return static_cast<int32_t>(bytes_.size()); }

  ArchiveBuilder& AddHeader(const archive::TFileHeader& header);
  ArchiveBuilder& AddBytes(const std::string& bytes);

  // A single-volume file record: header and `stream` right after it, with
  // DataStart, LastByte and NextHeader set from their positions.
  ArchiveBuilder& AddFile(const std::string& stored_name, const std::string& content, double file_date = 42000.5,
                          const std::string& version = "");

  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  int32_t file_number_ = 0;
};

// A folder of its own under the system's temporary folder, removed with all
// its contents when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  // Path() joined with `name` by the system's separator.
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

void WriteFileBytes(const std::string& path, const std::string& bytes);
// The file's bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);

}  // namespace qorn::testing_support
