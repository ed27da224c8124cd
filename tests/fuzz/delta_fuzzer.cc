// The delta decoder on arbitrary bytes against one fixed base (a small x86
// program, so that the branch filter runs): decoding must end in a result
// or in the decoder's own errors, never crash, never read outside the base,
// never make more than its header declares. The bytes are fed in pieces
// whose size depends on the input, so the decoder's collecting of units is
// exercised too. The same bytes also go through the code finder of the
// encoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/bytes.h"
#include "base/stream.h"
#include "delta/branch_filter.h"
#include "delta/delta_decoder.h"
#include "delta/delta_encoder.h"
#include "errors/kv_errors.h"
#include "testing/delta_builder.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
// A declared result larger than this is not decoded: its size is what a
// caller checks before it starts (the decoder's work follows it).
constexpr uint64_t kMaxResult = uint64_t{8} << 20;

using Bytes = std::vector<uint8_t>;

const Bytes& Base() {
  static const Bytes base = [] {
    std::mt19937 rng(11);
    Bytes code(256 << 10);
    for (size_t i = 0; i < code.size(); ++i) {
      code[i] = i % 7 == 0 ? 0xE8 : static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
    }
    return qorn::testing_support::X86Elf(code);
  }();
  return base;
}

// Counts what is written and keeps nothing.
class CountingSink final : public qorn::base::Stream {
 public:
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t count) override {
    written_ += static_cast<int64_t>(count);
    return count;
  }
  int64_t Position() const override { return written_; }
  bool Seek(int64_t) override { return false; }
  int64_t Size() const override { return written_; }

 private:
  int64_t written_ = 0;
};

}  // namespace

extern "C" size_t QornFuzzSeedCount() { return 4; }

extern "C" void QornFuzzSeed(size_t index, std::vector<uint8_t>* out) {
  using qorn::testing_support::DeltaBuilder;
  const Bytes& base = Base();
  Bytes result = base;
  switch (index) {
    case 0: *out = DeltaBuilder(base, base).Copy(0, base.size()).Build(); break;
    case 1: {
      // Made by the encoder where there is one: filtered copies and adds.
      result.insert(result.begin() + 5000, 77, 0x90);
      for (size_t i = 9000; i < result.size(); i += 4099) result[i] ^= 0x5A;
      if (qorn::delta::DeltaEncoderAvailable()) {
        *out = qorn::testing_support::InflateAll(
            qorn::delta::EncodeDelta(
                base, result,
                {.compression = qorn::delta::DeltaCompression::kZlib, .filter = qorn::delta::FilterChoice::kAlways})
                .zlib);
      } else {
        *out = DeltaBuilder(base, result).Copy(0, 5000).Literal(Bytes(77, 0x90)).Copy(0, base.size() - 5000).Build();
      }
      break;
    }
    case 2: {
      // Thousands of one-byte copies far apart, over a filtered base.
      DeltaBuilder builder(base, Bytes(60000, 0));
      builder.Header().filter = qorn::delta::DeltaFilter::kX86Branches;
      builder.Header().base_ranges = qorn::delta::FindX86CodeRanges(base);
      for (int i = 0; i < 60000; ++i) builder.Copy(i % 2 == 0 ? 200000 : -200001, 1);
      *out = builder.Build();
      break;
    }
    default: {
      // A long literal run over several pieces.
      Bytes literal(300 << 10);
      for (size_t i = 0; i < literal.size(); ++i) literal[i] = static_cast<uint8_t>(i * 31);
      *out = DeltaBuilder(base, literal).Literal(literal).Build();
      break;
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::span<const uint8_t> input(data, size);
  for (const qorn::delta::ByteRange& r : qorn::delta::FindX86CodeRanges(input)) {
    if (!qorn::base::RangeFits(r.offset, r.size, size)) std::abort();
  }

  try {
    qorn::delta::DeltaHeader header;
    if (qorn::delta::ParseDeltaHeader(input, &header) != 0 && header.result_size > kMaxResult) return 0;
  } catch (const qorn::delta::EDeltaDamaged&) {
    return 0;
  }
  const Bytes& base = Base();
  qorn::delta::MemoryDeltaBase source(base);
  CountingSink sink;
  qorn::delta::DeltaDecoder decoder(source, sink, {qorn::delta::BaseCheck::kSizeOnly});
  const size_t piece = 1 + size % 4093;
  try {
    for (size_t at = 0; at < size; at += piece) {
      decoder.Write(input.subspan(at, std::min(piece, size - at)));
    }
    decoder.Finish();
    if (static_cast<uint64_t>(sink.Size()) != decoder.Header().result_size) std::abort();
  } catch (const qorn::delta::EDeltaDamaged&) {
  } catch (const qorn::delta::EDeltaWrongBase&) {
  }
  if (decoder.HasHeader() && decoder.ResultMade() > decoder.Header().result_size) std::abort();
  return 0;
}
