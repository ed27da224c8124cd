/*
 * Tests the reader for version blocks on data built in memory, so no real executable is needed.
 * Builders produce either a bare block or a whole PE file around one, and some tests then cut or
 * overwrite its bytes. Lookups by path and the fixed-information reader work on a bare block,
 * while FindVersionBlock first has to pick the block out of a PE file. In the cases here, a
 * damaged or absent value comes back as an empty optional. The last two tests also limit how much
 * memory the lookup may allocate.
 */
#include "pe/version_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "allocation_budget.h"
#include "testing/hostile_inputs.h"
#include "testing/pe_builder.h"
#include "testing/version_block_builder.h"

namespace qorn::pe {
namespace {

using testing_support::PeBuilder;
using testing_support::PutU16;
using testing_support::VersionBlockBuilder;

// Two string tables, but the translation list names only 0813/04E4, so a query for 040904E4 has to
// find its table by key and not through the list. The empty Comments text and the lower-case m in
// LegalTrademarks are there for the query cases below.
std::vector<uint8_t> SampleBlock() {
  return VersionBlockBuilder()
      .FileVersion(1, 1, 0, 21)
      .ProductVersion(2, 0, 3, 4)
      .FileOS(0x40004)
      .FileType(3, 12)
      .String("040904E4", "CompanyName", "Velmora")
      .String("040904E4", "LegalTrademarks", "Trade")
      .String("040904E4", "Comments", "")
      .String("081304E4", "Comments", "Opmerking")
      .Translations({{0x0813, 0x04E4}})
      .Build();
}

std::string Text(const std::optional<VersionValue>& value) {
  return value ? VersionTextToAnsi(value->bytes) : std::string("<none>");
}

TEST(VersionBlock, AnswersQueriesAsVersionDllDoes) {
  const std::vector<uint8_t> block = SampleBlock();
  struct Case {
    const char* path;
    const char* text;
  };
  const Case cases[] = {
      {"\\StringFileInfo\\040904E4\\CompanyName", "Velmora"},
      {"\\stringfileinfo\\040904e4\\COMPANYNAME", "Velmora"},        // any letter case
      {"\\StringFileInfo\\040904E4\\LegalTradeMarks", "Trade"},      // stored as LegalTrademarks
      {"\\\\StringFileInfo\\\\040904E4\\CompanyName\\", "Velmora"},  // empty components skipped
      {"\\StringFileInfo\\040904E4\\Comments", ""},                  // present but empty
      {"\\StringFileInfo\\081304E4\\Comments", "Opmerking"},
      {"\\StringFileInfo\\040904E4\\Company", "<none>"},  // a prefix is not a match
      {"\\StringFileInfo\\040904E4\\CompanyNameX", "<none>"},
      {"\\StringFileInfo\\040704E4\\CompanyName", "<none>"},
      {"\\Nothing", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Text(QueryVersionValue(block, c.path)), c.text);
  }
  const auto translation = QueryVersionValue(block, "\\VarFileInfo\\Translation");
  ASSERT_TRUE(translation.has_value());
  EXPECT_FALSE(translation->is_text);
  EXPECT_EQ(translation->length, 4);
  // The pair is stored as two little-endian words, language first: 0x0813 becomes 13 08 and 0x04E4
  // becomes E4 04.
  EXPECT_EQ(std::vector<uint8_t>(translation->bytes.begin(), translation->bytes.end()),
            (std::vector<uint8_t>{0x13, 0x08, 0xE4, 0x04}));
  // A lone backslash names the root node, whose value is the fixed file information.
  const auto root = QueryVersionValue(block, "\\");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->bytes.size(), kFixedFileInfoSize);
}

TEST(VersionBlock, ReadsTheFixedFileInformation) {
  const auto info = ReadFixedFileInfo(SampleBlock());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->signature, 0xFEEF04BDu);
  EXPECT_EQ(info->file_version_ms, 0x00010001u);
  EXPECT_EQ(info->file_version_ls, 0x00000015u);
  EXPECT_EQ(info->product_version_ms, 0x00020000u);
  EXPECT_EQ(info->file_os, 0x40004u);
  EXPECT_EQ(info->file_type, 3u);
  EXPECT_EQ(info->file_subtype, 12u);
  EXPECT_FALSE(ReadFixedFileInfo(VersionBlockBuilder().WithoutFixedInfo().Build()).has_value());
}

TEST(VersionBlock, ConvertsTextToTheAnsiCodePage) {
  struct Case {
    const char* utf8;
    std::string ansi;
  };
  // Some literals are split because a hex escape takes in every hex digit after it: "\x9F"
  // directly followed by e would read as one longer escape. In the second case the UTF-8 bytes E2
  // 82 AC are the euro sign, which code page 1252 stores as 0x80.
  const Case cases[] = {
      {"plain", "plain"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC\xE2\x84\xA2",
       "Gr\xFC\xDF"
       "e \x80\x99"},                      // Latin-1 and 0x80-0x9F
      {"\xC2\x81\xC2\x9D", "\x81\x9D"},    // the undefined bytes' controls come back
      {"\xE6\x97\xA5\xE6\x9C\xAC", "??"},  // not in the code page
      {"a\xF0\x9F\x98\x80"
       "b",
       "a?b"},  // a pair is one '?'
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    const std::vector<uint8_t> block = VersionBlockBuilder().String("040904E4", "X", c.utf8).Build();
    EXPECT_EQ(Text(QueryVersionValue(block, "\\StringFileInfo\\040904E4\\X")), c.ansi);
  }
}

TEST(VersionBlock, EveryTruncationReadsAsNoValue) {
  const std::vector<uint8_t> block = SampleBlock();
  // Stops one short of the full size, where the lookup would rightly succeed. Size 0 covers an
  // empty span.
  for (size_t size = 0; size < block.size(); ++size) {
    const std::span<const uint8_t> prefix(block.data(), size);
    // The root's own length no longer fits: nothing is found, nothing is read
    // past the prefix (the sanitizer builds check the latter).
    EXPECT_FALSE(QueryVersionValue(prefix, "\\").has_value()) << size;
    // CompanyName sits in the first table, so the longer prefixes still hold its whole node. It
    // must stay hidden all the same, because the check on the root comes first.
    EXPECT_FALSE(QueryVersionValue(prefix, "\\StringFileInfo\\040904E4\\CompanyName").has_value()) << size;
  }
}

TEST(VersionBlock, DamagedNodesEndTheSearch) {
  const std::vector<uint8_t> good = SampleBlock();
  // Nodes are found by their keys: a node starts 6 bytes before its key.
  auto node_of = [&](const std::u16string& key) {
    // Starts at 6 so that at - 6 cannot wrap below zero. The comparison expects a zero high byte
    // after each character, so it finds only keys whose characters fit in one byte.
    for (size_t at = 6; at + key.size() * 2 <= good.size(); ++at) {
      bool match = true;
      for (size_t i = 0; i < key.size() && match; ++i) match = good[at + 2 * i] == key[i] && good[at + 2 * i + 1] == 0;
      if (match) return at - 6;
    }
    // A fatal ASSERT returns void and cannot be used in a lambda that returns a value, so the
    // failure is recorded and 0 is returned.
    ADD_FAILURE() << "key not in the block";
    return size_t{0};
  };
  const size_t table = node_of(u"040904E4");
  const size_t company = node_of(u"CompanyName");
  // Nodes are aligned to 4 bytes, so this confirms that the match is the start of a node and not a
  // chance run of bytes.
  ASSERT_EQ(company % 4, 0u);
  struct Case {
    const char* name;
    size_t at;
    uint16_t value;
  };
  // Each value overwrites the first word of a node, its total length. A length of 10 leaves 6
  // header bytes and 4 key bytes, just "Co", so the key has no terminator inside the node; 2 does
  // not even cover the header.
  const Case cases[] = {
      {"child longer than its parent", company, 0x7FFF},
      {"child length below a header", company, 2},
      {"key without a zero in its node", company, 10},
      {"table length past the block", table, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one damaged length from hiding the effect of the next.
    std::vector<uint8_t> block = good;
    PutU16(block, c.at, c.value);
    EXPECT_FALSE(QueryVersionValue(block, "\\StringFileInfo\\040904E4\\CompanyName").has_value());
  }
  // A value length beyond its node is clipped to the node.
  std::vector<uint8_t> block = good;
  // The second word of a node is its value length.
  PutU16(block, company + 2, 0x7FFF);
  EXPECT_EQ(Text(QueryVersionValue(block, "\\StringFileInfo\\040904E4\\CompanyName")), "Velmora");
}

TEST(VersionBlock, FindsTheBlockInAPeFileByLanguage) {
  struct Case {
    const char* name;
    std::vector<uint16_t> languages;
    std::optional<uint16_t> preferred;
    uint16_t expected;
  };
  // The order tried is neutral, then preferred, then 0x0409, then the first in the file. First
  // means the first in the resource directory, which is sorted by id: 0x0813 is added before
  // 0x0407 in the last case, yet 0x0407 is expected.
  const Case cases[] = {
      {"only one", {0x0813}, 0x0407, 0x0813},
      {"neutral first", {0x0407, 0x0000, 0x0409}, 0x0407, 0x0000},
      {"preferred next", {0x0409, 0x0407}, 0x0407, 0x0407},
      {"English (US) next", {0x0407, 0x0409}, 0x0413, 0x0409},
      {"else the first", {0x0813, 0x0407}, std::nullopt, 0x0407},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The optional header differs in size between the two formats, which moves the data directory
    // that leads to the resources.
    for (bool is_64bit : {false, true}) {
      PeBuilder builder(is_64bit);
      for (uint16_t language : c.languages) {
        // The language doubles as the major file version, so the high word of file_version_ms
        // tells which block was chosen.
        builder.AddVersion(VersionBlockBuilder().FileVersion(language, 0, 0, 0).Build(), language);
      }
      const std::vector<uint8_t> file = builder.Build();
      const auto block = FindVersionBlock(file, c.preferred);
      ASSERT_TRUE(block.has_value());
      EXPECT_EQ(ReadFixedFileInfo(*block)->file_version_ms >> 16, c.expected);
    }
  }
}

TEST(VersionBlock, FilesWithoutAReadableBlockHaveNone) {
  const std::vector<uint8_t> not_pe = {'M', 'Z', 0, 0};
  EXPECT_FALSE(FindVersionBlock(not_pe, std::nullopt).has_value());
  EXPECT_FALSE(FindVersionBlock(PeBuilder().Build(), std::nullopt).has_value());
  // A version resource under another name is not the version block.
  const std::vector<uint8_t> other_name =
      PeBuilder()
          .AddResource(ResourceId::Number(kResourceTypeVersion), ResourceId::Number(2), 0x0409, SampleBlock())
          .Build();
  EXPECT_FALSE(FindVersionBlock(other_name, std::nullopt).has_value());
  // Data that points outside the file.
  std::vector<uint8_t> damaged = PeBuilder().AddVersion(SampleBlock()).Build();
  // The entry is located while the file is still intact; the value then written, 0x10000000, is
  // far larger than the whole file.
  const PeImage image(damaged);
  testing_support::PutU32(damaged, image.ResourceLeaves()[0].entry_offset + 4, 0x10000000);
  EXPECT_FALSE(FindVersionBlock(damaged, std::nullopt).has_value());
}

TEST(VersionBlock, ManySharedNamesLeaveTheLookupsMemoryBounded) {
  const std::vector<uint8_t> block = SampleBlock();
  // The budget stays at 4 MiB while the count grows about twelvefold, so memory that rose with
  // each name would soon exceed it.
  for (const size_t named : {4160, 50000}) {
    SCOPED_TRACE(named);
    const std::vector<uint8_t> file = testing_support::PeWithSharedResourceNames(named, 65535, block);
    std::optional<std::span<const uint8_t>> found;
    {
      testing::AllocationBudget budget(4u << 20);
      found = FindVersionBlock(file, std::nullopt);
    }
    // The result is a span and owns no bytes, so file has to outlive it.
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(std::equal(found->begin(), found->end(), block.begin(), block.end()));
  }
}

TEST(VersionBlock, RunningOutOfMemoryReadsAsNoVersion) {
  const std::vector<uint8_t> file = PeBuilder().AddVersion(SampleBlock()).Build();
  size_t needed = 0;
  {
    testing::AllocationBudget unlimited(SIZE_MAX);
    ASSERT_TRUE(FindVersionBlock(file, 0x0407).has_value());
    // The peak of one successful lookup sets the upper end for the failing budgets below.
    needed = unlimited.Peak();
  }
  // With a peak of 0 the loop would not run and the test would pass without checking anything.
  ASSERT_GT(needed, 0u);
  // Every budget short of what the lookup needs fails one of its
  // allocations; each answers "no version" and raises nothing.
  for (size_t bytes = 0; bytes < needed; bytes = 2 * bytes + 1) {
    SCOPED_TRACE(bytes);
    std::optional<std::span<const uint8_t>> found;
    // An exception would also leave found empty, so the flag is what tells it from a proper "no
    // version" answer. Both are checked after the budget's scope ends, because a failing check
    // allocates memory for its message.
    bool raised = false;
    {
      testing::AllocationBudget budget(bytes);
      try {
        found = FindVersionBlock(file, 0x0407);
      } catch (...) {
        raised = true;
      }
    }
    EXPECT_FALSE(raised);
    EXPECT_FALSE(found.has_value());
  }
}

}  // namespace
}  // namespace qorn::pe
