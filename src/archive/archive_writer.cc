#include "archive/archive_writer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include "archive/archive_paths.h"
#include "archive/dos_date.h"
#include "archive/file_headers.h"
#include "base/ascii.h"
#include "base/bytes.h"
#include "base/stored_name.h"
#include "base/zlib_codec.h"
#include "errors/format.h"
#include "errors/library_errors.h"
#include "platform/file.h"

namespace qorn::archive {
namespace {

constexpr size_t kBlock = 65536;
constexpr int64_t kMaxPosition = INT32_MAX;
constexpr int kMaxVolumes = 255;

[[noreturn]] void Fail(const std::string& message) { throw errors::EQornCompress(message); }

// The output files: one, or a series of volumes each filled to the volume
// size. Tracks the volume and position of the next byte.
class VolumeSink {
 public:
  VolumeSink(std::string output, int64_t volume_size) : output_(std::move(output)), volume_size_(volume_size) {}

  bool MultiVolume() const { return volume_size_ > 0; }
  int Volume() const { return volume_; }
  int64_t Position() const { return position_; }
  const std::vector<std::string>& Written() const { return written_; }
  platform::File& First() { return first_; }

  void Open() { OpenVolume(1); }

  // Moves to the next volume when the current one is full, so that the next
  // byte's volume and position are where it will really be written.
  void BeginData() {
    if (MultiVolume() && position_ >= volume_size_) OpenVolume(volume_ + 1);
  }

  void Write(const uint8_t* data, size_t size) {
    while (size > 0) {
      BeginData();
      size_t chunk = size;
      if (MultiVolume())
        chunk = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), volume_size_ - position_));
      if (position_ + static_cast<int64_t>(chunk) > kMaxPosition + 1) {
        Fail(errors::Format("The archive %s would be larger than 2 GiB", Current()));
      }
      size_t done = 0;
      if (Current().empty() || File().Write(data, chunk, &done) != 0 || done != chunk) {
        Fail(errors::Format("Cannot write the file %s", Current()));
      }
      position_ += static_cast<int64_t>(chunk);
      data += chunk;
      size -= chunk;
    }
  }

  // Deletes every file written; used when writing fails.
  void Discard() {
    first_.Close();
    later_.Close();
    for (const std::string& name : written_) platform::DeleteFilePath(name);
  }

  void Close() {
    first_.Close();
    later_.Close();
  }

 private:
  const std::string& Current() const { return written_.back(); }
  platform::File& File() { return volume_ == 1 ? first_ : later_; }

  void OpenVolume(int number) {
    if (number > kMaxVolumes) Fail(errors::Format("The archive %s needs more than %d volumes", output_, kMaxVolumes));
    const std::string name = MultiVolume() ? VolumeFileName(output_, number) : output_;
    // Volume 1 stays open: its header records are written last.
    if (number > 1) later_.Close();
    platform::File& file = number == 1 ? first_ : later_;
    if (file.Open(name, platform::FileAccess::kReadWrite, platform::FileShare::kRead,
                  platform::FileDisposition::kCreateAlways) != 0) {
      Fail(errors::Format("Cannot create the file %s", name));
    }
    written_.push_back(name);
    volume_ = number;
    position_ = 0;
  }

  std::string output_;
  int64_t volume_size_;
  platform::File first_;
  platform::File later_;
  int volume_ = 0;
  int64_t position_ = 0;
  std::vector<std::string> written_;
};

// Where one file's bytes come from: memory or a file read in blocks.
class Source {
 public:
  explicit Source(const ArchiveInput& input) : input_(input) {
    if (input.data) return;
    if (file_.Open(input.source_path, platform::FileAccess::kRead, platform::FileShare::kReadWrite,
                   platform::FileDisposition::kOpenExisting) != 0) {
      Fail(errors::Format("Cannot open the file %s", input.source_path));
    }
  }

  // Reads the next block; 0 at the end.
  size_t Read(uint8_t* buffer, size_t size) {
    if (input_.data) {
      const size_t done = std::min(size, input_.data->size() - offset_);
      std::memcpy(buffer, input_.data->data() + offset_, done);
      offset_ += done;
      return done;
    }
    size_t done = 0;
    if (file_.Read(buffer, size, &done) != 0) Fail(errors::Format("Cannot read the file %s", input_.source_path));
    return done;
  }

  double FileDate() const {
    if (input_.file_date) return *input_.file_date;
    if (input_.data) Fail(errors::Format("No date was given for %s", input_.stored_name));
    platform::DosDateTime when;
    if (file_.GetLastWriteTime(&when) != 0)
      Fail(errors::Format("Cannot read the date of the file %s", input_.source_path));
    return DateTimeFromDosDateTime(when);
  }

 private:
  const ArchiveInput& input_;
  platform::File file_;
  size_t offset_ = 0;
};

// Compresses one source into `sink` as one zlib stream; returns the original
// and compressed sizes.
void CompressInto(Source& source, VolumeSink& sink, int level, const std::string& name, int64_t* original,
                  int64_t* compressed) {
  base::Deflater deflater(level, kBlock);
  if (!deflater.Ready()) Fail(errors::Format("Cannot compress %s", name));
  const auto write = [&sink](std::span<const uint8_t> output) { sink.Write(output.data(), output.size()); };
  std::vector<uint8_t> in(kBlock);
  *original = 0;
  for (;;) {
    const size_t read = source.Read(in.data(), in.size());
    if (read == 0) break;
    *original += static_cast<int64_t>(read);
    if (*original > kMaxPosition) Fail(errors::Format("The file %s is larger than 2 GiB", name));
    if (!deflater.Write(std::span<const uint8_t>(in.data(), read), write)) {
      Fail(errors::Format("Cannot compress %s", name));
    }
  }
  if (!deflater.Finish(write)) Fail(errors::Format("Cannot compress %s", name));
  *compressed = static_cast<int64_t>(deflater.TotalOut());
}

void CheckInputs(const std::vector<ArchiveInput>& files, const ArchiveWriteOptions& options) {
  if (options.zlib_level < 0 || options.zlib_level > 9)
    Fail(errors::Format("%d is not a compression level (0-9)", options.zlib_level));
  if (options.volume_size < 0 || options.volume_size > kMaxPosition + 1) {
    Fail(errors::Format("%d is not a volume size (1 byte to 2 GiB)", options.volume_size));
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const ArchiveInput& input = files[i];
    if (base::TrimBlanks(input.stored_name).empty()) Fail("A stored name must not be blank");
    if (input.stored_name.size() > kStoredNameCapacity) {
      Fail(errors::Format("The stored name %s is longer than %d characters", input.stored_name, kStoredNameCapacity));
    }
    // Extraction writes a file under the name part of its stored name, and
    // refuses a name part that is no plain file name: such a file could
    // never be extracted.
    const std::string_view target = base::NamePart(input.stored_name, kStoredNamePaths);
    if (const std::optional<std::string_view> fault = base::CheckStoredName(target)) {
      Fail(errors::Format("The stored name %s cannot be extracted: its file name \"%s\" %s", input.stored_name,
                          std::string(target), std::string(*fault)));
    }
    if (input.version.size() > kFileVersionCapacity) {
      Fail(errors::Format("The version %s of %s is longer than %d characters", input.version, input.stored_name,
                          kFileVersionCapacity));
    }
    for (size_t j = 0; j < i; ++j) {
      // Extraction finds a name's first header only: a second one could never be extracted.
      if (base::AsciiEqualsIgnoreCase(files[j].stored_name, input.stored_name)) {
        Fail(errors::Format("The stored name %s is given twice", input.stored_name));
      }
    }
  }
  const int64_t headers_end = 5 + static_cast<int64_t>(kFileHeaderSize) * static_cast<int64_t>(files.size());
  if (options.volume_size > 0 && options.volume_size < headers_end) {
    Fail(errors::Format("A volume of %d bytes cannot hold the %d header records", options.volume_size, files.size()));
  }
}

void WriteStart(VolumeSink& sink, size_t count) {
  uint8_t start[5];
  base::StoreLe32(start, static_cast<uint32_t>(count));
  start[4] = sink.MultiVolume() ? 1 : 0;
  sink.Write(start, sizeof start);
}

}  // namespace

std::vector<std::string> WriteArchive(const std::string& output, const std::vector<ArchiveInput>& files,
                                      const ArchiveWriteOptions& options) {
  CheckInputs(files, options);
  VolumeSink sink(output, options.volume_size);
  try {
    sink.Open();
    WriteStart(sink, files.size());
    std::vector<TFileHeader> headers(files.size());
    std::vector<int64_t> header_positions(files.size());
    const THeaderBytes blank{};
    if (sink.MultiVolume()) {
      for (size_t i = 0; i < files.size(); ++i) {
        header_positions[i] = sink.Position();
        sink.Write(blank.data(), blank.size());
      }
    }
    TlzhFileStats stats;
    for (size_t i = 0; i < files.size(); ++i) {
      const ArchiveInput& input = files[i];
      TFileHeader& header = headers[i];
      header.SetMarker(1);
      header.SetStoredName(input.stored_name);
      header.SetFileVersion(input.version);
      header.SetFileNumber(static_cast<int32_t>(i));
      Source source(input);
      header.SetFileDate(source.FileDate());
      header.FillStats(stats);
      if (options.before_adding) options.before_adding(stats);
      if (!sink.MultiVolume()) {
        header_positions[i] = sink.Position();
        sink.Write(blank.data(), blank.size());
      }
      sink.BeginData();
      const int first_disk = sink.MultiVolume() ? sink.Volume() : 0;
      const int64_t data_start = sink.Position();
      int64_t original = 0;
      int64_t compressed = 0;
      CompressInto(source, sink, options.zlib_level, input.stored_name, &original, &compressed);
      header.SetOriginalSize(static_cast<int32_t>(original));
      header.SetCompressedSize(static_cast<int32_t>(compressed));
      header.SetFirstDisk(static_cast<uint8_t>(first_disk));
      header.SetDataStart(static_cast<int32_t>(data_start));
      header.SetLastDisk(static_cast<uint8_t>(sink.MultiVolume() ? sink.Volume() : 0));
      header.SetLastByte(static_cast<int32_t>(sink.Position() - 1));
      // Volumes keep the records back to back; one file has the next record
      // right after the data (for the last file: the archive's length).
      header.SetNextHeader(static_cast<int32_t>(
          sink.MultiVolume() ? header_positions[i] + static_cast<int64_t>(kFileHeaderSize) : sink.Position()));
      header.FillStats(stats);
      if (options.after_adding) options.after_adding(stats);
    }
    // The header records, now complete, over their placeholders in volume 1.
    for (size_t i = 0; i < files.size(); ++i) {
      size_t done = 0;
      if (sink.First().Seek(header_positions[i]) != 0 ||
          sink.First().Write(headers[i].Bytes().data(), kFileHeaderSize, &done) != 0 || done != kFileHeaderSize) {
        Fail(errors::Format("Cannot write the file %s", sink.Written().front()));
      }
    }
    sink.Close();
  } catch (...) {
    sink.Discard();
    throw;
  }
  return sink.Written();
}

}  // namespace qorn::archive
