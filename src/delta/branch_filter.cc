/*
 * Finds the x86 code ranges of a PE or ELF file, and converts E8 and E9 operands within given
 * ranges between relative and absolute form, in place. ApplyBranchFilter intersects each range
 * with its buffer and cuts the overlap at multiples of kFilterChunk, so the cuts depend on file
 * offsets and not on the caller's windows. FindX86CodeRanges picks a parser by the file's first
 * bytes and passes the parser's ranges, taken from the headers as they stand, through Normalize,
 * which makes them sorted, disjoint and inside the file. Format and range errors thrown by the
 * readers end as an empty list.
 */
#include "delta/branch_filter.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "pe/pe_image.h"

namespace qorn::delta {
namespace {

// Operands are computed modulo 2^25. Bit 24 is the lowest bit of the top byte, so it alone tells
// 00 from FF and serves as the sign.
constexpr uint32_t kLow25 = (uint32_t{1} << 25) - 1;

// One piece: `bytes` at file offset `offset`. An E8 or E9 within 3 bytes
// after another one that was looked at is not converted: its operand would
// hold the earlier one's top byte, and converting it would change what the
// other direction sees there.
void FilterPiece(uint8_t* bytes, size_t size, uint64_t offset, FilterDirection direction) {
  // An opcode and its operand take 5 bytes; for a shorter piece the subtraction below would wrap
  // around.
  if (size < 5) return;
  const size_t last = size - 5;
  size_t i = 0;
  size_t blocked_until = 0;  // positions below it are not converted
  while (i <= last) {
    const uint8_t op = bytes[i];
    if (op != 0xE8 && op != 0xE9) {
      ++i;
      continue;
    }
    const uint8_t top = bytes[i + 4];
    if (i >= blocked_until && (top == 0x00 || top == 0xFF)) {
      const uint32_t x = base::LoadLe32(bytes + i + 1) & kLow25;
      // The file offset just after the instruction, from which a displacement counts. Cutting it
      // to 32 bits loses nothing, since only the low 25 bits of the sum are kept.
      const uint32_t next = static_cast<uint32_t>(offset + i + 5);
      const uint32_t y = (direction == FilterDirection::kForward ? x + next : x - next) & kLow25;
      // Extends bit 24 into the top byte, so the result is again 00 or FF there and the other
      // direction accepts it. With the opcode at file offset 0x1000, operand FFFFFFF0 becomes
      // 0x1FFFFF0 + 0x1005, which is 0xFF5 after masking; the inverse gives FFFFFFF0 back.
      base::StoreLe32(bytes + i + 1, (y & (uint32_t{1} << 24)) != 0 ? (y | 0xFF000000u) : y);
      i += 5;
    } else {
      // An opcode that was itself blocked also lands here and blocks the three positions after it.
      // Position i + 4 is free again, because its operand begins at i + 5, behind the top byte
      // tested here.
      blocked_until = i + 4;
      ++i;
    }
  }
}

// Sorts, clips to `file_size`, joins overlapping and adjacent ranges, and
// joins the nearest neighbours until at most kMaxDeltaRanges remain.
std::vector<ByteRange> Normalize(std::vector<ByteRange> ranges, uint64_t file_size) {
  std::vector<ByteRange> clipped;
  for (ByteRange r : ranges) {
    if (r.offset >= file_size) continue;
    r.size = std::min(r.size, file_size - r.offset);
    if (r.size > 0) clipped.push_back(r);
  }
  std::sort(clipped.begin(), clipped.end(), [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
  std::vector<ByteRange> out;
  for (const ByteRange& r : clipped) {
    if (!out.empty() && r.offset <= out.back().offset + out.back().size) {
      // The maximum matters when a range lies wholly inside the one before it: 0 to 100 followed
      // by 10 to 30 must still end at 100.
      const uint64_t end = std::max(out.back().offset + out.back().size, r.offset + r.size);
      out.back().size = end - out.back().offset;
    } else {
      out.push_back(r);
    }
  }
  // Each round closes the smallest gap, so as few bytes as possible are added between code ranges.
  // Filtering those extra bytes is still reversible, provided both directions use the same ranges.
  while (out.size() > kMaxDeltaRanges) {
    size_t best = 0;
    uint64_t best_gap = UINT64_MAX;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
      const uint64_t gap = out[i + 1].offset - (out[i].offset + out[i].size);
      if (gap < best_gap) {
        best_gap = gap;
        best = i;
      }
    }
    out[best].size = out[best + 1].offset + out[best + 1].size - out[best].offset;
    out.erase(out.begin() + static_cast<ptrdiff_t>(best) + 1);
  }
  return out;
}

constexpr uint16_t kPeMachineI386 = 0x014C;
constexpr uint16_t kPeMachineAmd64 = 0x8664;
constexpr uint32_t kPeSectionCode = 0x00000020;
constexpr uint32_t kPeSectionExecute = 0x20000000;

std::vector<ByteRange> PeCodeRanges(std::span<const uint8_t> file) {
  std::vector<ByteRange> ranges;
  try {
    const pe::PeImage image(file);
    if (image.Machine() != kPeMachineI386 && image.Machine() != kPeMachineAmd64) return {};
    for (const pe::Section& s : image.Sections()) {
      if ((s.characteristics & (kPeSectionCode | kPeSectionExecute)) != 0) ranges.push_back({s.raw_offset, s.raw_size});
    }
  } catch (const pe::EPeFormat&) {
    return {};
  }
  return ranges;
}

constexpr uint16_t kElfMachine386 = 3;
constexpr uint16_t kElfMachineX8664 = 62;
constexpr uint32_t kElfSectionNoBits = 8;
constexpr uint64_t kElfSectionExecute = 4;
constexpr uint32_t kElfSegmentLoad = 1;
constexpr uint32_t kElfSegmentExecute = 1;
// More headers than any real program has; a file claiming more is not read.
constexpr uint32_t kElfMaxHeaders = 4096;

std::vector<ByteRange> ElfCodeRanges(std::span<const uint8_t> file) {
  // Identification: class 1 (32-bit) or 2 (64-bit), little-endian data.
  if (file.size() < 64 || file[5] != 1 || (file[4] != 1 && file[4] != 2)) return {};
  const bool is64 = file[4] == 2;
  const base::ByteReader r(file);
  std::vector<ByteRange> ranges;
  try {
    const uint16_t machine = r.Le16At(18);
    if (machine != kElfMachine386 && machine != kElfMachineX8664) return {};
    const uint64_t shoff = is64 ? r.Le64At(40) : r.Le32At(32);
    const uint16_t shentsize = r.Le16At(is64 ? 58 : 46);
    const uint16_t shnum = r.Le16At(is64 ? 60 : 48);
    // Entries may be larger than the structure read here, as the loop steps by shentsize, but not
    // smaller. An unusable table, or one without an executable section, leads on to the program
    // headers.
    if (shoff != 0 && shnum != 0 && shnum <= kElfMaxHeaders && shentsize >= (is64 ? 64 : 40)) {
      for (uint32_t i = 0; i < shnum; ++i) {
        const uint64_t at = shoff + uint64_t{i} * shentsize;
        const uint32_t type = r.Le32At(at + 4);
        const uint64_t flags = is64 ? r.Le64At(at + 8) : r.Le32At(at + 8);
        const uint64_t offset = is64 ? r.Le64At(at + 24) : r.Le32At(at + 16);
        const uint64_t size = is64 ? r.Le64At(at + 32) : r.Le32At(at + 20);
        // A section of type NOBITS occupies no bytes in the file, so its offset and size describe
        // nothing that could be filtered.
        if (type != kElfSectionNoBits && (flags & kElfSectionExecute) != 0) ranges.push_back({offset, size});
      }
      if (!ranges.empty()) return ranges;
    }
    const uint64_t phoff = is64 ? r.Le64At(32) : r.Le32At(28);
    const uint16_t phentsize = r.Le16At(is64 ? 54 : 42);
    const uint16_t phnum = r.Le16At(is64 ? 56 : 44);
    if (phnum > kElfMaxHeaders || phentsize < (is64 ? 56 : 32)) return {};
    for (uint32_t i = 0; i < phnum; ++i) {
      const uint64_t at = phoff + uint64_t{i} * phentsize;
      const uint32_t type = r.Le32At(at);
      // The flags follow the type directly in a 64-bit program header but come near the end of a
      // 32-bit one.
      const uint32_t flags = r.Le32At(at + (is64 ? 4 : 24));
      const uint64_t offset = is64 ? r.Le64At(at + 8) : r.Le32At(at + 4);
      const uint64_t size = is64 ? r.Le64At(at + 32) : r.Le32At(at + 16);
      if (type == kElfSegmentLoad && (flags & kElfSegmentExecute) != 0) ranges.push_back({offset, size});
    }
  } catch (const base::ByteRangeError&) {
    return {};
  }
  return ranges;
}

}  // namespace

void ApplyBranchFilter(std::span<uint8_t> bytes, uint64_t offset, std::span<const ByteRange> ranges,
                       FilterDirection direction) {
  const uint64_t end = offset + bytes.size();
  for (const ByteRange& r : ranges) {
    // A range that does not meet the buffer gives from >= to, and the loop below does not run.
    uint64_t from = std::max(r.offset, offset);
    const uint64_t to = std::min(r.offset + r.size, end);
    while (from < to) {
      // The next multiple of kFilterChunk above from, or the range's end: 1500 to 5000 is cut at
      // 2048, 3072 and 4096.
      const uint64_t chunk_end = std::min(to, (from / kFilterChunk + 1) * kFilterChunk);
      FilterPiece(bytes.data() + (from - offset), static_cast<size_t>(chunk_end - from), from, direction);
      from = chunk_end;
    }
  }
}

std::vector<ByteRange> FindX86CodeRanges(std::span<const uint8_t> file) {
  static constexpr uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
  std::vector<ByteRange> ranges;
  if (file.size() >= 4 && std::memcmp(file.data(), kElfMagic, 4) == 0) {
    ranges = ElfCodeRanges(file);
  } else if (file.size() >= 2 && file[0] == 'M' && file[1] == 'Z') {
    ranges = PeCodeRanges(file);
  }
  return Normalize(std::move(ranges), file.size());
}

}  // namespace qorn::delta
