// The Windows updater as built.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "base/bytes.h"
#include "pe/pe_image.h"

namespace qorn::update {
namespace {

// On a terminal server Windows redirects the Windows folder and its INI
// files for programs that do not say they need none.
TEST(UpdaterImage, IsTerminalServerAware) {
#ifndef QORN_UPDATER_PROGRAM
  GTEST_SKIP() << "the Linux updater is no PE image";
#else
  std::ifstream in(QORN_UPDATER_PROGRAM, std::ios::binary);
  const std::vector<uint8_t> program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(program.empty()) << QORN_UPDATER_PROGRAM;
  const pe::PeImage image(program);
  base::ByteReader header(program);
  header.Seek(image.OptionalHeaderOffset() + 70);  // DllCharacteristics
  EXPECT_NE(header.ReadLe16() & 0x8000, 0) << "IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE";
#endif
}

}  // namespace
}  // namespace qorn::update
