// Runs a fuzz target outside libFuzzer: every file named on the command line
// (a folder stands for the files in it, in name order: the inputs that once
// crashed or stalled the target, tests/fuzz/regressions/TARGET/), or, without
// arguments, the empty input and a fixed series of pseudo-random inputs (with
// the target's own seeds when it provides them), so that each test run
// exercises the parser on odd bytes. A fault ends the run as it would end the
// program; a named input that takes longer than the campaign's limit for one
// input (10 s) fails the run, as it fails the campaign.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// libFuzzer's -timeout in scripts/test.
constexpr std::chrono::seconds kInputTimeLimit(10);

}  // namespace

// Targets may provide seeds: valid inputs that the runner also mutates.
extern "C" __attribute__((weak)) size_t QornFuzzSeedCount();
extern "C" __attribute__((weak)) void QornFuzzSeed(size_t index, std::vector<uint8_t>* out);

int main(int argc, char** argv) {
  if (argc > 1) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
      const std::filesystem::path path(argv[i]);
      if (!std::filesystem::is_directory(path)) {
        files.push_back(path);
        continue;
      }
      std::vector<std::filesystem::path> inside;
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) inside.push_back(entry.path());
      }
      std::sort(inside.begin(), inside.end());
      files.insert(files.end(), inside.begin(), inside.end());
    }
    for (const std::filesystem::path& file : files) {
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
        return 1;
      }
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto start = std::chrono::steady_clock::now();
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      const auto took = std::chrono::steady_clock::now() - start;
      if (took > kInputTimeLimit) {
        std::fprintf(stderr, "%s: %.1f s, longer than the %lld s an input may take\n", file.string().c_str(),
                     std::chrono::duration<double>(took).count(), static_cast<long long>(kInputTimeLimit.count()));
        return 1;
      }
    }
    std::printf("%zu inputs replayed without a fault\n", files.size());
    return 0;
  }
  LLVMFuzzerTestOneInput(nullptr, 0);
  std::mt19937 random(12345);
  std::vector<std::vector<uint8_t>> seeds;
  if (QornFuzzSeedCount != nullptr && QornFuzzSeed != nullptr) {
    for (size_t i = 0; i < QornFuzzSeedCount(); ++i) {
      seeds.emplace_back();
      QornFuzzSeed(i, &seeds.back());
    }
  }
  size_t runs = 0;
  for (const std::vector<uint8_t>& seed : seeds) {
    LLVMFuzzerTestOneInput(seed.data(), seed.size());
    ++runs;
    // Large seeds (hundreds of KiB, shaped like hostile input) get fewer
    // rounds, so that each seed costs about the same time.
    const size_t rounds = std::clamp<size_t>(400 * 16384 / std::max<size_t>(seed.size(), 1), 10, 400);
    for (size_t round = 0; round < rounds; ++round) {
      std::vector<uint8_t> input = seed;
      const int edits = 1 + static_cast<int>(random() % 8);
      for (int e = 0; e < edits && !input.empty(); ++e) {
        const size_t at = random() % input.size();
        switch (random() % 4) {
          case 0: input[at] = static_cast<uint8_t>(random()); break;
          case 1: input.resize(at); break;
          case 2: input[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
          default: input.insert(input.begin() + static_cast<long>(at), static_cast<uint8_t>(random())); break;
        }
      }
      LLVMFuzzerTestOneInput(input.data(), input.size());
      ++runs;
    }
  }
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> input(random() % 512);
    for (uint8_t& b : input) b = static_cast<uint8_t>(random());
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++runs;
  }
  std::printf("%zu inputs run without a fault\n", runs);
  return 0;
}
