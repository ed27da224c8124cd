// The launcher program as built: the default payload it carries, and (on
// Windows) the version resource that the version reader sees.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/default_form.h"
#include "pe/pe_image.h"
#include "platform/own_resource.h"
#include "version/version_resource.h"

namespace qorn::launcher {
namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(LauncherProgram, CarriesTheDefaultFormStream) {
  const std::vector<uint8_t> program = ReadAll(QORN_LAUNCHER_PROGRAM);
  ASSERT_FALSE(program.empty()) << QORN_LAUNCHER_PROGRAM;
  const std::vector<uint8_t> expected = DefaultFormStream();
#ifdef _WIN32
  const pe::PeImage image(program);
  const auto leaf =
      image.FindResource(pe::ResourceId::Number(pe::kResourceTypeRcData), pe::ResourceId::Name(u"TFORM1"), 0);
  ASSERT_TRUE(leaf.has_value());
  const std::span<const uint8_t> stored = image.ResourceData(*leaf);
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.end()), expected)
      << "the resource script's copy of the default form is out of date";
#else
  platform::ResourceView view;
  ASSERT_EQ(platform::FindOverlayResource(program.data(), program.size(), "TFORM1", &view), 0u);
  EXPECT_EQ(std::vector<uint8_t>(view.data, view.data + view.size), expected);
#endif
}

#ifdef _WIN32
TEST(LauncherProgram, VersionResourceReadsAsShipped) {
  version::TVersionResource reader;
  reader.SetFileName(QORN_LAUNCHER_PROGRAM);
  const version::TVersionInfo& plain = reader.VersionInfo();
  EXPECT_EQ(plain.FileVersion, "1.1.0.21");
  EXPECT_EQ(plain.ProductVersion, "1.1.0.21");
  EXPECT_EQ(plain.FileOS, "32 bit Windows");
  EXPECT_EQ(plain.FileType, "Application");
  EXPECT_EQ(plain.TranslationLanguage, 19) << "the translation's language is Belgian Dutch";
  EXPECT_EQ(plain.ProductName, "") << "no string block in US English";

  reader.SetLanguage(version::lnBelgianDutch);
  reader.SetCharacterSet(version::csMultilingual);
  EXPECT_EQ(reader.VersionInfo().ProductName, "Velmora XQV patch");
  EXPECT_FALSE(reader.VersionInfo().Comment.empty());
}
#endif

}  // namespace
}  // namespace qorn::launcher
