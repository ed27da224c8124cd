// A digest's text on arbitrary bytes (journals and companion files carry
// digests as text): parsing accepts exactly 64 hexadecimal digits, never
// crashes, and what it accepts prints back as the same digits in lower case.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "platform/sha256.h"

extern "C" size_t QornFuzzSeedCount() { return 2; }

extern "C" void QornFuzzSeed(size_t index, std::vector<uint8_t>* out) {
  const std::string text =
      index == 0 ? "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855" : "0123abcdefg";
  out->assign(text.begin(), text.end());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qorn::platform::Sha256Digest digest{};
  if (!qorn::platform::ParseSha256Hex(text, &digest)) return 0;
  if (qorn::platform::Sha256Hex(digest) != qorn::base::AsciiLowered(std::string(text))) std::abort();
  return 0;
}
