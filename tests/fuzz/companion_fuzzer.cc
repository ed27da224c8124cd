// The updater's companion file on arbitrary bytes: parsing must end in the
// companion or in ECompanionFile, never crash; what parses writes back to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "companion/companion_file.h"

namespace {

constexpr size_t kMaxInput = 1 << 17;

std::vector<uint8_t> Seed(qorn::version::TOverwriteType mode, const std::vector<std::string>& entries,
                          const std::string& target) {
  qorn::companion::TCompanion companion;
  companion.Overwrite = mode;
  companion.Entries = entries;
  companion.Target = target;
  return qorn::companion::SerializeCompanion(companion);
}

}  // namespace

extern "C" size_t QornFuzzSeedCount() { return 3; }

extern "C" void QornFuzzSeed(size_t index, std::vector<uint8_t>* out) {
  switch (index) {
    case 0: *out = Seed(qorn::version::owAlways, {}, qorn::companion::kDefaultTarget); break;
    case 1: *out = Seed(qorn::version::owVersion, {"bin\\Velmora.exe", "readme.txt;note"}, "psSystem"); break;
    default: *out = Seed(qorn::version::owVersionDate, {"a", "b", "c"}, "psWindow\\Fonts"); break;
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
  // layout has one form per companion (the reserved bytes aside).
  std::vector<uint8_t> written = qorn::companion::SerializeCompanion(companion);
  written[6] = bytes[6];
  written[7] = bytes[7];
  if (written != bytes) std::abort();
  return 0;
}
