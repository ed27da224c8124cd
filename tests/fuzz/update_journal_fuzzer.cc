// The updater's journal on arbitrary bytes (a later run reads whatever a
// crashed one left): parsing must accept or refuse, never crash, and what it
// accepts names only plain file names and folders on the target's path, and
// writes back to the same text.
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

}  // namespace

extern "C" size_t QornFuzzSeedCount() { return 3; }

extern "C" void QornFuzzSeed(size_t index, std::vector<uint8_t>* out) {
  qorn::update::Journal journal;
  switch (index) {
    case 0: break;
    case 1: journal.files = {{"Velmora.exe", true}, {"Velmora.dll", true}, {"readme.txt", false}}; break;
    default:
      journal.created_folders = {Target()};
      for (int i = 0; i < 3000; ++i) journal.files.push_back({"file" + std::to_string(i) + ".bin", i % 2 == 0});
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
    if (!qorn::update::IsPlainFileName(file.name)) std::abort();
  }
  if (qorn::update::FormatJournal(journal) != text) std::abort();
  return 0;
}
