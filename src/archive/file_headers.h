// The header list of an archive.
//
// Bounds: a stream of N bytes gives at most (N - 5) / 176 headers, read in
// time and memory linear in N; the name index behind IndexOf holds one entry
// per distinct stored name (at most 103 characters each), so that looking a
// name up takes constant time on average and extracting every file of an
// archive time linear in its number of files.
// Archive start (at the start offset inside the archive's first file):
//
//   Offset  Width      Field
//   0       4          header count (int32; 0 or less: no files)
//   4       1          multi-volume flag (0: one file; else volume files)
//   5       176 each   header records; the first at 5, each further one at
//                      the previous record's NextHeader
//
// Fuzz target: tests/fuzz/archive_fuzzer.cc.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/file_header.h"
#include "base/stream.h"

namespace qorn::archive {

class TFileHeaders {
 public:
  TFileHeaders() = default;
  TFileHeaders(const TFileHeaders&) = delete;
  TFileHeaders& operator=(const TFileHeaders&) = delete;
  ~TFileHeaders() { Clear(); }

  // Clears the list and reads the archive that starts at `offset` of
  // `stream`, following NextHeader to records in any order. Throws
  // EQornCompress: "Could not read the file header count for the compressed
  // file" when the count or the flag is missing; the corrupt headers message
  // when the count is more than the stream's bytes after the start could hold
  // as whole records, when a record is short or has an oversized text, or when
  // NextHeader leads to a position read before (a loop); "Tried to add an
  // invalid file header" for a record with a blank name. Records read before
  // a failure stay in the list. Time and memory are linear in the stream's
  // size, whatever the count says.
  void ReadFromStream(base::Stream& stream, int64_t offset);

  // Appends a header with a non-blank name and enters its name in the index
  // unless an earlier header has it; throws EQornCompress "Tried to add an
  // invalid file header" (and destroys it) otherwise.
  void Add(std::unique_ptr<TFileHeader> header);

  int32_t Count() const { return static_cast<int32_t>(headers_.size()); }

  // The header at a 0-based index; throws EQornCompress "%d is an invalid
  // TFileHeader index in TFileHeaders.GetFileHeaders" outside 0 ... Count-1.
  // Read-only: a header's name, once added, is what the index holds.
  const TFileHeader& GetFileHeaders(int32_t index) const;

  // Index of the first header whose StoredName equals the part of `entry`
  // before its first ';', ASCII letters compared without regard to case; -1
  // when there is none. Constant time on average (one lookup in the index).
  int32_t IndexOf(const std::string& entry) const;

  // Destroys every header, last first, and empties the index.
  void Clear();

  // Zeroes the totals and progress of `stats`, then sums the sizes of every
  // header into it and computes TotalRatio.
  void ResetStats(TlzhFileStats& stats) const;
  // Recomputes TotalCompressedSize and TotalOriginalSize only.
  void SumTotals(TlzhFileStats& stats) const;

  bool MultiVolume() const { return multi_volume_; }

 private:
  std::vector<std::unique_ptr<TFileHeader>> headers_;
  // The index of the first header of each stored name, ASCII-lowered.
  std::unordered_map<std::string, int32_t> first_of_name_;
  bool multi_volume_ = false;
};

}  // namespace qorn::archive
