// Builds deltas by hand for tests and fuzz seeds: a header for two files,
// then blocks of instructions, each as given (also ones the decoder must
// refuse: raw control bytes, sections of any size).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "delta/delta_format.h"

namespace qorn::testing_support {

class DeltaBuilder {
 public:
  // A header for `base` -> `result`: both sizes and SHA-256s, no filter.
  DeltaBuilder(std::span<const uint8_t> base, std::span<const uint8_t> result);

  delta::DeltaHeader& Header() { return header_; }

  // Instructions into the current block; `step` is the base offset relative
  // to the end of the previous COPY or ADD.
  DeltaBuilder& Copy(int64_t step, uint64_t length);
  DeltaBuilder& Add(int64_t step, std::vector<uint8_t> diff);
  DeltaBuilder& Literal(std::vector<uint8_t> bytes);
  // Bytes appended to the current block's sections as they are.
  DeltaBuilder& RawControl(std::vector<uint8_t> bytes);
  DeltaBuilder& RawDiff(std::vector<uint8_t> bytes);
  DeltaBuilder& RawLiteral(std::vector<uint8_t> bytes);
  // Ends the current block; the next instruction starts another.
  DeltaBuilder& EndBlock();

  // The header, the blocks and (unless told otherwise) the closing block.
  std::vector<uint8_t> Build(bool closing_block = true) const;

 private:
  struct Block {
    std::vector<uint8_t> control, diff, literal;
  };
  Block& Current();

  delta::DeltaHeader header_;
  std::vector<Block> blocks_;
  bool open_ = false;
};

// A small little-endian ELF file for `machine` (62 x86-64, 3 i386) holding
// `code` at file offset 0x1000 and 0x400 bytes of data after it: one
// loadable segment (read and execute) over both, and, with `sections`, a
// section table after them with .text (executable) over the code and .data
// over the data.
std::vector<uint8_t> X86Elf(std::span<const uint8_t> code, bool is64 = true, uint16_t machine = 62,
                            bool sections = true);
inline constexpr uint64_t kElfCodeOffset = 0x1000;
inline constexpr uint64_t kElfDataSize = 0x400;

// The bytes of one zlib stream, or what came of it before it failed.
std::vector<uint8_t> InflateAll(std::span<const uint8_t> zlib);

// The SHA-256 of `bytes`.
platform::Sha256Digest Sha256Of(std::span<const uint8_t> bytes);

}  // namespace qorn::testing_support
