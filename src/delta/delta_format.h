// The delta format: how to rebuild a file (the result) from an older one
// (the base) with copy and add instructions against the base plus runs of
// new bytes. A delta is stored as an archive entry whose data is one zlib
// stream; this header describes the bytes inside that stream.
//
// Header (88 bytes, little-endian):
//
//   Offset Width Field             Meaning
//   0      4     Magic             "QDLT"
//   4      1     Version           this reader knows 1
//   5      1     Filter            0 none; 1 the x86 branch filter (branch_filter.h)
//                                  over the ranges below
//   6      1     BaseRangeCount    0-32; 0 when Filter is 0
//   7      1     ResultRangeCount  0-32; 0 when Filter is 0
//   8      8     BaseSize          uint64: bytes of the base
//   16     32    BaseSha256        SHA-256 of the base
//   48     8     ResultSize        uint64: bytes of the result
//   56     32    ResultSha256      SHA-256 of the result
//
// Then BaseRangeCount and ResultRangeCount ranges (16 bytes each: Offset
// uint64, Size uint64), each list sorted, not overlapping, every range not
// empty and inside its file: where the branch filter applies in the base and
// in the result.
//
// Then blocks, each:
//
//   0      4     ControlSize       uint32; 0 ends the delta (then the other two
//                                  are 0 and nothing follows the block)
//   4      4     DiffSize          uint32
//   8      4     LiteralSize       uint32
//   12     C     Control           the block's instructions
//   12+C   D     Diff              one byte per byte of its ADD instructions
//   12+C+D L     Literal           the bytes of its LITERAL instructions
//
// with ControlSize + DiffSize + LiteralSize <= kMaxBlockBytes. An
// instruction is a varint (LEB128, at most 10 bytes, no bits above 64)
// `(length - 1) << 2 | kind`, where length >= 1 and kind is
//
//   0 COPY     then a zigzag varint: the base offset, relative to the end of
//              the previous COPY or ADD (0 at the start); copies `length`
//              bytes of the (filtered) base
//   1 ADD      as COPY, and adds the next `length` diff bytes to them, byte by
//              byte, modulo 256
//   2 LITERAL  the next `length` literal bytes
//
// Each block uses all of its diff and literal bytes. The instructions,
// applied in order, give the filtered result; the inverse filter over the
// result ranges gives the result, ResultSize bytes with ResultSha256.
//
// The fields are read by ParseDeltaHeader and written by WriteDeltaHeader;
// the blocks by the decoder (delta_decoder.h) and the encoder.
//
// Fuzz target: tests/fuzz/delta_fuzzer.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "errors/library_errors.h"
#include "platform/sha256.h"

namespace qorn::delta {

using errors::EQornwellAbnormal;

// The delta's bytes are damaged: a wrong header, a truncated or overlong
// stream, an instruction that reads outside its base or its block, lengths
// that overflow, a result longer or shorter than declared or with another
// SHA-256 than declared.
QORN_DECLARE_EXCEPTION(EDeltaDamaged, EQornwellAbnormal);

// The base is not the file the delta was made for (another size or SHA-256).
QORN_DECLARE_EXCEPTION(EDeltaWrongBase, EQornwellAbnormal);

// No delta can be made here: this build has no encoder, or a file is larger
// than the encoder takes (kMaxEncodeSize). The caller stores the whole file.
QORN_DECLARE_EXCEPTION(EDeltaUnavailable, EQornwellAbnormal);

inline constexpr uint8_t kDeltaMagic[4] = {'Q', 'D', 'L', 'T'};
inline constexpr uint8_t kDeltaVersion = 1;
inline constexpr size_t kDeltaHeaderSize = 88;
inline constexpr size_t kDeltaRangeSize = 16;
inline constexpr size_t kMaxDeltaRanges = 32;
inline constexpr size_t kBlockHeaderSize = 12;
// The most bytes one block's three sections hold together: what the decoder
// keeps in memory at once.
inline constexpr size_t kMaxBlockBytes = size_t{8} << 20;

enum class DeltaFilter : uint8_t { kNone = 0, kX86Branches = 1 };

enum class InstructionKind : uint8_t { kCopy = 0, kAdd = 1, kLiteral = 2 };

struct ByteRange {
  uint64_t offset = 0;
  uint64_t size = 0;
  bool operator==(const ByteRange&) const = default;
};

struct DeltaHeader {
  DeltaFilter filter = DeltaFilter::kNone;
  uint64_t base_size = 0;
  platform::Sha256Digest base_sha256{};
  uint64_t result_size = 0;
  platform::Sha256Digest result_sha256{};
  std::vector<ByteRange> base_ranges;    // where the filter applies in the base
  std::vector<ByteRange> result_ranges;  // and in the result
};

// The bytes the header with its ranges takes.
size_t DeltaHeaderBytes(const DeltaHeader& header);

// Reads the header and its ranges from the start of `bytes`. Returns the
// count of bytes it took, or 0 when `bytes` is shorter than the header and
// its ranges (more is needed). Throws EDeltaDamaged when they are wrong (the
// message names what). Reads no more than 88 + 64 * 16 bytes.
size_t ParseDeltaHeader(std::span<const uint8_t> bytes, DeltaHeader* header);

// Appends the header and its ranges to `out`. The header must be one that
// ParseDeltaHeader accepts.
void WriteDeltaHeader(const DeltaHeader& header, std::vector<uint8_t>& out);

// Varints of the instructions: LEB128, 7 bits a byte, low bits first.
void PutVarint(uint64_t value, std::vector<uint8_t>& out);
// Reads one at `*pos` of `bytes` and moves past it; false when the bytes end
// within it, it has more than 10 bytes or bits beyond 64.
bool GetVarint(std::span<const uint8_t> bytes, size_t* pos, uint64_t* value);
inline uint64_t ZigZag(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}
inline int64_t UnZigZag(uint64_t value) { return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1); }

}  // namespace qorn::delta
