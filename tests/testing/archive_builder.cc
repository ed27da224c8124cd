#include "testing/archive_builder.h"

#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "base/bytes.h"
#include "platform/file.h"
#include "support/temp_folder.h"

namespace qorn::testing_support {

std::string ZlibCompress(const std::string& data, int level) {
  // compressBound gives the largest size the result can need. compress2 then replaces it with the
  // size really used, and the string is cut to that.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

std::string RandomBytes(size_t size, uint32_t seed) {
  // The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
  // platform; each number supplies its lowest 8 bits.
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

ArchiveBuilder::ArchiveBuilder(int32_t count, uint8_t multi_volume_flag) {
  // Four little-endian bytes of count and one flag byte: count 2 with flag 0 gives 02 00 00 00 00.
  // A negative count is stored as its bit pattern, so -1 becomes FF FF FF FF.
  uint8_t start[5];
  base::StoreLe32(start, static_cast<uint32_t>(count));
  start[4] = multi_volume_flag;
  bytes_.append(reinterpret_cast<const char*>(start), sizeof start);
}

ArchiveBuilder& ArchiveBuilder::AddHeader(const archive::TFileHeader& header) {
  bytes_.append(reinterpret_cast<const char*>(header.Bytes().data()), header.Bytes().size());
  return *this;
}

ArchiveBuilder& ArchiveBuilder::AddBytes(const std::string& bytes) {
  bytes_ += bytes;
  return *this;
}

ArchiveBuilder& ArchiveBuilder::AddFile(const std::string& stored_name, const std::string& content, double file_date,
                                        const std::string& version) {
  const std::string stream = ZlibCompress(content);
  archive::TFileHeader header;
  // Must be taken before the header is appended, while Position() is still where the header will
  // start.
  const int32_t data_start = Position() + static_cast<int32_t>(archive::kFileHeaderSize);
  header.SetMarker(1);
  header.SetFileDate(file_date);
  header.SetStoredName(stored_name);
  header.SetFileVersion(version);
  header.SetOriginalSize(static_cast<int32_t>(content.size()));
  header.SetCompressedSize(static_cast<int32_t>(stream.size()));
  header.SetDataStart(data_start);
  // The last byte is inclusive and the next header follows it. If the data starts at 100 and the
  // stream has 10 bytes, the last byte is 109 and the next header is at 110.
  header.SetLastByte(data_start + static_cast<int32_t>(stream.size()) - 1);
  header.SetNextHeader(data_start + static_cast<int32_t>(stream.size()));
  header.SetFileNumber(file_number_++);
  AddHeader(header);
  return AddBytes(stream);
}

ScratchFolder::ScratchFolder() {
  // Shared by all objects in the process, so two of them differ even if they draw the same random
  // number; the random part separates processes running side by side.
  static std::atomic<int> counter{0};
  std::random_device device;
  const std::string base = support::GetTempFolder();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate =
        base + "qorn-archive-" + std::to_string(device() % 1000000) + "-" + std::to_string(counter++);
    // A failure, such as a name already taken, leads to a new name; after 100 attempts the
    // constructor throws.
    if (platform::CreateFolder(candidate) == 0) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch folder");
}

ScratchFolder::~ScratchFolder() {
  // The overload with an error code is used so that the destructor does not throw.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::operator/(const std::string& name) const { return path_ + platform::kPathSeparator + name; }

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  platform::File out;
  size_t done = 0;
  if (out.Open(path, platform::FileAccess::kWrite, platform::FileShare::kRead,
               platform::FileDisposition::kCreateAlways) != 0 ||
      out.Write(bytes.data(), bytes.size(), &done) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string ReadFileBytes(const std::string& path) {
  platform::MappedFile in;
  if (in.Open(path) != 0) return {};
  return std::string(reinterpret_cast<const char*>(in.data()), in.size());
}

}  // namespace qorn::testing_support
