// Writes archives in the layout the archive component reads.
//
// One file (no volume size): count, flag 0, then for each file its header
// record directly followed by its zlib stream. DataStart is the position
// right after the header, LastByte = DataStart + CompressedSize - 1,
// NextHeader = LastByte + 1; FirstDisk and LastDisk are 0.
//
// Volumes (a volume size): flag 1; volume n is the output name with the
// extension ".n". Volume 1 holds the count, the flag and every header record
// back to back, then the zlib streams follow one after the other, each volume
// filled to the volume size before the next one begins. Disk numbers start at
// 1; a stream that ends exactly at a volume's end makes the next one begin at
// position 0 of the next volume.
//
// Every file gets Marker 1, its index as FileNumber, its version text, and as
// FileDate its last-write time in DOS resolution (or the date given).
//
// With more than one job, helper threads compress the files that follow the
// one being written, each into memory, and the writer writes them in order
// as they come; a file larger than kAheadLimit is compressed by the writer
// itself, straight into the archive. Every file is compressed by the same
// loop with the same blocks either way, so the archive's bytes do not depend
// on the number of jobs. Helpers run ahead by `jobs` files, and further while
// the files compressed ahead hold less than `jobs` times kAheadLimit bytes.
// Memory: the files compressed ahead, at most twice `jobs` times kAheadLimit
// (plus zlib's slack), and 64 KiB blocks besides.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/file_header.h"

namespace qorn::archive {

// An entry compressed already (a delta's zlib stream): one complete zlib
// stream, stored as it is, and the size of what it unpacks to.
struct PrecompressedData {
  std::vector<uint8_t> zlib;
  int64_t original_size = 0;
};

struct ArchiveInput {
  std::string stored_name;          // at most 103 characters, unique
  std::string source_path;          // read when neither `data` nor `precompressed` is set
  std::optional<std::string> data;  // the file's bytes, given in memory
  // The entry's data as it is stored; the source (when given) then only
  // gives the date.
  std::optional<PrecompressedData> precompressed;
  std::string version;              // at most 23 characters
  std::optional<double> file_date;  // default: the source's last-write time
};

// Files up to this size may be compressed ahead of the writer, in memory.
inline constexpr int64_t kAheadLimit = 32 << 20;

struct ArchiveWriteOptions {
  int zlib_level = 9;       // 0 stores without compression, 1 fastest ... 9 smallest
  int64_t volume_size = 0;  // 0: one file; else the largest size of a volume
  unsigned jobs = 1;        // threads that compress; 0: one per processor
  // Called before and after each file with its statistics (sizes known after).
  std::function<void(const TlzhFileStats&)> before_adding;
  std::function<void(const TlzhFileStats&)> after_adding;
};

// Writes the archive and returns the names of the files written (the output
// name itself for one file, the volume names otherwise). Throws EQornCompress
// with a message naming the cause (a name or version too long, a duplicate
// name, a name whose file-name part could not be extracted (a device, a
// stream, "..", nothing), a source that cannot be read, a file or archive beyond 2 GiB, a volume
// size too small for the headers, more than 255 volumes, a failed write); the
// files written so far are then deleted. The names are checked, in time
// linear in the number of files, before anything is written.
std::vector<std::string> WriteArchive(const std::string& output, const std::vector<ArchiveInput>& files,
                                      const ArchiveWriteOptions& options);

// The size `input`'s data takes in an archive written at `zlib_level`: the
// source compressed as WriteArchive compresses it (the same bytes), keeping
// nothing but the count; a precompressed entry's own size. Throws
// EQornCompress as WriteArchive does for a source that cannot be read or is
// beyond 2 GiB.
int64_t CompressedEntrySize(const ArchiveInput& input, int zlib_level);

}  // namespace qorn::archive
