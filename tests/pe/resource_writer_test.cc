#include "pe/resource_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "testing/pe_builder.h"

namespace qorn::pe {
namespace {

using testing_support::PeBuilder;
using testing_support::PutU16;
using testing_support::PutU32;

const ResourceId kRcData = ResourceId::Number(kResourceTypeRcData);
// Stored in upper case; CheckRewritten looks it up in lower case to cover the comparison without
// case.
const ResourceId kForm = ResourceId::Name(u"TFORM1");

uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t at) { return ReadU32(bytes, at, "test"); }

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A stub-like image: a version block, an icon, a manifest and a named
// resource, in two languages for one of them.
PeBuilder StubBuilder(bool is_64bit) {
  // The stub has no TFORM1, so a rewrite adds the resource. A test that wants it replaced puts an
  // old one in first.
  PeBuilder builder(is_64bit);
  builder.AddVersion(Bytes("version block"), 0x0409)
      .AddResource(ResourceId::Number(3), ResourceId::Number(1), 0x0409, Bytes("icon bits"), 1252)
      .AddResource(ResourceId::Number(24), ResourceId::Number(1), 0, Bytes("<assembly/>"))
      .AddResource(kRcData, ResourceId::Name(u"OTHER"), 0, Bytes("other data"))
      .AddResource(kRcData, ResourceId::Name(u"OTHER"), 0x0407, Bytes("andere Daten"));
  return builder;
}

// Appends a section after the last one (".reloc"-like), so that the resource
// section is no longer last.
void AppendSection(std::vector<uint8_t>& image, const char* name, const std::vector<uint8_t>& content) {
  const PeImage pe(image);
  // Section headers are 40 bytes each, so this is the first slot after the table. It must be free.
  const uint32_t at = pe.SectionTableOffset() + 40 * static_cast<uint32_t>(pe.Sections().size());
  // The new raw data starts at the present end of the file, which must therefore be a multiple of
  // the file alignment.
  const uint32_t raw = static_cast<uint32_t>(image.size());
  // The image size is rounded up to the section alignment, so it is also the first free address
  // for a section.
  const uint32_t rva = pe.SizeOfImage();
  // Copies the name without a terminator; it has to fit the eight bytes of the field.
  for (size_t i = 0; name[i] != 0; ++i) image[at + i] = static_cast<uint8_t>(name[i]);
  PutU32(image, at + 8, static_cast<uint32_t>(content.size()));
  PutU32(image, at + 12, rva);
  // The raw size is fixed at one 0x200 block, so the content may not be longer than that.
  PutU32(image, at + 16, 0x200);
  PutU32(image, at + 20, raw);
  // Initialized data, discardable and readable, the usual flags of a relocation section.
  PutU32(image, at + 36, 0x42000040u);
  PutU16(image, pe.PeHeaderOffset() + 6, static_cast<uint16_t>(pe.Sections().size() + 1));
  // SizeOfImage grows by one 0x1000 step to cover the new section.
  PutU32(image, pe.OptionalHeaderOffset() + 56, rva + 0x1000);
  // Resizing may move the bytes of the vector, so it comes after the last use of pe, which was
  // built on them.
  image.resize(raw + 0x200, 0);
  std::copy(content.begin(), content.end(), image.begin() + raw);
}

// What must survive a rewrite, copied out so that leaves of two images can be compared. Offsets
// and RVAs are left out because they may change.
struct LeafData {
  std::string type, name;
  uint16_t language;
  uint32_t codepage;
  std::vector<uint8_t> data;
  bool operator==(const LeafData&) const = default;
};

std::vector<LeafData> Leaves(const PeImage& image) {
  std::vector<LeafData> out;
  for (const ResourceLeaf& leaf : image.ResourceLeaves()) {
    const auto data = image.ResourceData(leaf);
    out.push_back(
        {leaf.type.ToString(), leaf.name.ToString(), leaf.language, leaf.codepage, {data.begin(), data.end()}});
  }
  return out;
}

// Drops the resource in all its languages, as a rewrite does.
std::vector<LeafData> Without(std::vector<LeafData> leaves, const std::string& type, const std::string& name) {
  std::erase_if(leaves, [&](const LeafData& l) { return l.type == type && l.name == name; });
  return leaves;
}

// What every rewritten image must satisfy, whatever the placement.
void CheckRewritten(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                    const std::vector<uint8_t>& payload) {
  const PeImage old_image(before);
  const PeImage image(after);
  EXPECT_EQ(image.Machine(), old_image.Machine());
  EXPECT_EQ(image.FileAlignment(), old_image.FileAlignment());
  EXPECT_EQ(image.SectionAlignment(), old_image.SectionAlignment());
  // Every other resource survives with its bytes, language and code page.
  std::vector<LeafData> expected = Without(Leaves(old_image), "#10", "TFORM1");
  expected.push_back({"#10", "TFORM1", 0, 0, payload});
  std::vector<LeafData> actual = Leaves(image);
  auto order = [](const LeafData& a, const LeafData& b) {
    return std::tie(a.type, a.name, a.language) < std::tie(b.type, b.name, b.language);
  };
  std::sort(expected.begin(), expected.end(), order);
  std::sort(actual.begin(), actual.end(), order);
  EXPECT_EQ(actual, expected);
  // Lookup by name, as the loader does it (binary search needs the order).
  const auto form = image.FindResource(kRcData, ResourceId::Name(u"tform1"), std::nullopt);
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(form->language, 0);
  // Section table: aligned, inside the file, the image size covers all.
  uint64_t end = 0;
  for (const Section& s : image.Sections()) {
    EXPECT_EQ(s.raw_offset % image.FileAlignment(), 0u) << s.name;
    EXPECT_EQ(s.virtual_address % image.SectionAlignment(), 0u) << s.name;
    EXPECT_LE(uint64_t{s.raw_offset} + s.raw_size, after.size()) << s.name;
    end = std::max<uint64_t>(end, uint64_t{s.virtual_address} + std::max(s.virtual_size, s.raw_size));
  }
  EXPECT_EQ(image.SizeOfImage() % image.SectionAlignment(), 0u);
  EXPECT_GE(image.SizeOfImage(), end);
  const uint32_t checksum_at = image.OptionalHeaderOffset() + optional_header::kCheckSum;
  EXPECT_EQ(GetU32(after, checksum_at), ComputePeChecksum(after, checksum_at));
  EXPECT_NE(GetU32(after, checksum_at), 0u);
}

// Little-endian words appended one by one: the expected section content of
// the tests below, laid out by hand.
struct Laid {
  std::vector<uint8_t> bytes;
  Laid& U16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  Laid& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
  // A directory head: characteristics, time stamp, version 0; the counts.
  Laid& Directory(uint16_t named, uint16_t numbered) { return U32(0).U32(0).U32(0).U16(named).U16(numbered); }
  Laid& Entry(uint32_t name, uint32_t target) { return U32(name).U32(target); }
  Laid& Name(std::u16string_view name) {
    U16(static_cast<uint16_t>(name.size()));
    for (const char16_t c : name) U16(c);
    return *this;
  }
  Laid& Text(std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  Laid& Pad(size_t multiple) {
    while (bytes.size() % multiple) bytes.push_back(0);
    return *this;
  }
};

constexpr uint32_t kHigh = 0x80000000u;

// The content of the section the rewrite made the resource section.
std::vector<uint8_t> ResourceContent(const std::vector<uint8_t>& image) {
  const PeImage pe(image);
  const DataDirectory resources = pe.Directory(kDirectoryResource);
  const auto bytes = pe.ReadRva(resources.rva, resources.size);
  return {bytes.begin(), bytes.end()};
}

TEST(ResourceWriterTest, LaysOutOneResourceByteForByte) {
  // An image without resources: the section is appended at RVA 0x3000.
  const std::vector<uint8_t> out = RewriteResourceToBuffer(PeBuilder(false).Build(), kRcData, kForm, 0, Bytes("TPF0x"));
  const Laid expected = Laid()
                            .Directory(0, 1)  // 0: the root, one numbered type
                            .Entry(kResourceTypeRcData, kHigh | 24)
                            .Directory(1, 0)  // 24: RT_RCDATA, one named name
                            .Entry(kHigh | 72, kHigh | 48)
                            .Directory(0, 1)  // 48: TFORM1, one language
                            .Entry(0, 88)
                            .Name(u"TFORM1")  // 72
                            .Pad(4)
                            .U32(0x3000 + 104)  // 88: the data entry
                            .U32(5)
                            .U32(0)
                            .U32(0)
                            .Pad(8)
                            .Text("TPF0x");  // 104
  EXPECT_EQ(ResourceContent(out), expected.bytes);
  EXPECT_EQ(PeImage(out).Directory(kDirectoryResource).rva, 0x3000u);
}

TEST(ResourceWriterTest, LaysOutKeptAndNewResourcesByteForByte) {
  // A tree of two types: the kept icon (3/1/0x409, code page 1252) and the
  // new form, named types before numbered ones; rewritten in place at RVA
  // 0x2000.
  const std::vector<uint8_t> stub =
      PeBuilder(false).AddResource(ResourceId::Number(3), ResourceId::Number(1), 0x0409, Bytes("ab"), 1252).Build();
  const std::vector<uint8_t> out = RewriteResourceToBuffer(stub, kRcData, kForm, 0, Bytes("xyz"));
  const Laid expected = Laid()
                            .Directory(0, 2)  // 0: the root
                            .Entry(3, kHigh | 32)
                            .Entry(kResourceTypeRcData, kHigh | 80)
                            .Directory(0, 1)  // 32: type 3, then its name's directory
                            .Entry(1, kHigh | 56)
                            .Directory(0, 1)  // 56: name 1
                            .Entry(0x0409, 144)
                            .Directory(1, 0)  // 80: RT_RCDATA
                            .Entry(kHigh | 128, kHigh | 104)
                            .Directory(0, 1)  // 104: TFORM1
                            .Entry(0, 160)
                            .Name(u"TFORM1")  // 128
                            .Pad(4)
                            .U32(0x2000 + 176)  // 144: the icon's data entry
                            .U32(2)
                            .U32(1252)
                            .U32(0)
                            .U32(0x2000 + 184)  // 160: the form's
                            .U32(3)
                            .U32(0)
                            .U32(0)
                            .Text("ab")  // 176
                            .Pad(8)
                            .Text("xyz");  // 184
  EXPECT_EQ(ResourceContent(out), expected.bytes);
  EXPECT_EQ(PeImage(out).Sections()[1].virtual_size, 187u);
}

TEST(ResourceWriterTest, RewritesALastResourceSectionInPlace) {
  for (bool is_64bit : {false, true}) {
    SCOPED_TRACE(is_64bit ? "PE32+" : "PE32");
    const std::vector<uint8_t> stub = StubBuilder(is_64bit).Build();
    // More than one 0x1000 step of the section alignment, so the section's share of the address
    // space has to be recalculated.
    std::vector<uint8_t> payload(5000);
    // Neighbouring bytes differ, so data that is shifted or cut does not compare equal.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    const RewrittenImage parts = RewriteResource(stub, kRcData, kForm, 0, payload);
    EXPECT_FALSE(parts.appended_section);
    const std::vector<uint8_t> out = RewriteResourceToBuffer(stub, kRcData, kForm, 0, payload);
    CheckRewritten(stub, out, payload);
    const PeImage image(out);
    // Still the code and the resources; no section was added.
    ASSERT_EQ(image.Sections().size(), 2u);
    EXPECT_EQ(image.Sections()[1].virtual_address, PeBuilder::kResourceRva);
    EXPECT_EQ(image.Sections()[1].raw_offset, PeBuilder::kResourceFileOffset);
    // The end of the file is padded to the file alignment.
    EXPECT_EQ(out.size() % 0x200, 0u);
    // The headers and the code before the resource section are unchanged
    // apart from the updated fields.
    EXPECT_TRUE(std::equal(stub.begin() + 0x400, stub.begin() + 0x600, out.begin() + 0x400));
  }
}

TEST(ResourceWriterTest, ReplacesEveryLanguageOfTheResource) {
  // Two old languages of the same form: one that the new payload also uses and one that it does
  // not.
  std::vector<uint8_t> stub = StubBuilder(false)
                                  .AddResource(kRcData, kForm, 0x0409, Bytes("old english form"))
                                  .AddResource(kRcData, kForm, 0, Bytes("old neutral form"))
                                  .Build();
  const std::vector<uint8_t> payload = Bytes("TPF0 new form");
  const std::vector<uint8_t> once = RewriteResourceToBuffer(stub, kRcData, kForm, 0, payload);
  CheckRewritten(stub, once, payload);
  // The English form must go too. If it stayed, a lookup by language could still return the old
  // form.
  EXPECT_EQ(PeImage(once).FindResourceLanguages(kRcData, kForm).size(), 1u);
  // Rewriting a rewritten image again gives the same bytes.
  EXPECT_EQ(RewriteResourceToBuffer(once, kRcData, kForm, 0, payload), once);
}

TEST(ResourceWriterTest, AppendsASectionWhenTheResourcesAreNotLast) {
  for (bool is_64bit : {false, true}) {
    SCOPED_TRACE(is_64bit ? "PE32+" : "PE32");
    std::vector<uint8_t> stub = StubBuilder(is_64bit).Build();
    // With a section behind them, the resources cannot grow without running into it.
    AppendSection(stub, ".reloc", Bytes("relocations"));
    const std::vector<uint8_t> payload(70000, 0xAB);
    const RewrittenImage parts = RewriteResource(stub, kRcData, kForm, 0, payload);
    EXPECT_TRUE(parts.appended_section);
    const std::vector<uint8_t> out = RewriteResourceToBuffer(stub, kRcData, kForm, 0, payload);
    CheckRewritten(stub, out, payload);
    const PeImage image(out);
    // The two sections of the stub, the one added above and the new one.
    ASSERT_EQ(image.Sections().size(), 4u);
    // The old section keeps its place under a new name, which at eight characters just fills the
    // name field.
    EXPECT_EQ(image.Sections()[1].name, ".rsrcold");
    EXPECT_EQ(image.Sections()[2].name, ".reloc");
    EXPECT_EQ(image.Sections()[3].name, ".rsrc");
    // The new section starts where the image ended, at the SizeOfImage that AppendSection had
    // raised by 0x1000.
    EXPECT_EQ(image.Sections()[3].virtual_address, 0x4000u);
    EXPECT_EQ(image.Directory(kDirectoryResource).rva, 0x4000u);
    // The old file bytes stay where they were.
    EXPECT_TRUE(std::equal(stub.begin() + 0x400, stub.end(), out.begin() + 0x400));
  }
}

TEST(ResourceWriterTest, KeepsTrailingBytesAndAddsResourcesToAnImageWithout) {
  // Bytes after the last section (a symbol table, an overlay) stay at their
  // offsets; the resources go behind them.
  std::vector<uint8_t> stub = StubBuilder(true).Build();
  const size_t size = stub.size();
  // These 100 bytes leave the end of the file off the 0x200 alignment. CheckRewritten requires
  // aligned raw offsets, so the new section cannot start directly behind them.
  for (int i = 0; i < 100; ++i) stub.push_back(static_cast<uint8_t>(i));
  const std::vector<uint8_t> payload = Bytes("form");
  const std::vector<uint8_t> out = RewriteResourceToBuffer(stub, kRcData, kForm, 0, payload);
  CheckRewritten(stub, out, payload);
  EXPECT_TRUE(std::equal(stub.begin() + size, stub.end(), out.begin() + size));

  // No resource directory at all: the rewrite has to create the section and the tree, with the
  // form as its single leaf.
  const std::vector<uint8_t> bare = PeBuilder(false).Build();
  const std::vector<uint8_t> with = RewriteResourceToBuffer(bare, kRcData, kForm, 0, payload);
  CheckRewritten(bare, with, payload);
  EXPECT_EQ(PeImage(with).Sections().back().name, ".rsrc");
}

TEST(ResourceWriterTest, ANewSectionNeverLandsOnTheHeaders) {
  // An image that claims a size of 0 and has its only section at RVA 0: the
  // resources must still go behind the headers, where a loader finds them.
  std::vector<uint8_t> bare = PeBuilder(true).Build();
  const PeImage pe(bare);
  PutU32(bare, pe.OptionalHeaderOffset() + 56, 0);  // SizeOfImage
  // The virtual address is at byte 12 of a section header.
  for (size_t i = 0; i < pe.Sections().size(); ++i) PutU32(bare, pe.Sections()[i].header_offset + 12, 0);
  const std::vector<uint8_t> payload = Bytes("form");
  const std::vector<uint8_t> out = RewriteResourceToBuffer(bare, kRcData, kForm, 0, payload);
  const PeImage image(out);
  // Placing the section at the claimed end of the image would put it at RVA 0, over the headers;
  // their size is the lower limit.
  EXPECT_GE(image.Directory(kDirectoryResource).rva, image.SizeOfHeaders());
  const auto leaf = image.FindResource(kRcData, kForm, 0);
  ASSERT_TRUE(leaf.has_value());
  const std::span<const uint8_t> stored = image.ResourceData(*leaf);
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.end()), payload);
}

TEST(ResourceWriterTest, ACertificateTableInsideTheImageIsNeverCutOff) {
  // A signature entry that claims to start in the headers and run past the
  // end of the file: dropping it must not cut the image itself away.
  std::vector<uint8_t> stub = StubBuilder(true).Build();
  const PeImage plain(stub);
  // Directory entries are 8 bytes each. Unlike the others, the security entry holds a file offset
  // and not an RVA.
  const uint32_t security = plain.DataDirectoryOffset() + 8 * kDirectorySecurity;
  // 0x60 lies within the headers, so cutting the file at this offset would leave almost nothing of
  // it.
  PutU32(stub, security, 0x60);
  PutU32(stub, security + 4, 0x940000);
  ResourceRewriteOptions options;
  options.drop_signature = true;
  const std::vector<uint8_t> payload = Bytes("form");
  const std::vector<uint8_t> out = RewriteResourceToBuffer(stub, kRcData, kForm, 0, payload, options);
  const PeImage image(out);
  EXPECT_FALSE(IsSigned(image));
  const auto leaf = image.FindResource(kRcData, kForm, 0);
  ASSERT_TRUE(leaf.has_value());
  const std::span<const uint8_t> stored = image.ResourceData(*leaf);
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.end()), payload);
}

TEST(ResourceWriterTest, DropsASignatureOnlyWhenAsked) {
  std::vector<uint8_t> stub = StubBuilder(false).Build();
  const PeImage plain(stub);
  const uint32_t security = plain.DataDirectoryOffset() + 8 * kDirectorySecurity;
  const uint32_t certificate_at = static_cast<uint32_t>(stub.size());
  stub.resize(stub.size() + 64, 0xCE);
  PutU32(stub, security, certificate_at);
  PutU32(stub, security + 4, 64);
  ASSERT_TRUE(IsSigned(PeImage(stub)));
  try {
    RewriteResource(stub, kRcData, kForm, 0, Bytes("form"));
    FAIL() << "a signed image was rewritten";
  } catch (const EPeFormat& e) {
    EXPECT_EQ(e.Message(), "The image is signed; rewriting its resources would break the signature");
  }
  ResourceRewriteOptions options;
  options.drop_signature = true;
  const RewrittenImage parts = RewriteResource(stub, kRcData, kForm, 0, Bytes("form"), options);
  EXPECT_TRUE(parts.dropped_signature);
  const std::vector<uint8_t> out = RewriteResourceToBuffer(stub, kRcData, kForm, 0, Bytes("form"), options);
  const PeImage image(out);
  EXPECT_FALSE(IsSigned(image));
  EXPECT_EQ(std::count(out.begin(), out.end(), 0xCE), 0) << "the certificate was not cut off";
  EXPECT_EQ(GetU32(out, image.OptionalHeaderOffset() + optional_header::kCheckSum),
            ComputePeChecksum(out, image.OptionalHeaderOffset() + optional_header::kCheckSum));
}

TEST(ResourceWriterTest, RefusesImagesItCannotRewrite) {
  const std::vector<uint8_t> good = StubBuilder(false).Build();
  const PeImage image(good);
  struct Case {
    const char* what;
    // A plain function pointer, so the edits cannot capture anything. They get the undamaged image
    // as a source of field offsets.
    void (*damage)(std::vector<uint8_t>&, const PeImage&);
    const char* message;
  };
  // In the first case AppendSection takes the third header slot and also forces a new section,
  // since the resources are no longer last. The byte set at 3 * 40 then occupies the fourth slot,
  // the one the rewrite would need.
  const Case cases[] = {
      {"no room for a section header",
       [](std::vector<uint8_t>& b, const PeImage& pe) {
         AppendSection(b, ".reloc", Bytes("r"));
         b[pe.SectionTableOffset() + 3 * 40] = 1;  // bytes in use after the table
       },
       "The headers have no room for another section header"},
      {"file alignment not a power of two",
       [](std::vector<uint8_t>& b, const PeImage& pe) { PutU32(b, pe.OptionalHeaderOffset() + 36, 0x300); },
       "The file alignment 0x300 or section alignment 0x1000 is not a power of two"},
      {"resource directory outside the file",
       [](std::vector<uint8_t>& b, const PeImage& pe) { PutU32(b, pe.DataDirectoryOffset() + 16, 0x9000); },
       "The resource directory at RVA 0x9000 is not in the file"},
      {"data entry outside the file",
       [](std::vector<uint8_t>& b, const PeImage&) {
         // The first data entry's size becomes huge.
         const PeImage pe(b);
         PutU32(b, pe.ResourceLeaves()[0].entry_offset + 4, 0x7FFFFFFF);
       },
       nullptr},
      {"not a PE image", [](std::vector<uint8_t>& b, const PeImage&) { b[0] = 'X'; }, "Not a PE image: no MZ header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an undamaged copy, so the offsets read from the good image still fit.
    std::vector<uint8_t> bytes = good;
    c.damage(bytes, image);
    try {
      RewriteResource(bytes, kRcData, kForm, 0, Bytes("form"));
      ADD_FAILURE() << "no error";
    } catch (const EPeFormat& e) {
      // A case without a message accepts any text, as long as the error is an EPeFormat.
      if (c.message != nullptr) {
        EXPECT_EQ(e.Message(), c.message);
      }
    }
  }
}

TEST(ResourceWriterTest, ChecksumTakesPiecesOfAnyLength) {
  // The odd length leaves a last byte without a partner, which counts as a word with a zero high
  // byte.
  std::vector<uint8_t> bytes(1001);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  PeChecksum whole;
  whole.Add(bytes);
  // Splits of 1 and 333 cut through a 16-bit word, so the odd byte has to wait for the next piece
  // to complete it.
  for (size_t split : {1u, 2u, 333u, 1000u}) {
    PeChecksum pieces;
    pieces.Add(std::span(bytes).first(split));
    // An empty piece in between must not disturb a byte that is waiting.
    pieces.Add(std::span(bytes).subspan(split, 0));
    pieces.Add(std::span(bytes).subspan(split));
    // Finish runs on the same object once per split, so it must not change the sum it holds.
    EXPECT_EQ(pieces.Finish(bytes.size()), whole.Finish(bytes.size())) << split;
  }
  // Small values by hand: words 0x0201 + 0x0403 + 0x0005 (odd byte) = 0x0609,
  // plus the length 5.
  const std::vector<uint8_t> small = {1, 2, 3, 4, 5};
  PeChecksum checksum;
  checksum.Add(small);
  EXPECT_EQ(checksum.Finish(small.size()), 0x0609u + 5);
  // Carries fold back into the low 16 bits: 0xFFFF + 0x0002 = 0x0002.
  PeChecksum carry;
  // The words are little-endian, 0xFFFF and 0x0002. Their sum is 0x10001, and adding the carry to
  // the low half gives 0x0002.
  carry.Add(std::vector<uint8_t>{0xFF, 0xFF, 0x02, 0x00});
  EXPECT_EQ(carry.Finish(4), 0x0002u + 4);
}

}  // namespace
}  // namespace qorn::pe
