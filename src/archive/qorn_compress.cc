#include "archive/qorn_compress.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/archive_paths.h"
#include "base/ascii.h"
#include "base/dos_date.h"
#include "base/stored_name.h"
#include "errors/exception.h"
#include "errors/format.h"
#include "errors/library_errors.h"
#include "platform/host_text.h"
#include "platform/last_error.h"
#include "platform/messages.h"
#include "support/work_folder.h"
#include "version/version_resource.h"

namespace qorn::archive {
namespace {

constexpr size_t kInputBlock = 65536;
constexpr size_t kOutputBlock = 4096;
// Output blocks are decoded into this buffer and reach the file with one
// write call: one call per 4 KiB block would cost more than the
// decompression.
constexpr size_t kWriteBuffer = 512 * 1024;
constexpr int kVolumeAttempts = 4;

std::function<void()>& MessagePumpForTesting() {
  static std::function<void()> pump;
  return pump;
}

void LetMessagesThrough() {
  if (MessagePumpForTesting()) {
    MessagePumpForTesting()();
  } else {
    platform::ProcessPendingMessages();
  }
}

[[noreturn]] void ThrowDamaged() { throw errors::Exception("error"); }

// Creates `folder` (a host path) with every missing parent folder; a root
// ("D:\\", "/") is never created, only found or not.
void ForceFolders(const std::string& folder) {
  if (folder.empty()) throw errors::EInOutError("Cannot create the folder \"\"", platform::kErrorPathNotFound);
  const uint32_t code = support::CreateFolderWithParents(folder);
  if (code != 0) {
    throw errors::EInOutError(errors::Format("Cannot create the folder %s", folder), static_cast<int32_t>(code));
  }
}

int32_t AddWrapping(int32_t a, int64_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

int ZlibLevelOf(TCompressionLevel level) {
  switch (level) {
    case colNone: return 0;
    case colFastest: return 1;
    case colDefault: return 6;
    case colMax: return 9;
  }
  return 9;
}

TQornCompress::TQornCompress() = default;

TQornCompress::~TQornCompress() = default;

void TQornCompress::SetMessagePumpForTesting(std::function<void()> pump) { MessagePumpForTesting() = std::move(pump); }

void TQornCompress::SetCompressedFile(const std::string& value) {
  if (base::AsciiEqualsIgnoreCase(value, compressed_file_)) return;
  if (headers_loaded_ && !base::AsciiEqualsIgnoreCase(VolumeFileName(value, 1), VolumeFileName(compressed_file_, 1))) {
    headers_loaded_ = false;
  }
  compressed_file_ = value;
  headers_file_ = value;
}

void TQornCompress::SetFilesToProcess(std::vector<std::string>& list) {
  for (size_t i = list.size(); i > 0; --i) {
    if (base::TrimBlanks(list[i - 1]).empty()) list.erase(list.begin() + static_cast<long>(i - 1));
  }
  files_to_process_ = list;
}

int32_t TQornCompress::FileCount() {
  EnsureHeaders();
  return headers_.Count();
}

int32_t TQornCompress::HeaderIndexOfFileNumber(int32_t number) const {
  if (number < 0 || number >= static_cast<int32_t>(number_table_.size())) return -1;
  return number_table_[static_cast<size_t>(number)];
}

void TQornCompress::EnsureHeaders() {
  if (!headers_loaded_) ReadFileHeaders();
}

void TQornCompress::ReadFileHeaders() {
  platform::FileStream stream;
  if (!platform::FileExists(headers_file_) ||
      stream.Open(headers_file_, platform::FileAccess::kRead, platform::FileShare::kReadWrite,
                  platform::FileDisposition::kOpenExisting) != 0) {
    throw errors::EQornCompress(errors::Format("Cannot open the compressed file %s", headers_file_));
  }
  number_table_.fill(0);
  try {
    headers_.ReadFromStream(stream, Offset);
    for (int32_t i = 0; i < headers_.Count(); ++i) {
      const int32_t number = headers_.GetFileHeaders(i).FileNumber();
      if (number >= 0 && number < static_cast<int32_t>(number_table_.size())) number_table_[number] = i;
    }
  } catch (const std::exception&) {
    throw errors::EQornCompress(kCorruptHeadersMessage);
  }
  headers_loaded_ = true;
}

void TQornCompress::List() {
  EnsureHeaders();
  headers_.ResetStats(file_stats_);
  for (int32_t i = 0; i < headers_.Count(); ++i) {
    headers_.GetFileHeaders(i).FillStats(file_stats_);
    Raise(OnListing);
  }
}

void TQornCompress::Raise(const TlzhFileStatsEvent& event) {
  if (event) event(*this, file_stats_);
}

void TQornCompress::Extract() {
  Abort = false;
  // Leaves an interrupted file as its events reported it and closes the
  // files; a failure of this clean-up gives way to the one being reported.
  const auto clean_up = [this] {
    if (target_.IsOpen()) CutToReported();
    target_.Close();
    archive_.Close();
    files_to_process_.clear();
    TargetFileName.clear();
  };
  try {
    EnsureHeaders();
    current_volume_ = 0;
    headers_.ResetStats(file_stats_);
    headers_.SumTotals(file_stats_);
    // The entries are taken once, at the start: handlers must not change the
    // list, and a change cannot make the loop read past its end.
    const std::vector<std::string> entries = files_to_process_;
    for (const std::string& entry : entries) ExtractEntry(entry);
  } catch (const errors::EqcAborted&) {
    clean_up();
    if (OnAborted) OnAborted(*this);
    return;
  } catch (const errors::EAbort&) {
    clean_up();
    return;
  } catch (...) {
    clean_up();
    Abort = true;
    throw;
  }
  clean_up();
}

std::string TQornCompress::TargetPath() const {
  // The stored name is code page 1252 text; the file gets the host's name
  // for it (the same bytes on Windows, UTF-8 on POSIX).
  return PathInFolder(ExtractDirectory, platform::AnsiToHostText(base::NamePart(TargetFileName, kStoredNamePaths)));
}

std::string TQornCompress::CheckedTargetPath(const TFileHeader& header) {
  // Only the file-name part is ever used: whatever the stored name or a
  // handler says, the file lands in ExtractDirectory, under a name that
  // creates a file there and nothing else.
  TargetFileName = std::string(base::NamePart(TargetFileName, kStoredNamePaths));
  if (const std::optional<std::string_view> fault = base::CheckStoredName(TargetFileName)) {
    throw errors::EQornCompress(errors::Format("Cannot extract <%s>: the target name \"%s\" %s",
                                               platform::AnsiToHostText(header.StoredName()),
                                               platform::AnsiToHostText(TargetFileName), std::string(*fault)));
  }
  return TargetPath();
}

void TQornCompress::ExtractEntry(const std::string& entry) {
  SkipFile = false;
  const int32_t index = headers_.IndexOf(entry);
  if (index < 0) {
    throw errors::EQornCompress(errors::Format("The file <%s> was not found in the archive <%s>",
                                               platform::AnsiToHostText(entry), compressed_file_));
  }
  const TFileHeader& header = headers_.GetFileHeaders(index);
  header.FillStats(file_stats_);
  if (base::TrimBlanks(TargetFileName).empty())
    TargetFileName = std::string(base::NamePart(header.StoredName(), kStoredNamePaths));
  Raise(OnBeforeExtracting);
  // A file that a handler skips is neither compared nor written, so its
  // target name is never used and never checked.
  bool extract = false;
  if (!SkipFile) {
    std::string target_path = CheckedTargetPath(header);
    extract = DecideExtract(header, &target_path);
    if (extract) ExtractFile(header, target_path);
  }
  if (!extract) {
    file_stats_.Finished = true;
    Raise(OnStatus);
  }
  TargetFileName.clear();
}

bool TQornCompress::DecideExtract(const TFileHeader& header, std::string* target_path) {
  if (!platform::FileExists(*target_path)) return true;
  using version::ReplaceDecision;
  switch (version::TVersionResource::CompareFile(version::SharedVersionReader(), header.FileVersion(), *target_path,
                                                 header.FileDate(), Overwrite)) {
    case ReplaceDecision::kSame:
    case ReplaceDecision::kKeep: return false;
    case ReplaceDecision::kReplace:
    case ReplaceDecision::kAsk:
      if (OnReplace) {
        Raise(OnReplace);
        if (SkipFile) return false;
        *target_path = CheckedTargetPath(header);
      }
      return true;
    case ReplaceDecision::kUndecided: break;
  }
  throw errors::EQornCompress("Error comparing file versions in TQornCompress");
}

int32_t TQornCompress::VolumeOf(uint8_t stored) const {
  // Volume numbers of a multi-volume archive start at 1; a stored 0 there
  // means the first volume, for the data's start as for its end.
  return headers_.MultiVolume() && stored == 0 ? 1 : stored;
}

void TQornCompress::ExtractFile(const TFileHeader& header, const std::string& target_path) {
  const int32_t first = VolumeOf(header.FirstDisk());
  OpenVolume(first);
  current_volume_ = first;
  ForceFolders(ExtractDirectory);
  if (target_.Open(target_path, platform::FileAccess::kReadWrite, platform::FileShare::kExclusive,
                   platform::FileDisposition::kCreateAlways) != 0) {
    throw errors::EQornCompress(errors::Format("Cannot create the file %s", target_path));
  }
  const int64_t start = static_cast<int64_t>(Offset) + header.DataStart();
  if (start < 0 || archive_.Seek(start) != 0) ThrowDamaged();
  archive_position_ = start;
  Decompress(header);
  file_stats_.Finished = true;
  Raise(OnStatus);
  int64_t size = -1;
  if (target_.Size(&size) != 0 || size != header.OriginalSize() || size_exceeded_) {
    throw errors::EQornCompress(
        errors::Format("The decompressed file's size does not match with the actual size of the file.  The file is %s",
                       platform::AnsiToHostText(header.StoredName())));
  }
  platform::DosDateTime when;
  if (!base::DosDateTimeFromDateTime(header.FileDate(), &when) || target_.SetLastWriteTime(when) != 0) {
    throw errors::EQornCompress("Cannot set the date of the file just extracted.");
  }
  if (FlushFiles && target_.Flush() != 0) {
    throw errors::EQornCompress(errors::Format("Cannot write the file %s to the disk", target_path));
  }
  target_.Close();
  archive_.Close();
}

void TQornCompress::Decompress(const TFileHeader& header) {
  if (input_.empty()) {
    input_.resize(kInputBlock);
    output_.resize(kWriteBuffer);
  }
  processed_ = 0;
  reported_ = 0;
  target_size_ = 0;
  size_exceeded_ = false;
  base::Inflater inflater;
  if (!inflater.Ready()) ThrowDamaged();
  const int32_t last = VolumeOf(header.LastDisk());
  const int64_t passes = static_cast<int64_t>(last) - current_volume_ + 1;
  bool ended = false;
  for (int64_t pass = 0; pass < passes; ++pass) {
    for (;;) {
      // Output is decoded ahead into the buffer (a whole number of blocks),
      // and what of it may reach the file is written with one call. Then each
      // block is handled exactly as if it had been decoded and written on its
      // own: the abort check and the message pump before it, DiskFull at the
      // block whose bytes the write did not take, and its event, which counts
      // only the block's bytes that are in the file. A short block comes only
      // where the volume's data or the stream ends.
      bool damaged = false;
      const size_t decoded = FillOutput(inflater, header, output_.size(), &ended, &damaged);
      // Never written: the block being decoded when damage was met, and
      // output beyond the stated size (the size check fails anyway, and a
      // damaged stream cannot fill the disk).
      size_t writable = 0;
      while (writable < decoded) {
        const size_t block = std::min(kOutputBlock, decoded - writable);
        if ((damaged && block < kOutputBlock) ||
            processed_ + static_cast<int64_t>(writable + block) > header.OriginalSize()) {
          break;
        }
        writable += block;
      }
      size_t written = WriteOutput(0, writable);
      bool exhausted = false;
      size_t offset = 0;
      do {
        const size_t block = std::min(kOutputBlock, decoded - offset);
        if (damaged && block < kOutputBlock) ThrowDamaged();
        if (Abort) throw errors::EqcAborted();
        LetMessagesThrough();
        if (block == 0) {
          exhausted = true;
          break;
        }
        if (offset + block > writable) {
          size_exceeded_ = true;
          return;
        }
        const size_t in_file = std::min(block, written > offset ? written - offset : 0);
        if (in_file < block) {
          DiskFull();
          // The blocks after this one are written again, after the handler,
          // as their own writes would have been.
          written = WriteOutput(offset + block, writable);
        }
        processed_ += static_cast<int64_t>(block);
        reported_ += static_cast<int64_t>(in_file);
        offset += block;
        file_stats_.BytesDone = AddWrapping(file_stats_.BytesDone, static_cast<int64_t>(in_file));
        file_stats_.TotalBytesDone = AddWrapping(file_stats_.TotalBytesDone, static_cast<int64_t>(in_file));
        file_stats_.PercentDone = PercentOf(file_stats_.BytesDone, file_stats_.OriginalSize);
        file_stats_.TotalPercentDone = PercentOf(file_stats_.TotalBytesDone, file_stats_.TotalOriginalSize);
        Raise(OnStatus);
      } while (offset < decoded);
      if (damaged) ThrowDamaged();
      if (exhausted) {
        // The volume's part of the data is used up: the next pass reads the
        // next volume from its start.
        if (current_volume_ < last) {
          ++current_volume_;
          OpenVolume(current_volume_);
          archive_position_ = 0;
        }
        break;
      }
    }
  }
}

size_t TQornCompress::WriteOutput(size_t from, size_t to) {
  if (from >= to) return from;
  const size_t done = WriteTarget(output_.data() + from, to - from);
  target_size_ += static_cast<int64_t>(done);
  return from + done;
}

size_t TQornCompress::WriteTarget(const uint8_t* data, size_t size) {
  size_t done = 0;
  target_.Write(data, size, &done);
  return done;
}

void TQornCompress::CutToReported() {
  // Blocks written ahead of an event that never came are taken back, so
  // that the file holds exactly what the events reported.
  if (target_size_ > reported_) {
    target_.SetSize(reported_);
    target_size_ = reported_;
  }
}

size_t TQornCompress::FillOutput(base::Inflater& inflater, const TFileHeader& header, size_t capacity, bool* ended,
                                 bool* damaged) {
  if (*ended) return 0;
  const base::Inflater::Result result =
      inflater.Inflate(std::span<uint8_t>(output_.data(), capacity), [this, &header]() -> std::span<const uint8_t> {
        return std::span<const uint8_t>(input_.data(), ReadBlock(header));
      });
  switch (result.status) {
    case base::Inflater::Status::kOutputFull:
    case base::Inflater::Status::kInputEnd: break;
    case base::Inflater::Status::kStreamEnd:
      *ended = true;
      // Bytes left in the file's data region after its stream are damage.
      if (DataRemains(inflater, header)) *damaged = true;
      break;
    case base::Inflater::Status::kDataError: *damaged = true; break;
  }
  return result.produced;
}

size_t TQornCompress::ReadBlock(const TFileHeader& header) {
  size_t wanted = input_.size();
  if (current_volume_ == VolumeOf(header.LastDisk())) {
    const int64_t last_byte = static_cast<int64_t>(Offset) + header.LastByte();
    if (archive_position_ > last_byte) return 0;
    wanted = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(wanted), last_byte - archive_position_ + 1));
  }
  size_t done = 0;
  if (archive_.Read(input_.data(), wanted, &done) != 0) return 0;
  archive_position_ += static_cast<int64_t>(done);
  return done;
}

bool TQornCompress::DataRemains(const base::Inflater& inflater, const TFileHeader& header) const {
  if (inflater.PendingInput() > 0) return true;
  const int32_t last = VolumeOf(header.LastDisk());
  if (current_volume_ < last) return true;
  return current_volume_ == last && archive_position_ <= static_cast<int64_t>(Offset) + header.LastByte();
}

void TQornCompress::OpenVolume(int32_t number) {
  std::string name = compressed_file_;
  for (int attempt = 0; attempt < kVolumeAttempts; ++attempt) {
    archive_.Close();
    if (headers_.MultiVolume()) name = VolumeFileName(name, number);
    compressed_file_ = name;
    if (platform::FileExists(name)) break;
    if (!OnNewDisk) throw errors::EQornCompress(errors::Format("Could not open the correct disk file %d", number));
    std::string folder(base::FolderPart(name, platform::kNativePaths));
    OnNewDisk(*this, number, folder);
    name = PathInFolder(folder, base::NamePart(name, platform::kNativePaths));
    compressed_file_ = name;
  }
  if (!platform::FileExists(name) || archive_.Open(name, platform::FileAccess::kRead, platform::FileShare::kReadWrite,
                                                   platform::FileDisposition::kOpenExisting) != 0) {
    throw errors::EQornCompress(errors::Format("Cannot open the compressed file %s", name));
  }
  archive_position_ = 0;
}

void TQornCompress::DiskFull() {
  if (OnFullDisk) {
    OnFullDisk(*this);
    return;
  }
  throw errors::EqcDiskFull();
}

}  // namespace qorn::archive
