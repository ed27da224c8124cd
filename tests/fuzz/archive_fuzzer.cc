// Archive headers and extraction on arbitrary bytes: header reading from
// memory, then listing and extracting every file from the same bytes as an
// archive file. Failures must be library exceptions, never crashes or hangs,
// and nothing may be written outside the extraction folder: the archive and
// the extraction folder lie two folders down in a scratch folder, and after
// each input the whole tree of the scratch folder must hold nothing but them
// and files directly in the extraction folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/file_headers.h"
#include "archive/qorn_compress.h"
#include "base/stream.h"
#include "errors/exception.h"
#include "testing/archive_builder.h"

namespace {

using namespace qorn::archive;
using qorn::testing_support::ScratchFolder;

constexpr size_t kMaxInput = 1 << 16;
// Output per file at which the fuzzer stops extraction; the data may claim
// any size.
constexpr int32_t kMaxOutput = 1 << 20;

ScratchFolder& Scratch() {
  static ScratchFolder folder;
  return folder;
}

// The folder that holds the archive and the extraction folder, created once.
const std::filesystem::path& Work() {
  static const std::filesystem::path work = [] {
    std::filesystem::path path = std::filesystem::path(Scratch().Path()) / "up2" / "up1";
    std::filesystem::create_directories(path);
    return path;
  }();
  return work;
}

// Traps unless the scratch folder's tree is the two folders down to Work(),
// the archive and the extraction folder in it, and plain files directly in
// the extraction folder.
void CheckTree(const std::filesystem::path& archive, const std::filesystem::path& out) {
  const std::filesystem::path up1 = Work().parent_path();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Scratch().Path())) {
    const std::filesystem::path& path = entry.path();
    const bool expected = path == up1 || path == Work() || path == archive || path == out ||
                          (path.parent_path() == out && !entry.is_directory() && !entry.is_symlink());
    if (!expected) __builtin_trap();
  }
}

std::vector<uint8_t> Seed(const std::vector<ArchiveInput>& files, int64_t volume_size) {
  ScratchFolder folder;
  ArchiveWriteOptions options;
  options.volume_size = volume_size;
  const std::string first = WriteArchive(folder / "seed.1", files, options).front();
  const std::string bytes = qorn::testing_support::ReadFileBytes(first);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

ArchiveInput Memory(const std::string& name, const std::string& data) {
  ArchiveInput input;
  input.stored_name = name;
  input.data = data;
  input.version = "1.0";
  input.file_date = 42207.5;
  return input;
}

}  // namespace

extern "C" size_t QornFuzzSeedCount() { return 4; }

extern "C" void QornFuzzSeed(size_t index, std::vector<uint8_t>* out) {
  switch (index) {
    case 0: *out = Seed({Memory("..\\dir\\a.txt", std::string(9000, 'a')), Memory("/b.bin", "bbbb")}, 0); break;
    case 1: *out = Seed({Memory("one", qorn::testing_support::RandomBytes(600, 1))}, 100000); break;
    case 2: {
      const std::string bytes =
          qorn::testing_support::ArchiveBuilder(2, 0).AddFile("x", "xyz").AddFile("y", "").Bytes();
      out->assign(bytes.begin(), bytes.end());
      break;
    }
    default: {
      // A long chain of headers: 200 empty files, about 37 KiB.
      qorn::testing_support::ArchiveBuilder builder(200, 0);
      for (int i = 0; i < 200; ++i) builder.AddFile("f" + std::to_string(i), "");
      out->assign(builder.Bytes().begin(), builder.Bytes().end());
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  {
    TFileHeaders headers;
    qorn::base::ViewStream stream(data, size);
    try {
      headers.ReadFromStream(stream, 0);
    } catch (const qorn::errors::Exception&) {
    }
  }
  const std::filesystem::path archive = Work() / "fuzz.1";
  const std::filesystem::path out = Work() / "out";
  qorn::testing_support::WriteFileBytes(archive.string(), std::string(reinterpret_cast<const char*>(data), size));
  TQornCompress compress;
  compress.SetCompressedFile(archive.string());
  compress.ExtractDirectory = out.string();
  compress.OnStatus = [](TQornCompress& c, const TlzhFileStats& stats) {
    if (stats.BytesDone > kMaxOutput) c.Abort = true;
  };
  try {
    compress.List();
    std::vector<std::string> entries;
    for (int32_t i = 0; i < compress.FileHeaders().Count() && i < 16; ++i) {
      entries.push_back(compress.FileHeaders().GetFileHeaders(i).StoredName());
    }
    for (const std::string& entry : entries) {
      std::vector<std::string> one{entry};
      compress.SetFilesToProcess(one);
      try {
        compress.Extract();
      } catch (const qorn::errors::Exception&) {
      }
    }
  } catch (const qorn::errors::Exception&) {
  }
  CheckTree(archive, out);
  std::error_code ignored;
  std::filesystem::remove_all(out, ignored);
  return 0;
}
