/*
 * Converts a delta's header and filter ranges to bytes and back, and codes the varints that its
 * instructions consist of. Parsing accepts a prefix of the delta: while the prefix is too short it
 * returns 0 and keeps no state, so a caller can retry from the start with more bytes. Writing
 * validates nothing and relies on the header already meeting the parser's rules.
 */
#include "delta/delta_format.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/bytes.h"

namespace qorn::delta {
namespace {

[[noreturn]] void Damaged(const std::string& what) { throw EDeltaDamaged("The delta is damaged: " + what); }

// Reads `count` ranges at `at` and checks them against a file of `file_size`
// bytes.
std::vector<ByteRange> ReadRanges(const base::ByteReader& reader, size_t at, size_t count, uint64_t file_size,
                                  const char* whose) {
  std::vector<ByteRange> ranges;
  // Starting at 0 lets the first range begin at the file's first byte. Touching ranges pass: after
  // offset 100, size 50, the next may start at 150 but not at 149.
  uint64_t end_of_previous = 0;
  for (size_t i = 0; i < count; ++i) {
    const ByteRange r{reader.Le64At(at + i * kDeltaRangeSize), reader.Le64At(at + i * kDeltaRangeSize + 8)};
    if (r.size == 0 || !base::RangeFits(r.offset, r.size, file_size) || r.offset < end_of_previous) {
      Damaged(std::string("a filter range of the ") + whose + " is empty, overlaps another or lies outside it");
    }
    end_of_previous = r.offset + r.size;
    ranges.push_back(r);
  }
  return ranges;
}

}  // namespace

size_t DeltaHeaderBytes(const DeltaHeader& header) {
  return kDeltaHeaderSize + kDeltaRangeSize * (header.base_ranges.size() + header.result_ranges.size());
}

size_t ParseDeltaHeader(std::span<const uint8_t> bytes, DeltaHeader* header) {
  // Tested before the length check, so foreign data fails at its fourth byte instead of waiting
  // for a full header.
  if (bytes.size() >= sizeof kDeltaMagic && std::memcmp(bytes.data(), kDeltaMagic, sizeof kDeltaMagic) != 0) {
    Damaged("it does not begin with the delta signature");
  }
  if (bytes.size() < kDeltaHeaderSize) return 0;
  const base::ByteReader reader(bytes);
  if (bytes[4] != kDeltaVersion) Damaged("its format version " + std::to_string(bytes[4]) + " is not known");
  const uint8_t filter = bytes[5];
  const size_t base_count = bytes[6];
  const size_t result_count = bytes[7];
  if (filter > static_cast<uint8_t>(DeltaFilter::kX86Branches)) {
    Damaged("its filter " + std::to_string(filter) + " is not known");
  }
  if (base_count > kMaxDeltaRanges || result_count > kMaxDeltaRanges ||
      (filter == 0 && base_count + result_count != 0)) {
    Damaged("it has too many filter ranges");
  }
  // Both counts are at most 32 here, so this is at most 88 + 16 * 64 = 1112 bytes.
  const size_t total = kDeltaHeaderSize + kDeltaRangeSize * (base_count + result_count);
  if (bytes.size() < total) return 0;

  // Filled locally because ReadRanges may throw; the caller's header then stays unchanged.
  DeltaHeader h;
  h.filter = static_cast<DeltaFilter>(filter);
  h.base_size = reader.Le64At(8);
  std::copy_n(bytes.begin() + 16, platform::kSha256Size, h.base_sha256.begin());
  h.result_size = reader.Le64At(48);
  std::copy_n(bytes.begin() + 56, platform::kSha256Size, h.result_sha256.begin());
  h.base_ranges = ReadRanges(reader, kDeltaHeaderSize, base_count, h.base_size, "base");
  // The result's ranges follow the base's: with 2 base ranges they start at 88 + 32 = 120.
  h.result_ranges =
      ReadRanges(reader, kDeltaHeaderSize + kDeltaRangeSize * base_count, result_count, h.result_size, "result");
  *header = std::move(h);
  return total;
}

void WriteDeltaHeader(const DeltaHeader& header, std::vector<uint8_t>& out) {
  base::ByteWriter w(out);
  w.PutBytes(kDeltaMagic)
      .PutU8(kDeltaVersion)
      .PutU8(static_cast<uint8_t>(header.filter))
      .PutU8(static_cast<uint8_t>(header.base_ranges.size()))
      .PutU8(static_cast<uint8_t>(header.result_ranges.size()))
      .PutLe64(header.base_size)
      .PutBytes(header.base_sha256)
      .PutLe64(header.result_size)
      .PutBytes(header.result_sha256);
  for (const auto* list : {&header.base_ranges, &header.result_ranges}) {
    for (const ByteRange& r : *list) w.PutLe64(r.offset).PutLe64(r.size);
  }
}

void PutVarint(uint64_t value, std::vector<uint8_t>& out) {
  while (value >= 0x80) {
    // The cast keeps the low byte and the OR marks that more follow: 300 becomes 0xAC, then 0x02.
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

bool GetVarint(std::span<const uint8_t> bytes, size_t* pos, uint64_t* value) {
  uint64_t result = 0;
  // A local position leaves `*pos` and `*value` untouched on failure.
  size_t p = *pos;
  for (int shift = 0; shift < 70; shift += 7) {
    if (p >= bytes.size()) return false;
    const uint8_t b = bytes[p++];
    const uint64_t bits = b & 0x7F;
    // The tenth byte holds the 64th bit only.
    if (shift == 63 && bits > 1) return false;
    result |= bits << shift;
    if ((b & 0x80) == 0) {
      *pos = p;
      *value = result;
      return true;
    }
  }
  // Reached when the tenth byte still announces another.
  return false;
}

}  // namespace qorn::delta
