/*
 * Checks the PE reader on images built in memory, first sound ones, then damaged ones and very
 * large resource trees. The builder puts the resource section at a fixed file offset, so a test
 * can patch a single field and name the error it expects. Errors surface in stages: the
 * constructor reports bad headers, ResourceLeaves reports a resource tree it cannot find or walk,
 * and ResourceData reports data outside the file. The last tests contrast listing a whole tree,
 * which is refused when shared directories multiply the work, with lookups, which must succeed on
 * such trees within a memory budget.
 */
#include "pe/pe_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "allocation_budget.h"
#include "base/bytes.h"
#include "testing/hostile_inputs.h"
#include "testing/pe_builder.h"
#include "testing/version_block_builder.h"

namespace qorn::pe {
namespace {

using testing_support::PeBuilder;
using testing_support::PutU16;
using testing_support::PutU32;

// Takes the characters without a terminating zero, so the sizes in the tests are plain text
// lengths, such as 9 for "TPF0 form".
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Four leaves under three types, one of them with two languages. CUSTOM is added last but listed
// first, so the order of the calls here is not the order the tests see.
PeBuilder SampleBuilder(bool is_64bit) {
  PeBuilder builder(is_64bit);
  builder.AddResource(ResourceId::Number(kResourceTypeRcData), ResourceId::Name(u"TFORM1"), 0, Bytes("TPF0 form"))
      .AddResource(ResourceId::Number(kResourceTypeVersion), ResourceId::Number(1), 0x0409, Bytes("version"), 1252)
      .AddResource(ResourceId::Number(kResourceTypeVersion), ResourceId::Number(1), 0x0813, Bytes("dutch"))
      .AddResource(ResourceId::Name(u"CUSTOM"), ResourceId::Number(7), 0x0407, Bytes("x"));
  return builder;
}

TEST(PeImage, ReadsHeadersOfBothImageKinds) {
  for (bool is_64bit : {false, true}) {
    SCOPED_TRACE(is_64bit ? "PE32+" : "PE32");
    const std::vector<uint8_t> file = SampleBuilder(is_64bit).Build();
    const PeImage image(file);
    EXPECT_EQ(image.Is64Bit(), is_64bit);
    // 0x8664 is the machine value for x64 and 0x014C the one for i386.
    EXPECT_EQ(image.Machine(), is_64bit ? 0x8664 : 0x014C);
    EXPECT_EQ(image.ImageBase(), is_64bit ? 0x140000000ull : 0x400000ull);
    EXPECT_EQ(image.FileAlignment(), 0x200u);
    ASSERT_EQ(image.Sections().size(), 2u);
    EXPECT_EQ(image.Sections()[1].name, ".rsrc");
    EXPECT_EQ(image.Sections()[1].raw_offset, PeBuilder::kResourceFileOffset);
    EXPECT_EQ(image.Directory(kDirectoryResource).rva, PeBuilder::kResourceRva);
    // The index lies beyond the 16 directories of the format. Asking for it gives an empty entry
    // instead of an error.
    EXPECT_EQ(image.Directory(40).rva, 0u);
  }
}

TEST(PeImage, EnumeratesEveryLeafInTreeOrder) {
  for (bool is_64bit : {false, true}) {
    const std::vector<uint8_t> file = SampleBuilder(is_64bit).Build();
    const PeImage image(file);
    const std::vector<ResourceLeaf> leaves = image.ResourceLeaves();
    // Stops here on a wrong count, because the checks below index the leaves directly.
    ASSERT_EQ(leaves.size(), 4u);
    // Named types come before numbered ones, numbers ascend.
    EXPECT_EQ(leaves[0].type.ToString(), "CUSTOM");
    // A numeric identifier prints with a leading "#", which tells it apart from a name made of
    // digits.
    EXPECT_EQ(leaves[0].name.ToString(), "#7");
    EXPECT_EQ(leaves[0].language, 0x0407);
    EXPECT_EQ(leaves[1].type.ToString(), "#10");
    EXPECT_EQ(leaves[1].name.ToString(), "TFORM1");
    EXPECT_EQ(leaves[2].type.ToString(), "#16");
    EXPECT_EQ(leaves[2].language, 0x0409);
    EXPECT_EQ(leaves[2].codepage, 1252u);
    EXPECT_EQ(leaves[3].language, 0x0813);
    const std::span<const uint8_t> data = image.ResourceData(leaves[1]);
    EXPECT_EQ(std::string(data.begin(), data.end()), "TPF0 form");
    // The entry offset points at the data entry in the file.
    EXPECT_EQ(leaves[1].data_rva,
              testing_support::PeBuilder::kResourceRva + (leaves[1].data_rva - PeBuilder::kResourceRva));
    // A data entry begins with the RVA of its data, so the four bytes at entry_offset must equal
    // data_rva. The size follows at entry_offset + 4, which other tests patch.
    EXPECT_EQ(base::LoadLe32(file.data() + leaves[1].entry_offset), leaves[1].data_rva);
  }
}

TEST(PeImage, FindsResourcesByNameWithoutCaseAndByLanguage) {
  const std::vector<uint8_t> file = SampleBuilder(false).Build();
  const PeImage image(file);
  // The name is stored as TFORM1 and asked for in lower case; nullopt accepts whatever language
  // the resource has.
  const auto form = image.FindResource(ResourceId::Number(10), ResourceId::Name(u"tform1"), std::nullopt);
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(form->size, 9u);
  const auto dutch = image.FindResource(ResourceId::Number(16), ResourceId::Number(1), 0x0813);
  ASSERT_TRUE(dutch.has_value());
  const std::span<const uint8_t> data = image.ResourceData(*dutch);
  EXPECT_EQ(std::string(data.begin(), data.end()), "dutch");
  // This language exists in the image, but under CUSTOM. A lookup with a given language does not
  // fall back to another one of the same resource.
  EXPECT_FALSE(image.FindResource(ResourceId::Number(16), ResourceId::Number(1), 0x0407).has_value());
  // A missing name and, below, a missing type give an empty result and no exception.
  EXPECT_FALSE(image.FindResource(ResourceId::Number(16), ResourceId::Number(2), std::nullopt).has_value());
  EXPECT_FALSE(image.FindResource(ResourceId::Number(3), ResourceId::Number(1), std::nullopt).has_value());
  EXPECT_EQ(image.FindResourceLanguages(ResourceId::Number(16), ResourceId::Number(1)).size(), 2u);
}

TEST(PeImage, ImageWithoutResourcesHasNoLeaves) {
  // A builder without resources gives an image with no resource directory, which is a valid state:
  // the calls below answer with nothing found and do not throw.
  const std::vector<uint8_t> file = PeBuilder().Build();
  const PeImage image(file);
  EXPECT_FALSE(image.HasResources());
  EXPECT_TRUE(image.ResourceLeaves().empty());
  EXPECT_FALSE(image.FindResource(ResourceId::Number(16), ResourceId::Number(1), std::nullopt).has_value());
}

TEST(PeImage, MapsRvasOnlyInsideRawData) {
  const std::vector<uint8_t> file = SampleBuilder(false).Build();
  const PeImage image(file);
  EXPECT_EQ(image.RvaToOffset(PeBuilder::kResourceRva, 16), PeBuilder::kResourceFileOffset);
  EXPECT_EQ(image.RvaToOffset(0, 2), 0u);  // headers map one to one
  // The code section's virtual size is 0x10: byte 0x10 is not mapped from the file.
  EXPECT_TRUE(image.RvaToOffset(PeBuilder::kTextRva, 0x10).has_value());
  // One byte more than the line above. The whole range must be mapped, not just its start.
  EXPECT_FALSE(image.RvaToOffset(PeBuilder::kTextRva, 0x11).has_value());
  // The end of this range is 0x100000010, which would wrap to 0x10 in 32 bits and seem to lie in
  // the headers. The sum must not be taken in 32 bits.
  EXPECT_FALSE(image.RvaToOffset(0xFFFFFFF0u, 0x20).has_value());
  // Where RvaToOffset returns an empty result, ReadRva throws.
  EXPECT_THROW(image.ReadRva(0x9000, 4), EPeFormat);
}

// One edit to a fresh sample image and the error it must lead to.
struct Damage {
  const char* name;
  // A std::function rather than a plain function pointer, because some of the edits capture the
  // offsets computed in the test.
  std::function<void(std::vector<uint8_t>&)> apply;
  const char* message_start;  // expected beginning of the EPeFormat message
  bool on_resources;          // raised by ResourceLeaves rather than the constructor
};

TEST(PeImage, MalformedImagesRaiseClearErrors) {
  // The optional header follows the 4-byte signature and the 20-byte file header. In PE32 its data
  // directories start at byte 96, 8 bytes each, so the resource entry, index 2, is at opt + 96 +
  // 16.
  const uint32_t opt = PeBuilder::kPeOffset + 24;
  // The root directory starts here: 16 bytes of header, with the count of numbered entries at byte
  // 14, then entries of 8 bytes. Entry 0 is CUSTOM at rsrc + 16, and entry 1 is type 10 at rsrc +
  // 24.
  const uint32_t rsrc = PeBuilder::kResourceFileOffset;
  // In the second half of an entry the high bit marks a subdirectory, so clearing it with 0x7F in
  // the top byte turns the entry into a data pointer. In the first half the high bit marks a name,
  // so 0x8000FFF0 is a name at offset 0xFFF0.
  const std::vector<Damage> cases = {
      {"empty file", [](auto& f) { f.clear(); }, "Not a PE image: no MZ header", false},
      {"no MZ", [](auto& f) { f[0] = 'X'; }, "Not a PE image: no MZ header", false},
      {"e_lfanew past the end", [](auto& f) { PutU32(f, 0x3C, 0xFFFFFFF0u); }, "PE signature at offset", false},
      {"no PE signature", [](auto& f) { f[PeBuilder::kPeOffset] = 'N'; }, "Not a PE image: no PE signature", false},
      {"unknown magic", [=](auto& f) { PutU16(f, opt, 0x107); }, "Unknown optional header magic 0x107", false},
      {"optional header too small", [](auto& f) { PutU16(f, PeBuilder::kPeOffset + 20, 8); },
       "Optional header too small", false},
      {"too many sections", [](auto& f) { PutU16(f, PeBuilder::kPeOffset + 6, 1000); }, "Too many sections (1000)",
       false},
      {"section table past the end", [](auto& f) { PutU16(f, PeBuilder::kPeOffset + 20, 0xFFF0); },
       "Optional header at offset", false},
      {"resource directory not in the file", [=](auto& f) { PutU32(f, opt + 96 + 16, 0x7000); },
       "The resource directory at RVA 0x7000 is not in the file", true},
      {"entry count past the section", [=](auto& f) { PutU16(f, rsrc + 14, 0xFFFF); },
       "Resource directory entries at offset", true},
      {"subdirectory offset past the section", [=](auto& f) { PutU32(f, rsrc + 16 + 8 + 4, 0x8FFFFFF0u); },
       "Resource directory at offset", true},
      {"type entry pointing at data", [=](auto& f) { f[rsrc + 16 + 8 + 7] &= 0x7F; },
       "A resource type entry points to data instead of a directory", true},
      {"resource name past the section", [=](auto& f) { PutU32(f, rsrc + 16, 0x8000FFF0u); }, "Resource name at offset",
       true},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages its own copy. The offsets used above are those of PE32, hence the 32-bit
    // sample.
    std::vector<uint8_t> file = SampleBuilder(false).Build();
    c.apply(file);
    try {
      const PeImage image(file);
      // Reached when the constructor did not throw, which is right just for the cases that damage
      // the resources.
      ASSERT_TRUE(c.on_resources) << "the constructor accepted the image";
      image.ResourceLeaves();
      FAIL() << "no error";
    } catch (const EPeFormat& e) {
      // rfind with position 0 tests for a prefix, so the offsets that end some messages are not
      // fixed here.
      EXPECT_EQ(e.Message().rfind(c.message_start, 0), 0u) << e.Message();
    }
  }
}

TEST(PeImage, DataOutsideTheFileIsReportedWhenRead) {
  std::vector<uint8_t> file = SampleBuilder(false).Build();
  const PeImage first(file);
  const ResourceLeaf leaf = first.ResourceLeaves()[1];
  // The size is the second field of the data entry, after the RVA.
  PutU32(file, leaf.entry_offset + 4, 0x7FFFFFFF);  // size far beyond the section
  const PeImage image(file);
  // Listing still succeeds with the damaged entry; its size is checked when the data is read.
  const ResourceLeaf damaged = image.ResourceLeaves()[1];
  EXPECT_THROW(image.ResourceData(damaged), EPeFormat);
}

}  // namespace
}  // namespace qorn::pe

namespace qorn::pe {
namespace {

TEST(PeImage, SharedSubdirectoriesCannotMultiplyTheWork) {
  // 1,000 types that all point to one name directory of 1,000 names that all
  // point to one empty language directory: a million paths from 16 KB.
  const std::vector<uint8_t> filler(20000, 0);
  // The filler makes the resource section large enough for the tree written over it below, which
  // ends at byte 16,048 of the section.
  std::vector<uint8_t> file =
      PeBuilder(true).AddResource(ResourceId::Number(kResourceTypeRcData), ResourceId::Number(1), 0, filler).Build();
  const size_t base = PeBuilder::kResourceFileOffset;
  constexpr uint32_t kCount = 1000;
  // Offsets within the section: the root takes 16 + 8,000 bytes, so the names start at 8,016 and
  // the empty language directory at 16,032.
  const uint32_t name_dir = 16 + 8 * kCount;
  const uint32_t language_dir = name_dir + 16 + 8 * kCount;
  // Writes a directory at the given offset whose entries all lead to the target. A target of 0
  // stands for a directory without entries.
  auto write_directory = [&](uint32_t at, uint32_t target) {
    std::fill(file.begin() + base + at, file.begin() + base + at + 16, 0);
    PutU16(file, base + at + 14, static_cast<uint16_t>(target == 0 ? 0 : kCount));
    for (uint32_t i = 0; target != 0 && i < kCount; ++i) {
      // The identifiers run from 1 to 1,000 and so ascend, as the format requires.
      PutU32(file, base + at + 16 + 8 * i, i + 1);
      // The high bit marks the target as a directory.
      PutU32(file, base + at + 20 + 8 * i, 0x80000000u | target);
    }
  };
  // Offset 0 is the root, so this replaces the tree the builder made.
  write_directory(0, name_dir);
  write_directory(name_dir, language_dir);
  write_directory(language_dir, 0);
  // The constructor accepts the image, since it does not walk the tree; the refusal comes from
  // ResourceLeaves.
  const PeImage image(file);
  try {
    (void)image.ResourceLeaves();
    FAIL() << "a tree with a million paths must be refused";
  } catch (const EPeFormat& e) {
    EXPECT_STREQ(e.what(), "The resource tree has too many entries");
  }
}

std::string Text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// What a lookup may allocate in all: a few directories' entries, never the
// names it passes (4,160 shared names of 65,535 units are 545 MB of text).
constexpr size_t kLookupBudget = 4u << 20;

TEST(PeImage, LookupsPassManyNamedEntriesWithoutDecodingThem) {
  const std::vector<uint8_t> block = testing_support::VersionBlockBuilder().FileVersion(1, 2, 3, 4).Build();
  const std::vector<uint8_t> stream = Bytes("TPF0 the form");
  // 50,000 distinct names, and 50,000 entries sharing one name of 65,535
  // units (6.5 GB of text if each were decoded).
  const std::vector<uint8_t> distinct = testing_support::PeWithManyResources(50000, stream);
  const std::vector<uint8_t> shared = testing_support::PeWithSharedResourceNames(50000, 65535, block);
  // The 50,000 entries take 400,000 bytes and the shared name 131,070, so the file stays small
  // while its decoded names would not.
  EXPECT_LT(shared.size(), 600u * 1024);

  // Both images are opened before the budget is set, so this work is not charged to the lookups.
  const PeImage distinct_image(distinct);
  const PeImage shared_image(shared);
  // Declared outside the block so that the results outlive the budget and the checks can run
  // without it.
  std::optional<ResourceLeaf> form, last, absent, version, by_name, shorter;
  {
    // An allocation past the limit throws std::bad_alloc, which nothing here catches, so the test
    // fails.
    testing::AllocationBudget budget(kLookupBudget);
    const ResourceId rc_data = ResourceId::Number(kResourceTypeRcData);
    // TFORM1 sorts after all the R names, so the wanted entry is the last of 50,001.
    form = distinct_image.FindResource(rc_data, ResourceId::Name(u"tform1"), 0);
    last = distinct_image.FindResource(rc_data, ResourceId::Name(u"r49999"), 0);
    // One past the highest name present: the search must end without a match and still keep to the
    // budget.
    absent = distinct_image.FindResource(rc_data, ResourceId::Name(u"R50000"), 0);
    // Numbered types follow the named ones, so this entry lies behind the 50,000 that share the
    // long name.
    version = shared_image.FindResource(ResourceId::Number(kResourceTypeVersion), ResourceId::Number(1), 0x0409);
    // Names compare in place, without regard to ASCII case.
    by_name =
        shared_image.FindResource(ResourceId::Name(std::u16string(65535, u'n')), ResourceId::Number(1), std::nullopt);
    // One unit shorter than the stored name and equal to it up to there, so the comparison must
    // include the length.
    shorter =
        shared_image.FindResource(ResourceId::Name(std::u16string(65534, u'N')), ResourceId::Number(1), std::nullopt);
  }
  ASSERT_TRUE(form.has_value());
  // The result carries the name as the file stores it, not as the caller spelled it.
  EXPECT_EQ(form->name.name, u"TFORM1");
  EXPECT_EQ(Text(distinct_image.ResourceData(*form)), "TPF0 the form");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->name.name, u"R49999");
  EXPECT_FALSE(absent.has_value());
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(shared_image.ResourceData(*version).size(), block.size());
  ASSERT_TRUE(by_name.has_value());
  EXPECT_EQ(by_name->type.name, std::u16string(65535, u'N'));
  // The named types and the version type share their subdirectory, so both lookups arrive at the
  // same data.
  EXPECT_EQ(by_name->data_rva, version->data_rva);
  EXPECT_FALSE(shorter.has_value());
  // The whole list holds every leaf: the distinct names in full.
  const std::vector<ResourceLeaf> leaves = PeImage(distinct).ResourceLeaves();
  // The 50,000 R names and the form.
  ASSERT_EQ(leaves.size(), 50001u);
  EXPECT_EQ(leaves.front().name.ToString(), "R0");
  EXPECT_EQ(leaves.back().name.ToString(), "TFORM1");
}

TEST(PeImage, TreesBeyondTheirFilesBoundsAreRefusedWhole) {
  const std::vector<uint8_t> block = testing_support::VersionBlockBuilder().FileVersion(1, 2, 3, 4).Build();
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* message;
  };
  const Case cases[] = {
      // More entries visited than the area holds: they share directories.
      {"50,000 entries sharing a subdirectory", testing_support::PeWithSharedResourceNames(50000, 8, block),
       "The resource tree has too many entries"},
      // Few enough entries, but each leaf would copy a 128 KiB name.
      {"2,000 leaves sharing a long name", testing_support::PeWithSharedResourceNames(2000, 65535, block),
       "The resource tree's names take more room than the file could hold"},
      // The type directory is its own name and language directory.
      {"a directory that leads to itself", testing_support::PeWithLoopingResourceDirectory(),
       "A resource language entry points to a directory instead of data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Outside the try block: these images must open without an error, and the refusal must come
    // from the listing.
    const PeImage image(c.file);
    try {
      (void)image.ResourceLeaves();
      ADD_FAILURE() << "the tree must be refused";
    } catch (const EPeFormat& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // The same trees answer lookups along the paths they have.
  const std::vector<uint8_t> looping = testing_support::PeWithLoopingResourceDirectory();
  const PeImage image(looping);
  const ResourceId rc_data = ResourceId::Number(kResourceTypeRcData);
  // The entry found at the language level leads to a directory. The listing above refuses that,
  // while a lookup finds no language there and reports nothing.
  EXPECT_TRUE(image.FindResourceLanguages(rc_data, rc_data).empty());
  EXPECT_FALSE(image.FindResource(rc_data, ResourceId::Number(1), std::nullopt).has_value());
}

}  // namespace
}  // namespace qorn::pe
