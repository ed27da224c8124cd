#include "delta/branch_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/bytes.h"
#include "testing/delta_builder.h"
#include "testing/pe_builder.h"

namespace qorn::delta {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(BranchFilter, TurnsBranchOperandsAbsoluteAndBack) {
  struct {
    const char* name;
    Bytes code;      // at file offset 0x100
    Bytes filtered;  // expected
  } cases[] = {
      // call +0x10 at 0x100: target 0x100 + 5 + 0x10 = 0x115.
      {"call forward", {0xE8, 0x10, 0x00, 0x00, 0x00}, {0xE8, 0x15, 0x01, 0x00, 0x00}},
      // jmp -0x200 at 0x100: target -0xFB, 25 bits wrapped, top byte FF.
      {"jump backward", {0xE9, 0x00, 0xFE, 0xFF, 0xFF}, {0xE9, 0x05, 0xFF, 0xFF, 0xFF}},
      // An operand whose top byte is neither 00 nor FF is no branch here.
      {"far operand", {0xE8, 0x10, 0x00, 0x00, 0x12}, {0xE8, 0x10, 0x00, 0x00, 0x12}},
      // The scan goes on after a converted operand: the E8 inside it stays.
      {"operand holds E8", {0xE8, 0xE8, 0x00, 0x00, 0x00, 0x90}, {0xE8, 0xED, 0x01, 0x00, 0x00, 0x90}},
      // An E8 just after one that was not converted stays: its operand holds
      // the other's top byte.
      {"after a far operand", {0xE8, 0xE8, 0x00, 0x00, 0x12, 0x00, 0x90}, {0xE8, 0xE8, 0x00, 0x00, 0x12, 0x00, 0x90}},
      // A branch whose operand would pass the piece's end stays.
      {"cut at the end", {0x90, 0xE8, 0x10, 0x00, 0x00}, {0x90, 0xE8, 0x10, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file(0x100 + c.code.size(), 0x90);
    std::copy(c.code.begin(), c.code.end(), file.begin() + 0x100);
    const std::vector<ByteRange> ranges = {{0x100, c.code.size()}};
    Bytes bytes = file;
    ApplyBranchFilter(bytes, 0, ranges, FilterDirection::kForward);
    EXPECT_EQ(Bytes(bytes.begin() + 0x100, bytes.end()), c.filtered);
    ApplyBranchFilter(bytes, 0, ranges, FilterDirection::kInverse);
    EXPECT_EQ(bytes, file);
  }
}

TEST(BranchFilter, IsItsOwnInverseOnAnyBytesAndInAnyAlignedWindow) {
  std::mt19937 rng(7);
  Bytes file(5 * kFilterChunk + 300);
  // Many candidate opcodes and top bytes, so that conversions chain.
  const uint8_t alphabet[] = {0xE8, 0xE9, 0x00, 0xFF, 0x12, 0x90};
  for (uint8_t& b : file) b = alphabet[rng() % sizeof alphabet];
  const std::vector<ByteRange> ranges = {
      {3, kFilterChunk * 2}, {kFilterChunk * 3 - 7, kFilterChunk + 20}, {file.size() - 9, 9}};

  Bytes whole = file;
  ApplyBranchFilter(whole, 0, ranges, FilterDirection::kForward);
  EXPECT_NE(whole, file);
  // Window by window, each starting at a chunk boundary, gives the same.
  Bytes windows = file;
  for (size_t at = 0; at < file.size(); at += 2 * kFilterChunk) {
    const size_t n = std::min<size_t>(2 * kFilterChunk, file.size() - at);
    ApplyBranchFilter(std::span<uint8_t>(windows).subspan(at, n), at, ranges, FilterDirection::kForward);
  }
  EXPECT_EQ(windows, whole);
  // Outside the ranges nothing changes.
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 3, whole.begin()));
  ApplyBranchFilter(whole, 0, ranges, FilterDirection::kInverse);
  EXPECT_EQ(whole, file);
}

TEST(BranchFilter, FindsCodeInX86Programs) {
  Bytes pe32 = testing_support::PeBuilder(false).Build();
  Bytes arm_pe = pe32;
  testing_support::PutU16(arm_pe, testing_support::PeBuilder::kPeOffset + 4, 0x01C4);
  using testing_support::X86Elf;
  const Bytes code(0x600, 0x90);
  Bytes truncated_elf = X86Elf(code);
  truncated_elf.resize(truncated_elf.size() - 70);
  Bytes wild_elf = X86Elf(code, true, 62, false);
  base::StoreLe64(&wild_elf[32], UINT64_MAX - 8);
  const std::vector<ByteRange> pe_text = FindX86CodeRanges(pe32);
  ASSERT_EQ(pe_text.size(), 1u);
  struct {
    const char* name;
    Bytes file;
    std::vector<ByteRange> expected;
  } cases[] = {
      {"ELF64 sections", X86Elf(code), {{0x1000, 0x600}}},
      {"ELF32 sections", X86Elf(code, false, 3), {{0x1000, 0x600}}},
      {"ELF64 segments only", X86Elf(code, true, 62, false), {{0x1000, 0xA00}}},
      {"ELF32 segments only", X86Elf(code, false, 3, false), {{0x1000, 0xA00}}},
      {"ELF for another machine", X86Elf(code, true, 183), {}},
      {"ELF cut in its section table", truncated_elf, {}},
      {"ELF with headers outside the file", wild_elf, {}},
      {"PE for another machine", arm_pe, {}},
      {"PE cut short", Bytes(pe32.begin(), pe32.begin() + 0x100), {}},
      {"text", Bytes(5000, 'a'), {}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindX86CodeRanges(c.file), c.expected);
  }
}

}  // namespace
}  // namespace qorn::delta
