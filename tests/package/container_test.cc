// Embedding a form stream in a stub and finding it again: PE resource, ELF
// overlay, raw stream; and the message for each file the locator refuses.
#include "package/container.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/overlay.h"
#include "pe/pe_image.h"
#include "pe/resource_writer.h"
#include "testing/pe_builder.h"

namespace qorn::package {
namespace {

using testing_support::PeBuilder;

// Fifteen bytes: the signature TPF0, the class name TForm1 behind its length 6, and four zero
// bytes.
const std::vector<uint8_t> kStream = {'T', 'P', 'F', '0', 6, 'T', 'F', 'o', 'r', 'm', '1', 0, 0, 0, 0};
// The ELF magic and a few more bytes, eleven in total, so a payload appended to it starts at
// offset 11. It is no runnable program, but enough for the locator to treat the file as ELF.
const std::vector<uint8_t> kElfProgram = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 9, 9, 9};

pe::ResourceId RcData() { return pe::ResourceId::Number(pe::kResourceTypeRcData); }

std::vector<uint8_t> PeWithForm(const std::u16string& name, std::vector<uint8_t> data, uint16_t language = 0) {
  return PeBuilder().AddVersion({1, 2, 3}).AddResource(RcData(), pe::ResourceId::Name(name), language, data).Build();
}

// The layout is program, payload, trailer. The trailer is made from the payload's name and length,
// so the length has to match what was appended in front of it.
std::vector<uint8_t> ElfWithOverlay(const std::string& name, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> file = kElfProgram;
  file.insert(file.end(), payload.begin(), payload.end());
  const std::vector<uint8_t> trailer = MakeOverlayTrailer(name, payload.size());
  file.insert(file.end(), trailer.begin(), trailer.end());
  return file;
}

// Returns a copy, because the span from In points into the file, and some callers pass a temporary
// that is gone when their statement ends. The check is an EXPECT since an ASSERT cannot be used in
// a function that returns a value.
std::vector<uint8_t> Located(const std::vector<uint8_t>& file, Container expected) {
  const FormLocation location = LocateFormStream(file);
  EXPECT_EQ(location.container, expected);
  const std::span<const uint8_t> stream = location.In(file);
  return std::vector<uint8_t>(stream.begin(), stream.end());
}

TEST(ContainerTest, LocatesTheStreamInEveryContainer) {
  EXPECT_EQ(Located(kStream, Container::kFormStream), kStream);
  // Resource names are compared without regard to case, in any language.
  EXPECT_EQ(Located(PeWithForm(u"TFORM1", kStream), Container::kPe), kStream);
  EXPECT_EQ(Located(PeWithForm(u"tForm1", kStream, 0x0409), Container::kPe), kStream);
  EXPECT_EQ(Located(ElfWithOverlay("TFORM1", kStream), Container::kElf), kStream);
  const std::vector<uint8_t> elf = ElfWithOverlay("TFORM1", kStream);
  EXPECT_EQ(LocateFormStream(elf).offset, kElfProgram.size());
  EXPECT_STREQ(ContainerName(Container::kPe), "pe");
  EXPECT_STREQ(ContainerName(Container::kElf), "elf");
  EXPECT_STREQ(ContainerName(Container::kFormStream), "form");
}

TEST(ContainerTest, RefusesFilesWhoseStreamCannotBeReached) {
  std::vector<uint8_t> outside = PeWithForm(u"TFORM1", kStream);
  {
    const pe::PeImage image(outside);
    // The leaf's entry starts with the address of the data, so overwriting four bytes there moves
    // the data out of the file while the file keeps its size.
    const auto leaf = image.FindResource(RcData(), pe::ResourceId::Name(u"TFORM1"), std::nullopt);
    ASSERT_TRUE(leaf.has_value());
    testing_support::PutU32(outside, leaf->entry_offset, 0x7FFF0000);  // the data's RVA
  }
  std::vector<uint8_t> elf_damaged = ElfWithOverlay("TFORM1", kStream);
  // The case below expects the trailer to be still recognised as that of TFORM1 and only not to
  // fit the file. Were it no longer recognised, the message would be that the package carries no
  // such resource.
  elf_damaged[elf_damaged.size() - 32] = 0xFF;
  elf_damaged[elf_damaged.size() - 30] = 0xFF;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::string message;
  };
  const Case cases[] = {
      {"empty", {}, "not a package: neither a PE file, an ELF file nor a form stream"},
      {"text", {'T', 'P', 'F'}, "not a package: neither a PE file, an ELF file nor a form stream"},
      {"bare MZ", {'M', 'Z', 0, 0}, "not a readable PE file: "},
      {"PE without the resource", PeBuilder().AddVersion({1}).Build(), "the package carries no TFORM1 resource"},
      {"PE with another name", PeWithForm(u"TFORM2", kStream), "the package carries no TFORM1 resource"},
      {"PE data outside", outside, "the TFORM1 resource is damaged: its data lies outside the file"},
      {"PE not a form", PeWithForm(u"TFORM1", {'M', 'Z', 0, 0, 0}),
       "the TFORM1 resource is damaged: it does not begin with a form stream signature"},
      {"ELF without overlay", kElfProgram, "the package carries no TFORM1 resource"},
      {"ELF with another overlay", ElfWithOverlay("OTHER", kStream), "the package carries no TFORM1 resource"},
      {"ELF damaged trailer", elf_damaged, "the TFORM1 resource is damaged: its trailer does not fit the file"},
      {"ELF not a form", ElfWithOverlay("TFORM1", {'X', 'P', 'F', '0'}),
       "the TFORM1 resource is damaged: it does not begin with a form stream signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      LocateFormStream(c.file);
      ADD_FAILURE() << "no error";
    } catch (const EPackageFormat& e) {
      // An expected message that ends in a space is only a beginning, as for the bare MZ file,
      // where further text follows; the others must match in full. Since back() is called on it,
      // an expected message may not be empty.
      EXPECT_EQ(e.Message().substr(0, c.message.size()), c.message);
      if (c.message.back() != ' ') {
        EXPECT_EQ(e.Message(), c.message);
      }
    }
  }
}

TEST(ContainerTest, EmbedsWhereTheLocatorFindsIt) {
  // PE: one language-neutral leaf under TFORM1, replacing what the stub had.
  const std::vector<uint8_t> pe_stub = PeWithForm(u"TFORM1", {'o', 'l', 'd'}, 0x0409);
  // A package is the first stub_bytes of the stub, then head, stream and tail. For PE nothing is
  // taken over directly, so stub_bytes is 0 and the head holds what precedes the stream; for ELF
  // the program is kept and the head is empty.
  const PackageLayout pe_layout = EmbedFormStream(Container::kPe, pe_stub, kStream);
  EXPECT_EQ(pe_layout.stub_bytes, 0u);
  EXPECT_FALSE(pe_layout.head.empty());
  EXPECT_FALSE(pe_layout.dropped_signature);
  const std::vector<uint8_t> pe_package = EmbedFormStreamToBuffer(Container::kPe, pe_stub, kStream);
  EXPECT_EQ(pe_package.size(), pe_layout.head.size() + kStream.size() + pe_layout.tail.size());
  EXPECT_EQ(Located(pe_package, Container::kPe), kStream);
  const pe::PeImage image(pe_package);
  const auto languages = image.FindResourceLanguages(RcData(), pe::ResourceId::Name(u"TFORM1"));
  ASSERT_EQ(languages.size(), 1u);
  // The stub's old leaf was under 0x0409, so a single leaf with language 0 shows that it was
  // removed and not left beside the new one.
  EXPECT_EQ(languages[0].language, 0);

  // ELF: the stub's own overlays are replaced; the program stays as it was.
  const std::vector<uint8_t> elf_stub = ElfWithOverlay("TFORM1", {'T', 'P', 'F', '0', 1});
  const PackageLayout elf_layout = EmbedFormStream(Container::kElf, elf_stub, kStream);
  // The count is 11: it stops before the old payload and its trailer, so they do not end up in the
  // package.
  EXPECT_EQ(elf_layout.stub_bytes, kElfProgram.size());
  EXPECT_TRUE(elf_layout.head.empty());
  EXPECT_EQ(elf_layout.tail, MakeOverlayTrailer("TFORM1", kStream.size()));
  const std::vector<uint8_t> elf_package = EmbedFormStreamToBuffer(Container::kElf, elf_stub, kStream);
  EXPECT_EQ(elf_package, ElfWithOverlay("TFORM1", kStream));

  // A bare form stream takes nothing from the stub, even when one is passed.
  EXPECT_EQ(EmbedFormStreamToBuffer(Container::kFormStream, elf_stub, kStream), kStream);
}

TEST(ContainerTest, EmbeddingRefusesStubsThatCannotTakeTheStream) {
  try {
    EmbedFormStream(Container::kElf, PeWithForm(u"OTHER", {1}), kStream);
    FAIL() << "no error";
  } catch (const EPackageFormat& e) {
    EXPECT_EQ(e.Message(), "not an ELF program");
  }
  EXPECT_THROW(EmbedFormStream(Container::kPe, kElfProgram, kStream), pe::EPeFormat);

  // A signed PE stub is refused unless its signature may be dropped.
  std::vector<uint8_t> signed_stub = PeWithForm(u"OTHER", {1, 2});
  {
    const pe::PeImage image(signed_stub);
    // A data directory entry is eight bytes, an address and a size. For the security entry the
    // address is a file offset, here the old end of the file, and the size is that of the 16 bytes
    // appended below, so the entry has to be filled in before the file grows.
    const uint32_t security = image.DataDirectoryOffset() + 8 * pe::kDirectorySecurity;
    testing_support::PutU32(signed_stub, security, static_cast<uint32_t>(signed_stub.size()));
    testing_support::PutU32(signed_stub, security + 4, 16);
  }
  signed_stub.resize(signed_stub.size() + 16, 0xCE);
  EXPECT_THROW(EmbedFormStream(Container::kPe, signed_stub, kStream), pe::EPeFormat);
  EmbedOptions drop;
  drop.drop_signature = true;
  const PackageLayout layout = EmbedFormStream(Container::kPe, signed_stub, kStream, drop);
  EXPECT_TRUE(layout.dropped_signature);
  EXPECT_EQ(Located(EmbedFormStreamToBuffer(Container::kPe, signed_stub, kStream, drop), Container::kPe), kStream);
}

}  // namespace
}  // namespace qorn::package
