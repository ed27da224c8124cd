#include "delta/delta_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "delta/branch_filter.h"
#include "errors/kv_errors.h"
#include "platform/file.h"
#include "testing/archive_builder.h"
#include "testing/delta_builder.h"

namespace qorn::delta {
namespace {

using testing_support::DeltaBuilder;
using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Decodes `delta` against `base`, fed in pieces of `piece` bytes.
Bytes Decode(const Bytes& base, const Bytes& delta, size_t piece = SIZE_MAX, DecodeOptions options = {}) {
  // An empty delta never enters the loop below, so in that case Finish alone has to notice that
  // nothing came.
  MemoryDeltaBase source(base);
  base::MemoryStream result;
  DeltaDecoder decoder(source, result, options);
  // The step is limited to what is left, so a piece of SIZE_MAX means the whole delta in one Write
  // and cannot overflow the position.
  for (size_t at = 0; at < delta.size(); at += std::min(piece, delta.size() - at)) {
    decoder.Write(std::span<const uint8_t>(delta).subspan(at, std::min(piece, delta.size() - at)));
  }
  decoder.Finish();
  return result.Bytes();
}

// The base and the result go to the builder, which declares them in the header; the instructions
// then have to make exactly that result. They run before Build, so they can still change the
// header.
struct ValidCase {
  const char* name;
  Bytes base;
  Bytes result;
  std::function<void(DeltaBuilder&)> instructions;
};

// Treats the whole buffer as one code range starting at position 0. The argument is a copy, so the
// caller keeps its unfiltered bytes.
Bytes Filtered(Bytes bytes, FilterDirection direction) {
  const std::vector<ByteRange> ranges = {{0, bytes.size()}};
  ApplyBranchFilter(bytes, 0, ranges, direction);
  return bytes;
}

TEST(DeltaDecoder, AppliesInstructionsInAnyPieces) {
  const Bytes base = Text("the quick brown fox jumps over the lazy dog");
  // Calls, for the filter: copied from the filtered base, unfiltered into
  // the result.
  const Bytes code = {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00, 0xE9, 0xF0, 0xFF, 0xFF, 0xFF, 0xC3};
  // Forward, the E8 at 1 turns operand 0x10 into 1 + 5 + 0x10 = 0x16, and the E9 at 6 turns -0x10
  // into 6 + 5 - 0x10 = -5. Inverse, the same operands become 0x0A and -0x1B, so the two filtered
  // cases below expect different bytes.
  const std::vector<ByteRange> all_of_code = {{0, code.size()}};
  // A copy's first number is a step from where the previous copy ended in the base, not an offset.
  // In "copy backwards", Copy(40, 3) takes "dog" and leaves the cursor at 43; the step of -27
  // leads to 16, where "fox" begins.
  const ValidCase cases[] = {
      {"both empty", {}, {}, [](DeltaBuilder&) {}},
      {"empty result", base, {}, [](DeltaBuilder&) {}},
      {"empty base", {}, Text("new"), [](DeltaBuilder& b) { b.Literal(Text("new")); }},
      {"identical", base, base, [&](DeltaBuilder& b) { b.Copy(0, base.size()); }},
      {"copy backwards", base, Text("dogfox"), [](DeltaBuilder& b) { b.Copy(40, 3).Copy(-27, 3); }},
      {"add", base, Text("uhe"),
       [](DeltaBuilder& b) {
         // Differences are added to the base bytes: 't' + 1 is 'u', while the zeros leave "he" as
         // it is.
         b.Add(0, {1, 0, 0});
       }},
      {"add wraps", Bytes{0xFF, 0x01}, Bytes{0x00, 0x00},
       [](DeltaBuilder& b) {
         // Sums are taken modulo 256: 0xFF + 0x01 and 0x01 + 0xFF both give 0x00, with no carry
         // into the next byte.
         b.Add(0, {0x01, 0xFF});
       }},
      {"filtered base", code, Filtered(code, FilterDirection::kForward),
       [&](DeltaBuilder& b) {
         b.Header().filter = DeltaFilter::kX86Branches;
         // With ranges for the base only, the copy reads filtered bytes and they reach the result
         // as they are, hence the forward form is expected.
         b.Header().base_ranges = all_of_code;
         b.Copy(0, code.size());
       }},
      {"filtered result", code, Filtered(code, FilterDirection::kInverse),
       [&](DeltaBuilder& b) {
         b.Header().filter = DeltaFilter::kX86Branches;
         // Here the base is read unfiltered, and the decoder undoes the filter on what it has put
         // together, hence the inverse form is expected.
         b.Header().result_ranges = all_of_code;
         b.Copy(0, code.size());
       }},
      {"mixed over blocks", base, Text("the slow brown fox!"),
       [](DeltaBuilder& b) {
         // The cursor lives on across blocks and a literal does not move it. After Copy(0, 4) it
         // is 4, so the step of 5 in the second block leads to 9, where " brown fox" begins; a
         // cursor reset at each block would read from 5.
         b.Copy(0, 4).Literal(Text("slow")).EndBlock().Copy(5, 10).EndBlock().Literal(Text("!"));
       }},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.name);
    DeltaBuilder builder(c.base, c.result);
    c.instructions(builder);
    const Bytes delta = builder.Build();
    // Single bytes split every field and varint of the format, so the decoder must keep its state
    // between calls; the result may not depend on the split.
    for (size_t piece : {size_t{1}, size_t{5}, SIZE_MAX}) {
      EXPECT_EQ(Decode(c.base, delta, piece), c.result) << "pieces of " << piece;
    }
  }
}

// The function returns the finished delta, so a case can either give the builder wrong
// instructions or spoil bytes after Build.
struct HostileCase {
  const char* name;
  std::function<Bytes(const Bytes& base, const Bytes& result)> make;
  std::string message;  // the end of the EDeltaDamaged message
};

// The raw control varints below hold the kind in the two low bits and the length minus one above
// them: 7 << 2 | 1 is an add of 8 bytes, 1 << 2 | 2 a literal of 2.
Bytes Varint(uint64_t value) {
  Bytes out;
  PutVarint(value, out);
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(DeltaDecoder, RefusesDamagedDeltas) {
  const Bytes base = Text("0123456789abcdef");
  const Bytes result = Text("89abcdefXY");
  // Bytes 8 to 15 of the base, "89abcdef", then "XY" make the 10 declared bytes. The cases that
  // start from this valid delta spoil one thing each, so that no other fault can be reported
  // first.
  auto good = [](const Bytes& b, const Bytes& r) { return DeltaBuilder(b, r).Copy(8, 8).Literal(Text("XY")).Build(); };
  // The base has 16 bytes, so Copy(9, 8) would end at 17. Copy(8, 4) leaves the cursor at 12;
  // adding INT64_MAX to that overflows a signed 64-bit sum to a negative one, yet the message must
  // still speak of the end. INT64_MIN is the step that has no positive counterpart, so negating it
  // would overflow.
  const HostileCase cases[] = {
      {"nothing", [](const Bytes&, const Bytes&) { return Bytes{}; }, "it ends before its closing block"},
      {"another signature",
       [&](const Bytes& b, const Bytes& r) {
         Bytes d = good(b, r);
         d[0] = 'X';
         return d;
       },
       "it does not begin with the delta signature"},
      {"a later version",
       [&](const Bytes& b, const Bytes& r) {
         Bytes d = good(b, r);
         d[4] = 2;
         return d;
       },
       "its format version 2 is not known"},
      {"an unknown filter",
       [&](const Bytes& b, const Bytes& r) {
         Bytes d = good(b, r);
         d[5] = 7;
         return d;
       },
       "its filter 7 is not known"},
      {"ranges without a filter",
       [&](const Bytes& b, const Bytes& r) {
         Bytes d = good(b, r);
         // Byte 6 now announces a range while the filter in byte 5 is still none, and without a
         // filter not even one range is allowed.
         d[6] = 1;
         return d;
       },
       "it has too many filter ranges"},
      {"a filter range outside the base",
       [&](const Bytes& b, const Bytes& r) {
         DeltaBuilder builder(b, r);
         builder.Header().filter = DeltaFilter::kX86Branches;
         // Ranges are an offset and a size: 8 + 9 = 17, one byte past the base's 16.
         builder.Header().base_ranges = {{8, 9}};
         return builder.Copy(8, 8).Literal(Text("XY")).Build();
       },
       "a filter range of the base is empty, overlaps another or lies outside it"},
      {"overlapping filter ranges",
       [&](const Bytes& b, const Bytes& r) {
         DeltaBuilder builder(b, r);
         builder.Header().filter = DeltaFilter::kX86Branches;
         // Both ranges lie within the 10 bytes of the result, but the second starts at 3, before
         // the first ends at 4.
         builder.Header().result_ranges = {{0, 4}, {3, 2}};
         return builder.Copy(8, 8).Literal(Text("XY")).Build();
       },
       "a filter range of the result is empty, overlaps another or lies outside it"},
      {"cut in the header",
       [&](const Bytes& b, const Bytes& r) {
         Bytes d = good(b, r);
         // The header carries the SHA-256 of the base and of the result, 64 bytes for the two
         // alone, so 50 bytes end inside it.
         d.resize(50);
         return d;
       },
       "it ends before its closing block"},
      {"cut in a block",
       [&](const Bytes& b, const Bytes& r) {
         Bytes d = good(b, r);
         // Takes off the closing block, which is a bare block header, and the last byte of the
         // block before it.
         d.resize(d.size() - kBlockHeaderSize - 1);
         return d;
       },
       "it ends before its closing block"},
      {"no closing block",
       [&](const Bytes& b, const Bytes& r) { return DeltaBuilder(b, r).Copy(8, 8).Literal(Text("XY")).Build(false); },
       "it ends before its closing block"},
      {"bytes after the closing block",
       [&](const Bytes& b, const Bytes& r) {
         Bytes d = good(b, r);
         d.push_back(0);
         return d;
       },
       "bytes follow its closing block"},
      {"a closing block with bytes",
       [&](const Bytes& b, const Bytes& r) {
         Bytes d = good(b, r);
         // A block header is three little-endian 32-bit sizes, all zero in the closing block. This
         // makes the third one 1 while the first stays 0, so the block still counts as the closing
         // one.
         d[d.size() - 4] = 1;
         return d;
       },
       "its closing block has bytes"},
      {"a block larger than allowed",
       [&](const Bytes& b, const Bytes& r) {
         Bytes d = DeltaBuilder(b, r).Build(false);
         // The limit holds for the sum of the three sizes: 1 + 0 + 8388608 is one too many, though
         // no single size is. No block bytes follow, so the sizes alone must lead to the refusal.
         base::ByteWriter(d).PutLe32(1).PutLe32(0).PutLe32(static_cast<uint32_t>(kMaxBlockBytes));
         return d;
       },
       "a block is larger than 8388608 bytes"},
      {"a copy past the end of the base",
       [](const Bytes& b, const Bytes& r) { return DeltaBuilder(b, r).Copy(9, 8).Literal(Text("XY")).Build(); },
       "an instruction reads past the end of its base"},
      {"a copy before the start of the base",
       [](const Bytes& b, const Bytes& r) { return DeltaBuilder(b, r).Copy(-1, 8).Build(); },
       "an instruction reads before the start of its base"},
      {"a step that wraps around",
       [](const Bytes& b, const Bytes& r) { return DeltaBuilder(b, r).Copy(8, 4).Copy(INT64_MAX, 4).Build(); },
       "an instruction reads past the end of its base"},
      {"the most negative step",
       [](const Bytes& b, const Bytes& r) { return DeltaBuilder(b, r).Copy(8, 4).Copy(INT64_MIN, 4).Build(); },
       "an instruction reads before the start of its base"},
      {"a length that overflows",
       [](const Bytes& b, const Bytes& r) {
         // The two low bits of UINT64_MAX are 3, the kind that "an unknown instruction" uses. The
         // message expected here therefore also fixes an order: the length is checked before the
         // kind.
         return DeltaBuilder(b, r).Copy(8, 2).RawControl(Join({Varint(UINT64_MAX), Varint(0)})).Build();
       },
       "it makes more than the 10 bytes it declares"},
      {"a varint of eleven bytes",
       [](const Bytes& b, const Bytes& r) {
         // Ten bytes with the continuation bit and then a zero: the value would be 0, so it is
         // refused for its length alone.
         return DeltaBuilder(b, r)
             .RawControl(Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00})
             .Build();
       },
       "an instruction is cut short or too long"},
      {"a varint beyond 64 bits",
       [](const Bytes& b, const Bytes& r) {
         // Nine bytes carry 63 bits, so the tenth may only add bit 63, as the value 1. Here it is
         // 2, which would be bit 64.
         return DeltaBuilder(b, r)
             .RawControl(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02})
             .Build();
       },
       "an instruction is cut short or too long"},
      {"an instruction cut short",
       [](const Bytes& b, const Bytes& r) { return DeltaBuilder(b, r).RawControl(Varint(7 << 2)).Build(); },
       "an instruction is cut short or too long"},
      {"an unknown instruction",
       [](const Bytes& b, const Bytes& r) { return DeltaBuilder(b, r).RawControl(Varint(3)).Build(); },
       "an instruction is not known"},
      {"more than the declared result",
       [](const Bytes& b, const Bytes& r) { return DeltaBuilder(b, r).Copy(0, 11).Build(); },
       "it makes more than the 10 bytes it declares"},
      {"less than the declared result",
       [](const Bytes& b, const Bytes& r) { return DeltaBuilder(b, r).Copy(8, 8).Build(); },
       "it makes 8 bytes instead of the 10 it declares"},
      {"another result than declared",
       [](const Bytes& b, const Bytes& r) { return DeltaBuilder(b, r).Copy(8, 8).Literal(Text("XZ")).Build(); },
       "its result does not have the SHA-256 it declares"},
      {"an add past its differences",
       [](const Bytes& b, const Bytes& r) {
         // An add of 8 bytes with only 7 differences in its block.
         return DeltaBuilder(b, r).RawControl(Join({Varint(7 << 2 | 1), Varint(16)})).RawDiff(Bytes(7, 0)).Build();
       },
       "an instruction reads past its block's differences"},
      {"a literal past its new bytes",
       [](const Bytes& b, const Bytes& r) {
         return DeltaBuilder(b, r).Copy(8, 8).RawControl(Varint(1 << 2 | 2)).RawLiteral(Text("X")).Build();
       },
       "an instruction reads past its block's new bytes"},
      {"unused new bytes",
       [](const Bytes& b, const Bytes& r) {
         // The instructions make the right 10 bytes and the SHA-256 fits, so only the check for
         // leftover bytes can refuse this delta.
         return DeltaBuilder(b, r).Copy(8, 8).Literal(Text("XY")).RawLiteral(Text("Z")).Build();
       },
       "a block has bytes that no instruction uses"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes delta = c.make(base, result);
    // The decoder may stop at the piece that shows the fault, or at the end.
    for (size_t piece : {size_t{1}, SIZE_MAX}) {
      try {
        Decode(base, delta, piece);
        ADD_FAILURE() << "decoded";
      } catch (const EDeltaDamaged& e) {
        // The whole message is compared, and it must be the same for both piece sizes, so the
        // fault reported may not depend on how the bytes arrive.
        EXPECT_EQ(e.Message(), "The delta is damaged: " + c.message);
      }
    }
  }
}

TEST(DeltaDecoder, RefusesAnotherBaseBeforeWritingAnything) {
  const Bytes base = Text("0123456789abcdef");
  const Bytes result = Text("89abcdefXY");
  const Bytes delta = DeltaBuilder(base, result).Copy(8, 8).Literal(Text("XY")).Build();
  struct {
    const char* name;
    Bytes other;
    DecodeOptions options;
    std::string message;
  } cases[] = {
      {"another size", Text("0123456789abcde"), {}, "it has 15 bytes instead of 16"},
      {"another size, no hash", Text("0123456789abcde"), {BaseCheck::kSizeOnly}, "it has 15 bytes instead of 16"},
      {"another SHA-256",
       Text("0123456789abcdeF"),
       {},
       "its SHA-256 is " + platform::Sha256Hex(testing_support::Sha256Of(Text("0123456789abcdeF"))) + " instead of " +
           platform::Sha256Hex(testing_support::Sha256Of(base))},
      // The caller hashed the base: its digest, not a reading, is compared.
      {"another SHA-256 as the caller knows it",
       base,
       {BaseCheck::kKnown, testing_support::Sha256Of(Text("0123456789abcdeF"))},
       "its SHA-256 is " + platform::Sha256Hex(testing_support::Sha256Of(Text("0123456789abcdeF"))) + " instead of " +
           platform::Sha256Hex(testing_support::Sha256Of(base))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDeltaBase source(c.other);
    base::MemoryStream out;
    DeltaDecoder decoder(source, out, c.options);
    try {
      decoder.Write(delta);
      ADD_FAILURE() << "accepted";
    } catch (const EDeltaWrongBase& e) {
      EXPECT_EQ(e.Message(), "The base file is not the one the delta was made for: " + c.message);
    }
    EXPECT_EQ(out.Size(), 0);
  }
  // Without the hash, a base of the right size but other bytes gives another
  // result, which the result's SHA-256 refuses.
  try {
    Decode(Text("0123456789abcdeF"), delta, SIZE_MAX, {BaseCheck::kSizeOnly});
    ADD_FAILURE() << "decoded";
  } catch (const EDeltaDamaged& e) {
    EXPECT_EQ(e.Message(), "The delta is damaged: its result does not have the SHA-256 it declares");
  }
}

// Counts what the decoder reads of the base.
class CountingBase final : public DeltaBase {
 public:
  explicit CountingBase(std::span<const uint8_t> bytes) : inner_(bytes) {}
  uint32_t Size(uint64_t* size) override { return inner_.Size(size); }
  uint32_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    // Counts the bytes asked for, so reading the same place twice counts twice.
    read_ += out.size();
    return inner_.ReadAt(offset, out);
  }
  uint64_t read_ = 0;

 private:
  MemoryDeltaBase inner_;
};

TEST(DeltaDecoder, ReadsTheBaseInProportionToWhatItCopies) {
  // A filtered 8 MiB base. Copies of one byte, each far from the last,
  // would read a whole window each if windows were read whole; long runs
  // read little more than they copy.
  Bytes base(size_t{8} << 20);
  // The first term alone repeats every 256 bytes; the second adds one every 2048, so that
  // neighbouring stretches of that size differ.
  for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  const std::vector<ByteRange> ranges = {{0, base.size()}};
  Bytes filtered = base;
  ApplyBranchFilter(filtered, 0, ranges, FilterDirection::kForward);

  struct {
    const char* name;
    size_t copies;
    size_t length;
    size_t stride;
  } cases[] = {{"scattered bytes", 1000, 1, (3 << 20) + 12345},
               {"one long run", 1, 6 << 20, 0},
               {"short runs in order", 10000, 300, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes result;
    std::vector<uint64_t> offsets;
    uint64_t at = 0;
    for (size_t i = 0; i < c.copies; ++i) {
      // The modulus keeps the copy inside the base. For the scattered bytes the offsets are
      // 3158073, 6316147 and then, wrapped around, 1085614.
      at = (at + c.stride) % (base.size() - c.length);
      offsets.push_back(at);
      // Copies address the filtered form of the base, so the expected bytes come from there, while
      // the builder and the decoder are given the unfiltered base.
      result.insert(result.end(), filtered.begin() + static_cast<ptrdiff_t>(at),
                    filtered.begin() + static_cast<ptrdiff_t>(at + c.length));
      at += c.length;
    }
    DeltaBuilder builder(base, result);
    builder.Header().filter = DeltaFilter::kX86Branches;
    builder.Header().base_ranges = ranges;
    uint64_t cursor = 0;
    for (uint64_t offset : offsets) {
      // Both sides are made signed before subtracting because wrapped offsets lead backwards: from
      // 6316148 to 1085614 the step is -5230534.
      builder.Copy(static_cast<int64_t>(offset) - static_cast<int64_t>(cursor), c.length);
      cursor = offset + c.length;
    }
    const Bytes delta = builder.Build();
    CountingBase source(base);
    base::MemoryStream out;
    // Checking the hash would read all 8 MiB through ReadAt and hide what the copies themselves
    // cost.
    DeltaDecoder decoder(source, out, {BaseCheck::kSizeOnly});
    decoder.Write(delta);
    decoder.Finish();
    EXPECT_EQ(out.Bytes(), result);
    // Filtering works on windows that start at chunk boundaries, so even a copy of one byte needs
    // its surroundings. The bound allows two chunks for each copy, two more overall and three
    // times the bytes copied.
    EXPECT_LE(source.read_, 3 * result.size() + 2 * kFilterChunk * c.copies + 2 * kFilterChunk);
  }
}

TEST(DeltaDecoder, FeedsFromAStreamTheArchiveWritesInto) {
  const Bytes base = Text("0123456789abcdef");
  const Bytes result = Text("89abcdefXY");
  const Bytes delta = DeltaBuilder(base, result).Copy(8, 8).Literal(Text("XY")).Build();
  MemoryDeltaBase source(base);
  base::MemoryStream out;
  DeltaDecoder decoder(source, out);
  DeltaDecoderStream sink(decoder);
  // The cut at 60 falls inside the header, so the adapter must report all bytes as taken even
  // while the decoder can do nothing with them yet.
  EXPECT_EQ(sink.WriteFully(delta.data(), 60), 60u);
  EXPECT_EQ(sink.WriteFully(delta.data() + 60, delta.size() - 60), delta.size() - 60);
  // The adapter only passes bytes on; finishing stays with whoever owns the decoder.
  decoder.Finish();
  EXPECT_TRUE(decoder.HasHeader());
  EXPECT_EQ(decoder.Header().result_size, result.size());
  EXPECT_EQ(out.Bytes(), result);
}

class DeltaFiles : public ::testing::Test {
 protected:
  testing_support::ScratchFolder folder_;
};

TEST_F(DeltaFiles, WritesTheResultFileOrLeavesNone) {
  const Bytes base = Text("0123456789abcdef");
  const Bytes result = Text("89abcdefXY");
  testing_support::WriteFileBytes(folder_ / "base.bin", std::string(base.begin(), base.end()));

  base::MemoryStream good(DeltaBuilder(base, result).Copy(8, 8).Literal(Text("XY")).Build());
  ApplyDeltaToFile(folder_ / "base.bin", good, folder_ / "result.bin");
  EXPECT_EQ(testing_support::ReadFileBytes(folder_ / "result.bin"), "89abcdefXY");

  // A failure after the first block was written removes the file again.
  base::MemoryStream bad(DeltaBuilder(base, result).Copy(8, 8).EndBlock().Literal(Text("XZ")).Build());
  EXPECT_THROW(ApplyDeltaToFile(folder_ / "base.bin", bad, folder_ / "second.bin"), EDeltaDamaged);
  EXPECT_FALSE(platform::FileExists(folder_ / "second.bin"));

  // An existing result is not overwritten; a missing base is named.
  good.Seek(0);
  try {
    ApplyDeltaToFile(folder_ / "base.bin", good, folder_ / "result.bin");
    ADD_FAILURE() << "overwrote";
  } catch (const errors::ECreateFileL& e) {
    EXPECT_EQ(e.Message(), "Creating the result file");
    EXPECT_EQ(e.Subject, folder_ / "result.bin");
  }
  // Removing the result after a failure must not reach a file that was there before the call.
  EXPECT_EQ(testing_support::ReadFileBytes(folder_ / "result.bin"), "89abcdefXY");
  // The stream has to stand at the signature again, however far the refused call read it.
  good.Seek(0);
  try {
    ApplyDeltaToFile(folder_ / "missing.bin", good, folder_ / "third.bin");
    ADD_FAILURE() << "opened";
  } catch (const errors::ECreateFileL& e) {
    EXPECT_EQ(e.Message(), "Opening the base file");
    // 2 means that the file was not found, both as a Windows error code and as ENOENT.
    EXPECT_EQ(e.IoErrorCode, 2);
  }
  EXPECT_FALSE(platform::FileExists(folder_ / "third.bin"));
}

}  // namespace
}  // namespace qorn::delta
