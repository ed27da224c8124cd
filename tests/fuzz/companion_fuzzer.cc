// The updater's companion file on arbitrary bytes: parsing must end in the
// companion or in ECompanionFile, never crash; what parses writes back to the
// same bytes, its header's settings too. Seeds of both formats, with and
// without settings (formats 3 and 4), among them format-2 files with
// thousands of operations, deep paths at the length limit, and a last
// operation that collides with the first or needs a file as a folder, so
// that the checks across operations run over the whole list.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/zlib_codec.h"
#include "companion/companion_file.h"

namespace {

constexpr size_t kMaxInput = 1 << 19;

std::vector<uint8_t> Seed(qorn::base::TOverwriteType mode, const std::vector<std::string>& entries,
                          const std::string& target, qorn::companion::TUiMode ui = qorn::companion::TUiMode::umFull,
                          bool close_apps = false) {
  qorn::companion::TCompanion companion;
  companion.Overwrite = mode;
  companion.UiMode = ui;
  companion.CloseApps = close_apps;
  companion.Entries = entries;
  companion.Target = target;
  return qorn::companion::SerializeCompanion(companion);
}

using qorn::companion::TFileState;
using qorn::companion::TOperation;
using qorn::companion::TOperationKind;

TFileState File(int64_t size, uint8_t fill) {
  TFileState state;
  state.Exists = true;
  state.Size = size;
  state.Sha256.fill(fill);
  return state;
}

// A format-2 file of `operations`, as written, or with its last operation's
// path replaced by `last_path` and resealed (the serializer refuses what the
// seed is meant to hold).
std::vector<uint8_t> ReleaseSeed(std::vector<TOperation> operations, const std::string& last_path = "",
                                 qorn::companion::TUiMode ui = qorn::companion::TUiMode::umFull) {
  qorn::companion::TCompanion companion;
  companion.FormatVersion = qorn::companion::kReleaseFormatVersion;
  companion.UiMode = ui;
  companion.Product = "Velmora XQV";
  companion.FromVersion = "2.0";
  companion.ToVersion = "2.1";
  std::string placeholder;
  if (!last_path.empty()) {
    placeholder.assign(last_path.size(), 'z');
    operations.back().Path = placeholder;
  }
  companion.Operations = std::move(operations);
  std::vector<uint8_t> bytes = qorn::companion::SerializeCompanion(companion);
  if (last_path.empty()) return bytes;
  const auto at = std::search(bytes.rbegin(), bytes.rend(), placeholder.rbegin(), placeholder.rend());
  std::copy(last_path.rbegin(), last_path.rend(), at);
  const std::span<const uint8_t> body(bytes.data() + qorn::companion::kCompanionHeaderSize,
                                      bytes.size() - qorn::companion::kCompanionHeaderSize);
  qorn::base::StoreLe32(bytes.data() + 12, qorn::base::Crc32(body));
  return bytes;
}

std::vector<TOperation> ManyOperations(size_t count) {
  std::vector<TOperation> operations;
  for (size_t i = 0; i < count; ++i) {
    const std::string path = "f" + std::to_string(i % 40) + "\\" + std::to_string(i) + ".dll";
    switch (i % 3) {
      case 0:
        operations.push_back({TOperationKind::okWrite, path, static_cast<int32_t>(i), {}, File(int64_t(i), 1)});
        break;
      case 1:
        operations.push_back({TOperationKind::okDelta, path, static_cast<int32_t>(i), File(9, 2), File(10, 3)});
        break;
      default: operations.push_back({TOperationKind::okRemove, path, -1, File(int64_t(i), 4), {}}); break;
    }
  }
  return operations;
}

// Paths of 254 characters, 127 parts deep.
std::vector<TOperation> DeepOperations(size_t count) {
  std::vector<TOperation> operations;
  for (size_t i = 0; i < count; ++i) {
    std::string path;
    while (path.size() < 250) path += "d\\";
    path += std::to_string(1000 + i);
    operations.push_back({TOperationKind::okWrite, path, 0, {}, File(1, 1)});
  }
  return operations;
}

}  // namespace

extern "C" size_t QornFuzzSeedCount() { return 9; }

extern "C" void QornFuzzSeed(size_t index, std::vector<uint8_t>* out) {
  switch (index) {
    case 0: *out = Seed(qorn::base::owAlways, {}, qorn::companion::kDefaultTarget); break;
    case 1: *out = Seed(qorn::base::owVersion, {"bin\\Velmora.exe", "readme.txt;note"}, "psSystem"); break;
    case 2: *out = Seed(qorn::base::owVersionDate, {"a", "b", "c"}, "psWindow\\Fonts"); break;
    case 3: *out = ReleaseSeed(ManyOperations(6)); break;
    case 4: *out = ReleaseSeed(ManyOperations(2000), "F0\\0.DLL"); break;
    case 5: *out = ReleaseSeed(DeepOperations(400)); break;
    case 6:
      *out = Seed(qorn::base::owVersion, {"a.dll"}, qorn::companion::kDefaultTarget, qorn::companion::TUiMode::umSilent,
                  true);
      break;
    case 7: *out = ReleaseSeed(ManyOperations(30), "", qorn::companion::TUiMode::umProgress); break;
    default: {
      // The last operation writes a file where the others need a folder.
      std::vector<TOperation> operations = ManyOperations(1500);
      operations.push_back({TOperationKind::okWrite, "x", 0, {}, File(1, 1)});
      *out = ReleaseSeed(std::move(operations), "f7");
      break;
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::vector<uint8_t> bytes(data, data + size);
  qorn::companion::TCompanion companion;
  try {
    companion = qorn::companion::ParseCompanion(bytes);
  } catch (const qorn::companion::ECompanionFile&) {
    return 0;
  }
  // Every field was checked on reading, so writing cannot refuse it, and the
  // layout has one form per companion.
  if (qorn::companion::SerializeCompanion(companion) != bytes) std::abort();
  return 0;
}
