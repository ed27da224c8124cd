// The support address a package carries: which texts are addresses, what a
// reader takes from stored bytes, and where embedding puts it.
#include "package/support_mail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/container.h"
#include "package/overlay.h"
#include "pe/pe_image.h"
#include "testing/pe_builder.h"

namespace qorn::package {
namespace {

// A form stream of 15 bytes: the TPF0 signature, then the class name TForm1 behind its length byte
// 6. The PE case compares it whole after embedding.
const std::vector<uint8_t> kStream = {'T', 'P', 'F', '0', 6, 'T', 'F', 'o', 'r', 'm', '1', 0, 0, 0, 0};
const std::vector<uint8_t> kElfProgram = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 9, 9, 9};
constexpr char kMail[] = "patches@velmora.example";

std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Keeps two outcomes apart: "(none)" means the file has no entry for an address, while "" means an
// entry exists and is empty. The PE checks below depend on that difference.
std::string Stored(const std::vector<uint8_t>& file) {
  const auto bytes = LocateSupportMail(file);
  if (!bytes) return "(none)";
  return std::string(bytes->begin(), bytes->end());
}

TEST(SupportMail, TellsAddressesFromTextsThatAreNone) {
  const struct {
    // A std::string and not a char pointer, because one row has a zero byte inside: its explicit
    // length of 10 keeps the "ches@x" that follows the zero.
    std::string text;
    const char* problem;
  } cases[] = {
      {"patches@velmora.example", ""},
      {"first.last+patch@mail.velmora-xqv.example", ""},
      {"o'brien!#$%&*/=?^_`{|}~-@x", ""},
      {"", "it holds no '@'"},
      {"patches.velmora.example", "it holds no '@'"},
      {"a@b@c", "it holds more than one '@'"},
      {"@velmora.example", "nothing stands before the '@'"},
      {"patches@", "nothing stands after the '@'"},
      {".patches@x", "the part before the '@' starts or ends with a dot or holds two in a row"},
      {"pat..ches@x", "the part before the '@' starts or ends with a dot or holds two in a row"},
      {"pat ches@x", "the part before the '@' holds a character an address cannot have"},
      {"pat\"ches@x", "the part before the '@' holds a character an address cannot have"},
      {std::string("pat\0ches@x", 10), "the part before the '@' holds a character an address cannot have"},
      {"patches@velmora..example", "the domain has an empty part"},
      {"patches@velmora.example.", "the domain has an empty part"},
      {"patches@-velmora.example", "a part of the domain starts or ends with a hyphen"},
      {"patches@velmora.example>", "the domain holds a character a domain cannot have"},
      {"patches@velmora.example\r\nBcc: x", "the domain holds a character a domain cannot have"},
      {std::string(245, 'p') + "@x.example", "it is longer than 254 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SupportMailProblem(c.text), c.problem);
    // The reader applies the same rules as the check but reports no reason. A text with a problem
    // comes back as an empty string, never shortened to a valid part.
    EXPECT_EQ(SupportMailFromBytes(Bytes(c.text)), *c.problem == '\0' ? c.text : "") << "the reader takes all or none";
  }
  // The limit is inclusive: 244 characters plus the 10 of "@x.example" make 254 and pass, while
  // the last row above has 245 plus 10, which is 255, and is refused.
  EXPECT_EQ(SupportMailProblem(std::string(244, 'p') + "@x.example"), "") << "254 characters";
}

TEST(SupportMail, RidesBesideTheFormStreamInEveryContainer) {
  EmbedOptions options;
  options.support_mail = kMail;

  // ELF: an overlay after the form stream's; the stream stays where it was.
  const std::vector<uint8_t> elf = EmbedFormStreamToBuffer(Container::kElf, kElfProgram, kStream, options);
  EXPECT_EQ(Stored(elf), kMail);
  // The program is 11 bytes long, so the stream must start at offset 11 with or without an address
  // behind it.
  EXPECT_EQ(LocateFormStream(elf).offset, kElfProgram.size());
  EXPECT_EQ(Stored(EmbedFormStreamToBuffer(Container::kElf, elf, kStream)), "(none)")
      << "a package used as a stub keeps only its program";

  // PE: a resource of its own; a stub's own address is replaced, by an
  // empty one when the package names none.
  const std::vector<uint8_t> stub = testing_support::PeBuilder().AddVersion({1, 2, 3}).Build();
  EXPECT_EQ(Stored(stub), "(none)");
  const std::vector<uint8_t> pe = EmbedFormStreamToBuffer(Container::kPe, stub, kStream, options);
  EXPECT_EQ(Stored(pe), kMail);
  const FormLocation form = LocateFormStream(pe);
  EXPECT_EQ(std::vector<uint8_t>(pe.begin() + form.offset, pe.begin() + form.offset + form.size), kStream);
  // No options are passed, and the input already carries an address. The old one must not survive
  // into a package that names none.
  const std::vector<uint8_t> again = EmbedFormStreamToBuffer(Container::kPe, pe, kStream);
  EXPECT_EQ(Stored(again), "");
  // Stored gave "" above, so the optional holds a value and can be dereferenced. To the reader an
  // empty entry is the same as no address.
  EXPECT_EQ(SupportMailFromBytes(*LocateSupportMail(again)), "");
  EXPECT_EQ(Stored(EmbedFormStreamToBuffer(Container::kPe, stub, kStream)), "(none)") << "nothing added unasked";

  EXPECT_EQ(Stored(kStream), "(none)") << "a raw form stream carries none";
  // The first two bytes suggest a PE file but no headers follow. The lookup answers with no value
  // instead of throwing.
  EXPECT_EQ(Stored(Bytes("MZ but nothing else")), "(none)");
}

}  // namespace
}  // namespace qorn::package
