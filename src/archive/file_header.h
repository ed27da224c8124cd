// One header record of an archive and the statistics record that archive
// events receive.
//
// Header record (176 bytes, little-endian, kept byte for byte):
//
//   Offset Width Field           Meaning
//   0      4     Marker          int32; writers store 1, readers ignore it
//   4      4     reserved        zero
//   8      8     FileDate        double: days since 30 December 1899, local time
//   16     1     LastDisk        volume on which the data ends (0: one file)
//   17     3     reserved        zero
//   20     4     LastByte        int32: position of the data's last byte on LastDisk
//   24     104   StoredName      length byte (0-103), then the ANSI characters
//   128    4     NextHeader      int32: position of the next header record
//   132    4     OriginalSize    int32: size after decompression
//   136    4     DataStart       int32: position of the first data byte on FirstDisk
//   140    4     CompressedSize  int32: length of the zlib stream
//   144    1     FirstDisk       volume on which the data begins (0: one file)
//   145    3     reserved        zero
//   148    4     FileNumber      int32: number of the file in the archive
//   152    24    FileVersion     length byte (0-23), then the version text
//
// Positions count from the archive's start offset inside its file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/stream.h"

namespace qorn::archive {

inline constexpr size_t kFileHeaderSize = 176;
inline constexpr size_t kStoredNameCapacity = 103;
inline constexpr size_t kFileVersionCapacity = 23;

using THeaderBytes = std::array<uint8_t, kFileHeaderSize>;

// Progress and totals of an archive operation, passed to every event.
struct TlzhFileStats {
  uint8_t PercentDone = 0;
  int32_t BytesDone = 0;
  std::string FileName;
  int32_t CompressedSize = 0;
  uint8_t Ratio = 0;
  int32_t OriginalSize = 0;
  THeaderBytes Header{};
  bool Finished = false;
  uint8_t TotalPercentDone = 0;
  int32_t TotalBytesDone = 0;
  int32_t TotalCompressedSize = 0;
  uint8_t TotalRatio = 0;
  int32_t TotalOriginalSize = 0;
};

// part / whole in percent, rounded to the nearest integer with ties to the
// even one. 0 when whole is 0 or the quotient is negative or not a number;
// 255 when it is larger than 255 (a small file that grew when compressed).
uint8_t PercentOf(double part, double whole);

class TFileHeader {
 public:
  TFileHeader() = default;
  explicit TFileHeader(const THeaderBytes& bytes) : bytes_(bytes) {}

  // Reads the next 176 bytes of `stream`. Throws EQornCompress "Could not read
  // the file headers for the compressed file. The Archive file could possible
  // be corrupt" when fewer arrive or when a text's length byte exceeds its
  // field; the record then holds what was read.
  void ReadFromStream(base::Stream& stream);

  // True when StoredName without surrounding blanks and control characters is
  // not empty.
  bool IsValid() const;

  // Sets the file's fields of `stats` and clears its progress; the totals stay.
  void FillStats(TlzhFileStats& stats) const;

  const THeaderBytes& Bytes() const { return bytes_; }

  int32_t Marker() const { return GetInt32(0); }
  double FileDate() const;
  uint8_t LastDisk() const { return bytes_[16]; }
  int32_t LastByte() const { return GetInt32(20); }
  std::string StoredName() const { return GetText(24, kStoredNameCapacity); }
  int32_t NextHeader() const { return GetInt32(128); }
  int32_t OriginalSize() const { return GetInt32(132); }
  int32_t DataStart() const { return GetInt32(136); }
  int32_t CompressedSize() const { return GetInt32(140); }
  uint8_t FirstDisk() const { return bytes_[144]; }
  int32_t FileNumber() const { return GetInt32(148); }
  std::string FileVersion() const { return GetText(152, kFileVersionCapacity); }

  void SetMarker(int32_t value) { SetInt32(0, value); }
  void SetFileDate(double value);
  void SetLastDisk(uint8_t value) { bytes_[16] = value; }
  void SetLastByte(int32_t value) { SetInt32(20, value); }
  // Throws EQornCompress when the text is longer than the field holds.
  void SetStoredName(const std::string& value) { SetText(24, kStoredNameCapacity, value); }
  void SetNextHeader(int32_t value) { SetInt32(128, value); }
  void SetOriginalSize(int32_t value) { SetInt32(132, value); }
  void SetDataStart(int32_t value) { SetInt32(136, value); }
  void SetCompressedSize(int32_t value) { SetInt32(140, value); }
  void SetFirstDisk(uint8_t value) { bytes_[144] = value; }
  void SetFileNumber(int32_t value) { SetInt32(148, value); }
  // Throws EQornCompress when the text is longer than the field holds.
  void SetFileVersion(const std::string& value) { SetText(152, kFileVersionCapacity, value); }

 private:
  int32_t GetInt32(size_t at) const;
  void SetInt32(size_t at, int32_t value);
  std::string GetText(size_t at, size_t capacity) const;
  void SetText(size_t at, size_t capacity, const std::string& value);

  THeaderBytes bytes_{};
};

// The message of every failure to read header records.
inline constexpr const char* kCorruptHeadersMessage =
    "Could not read the file headers for the compressed file. The Archive file could possible be corrupt";

}  // namespace qorn::archive
