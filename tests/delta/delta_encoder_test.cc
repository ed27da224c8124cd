#include "delta/delta_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/stream.h"
#include "delta/delta_decoder.h"
#include "testing/delta_builder.h"

namespace qorn::delta {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Text-like bytes: words from a small vocabulary, so that matches are
// plentiful but not trivial.
Bytes Words(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"patch ", "delta ", "base ", "result ", "copy ", "add ", "block ", "file "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const char* w = kWords[rng() % 8];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(size);
  return out;
}

// Inflates the delta's zlib stream and applies it.
Bytes Decode(const Bytes& base, const EncodedDelta& encoded) {
  MemoryDeltaBase source(base);
  base::MemoryStream result;
  base::MemoryStream input(testing_support::InflateAll(encoded.zlib));
  ApplyDelta(source, input, result);
  return result.Bytes();
}

Bytes Splice(Bytes bytes, size_t at, size_t remove, const Bytes& insert) {
  bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + remove));
  bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), insert.begin(), insert.end());
  return bytes;
}

// x86 code: four functions at the start, then many calls to them between
// filler instructions. Inserting bytes after the functions moves every call
// site but no target.
Bytes CallHeavyCode(size_t calls, size_t insert_at_call, size_t insert_size) {
  Bytes code(64, 0xC3);  // four functions of 16 bytes (ret)
  std::mt19937 rng(3);
  for (size_t i = 0; i < calls; ++i) {
    if (i == insert_at_call) {
      for (size_t k = 0; k < insert_size; ++k) code.push_back(0x90);
    }
    const uint32_t target = static_cast<uint32_t>(16 * (rng() % 4));
    const uint32_t next = static_cast<uint32_t>(testing_support::kElfCodeOffset + code.size() + 5);
    code.push_back(0xE8);
    const size_t at = code.size();
    code.resize(at + 4);
    base::StoreLe32(&code[at], target + static_cast<uint32_t>(testing_support::kElfCodeOffset) - next);
    // Filler: mov eax, imm32 with a varying immediate.
    code.push_back(0xB8);
    for (int k = 0; k < 4; ++k) code.push_back(static_cast<uint8_t>(rng() % 4));
  }
  return code;
}

class DeltaEncoder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DeltaEncoderAvailable()) GTEST_SKIP() << "this build has no encoder";
  }
};

TEST_F(DeltaEncoder, RoundTripsAndStaysSmallWhereLittleChanged) {
  const Bytes base = Words(300000, 1);
  const Bytes noise = Random(200000, 2);
  struct {
    const char* name;
    Bytes base;
    Bytes result;
    size_t most;  // bytes of the zlib stream at most
  } cases[] = {
      {"both empty", {}, {}, 120},
      {"empty base", {}, Words(1000, 5), 400},
      {"empty result", base, {}, 120},
      {"identical", base, base, 140},
      {"a change at the very start", base, Splice(base, 0, 1, {'X'}), 160},
      {"a change at the very end", base, Splice(base, base.size() - 1, 1, {'X'}), 160},
      {"an insertion in the middle", base, Splice(base, 150000, 0, Random(100, 3)), 300},
      {"a removal in the middle", base, Splice(base, 100000, 5000, {}), 160},
      {"bytes changed every 1000", base,
       [&] {
         Bytes r = base;
         for (size_t i = 500; i < r.size(); i += 1000) r[i] ^= 0x20;
         return r;
       }(),
       3000},
      {"more than twice the base", Bytes(base.begin(), base.begin() + 100000),
       [&] {
         Bytes r(base.begin(), base.begin() + 100000);
         r.insert(r.end(), base.begin(), base.begin() + 100000);
         r.insert(r.end(), noise.begin(), noise.begin() + 50000);
         r.insert(r.end(), base.begin() + 50000, base.begin() + 100000);
         return r;
       }(),
       50600},
      {"unrelated", noise, Random(100000, 9), 100200},
      {"literals over several blocks", Words(1000, 1), Random(5 << 19, 4), (5 << 19) + 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EncodedDelta encoded = EncodeDelta(c.base, c.result, {.compression = DeltaCompression::kZlib});
    EXPECT_EQ(Decode(c.base, encoded), c.result);
    EXPECT_LE(encoded.zlib.size(), c.most);
    EXPECT_EQ(testing_support::InflateAll(encoded.zlib).size(), encoded.delta_size);
  }
}

TEST_F(DeltaEncoder, FiltersBranchesWhereThatMakesTheDeltaSmaller) {
  using testing_support::X86Elf;
  // Code moved by an insertion: every call after it has another relative
  // operand but the same target.
  const Bytes base = X86Elf(CallHeavyCode(20000, 10000, 0));
  const Bytes result = X86Elf(CallHeavyCode(20000, 10000, 37));
  const EncodedDelta automatic = EncodeDelta(base, result, {.compression = DeltaCompression::kZlib});
  const EncodedDelta plain =
      EncodeDelta(base, result, {.compression = DeltaCompression::kZlib, .filter = FilterChoice::kNever});
  EXPECT_EQ(automatic.filter, DeltaFilter::kX86Branches);
  EXPECT_EQ(plain.filter, DeltaFilter::kNone);
  EXPECT_LT(automatic.zlib.size() * 3, plain.zlib.size());
  EXPECT_EQ(Decode(base, automatic), result);
  EXPECT_EQ(Decode(base, plain), result);

  // Data that looks like calls but stays where it is while its position
  // moves: filtered, every record after the insertion reads differently, so
  // the automatic choice keeps the delta without the filter.
  Bytes words = Words(200000, 8);
  for (size_t i = 0; i < words.size() - 5; i += 97) {
    words[i] = 0xE8, words[i + 1] = static_cast<uint8_t>(i / 97), words[i + 2] = words[i + 3] = words[i + 4] = 0;
  }
  Bytes changed = Splice(words, 1000, 0, {'x', 'y'});
  const Bytes text_base = X86Elf(words), text_result = X86Elf(changed);
  const EncodedDelta text_auto = EncodeDelta(text_base, text_result, {.compression = DeltaCompression::kZlib});
  const EncodedDelta text_filtered =
      EncodeDelta(text_base, text_result, {.compression = DeltaCompression::kZlib, .filter = FilterChoice::kAlways});
  EXPECT_EQ(text_filtered.filter, DeltaFilter::kX86Branches);
  EXPECT_EQ(text_auto.filter, DeltaFilter::kNone);
  EXPECT_LT(text_auto.zlib.size(), text_filtered.zlib.size());
  EXPECT_EQ(Decode(text_base, text_auto), text_result);
  EXPECT_EQ(Decode(text_base, text_filtered), text_result);
}

TEST_F(DeltaEncoder, CompressesWithZopfliIntoOneZlibStream) {
  // Differences in every 64 bytes of 280 KB: a delta of more than one of
  // zopfli's pieces, which must join into one stream.
  const Bytes base = Random(280000, 12);
  Bytes result = base;
  for (size_t i = 0; i < result.size(); i += 64) result[i] ^= 1;
  const EncodedDelta zlib = EncodeDelta(base, result, {.compression = DeltaCompression::kZlib});
  const EncodedDelta zopfli = EncodeDelta(base, result, {.compression = DeltaCompression::kZopfli});
  EXPECT_EQ(testing_support::InflateAll(zopfli.zlib), testing_support::InflateAll(zlib.zlib));
  EXPECT_EQ(zopfli.delta_size, zlib.delta_size);
  EXPECT_LT(zopfli.zlib.size(), zlib.zlib.size());
  EXPECT_EQ(Decode(base, zopfli), result);
}

TEST(DeltaEncoderAbsent, SaysSoWhereThereIsNone) {
  if (DeltaEncoderAvailable()) GTEST_SKIP() << "this build has an encoder";
  const Bytes a = {1, 2, 3};
  try {
    EncodeDelta(a, a);
    ADD_FAILURE() << "encoded";
  } catch (const EDeltaUnavailable& e) {
    EXPECT_EQ(e.Message(), "This build makes no deltas: it has no suffix sorting library");
  }
}

}  // namespace
}  // namespace qorn::delta
