/*
 * Gives typed access to an archive header kept as its raw bytes, so reading a record is one block
 * read plus a check of its two text lengths. Numbers are stored little-endian at fixed offsets,
 * and texts as a length byte followed by the characters. FillStats draws on these getters to start
 * a file's progress report.
 */
#include "archive/file_header.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/bytes.h"
#include "errors/format.h"
#include "errors/library_errors.h"

namespace qorn::archive {

// Rounds halves to the even number and caps at 255 to fit the byte: 1 of 8 is 12.5 and gives 12, 3
// of 8 is 37.5 and gives 38.
uint8_t PercentOf(double part, double whole) {
  if (whole == 0) return 0;
  const double value = part / whole * 100.0;
  if (!(value > 0)) return 0;  // negative or not a number
  if (value >= 255) return 255;
  double rounded = std::floor(value);
  const double fraction = value - rounded;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0)) rounded += 1;
  return static_cast<uint8_t>(rounded);
}

void TFileHeader::ReadFromStream(base::Stream& stream) {
  if (stream.ReadFully(bytes_.data(), bytes_.size()) != bytes_.size()) {
    throw errors::EQornCompress(kCorruptHeadersMessage);
  }
  // A length byte beyond its field would make the text run into the next
  // field: such a record cannot have been written by a sound writer.
  if (bytes_[24] > kStoredNameCapacity || bytes_[152] > kFileVersionCapacity) {
    throw errors::EQornCompress(kCorruptHeadersMessage);
  }
}

// The cast keeps bytes from 0x80 up above the blank where char is signed; an empty name is not
// valid.
bool TFileHeader::IsValid() const {
  const std::string name = StoredName();
  return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) > ' '; });
}

void TFileHeader::FillStats(TlzhFileStats& stats) const {
  stats.FileName = StoredName();
  stats.OriginalSize = OriginalSize();
  stats.CompressedSize = CompressedSize();
  stats.BytesDone = 0;
  stats.PercentDone = 0;
  stats.Finished = false;
  // An empty file has original size 0, so its ratio is 0 even though its zlib stream has bytes.
  stats.Ratio = PercentOf(stats.CompressedSize, stats.OriginalSize);
  stats.Header = bytes_;
}

// Copies the bit pattern, so a date survives storing and loading exactly and can be compared for
// equality.
double TFileHeader::FileDate() const { return std::bit_cast<double>(base::LoadLe64(bytes_.data() + 8)); }

void TFileHeader::SetFileDate(double value) { base::StoreLe64(bytes_.data() + 8, std::bit_cast<uint64_t>(value)); }

int32_t TFileHeader::GetInt32(size_t at) const { return static_cast<int32_t>(base::LoadLe32(bytes_.data() + at)); }

void TFileHeader::SetInt32(size_t at, int32_t value) {
  base::StoreLe32(bytes_.data() + at, static_cast<uint32_t>(value));
}

std::string TFileHeader::GetText(size_t at, size_t capacity) const {
  // Limits the length byte to the field, so the text never runs into the bytes after it.
  const size_t length = std::min<size_t>(bytes_[at], capacity);
  return std::string(reinterpret_cast<const char*>(bytes_.data() + at + 1), length);
}

void TFileHeader::SetText(size_t at, size_t capacity, const std::string& value) {
  // Checked before the field is touched, so a refused text leaves the old one in place.
  if (value.size() > capacity) {
    throw errors::EQornCompress(
        errors::Format("The text \"%s\" is longer than the %d characters its header field holds", value, capacity));
  }
  // Clears the length byte and the whole field, so no tail of a longer earlier text stays in the
  // record.
  std::fill(bytes_.begin() + static_cast<long>(at), bytes_.begin() + static_cast<long>(at + 1 + capacity), 0);
  bytes_[at] = static_cast<uint8_t>(value.size());
  std::memcpy(bytes_.data() + at + 1, value.data(), value.size());
}

}  // namespace qorn::archive
