/*
 * Builds delta files and small ELF images for tests, with helpers that inflate and hash bytes.
 * DeltaBuilder collects instructions into blocks, each with separate control, diff and literal
 * streams, and Build writes the header followed by the blocks. The header describes the base and
 * result given to the constructor, while the instructions are not checked against them, so a test
 * can also build a delta that does not fit.
 */
#include "testing/delta_builder.h"

#include "base/bytes.h"
#include "base/zlib_codec.h"
#include "testing/pe_builder.h"

namespace qorn::testing_support {

std::vector<uint8_t> InflateAll(std::span<const uint8_t> zlib) {
  std::vector<uint8_t> out;
  base::Inflater inflater;
  bool given = false;
  std::vector<uint8_t> piece(size_t{1} << 16);
  for (;;) {
    // The callback hands over the whole input once and then an empty span, which tells the
    // inflater that no more will come.
    const base::Inflater::Result r = inflater.Inflate(piece, [&]() -> std::span<const uint8_t> {
      if (given) return {};
      given = true;
      return zlib;
    });
    out.insert(out.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(r.produced));
    // A full piece means more output may be waiting. Any other status ends the loop, and the bytes
    // produced so far are returned.
    if (r.status != base::Inflater::Status::kOutputFull) return out;
  }
}

platform::Sha256Digest Sha256Of(std::span<const uint8_t> bytes) {
  platform::Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  platform::Sha256Digest digest{};
  hash.Finish(&digest);
  return digest;
}

std::vector<uint8_t> X86Elf(std::span<const uint8_t> code, bool is64, uint16_t machine, bool sections) {
  const uint64_t data_end = kElfCodeOffset + code.size() + kElfDataSize;
  // The section table starts at the next multiple of 8 after the data: an end at 4101 gives (4101
  // + 7) / 8 * 8 = 4104.
  const uint64_t shoff = (data_end + 7) / 8 * 8;
  // Room for three 64-byte entries is reserved in both classes; the 32-bit form uses only 40 bytes
  // of each, packed together, so zeros follow its table. The data part also stays zero.
  std::vector<uint8_t> f(static_cast<size_t>(shoff + (sections ? 3 * 64 : 0)), 0);
  f[0] = 0x7F, f[1] = 'E', f[2] = 'L', f[3] = 'F', f[4] = is64 ? 2 : 1, f[5] = 1, f[6] = 1;
  std::copy(code.begin(), code.end(), f.begin() + kElfCodeOffset);
  // The machine field has the same offset in both classes, unlike the fields below that depend on
  // the address size.
  PutU16(f, 18, machine);
  const uint32_t phoff = is64 ? 64 : 52;
  // The single loadable segment covers the code and the data together, so the code can be found
  // even without sections.
  const uint64_t load_size = code.size() + kElfDataSize;
  // Sections: a null one, .text over the code, .data after it.
  const uint64_t text[2] = {kElfCodeOffset, code.size()};
  const uint64_t data[2] = {kElfCodeOffset + code.size(), kElfDataSize};
  if (is64) {
    base::StoreLe64(&f[32], phoff);
    base::StoreLe64(&f[40], sections ? shoff : 0);
    PutU16(f, 54, 56), PutU16(f, 56, 1), PutU16(f, 58, 64), PutU16(f, 60, sections ? 3 : 0);
    // Type 1 is a loadable segment and flags 5 mean readable and executable.
    PutU32(f, phoff, 1), PutU32(f, phoff + 4, 5);
    base::StoreLe64(&f[phoff + 8], kElfCodeOffset), base::StoreLe64(&f[phoff + 32], load_size);
    if (sections) {
      // Entry 0 is left as zeros, the null section. Flags 6 mark .text as loaded and executable,
      // and 3 marks .data as loaded and writable.
      for (int i = 1; i <= 2; ++i) {
        const size_t at = static_cast<size_t>(shoff) + 64 * i;
        const uint64_t* r = i == 1 ? text : data;
        PutU32(f, at + 4, 1), base::StoreLe64(&f[at + 8], i == 1 ? 6 : 3);
        base::StoreLe64(&f[at + 24], r[0]), base::StoreLe64(&f[at + 32], r[1]);
      }
    }
  } else {
    // The 32-bit layout holds the same facts at other offsets, with 4-byte fields; its segment
    // flags come near the end of the entry instead of after the type.
    PutU32(f, 28, phoff), PutU32(f, 32, sections ? static_cast<uint32_t>(shoff) : 0);
    PutU16(f, 42, 32), PutU16(f, 44, 1), PutU16(f, 46, 40), PutU16(f, 48, sections ? 3 : 0);
    PutU32(f, phoff, 1), PutU32(f, phoff + 4, static_cast<uint32_t>(kElfCodeOffset));
    PutU32(f, phoff + 16, static_cast<uint32_t>(load_size)), PutU32(f, phoff + 24, 5);
    if (sections) {
      for (int i = 1; i <= 2; ++i) {
        const size_t at = static_cast<size_t>(shoff) + 40 * i;
        const uint64_t* r = i == 1 ? text : data;
        PutU32(f, at + 4, 1), PutU32(f, at + 8, i == 1 ? 6 : 3);
        PutU32(f, at + 16, static_cast<uint32_t>(r[0])), PutU32(f, at + 20, static_cast<uint32_t>(r[1]));
      }
    }
  }
  return f;
}

DeltaBuilder::DeltaBuilder(std::span<const uint8_t> base, std::span<const uint8_t> result) {
  header_.base_size = base.size();
  header_.base_sha256 = Sha256Of(base);
  header_.result_size = result.size();
  header_.result_sha256 = Sha256Of(result);
}

DeltaBuilder::Block& DeltaBuilder::Current() {
  // A block is made only when something is put into it, so repeated EndBlock calls add no empty
  // blocks. The returned reference is good only until the next block is added, so each method asks
  // for it again.
  if (!open_) {
    blocks_.emplace_back();
    open_ = true;
  }
  return blocks_.back();
}

DeltaBuilder& DeltaBuilder::Copy(int64_t step, uint64_t length) {
  Block& b = Current();
  // The length is stored less one, above two bits for the kind: length 5 gives 4 << 2 = 16,
  // combined with the kind. The length must be at least 1, since 0 would wrap around to a huge
  // number.
  delta::PutVarint((length - 1) << 2 | static_cast<uint8_t>(delta::InstructionKind::kCopy), b.control);
  // ZigZag turns a signed step into an unsigned one that stays small near zero: -1 becomes 1 and 1
  // becomes 2.
  delta::PutVarint(delta::ZigZag(step), b.control);
  return *this;
}

DeltaBuilder& DeltaBuilder::Add(int64_t step, std::vector<uint8_t> diff) {
  Block& b = Current();
  // The control stream gets only the length and step, while the bytes go to the diff stream; diff
  // must not be empty because its size is stored less one.
  delta::PutVarint((diff.size() - 1) << 2 | static_cast<uint8_t>(delta::InstructionKind::kAdd), b.control);
  delta::PutVarint(delta::ZigZag(step), b.control);
  b.diff.insert(b.diff.end(), diff.begin(), diff.end());
  return *this;
}

DeltaBuilder& DeltaBuilder::Literal(std::vector<uint8_t> bytes) {
  Block& b = Current();
  // A literal has no step, so only this one number goes into the control stream. Here too the
  // bytes must not be empty.
  delta::PutVarint((bytes.size() - 1) << 2 | static_cast<uint8_t>(delta::InstructionKind::kLiteral), b.control);
  b.literal.insert(b.literal.end(), bytes.begin(), bytes.end());
  return *this;
}

// The three Raw methods append to one stream and leave the other two alone, so a test can write
// broken instructions or lengths that do not match the data.
DeltaBuilder& DeltaBuilder::RawControl(std::vector<uint8_t> bytes) {
  Block& b = Current();
  b.control.insert(b.control.end(), bytes.begin(), bytes.end());
  return *this;
}

DeltaBuilder& DeltaBuilder::RawDiff(std::vector<uint8_t> bytes) {
  Block& b = Current();
  b.diff.insert(b.diff.end(), bytes.begin(), bytes.end());
  return *this;
}

DeltaBuilder& DeltaBuilder::RawLiteral(std::vector<uint8_t> bytes) {
  Block& b = Current();
  b.literal.insert(b.literal.end(), bytes.begin(), bytes.end());
  return *this;
}

DeltaBuilder& DeltaBuilder::EndBlock() {
  // Only marks the block as finished; the next instruction opens a new one.
  open_ = false;
  return *this;
}

std::vector<uint8_t> DeltaBuilder::Build(bool closing_block) const {
  std::vector<uint8_t> out;
  delta::WriteDeltaHeader(header_, out);
  base::ByteWriter w(out);
  for (const Block& b : blocks_) {
    // The three lengths come in the same order as the streams behind them. A block with 3 control,
    // 5 diff and 0 literal bytes takes 12 + 8 = 20 bytes.
    w.PutLe32(static_cast<uint32_t>(b.control.size()))
        .PutLe32(static_cast<uint32_t>(b.diff.size()))
        .PutLe32(static_cast<uint32_t>(b.literal.size()));
    w.PutBytes(b.control).PutBytes(b.diff).PutBytes(b.literal);
  }
  // The closing block is a block header of zeros, announcing no data; leaving it out gives a delta
  // that stops without its end mark.
  if (closing_block) w.PutZeros(delta::kBlockHeaderSize);
  return out;
}

}  // namespace qorn::testing_support
