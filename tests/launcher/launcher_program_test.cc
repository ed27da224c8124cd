// The launcher program as built: the default payload it carries, and (on
// Windows) the version resource that the version reader sees.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "launcher/default_form.h"
#include "package/container.h"
#include "pe/pe_image.h"
#include "qorn_version.h"
#include "version/version_resource.h"

namespace qorn::launcher {
namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A Windows program starts with "MZ"; the Linux launcher is an ELF file.
bool IsWindowsProgram(const std::vector<uint8_t>& program) {
  return program.size() >= 2 && program[0] == 'M' && program[1] == 'Z';
}

TEST(LauncherProgram, CarriesTheDefaultFormStream) {
  const std::vector<uint8_t> program = ReadAll(QORN_LAUNCHER_PROGRAM);
  ASSERT_FALSE(program.empty()) << QORN_LAUNCHER_PROGRAM;
  const package::FormLocation location = package::LocateFormStream(program);
  // The Windows launcher carries it as a resource, the Linux one as an overlay.
  EXPECT_EQ(location.container, IsWindowsProgram(program) ? package::Container::kPe : package::Container::kElf);
  const std::span<const uint8_t> stored = location.In(program);
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.end()), DefaultFormStream())
      << "the copy of the default form the program was built with is out of date";
}

// On a terminal server Windows redirects the Windows folder and its INI
// files for programs that do not say they need none.
TEST(LauncherProgram, IsTerminalServerAware) {
  const std::vector<uint8_t> program = ReadAll(QORN_LAUNCHER_PROGRAM);
  if (!IsWindowsProgram(program)) GTEST_SKIP() << "the Linux launcher is no PE image";
  const pe::PeImage image(program);
  base::ByteReader header(program);
  header.Seek(image.OptionalHeaderOffset() + 70);  // DllCharacteristics
  EXPECT_NE(header.ReadLe16() & 0x8000, 0) << "IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE";
}

TEST(LauncherProgram, VersionResourceReadsAsShipped) {
  if (!IsWindowsProgram(ReadAll(QORN_LAUNCHER_PROGRAM))) GTEST_SKIP() << "the Linux launcher has no version resource";
  version::TVersionResource reader;
  reader.SetFileName(QORN_LAUNCHER_PROGRAM);
  const version::TVersionInfo& plain = reader.VersionInfo();
  EXPECT_EQ(plain.FileVersion, QORN_VERSION_TEXT);
  EXPECT_EQ(plain.ProductVersion, QORN_VERSION_TEXT);
  EXPECT_EQ(plain.FileOS, "32 bit Windows");
  EXPECT_EQ(plain.FileType, "Application");
  EXPECT_EQ(plain.TranslationLanguage, 19) << "the translation's language is Belgian Dutch";
  EXPECT_EQ(plain.ProductName, "") << "no string block in US English";

  reader.SetLanguage(version::lnBelgianDutch);
  reader.SetCharacterSet(version::csMultilingual);
  EXPECT_EQ(reader.VersionInfo().ProductName, "Velmora XQV patch");
  EXPECT_FALSE(reader.VersionInfo().Comment.empty());
}

}  // namespace
}  // namespace qorn::launcher
