// The archive component: lists an archive's files and extracts chosen files
// into a folder under an overwrite policy, following a file's data across
// volume files, reporting progress through events and letting the thread's
// pending messages through between output blocks.
//
// Everything runs on the calling (user-interface) thread. Handlers may set
// Abort, SkipFile and TargetFileName; they must not start another operation
// of the same component or change FilesToProcess, CompressedFile or Offset
// while Extract or List runs.
//
// Bounds: the headers as TFileHeaders reads them (linear in the archive's
// size); Extract finds each entry through the header list's name index, so
// extracting every file of an archive takes time linear in its size and its
// number of files.
//
// Fuzz target: tests/fuzz/archive_fuzzer.cc.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/file_header.h"
#include "archive/file_headers.h"
#include "base/overwrite_type.h"
#include "base/zlib_codec.h"
#include "platform/file.h"

namespace qorn::archive {

using base::owAlways;
using base::owAsk;
using base::owDate;
using base::owNever;
using base::owVersion;
using base::owVersionDate;
using base::TOverwriteType;

// Compression level for writing archives: colNone stores (zlib level 0),
// colFastest is zlib level 1, colDefault 6, colMax 9.
enum TCompressionLevel : int { colNone, colFastest, colDefault, colMax };
int ZlibLevelOf(TCompressionLevel level);

class TQornCompress;

using TlzhFileStatsEvent = std::function<void(TQornCompress& QornCompress, const TlzhFileStats& FileStats)>;
// `Path` is the folder where volume `DiskNumber` was looked for; the handler
// may change it to the folder to look in next.
using TlzhNewDiskEvent = std::function<void(TQornCompress& QornCompress, int32_t DiskNumber, std::string& Path)>;
using TNotifyEvent = std::function<void(TQornCompress& Sender)>;

// The component's operations as an interface of their own.
class IQornCompress {
 public:
  virtual void Extract() = 0;
  virtual void List() = 0;
  virtual void ReadFileHeaders() = 0;

 protected:
  ~IQornCompress() = default;
};

class TQornCompress : public IQornCompress {
 public:
  TQornCompress();
  TQornCompress(const TQornCompress&) = delete;
  TQornCompress& operator=(const TQornCompress&) = delete;
  virtual ~TQornCompress();

  // Stop request: a handler sets it to end an extraction. Extract clears it
  // when it starts and sets it when an extraction fails.
  bool Abort = false;

  // The archive file (the first volume of a multi-volume archive). Setting a
  // name that differs from the loaded archive's, beyond letter case and the
  // volume extension, makes the next operation read the headers again. An
  // extraction across volumes leaves it naming the last volume opened, in
  // the folder where it was found; the headers are still read from the file
  // it was set to.
  const std::string& CompressedFile() const { return compressed_file_; }
  void SetCompressedFile(const std::string& value);

  // For writing archives; listing and extraction do not read it.
  TCompressionLevel CompressionLevel = colMax;

  // Folder that receives extracted files.
  std::string ExtractDirectory;

  // Makes each extracted file's bytes and date reach the disk before it is
  // closed, for callers that rename the files into place afterwards.
  bool FlushFiles = false;

  // Entries naming the files to extract: a stored name, optionally followed by
  // ";" and further text that extraction ignores.
  std::vector<std::string>& FilesToProcess() { return files_to_process_; }
  // Deletes the blank entries from `list` itself, then takes a copy of it.
  void SetFilesToProcess(std::vector<std::string>& list);

  // Byte position at which the archive starts inside CompressedFile.
  int32_t Offset = 0;

  TOverwriteType Overwrite = owAlways;

  TNotifyEvent OnAborted;                // extraction ended through Abort
  TlzhFileStatsEvent OnAfterAdding;      // for writers; never raised here
  TlzhFileStatsEvent OnBeforeAdding;     // for writers; never raised here
  TlzhFileStatsEvent OnAfterExtracting;  // kept for handlers; never raised here
  TlzhFileStatsEvent OnBeforeExtracting;
  TNotifyEvent OnFullDisk;  // a write to the target file was short
  TlzhFileStatsEvent OnListing;
  TlzhNewDiskEvent OnNewDisk;  // a volume file was not found
  TlzhFileStatsEvent OnReplace;
  TlzhFileStatsEvent OnStatus;  // progress per output block, end of a file, skipped file

  // Name of the file being extracted, without folder; empty between files.
  std::string TargetFileName;
  // Where the file being extracted is written: ExtractDirectory and the name
  // part of TargetFileName (any folder part a handler gives is dropped).
  std::string TargetPath() const;
  // Set by a handler to skip the current file; cleared at the start of each.
  bool SkipFile = false;

  // Number of headers; reads them first when they are not loaded.
  int32_t FileCount();

  // Reads the header list at Offset of the file CompressedFile was last set
  // to (after an extraction across volumes, the volume whose headers were
  // read, not the last volume opened). Throws EQornCompress "Cannot open the
  // compressed file %s" when it cannot be opened, and the corrupt headers
  // message for any failure while reading.
  void ReadFileHeaders() override;

  // Raises OnListing once per header, in archive order.
  void List() override;

  // Extracts every file named in FilesToProcess, then empties it. A file
  // whose SkipFile a handler sets (OnBeforeExtracting, OnReplace) is skipped
  // at once: not compared, not written, its target name not checked. A stop
  // through Abort raises OnAborted and returns normally, as does an EAbort
  // from a handler; any other failure sets Abort and is passed on. Files
  // finished before a failure stay; the one being written stays incomplete.
  // A file whose target name (the name part of its stored name, or what a
  // handler set) is no plain file name, for instance "CON", ".." or
  // "x.dll:stream", fails with EQornCompress "Cannot extract <STORED NAME>:
  // the target name "NAME" REASON" before anything of it is written.
  void Extract() override;

  // Called when a write to the target file was short: raises OnFullDisk, or
  // throws EqcDiskFull "The disk is full" when no handler is assigned.
  virtual void DiskFull();

  // The loaded header list (empty before the first read).
  const TFileHeaders& FileHeaders() const { return headers_; }
  // The statistics record passed to every event.
  const TlzhFileStats& FileStats() const { return file_stats_; }
  // The header index entered for a file number 0 ... 1999 (0 also when no
  // header has that number); -1 for a number outside that range.
  int32_t HeaderIndexOfFileNumber(int32_t number) const;

  // Replaces the processing of pending messages between output blocks (tests
  // use it to act at that point); an empty function restores the platform's.
  static void SetMessagePumpForTesting(std::function<void()> pump);

 protected:
  // Writes `size` bytes to the target file; returns the count the file took,
  // short when the disk is full. Tests replace it to play a disk that fills.
  virtual size_t WriteTarget(const uint8_t* data, size_t size);

 private:
  void EnsureHeaders();
  void ExtractEntry(const std::string& entry);
  // Cuts TargetFileName to its name part and returns the target path; throws
  // EQornCompress naming the entry when that name is no plain file name.
  std::string CheckedTargetPath(const TFileHeader& header);
  bool DecideExtract(const TFileHeader& header, std::string* target_path);
  void ExtractFile(const TFileHeader& header, const std::string& target_path);
  void Decompress(const TFileHeader& header);
  size_t FillOutput(base::Inflater& inflater, const TFileHeader& header, size_t capacity, bool* ended, bool* damaged);
  size_t ReadBlock(const TFileHeader& header);
  bool DataRemains(const base::Inflater& inflater, const TFileHeader& header) const;
  void OpenVolume(int32_t number);
  // Writes output_[from, to) to the target file; returns where the bytes the
  // file took end.
  size_t WriteOutput(size_t from, size_t to);
  void CutToReported();
  int32_t VolumeOf(uint8_t stored) const;
  void Raise(const TlzhFileStatsEvent& event);

  std::string compressed_file_;
  // The file the headers are read from: what CompressedFile was set to,
  // which extraction across volumes does not change.
  std::string headers_file_;
  std::vector<std::string> files_to_process_;
  TFileHeaders headers_;
  TlzhFileStats file_stats_;
  bool headers_loaded_ = false;
  std::array<int32_t, 2000> number_table_{};
  int32_t current_volume_ = 0;

  platform::File archive_;
  int64_t archive_position_ = 0;
  platform::File target_;
  bool size_exceeded_ = false;
  // Of the file being extracted: the bytes decoded and handled block by
  // block, the bytes its events reported as written, the bytes written.
  int64_t processed_ = 0;
  int64_t reported_ = 0;
  int64_t target_size_ = 0;

  // Reused between files: 64 KiB of input, and the buffer into which output
  // is decoded, a whole number of 4 KiB blocks (one event each) at a time.
  std::vector<uint8_t> input_;
  std::vector<uint8_t> output_;
};

}  // namespace qorn::archive
