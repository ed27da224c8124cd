// Parses arbitrary bytes as REGEDIT4 text and applies what parses to the
// registry model.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "regtext/reg_text.h"
#include "testing/reg_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto parsed = qorn::regtext::ParseRegText(text, &error);
  if (!parsed && error.rfind("line ", 0) != 0) __builtin_trap();  // every error names its line
  if (parsed) {
    qorn::platform::ApplyRegistryTextForTesting(text, &error);
    qorn::platform::ResetRegistryForTesting();
  }
  return 0;
}

extern "C" size_t QornFuzzSeedCount() { return 1; }

extern "C" void QornFuzzSeed(size_t, std::vector<uint8_t>* out) {
  const std::string_view text = qorn::testing_support::kRegistryFixture;
  out->assign(text.begin(), text.end());
}
