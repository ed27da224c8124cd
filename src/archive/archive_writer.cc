#include "archive/archive_writer.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_set>

#include "archive/archive_paths.h"
#include "archive/file_headers.h"
#include "base/ascii.h"
#include "base/bytes.h"
#include "base/dos_date.h"
#include "base/parallel.h"
#include "base/zlib_codec.h"
#include "errors/format.h"
#include "errors/library_errors.h"
#include "platform/file.h"
#include "platform/host_text.h"
#include "platform/last_error.h"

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
    if (input.data || (input.precompressed && input.source_path.empty())) return;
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

  // The file's size; -1 when it cannot be had (the file is then read to its
  // end all the same).
  int64_t Size() {
    int64_t size = -1;
    if (file_.Size(&size) != 0) return -1;
    return size;
  }

  double FileDate() const {
    if (input_.file_date) return *input_.file_date;
    if (!file_.IsOpen()) Fail(errors::Format("No date was given for %s", platform::AnsiToHostText(input_.stored_name)));
    platform::DosDateTime when;
    if (const uint32_t code = file_.GetLastWriteTime(&when); code == platform::kErrorInvalidParameter) {
      Fail(errors::Format("The file %s is dated outside the years 1980 to 2107, which no extracted file can have",
                          input_.source_path));
    } else if (code != 0) {
      Fail(errors::Format("Cannot read the date of the file %s", input_.source_path));
    }
    return base::DateTimeFromDosDateTime(when);
  }

 private:
  const ArchiveInput& input_;
  platform::File file_;
  size_t offset_ = 0;
};

// Compresses one source as one zlib stream, handing the output to `write`;
// returns the original and compressed sizes. Both the writer and the helper
// threads compress through this one loop, so the bytes are the same.
void CompressInto(Source& source, const std::function<void(std::span<const uint8_t>)>& write, int level,
                  const std::string& name, int64_t* original, int64_t* compressed) {
  base::Deflater deflater(level, kBlock);
  if (!deflater.Ready()) Fail(errors::Format("Cannot compress %s", platform::AnsiToHostText(name)));
  std::vector<uint8_t> in(kBlock);
  *original = 0;
  for (;;) {
    const size_t read = source.Read(in.data(), in.size());
    if (read == 0) break;
    *original += static_cast<int64_t>(read);
    if (*original > kMaxPosition)
      Fail(errors::Format("The file %s is larger than 2 GiB", platform::AnsiToHostText(name)));
    if (!deflater.Write(std::span<const uint8_t>(in.data(), read), write)) {
      Fail(errors::Format("Cannot compress %s", platform::AnsiToHostText(name)));
    }
  }
  if (!deflater.Finish(write)) Fail(errors::Format("Cannot compress %s", platform::AnsiToHostText(name)));
  *compressed = static_cast<int64_t>(deflater.TotalOut());
}

// A file compressed ahead of the writer.
struct Compressed {
  std::vector<uint8_t> bytes;
  int64_t original = 0;
};

// Helper threads that compress the files after the one being written, each
// of at most kAheadLimit bytes; a larger file is left to the writer. They
// may always work on the next `jobs` files, and on files further ahead while
// the compressed files waiting for the writer hold fewer than `jobs` times
// kAheadLimit bytes (so that many small files keep every helper busy while
// the writer waits for a large one). Failures wait in their file's slot
// until the writer reaches that file, so they are reported in file order.
class AheadCompressor {
 public:
  AheadCompressor(const std::vector<ArchiveInput>& files, int level, unsigned jobs)
      : files_(files),
        level_(level),
        window_(jobs),
        budget_(static_cast<size_t>(jobs) * static_cast<size_t>(kAheadLimit)),
        slots_(files.size()) {
    if (jobs <= 1) return;
    try {
      for (unsigned i = 0; i < jobs; ++i) helpers_.emplace_back([this] { Work(); });
    } catch (...) {
      // Fewer threads (or none): the writer compresses what no helper took.
    }
  }

  ~AheadCompressor() {
    {
      const std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
  }

  AheadCompressor(const AheadCompressor&) = delete;
  AheadCompressor& operator=(const AheadCompressor&) = delete;

  // File `index`'s compressed bytes when a helper took it (waiting for them),
  // none when the writer is to compress it. Rethrows a helper's failure.
  // Called for each index in increasing order.
  std::optional<Compressed> Take(size_t index) {
    std::unique_lock<std::mutex> guard(lock_);
    writing_ = index;
    changed_.notify_all();
    Slot& slot = slots_[index];
    if (slot.state == State::kFree) slot.state = State::kWriter;
    changed_.wait(guard, [&] { return slot.state != State::kRunning; });
    if (slot.failure) std::rethrow_exception(slot.failure);
    if (slot.state == State::kWriter) return std::nullopt;
    std::optional<Compressed> result = std::move(slot.compressed);
    slot.compressed.reset();
    slot.state = State::kWriter;  // taken
    if (result) held_ -= result->bytes.size();
    changed_.notify_all();
    return result;
  }

 private:
  enum class State { kFree, kRunning, kDone, kWriter };
  struct Slot {
    State state = State::kFree;
    std::optional<Compressed> compressed;
    std::exception_ptr failure;
  };

  void Work() {
    for (;;) {
      size_t index;
      {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] {
          return stop_ || (next_ < slots_.size() && (next_ < writing_ + 1 + window_ || held_ < budget_));
        });
        if (stop_) return;
        index = next_++;
        if (index <= writing_ && slots_[index].state != State::kFree) continue;  // the writer has it
        slots_[index].state = State::kRunning;
      }
      Slot result;
      result.state = State::kDone;
      const ArchiveInput& input = files_[index];
      try {
        Source source(input);
        // A precompressed entry has nothing to compress, and a large file
        // is compressed by the writer straight into the archive.
        if (input.precompressed || SizeOf(input, source) > kAheadLimit) {
          result.state = State::kWriter;
        } else {
          const int64_t size = SizeOf(input, source);
          Compressed compressed;
          // Room for the whole stream at once: growing step by step would
          // copy the bytes again and touch fresh pages at every step.
          if (size > 0)
            compressed.bytes.reserve(static_cast<size_t>(base::Deflater::Bound(static_cast<uint64_t>(size))));
          int64_t compressed_size = 0;
          const auto append = [&compressed](std::span<const uint8_t> bytes) {
            compressed.bytes.insert(compressed.bytes.end(), bytes.begin(), bytes.end());
          };
          CompressInto(source, append, level_, input.stored_name, &compressed.original, &compressed_size);
          result.compressed = std::move(compressed);
        }
      } catch (...) {
        result.failure = std::current_exception();
        result.compressed.reset();
      }
      {
        const std::lock_guard<std::mutex> guard(lock_);
        if (result.compressed) held_ += result.compressed->bytes.size();
        slots_[index] = std::move(result);
      }
      changed_.notify_all();
    }
  }

  static int64_t SizeOf(const ArchiveInput& input, Source& source) {
    if (input.data) return static_cast<int64_t>(input.data->size());
    return source.Size();
  }

  const std::vector<ArchiveInput>& files_;
  const int level_;
  const size_t window_;
  const size_t budget_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  size_t next_ = 0;     // the next file a helper takes
  size_t writing_ = 0;  // the file the writer is at
  size_t held_ = 0;     // bytes of the compressed files the writer has not taken yet
  bool stop_ = false;
  std::vector<std::thread> helpers_;
};

void CheckInputs(const std::vector<ArchiveInput>& files, const ArchiveWriteOptions& options) {
  if (options.zlib_level < 0 || options.zlib_level > 9)
    Fail(errors::Format("%d is not a compression level (0-9)", options.zlib_level));
  if (options.volume_size < 0 || options.volume_size > kMaxPosition + 1) {
    Fail(errors::Format("%d is not a volume size (1 byte to 2 GiB)", options.volume_size));
  }
  // The stored names seen so far, ASCII-lowered: one lookup per file keeps
  // the check linear in the number of files.
  std::unordered_set<std::string> seen;
  seen.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const ArchiveInput& input = files[i];
    if (const std::optional<std::string> fault = StoredNameFault(input.stored_name)) Fail(*fault);
    const std::string shown = platform::AnsiToHostText(input.stored_name);
    if (input.precompressed &&
        (input.precompressed->original_size < 0 || input.precompressed->original_size > kMaxPosition ||
         input.precompressed->zlib.empty() || input.precompressed->zlib.size() > static_cast<size_t>(kMaxPosition))) {
      Fail(errors::Format("The compressed data of %s is empty or its sizes lie beyond 2 GiB", shown));
    }
    if (input.version.size() > kFileVersionCapacity) {
      Fail(errors::Format("The version %s of %s is longer than %d characters", platform::AnsiToHostText(input.version),
                          shown, kFileVersionCapacity));
    }
    // Extraction gives the file its date in DOS resolution, which has none
    // outside 1980-2107.
    base::DosDateTime dos;
    if (input.file_date && !base::DosDateTimeFromDateTime(*input.file_date, &dos)) {
      Fail(errors::Format("The date of %s lies outside the years 1980 to 2107, which no extracted file can have",
                          shown));
    }
    // Extraction finds a name's first header only: a second one could never be extracted.
    if (!seen.insert(base::AsciiLowered(input.stored_name)).second) {
      Fail(errors::Format("The stored name %s is given twice", shown));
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
    AheadCompressor helpers(files, options.zlib_level, options.jobs == 0 ? base::DefaultJobs() : options.jobs);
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
      std::optional<Compressed> ahead = helpers.Take(i);
      if (input.precompressed) {
        sink.Write(input.precompressed->zlib.data(), input.precompressed->zlib.size());
        original = input.precompressed->original_size;
        compressed = static_cast<int64_t>(input.precompressed->zlib.size());
      } else if (ahead) {
        sink.Write(ahead->bytes.data(), ahead->bytes.size());
        original = ahead->original;
        compressed = static_cast<int64_t>(ahead->bytes.size());
      } else {
        const auto write = [&sink](std::span<const uint8_t> output) { sink.Write(output.data(), output.size()); };
        CompressInto(source, write, options.zlib_level, input.stored_name, &original, &compressed);
      }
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

int64_t CompressedEntrySize(const ArchiveInput& input, int zlib_level) {
  if (input.precompressed) return static_cast<int64_t>(input.precompressed->zlib.size());
  Source source(input);
  int64_t original = 0;
  int64_t compressed = 0;
  CompressInto(
      source, [](std::span<const uint8_t>) {}, zlib_level, input.stored_name, &original, &compressed);
  return compressed;
}

}  // namespace qorn::archive
