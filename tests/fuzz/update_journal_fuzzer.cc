// The updater's journal on arbitrary bytes (a later run reads whatever a
// crashed one left): parsing must accept or refuse, never crash, and what it
// accepts names only plain file names and folders on the target's path, and
// writes back to text that reads as the same journal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "update/staging.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;

const std::string& Target() {
  static const std::string target =
      qorn::platform::kPathSeparator == '\\' ? "C:\\Vendor\\Product" : "/opt/vendor/product";
  return target;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

qorn::update::JournalFile File(qorn::update::JournalFile::Kind kind, const std::string& path, int digest) {
  qorn::update::JournalFile file;
  file.kind = kind;
  file.path = path;
  if (digest >= 0 && kind != qorn::update::JournalFile::Kind::kRemove) {
    file.digest_known = true;
    file.size = digest * 4099;
    file.sha256.fill(static_cast<uint8_t>(digest));
  }
  return file;
}

}  // namespace

extern "C" size_t QornFuzzSeedCount() { return 4; }

extern "C" void QornFuzzSeed(size_t index, std::vector<uint8_t>* out) {
  using Kind = qorn::update::JournalFile::Kind;
  const char sep = qorn::platform::kPathSeparator;
  qorn::update::Journal journal;
  switch (index) {
    case 0: break;
    case 1:
      journal.subfolders = {"lib", std::string("lib") + sep + "de"};
      journal.vacated = {std::string("plugins") + sep + "sub", "plugins"};
      journal.files = {File(Kind::kReplace, "Velmora.exe", 1), File(Kind::kRemove, "old.dll", -1),
                       File(Kind::kNew, std::string("lib") + sep + "de" + sep + "readme.txt", -1)};
      break;
    case 2:
      // The earlier format, which a leftover of an earlier version holds.
      *out = Bytes("update-journal 1\nreplace Velmora.exe\nnew readme.txt\nend\n");
      return;
    default:
      journal.created_folders = {Target()};
      for (int i = 0; i < 3000; ++i) {
        journal.files.push_back(File(i % 3 == 0   ? Kind::kNew
                                     : i % 3 == 1 ? Kind::kReplace
                                                  : Kind::kRemove,
                                     "file" + std::to_string(i) + ".bin", i % 5 == 0 ? -1 : i % 256));
      }
      break;
  }
  *out = Bytes(qorn::update::FormatJournal(journal));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qorn::update::Journal journal;
  std::string problem;
  if (!qorn::update::ParseJournal(text, Target(), &journal, &problem)) {
    if (problem.empty()) std::abort();
    return 0;
  }
  for (const qorn::update::JournalFile& file : journal.files) {
    if (!qorn::update::IsPlainRelativePath(file.path)) std::abort();
  }
  for (const std::string& folder : journal.subfolders) {
    if (!qorn::update::IsPlainRelativePath(folder)) std::abort();
  }
  for (const std::string& folder : journal.vacated) {
    if (!qorn::update::IsPlainRelativePath(folder)) std::abort();
  }
  // What was read writes back to text that reads as the same journal, and
  // text of the current format writes back to itself.
  const std::string written = qorn::update::FormatJournal(journal);
  qorn::update::Journal again;
  if (!qorn::update::ParseJournal(written, Target(), &again, &problem) || !(again == journal)) std::abort();
  if (text.rfind("update-journal 2\n", 0) == 0 && written != text) std::abort();
  return 0;
}
