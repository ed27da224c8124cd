// The x86 branch filter of deltas, and where it applies in a program file.
//
// In x86 and x64 code, CALL (E8) and JMP (E9) with a 32-bit operand hold
// their target relative to the next instruction. When code is inserted into a
// program, every such branch across the insertion changes, although most
// targets are the same functions as before. The filter turns each operand
// into the target's absolute file offset before matching (and back when
// applying), so that branches to one function read the same in both files.
//
// The filter works on pieces: each filter range cut at multiples of
// kFilterChunk (1 KiB) of the file's offsets. Within a piece, position i
// with an E8 or E9 byte and a 4-byte operand inside the piece whose top byte
// is 00 or FF (a displacement below 16 MiB either way) is converted, unless
// an E8 or E9 that was not converted lies 1 to 3 bytes before it: the
// operand's low 25 bits x become (x + i + 5) mod 2^25 (the inverse subtracts),
// the top byte 00 or FF by bit 24, and the scan goes on after the operand;
// elsewhere it goes on at i + 1. No decision reads a byte that a later
// conversion changes, and a conversion keeps the top byte's class, so both
// directions make the same decisions: the inverse restores any bytes exactly. Pieces are independent, so any window of
// a file that begins and ends at a chunk boundary can be filtered alone.
//
// Fuzz target: tests/fuzz/delta_fuzzer.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "delta/delta_format.h"

namespace qorn::delta {

// Small, so that a decoder can filter the base around a short copy without
// reading much more than it copies; a branch that straddles a chunk's end is
// left as it is (a few in a thousand).
inline constexpr uint64_t kFilterChunk = 1024;

enum class FilterDirection { kForward, kInverse };

// Filters `bytes`, the file's bytes at `offset`, over those parts of
// `ranges` that lie in them. `offset` must be a multiple of kFilterChunk, and
// the bytes must end at a multiple of it or at the file's end (so that each
// piece lies wholly inside). O(size).
void ApplyBranchFilter(std::span<uint8_t> bytes, uint64_t offset, std::span<const ByteRange> ranges,
                       FilterDirection direction);

// Where x86 or x64 code lies in `file`: the executable sections of a PE image
// for i386 or AMD64, or of an ELF file for EM_386 or EM_X86_64 (its
// executable loadable segments when it has no section table); nothing for
// any other file or a malformed one. At most kMaxDeltaRanges ranges, sorted,
// not overlapping, inside the file (near ones are joined to stay below the
// count). O(size of the headers); reads only inside `file`.
std::vector<ByteRange> FindX86CodeRanges(std::span<const uint8_t> file);

}  // namespace qorn::delta
