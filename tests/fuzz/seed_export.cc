// Linked into the libFuzzer builds of every target: before fuzzing starts,
// writes the target's own seed inputs (when it provides them) into the folder
// named by QORN_FUZZ_SEED_DIR, which the run then uses as its corpus, so the
// fuzzer starts from valid inputs instead of from nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" __attribute__((weak)) size_t QornFuzzSeedCount();
extern "C" __attribute__((weak)) void QornFuzzSeed(size_t index, std::vector<uint8_t>* out);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("QORN_FUZZ_SEED_DIR");
  if (dir == nullptr || QornFuzzSeedCount == nullptr || QornFuzzSeed == nullptr) return 0;
  for (size_t i = 0; i < QornFuzzSeedCount(); ++i) {
    std::vector<uint8_t> seed;
    QornFuzzSeed(i, &seed);
    const std::string path = std::string(dir) + "/seed-" + std::to_string(i);
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      if (!seed.empty()) std::fwrite(seed.data(), 1, seed.size(), f);
      std::fclose(f);
    }
  }
  return 0;
}
