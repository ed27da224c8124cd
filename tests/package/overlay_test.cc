// The overlay a Linux package carries its form stream in: appended payloads
// found by name from the end of the file, in place.
#include "package/overlay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qorn::package {
namespace {

std::vector<uint8_t> WithOverlay(std::vector<uint8_t> file, const std::string& name,
                                 const std::vector<uint8_t>& payload) {
  const std::vector<uint8_t> trailer = MakeOverlayTrailer(name, payload.size());
  file.insert(file.end(), payload.begin(), payload.end());
  file.insert(file.end(), trailer.begin(), trailer.end());
  return file;
}

TEST(OverlayTest, TrailerLayout) {
  const std::vector<uint8_t> trailer = MakeOverlayTrailer("tForm1", 0x01020304);
  const std::vector<uint8_t> expected = {4, 3, 2, 1, 10, 0, 0, 0, 'T', 'F', 'O', 'R', 'M', '1', 0,   0,
                                         0, 0, 0, 0, 0,  0, 0, 0, 'Q', 'O', 'R', 'N', 'O', 'V', 'L', '1'};
  EXPECT_EQ(trailer, expected);
  struct Case {
    std::string name;
    size_t size;
  };
  for (const Case& c : {Case{"", 1}, Case{"A_NAME_LONGER_THAN_16", 1}, Case{"TFORM1", size_t{1} << 32}}) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(MakeOverlayTrailer(c.name, c.size), EOverlayFormat);
  }
}

TEST(OverlayTest, FindsNamedPayloadsInPlace) {
  const std::vector<uint8_t> program = {0x7F, 'E', 'L', 'F', 1, 2, 3};
  const std::vector<uint8_t> form = {'T', 'P', 'F', '0', 9, 9};
  const std::vector<uint8_t> other = {1, 2, 3};
  const std::vector<uint8_t> file = WithOverlay(WithOverlay(program, "tform1", form), "OTHER", other);
  EXPECT_EQ(file.size(), 7 + 6 + 32 + 3 + 32u);

  const auto found = FindOverlay(file, "TForm1");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->data(), file.data() + 7);
  EXPECT_EQ(std::vector<uint8_t>(found->begin(), found->end()), form);
  const auto last = FindOverlay(file, "other");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->size(), 3u);
  EXPECT_FALSE(FindOverlay(file, "TFORM2").has_value());
  EXPECT_FALSE(FindOverlay(file, "A_NAME_LONGER_THAN_16").has_value());
  EXPECT_EQ(OverlayStart(file), 7u);
  EXPECT_FALSE(FindOverlay(std::span(file).first(7), "TFORM1").has_value());
  EXPECT_EQ(OverlayStart(std::span(file).first(7)), 7u);
  // A payload of another type is not a form stream, whatever its name.
  std::vector<uint8_t> typed = file;
  typed[typed.size() - 32 - 3 - 32 + 4] = 3;
  EXPECT_FALSE(FindOverlay(typed, "TFORM1").has_value());
}

TEST(OverlayTest, TrailerThatDoesNotFitIsRefused) {
  const std::vector<uint8_t> program = {0x7F, 'E', 'L', 'F'};
  std::vector<uint8_t> file = WithOverlay(WithOverlay(program, "TFORM1", {'T', 'P', 'F', '0'}), "OTHER", {1});
  // The outer trailer claims more bytes than lie before it.
  file[file.size() - 32] = 0xFF;
  file[file.size() - 31] = 0xFF;
  try {
    FindOverlay(file, "TFORM1");
    FAIL() << "no error";
  } catch (const EOverlayFormat& e) {
    EXPECT_EQ(e.Message(), kOverlayDamaged);
  }
  // Everything from the damaged trailer on counts as program.
  EXPECT_EQ(OverlayStart(file), file.size());
  // A name found before the damaged trailer is reached is found.
  std::vector<uint8_t> inner_bad = WithOverlay(program, "OTHER", {1});
  inner_bad[inner_bad.size() - 32] = 0xFF;
  inner_bad = WithOverlay(inner_bad, "TFORM1", {'T', 'P', 'F', '0'});
  EXPECT_TRUE(FindOverlay(inner_bad, "TFORM1").has_value());
}

}  // namespace
}  // namespace qorn::package
