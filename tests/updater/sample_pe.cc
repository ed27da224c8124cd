// Writes a small PE file with a version resource, for demonstrations and
// manual tests of the overwrite modes that compare versions.
//
// usage: updater_sample_pe OUT A.B.C.D [NOTE]
// NOTE goes into the version block's Comments, so that two files of the same
// version can differ in their bytes.
#include <cstdio>
#include <string>
#include <vector>

#include "testing/archive_builder.h"
#include "testing/pe_builder.h"
#include "testing/version_block_builder.h"

int main(int argc, char** argv) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if ((argc != 3 && argc != 4) || std::sscanf(argv[2], "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 0xFFFF ||
      b > 0xFFFF || c > 0xFFFF || d > 0xFFFF) {
    std::fprintf(stderr, "usage: updater_sample_pe OUT A.B.C.D [NOTE]\n");
    return 2;
  }
  using qorn::testing_support::VersionBlockBuilder;
  const std::vector<uint8_t> block = VersionBlockBuilder()
                                         .FileVersion(static_cast<uint16_t>(a), static_cast<uint16_t>(b),
                                                      static_cast<uint16_t>(c), static_cast<uint16_t>(d))
                                         .ProductVersion(static_cast<uint16_t>(a), static_cast<uint16_t>(b),
                                                         static_cast<uint16_t>(c), static_cast<uint16_t>(d))
                                         .String("040904E4", "FileVersion", argv[2])
                                         .String("040904E4", "Comments", argc == 4 ? argv[3] : "")
                                         .Translations({{0x0409, 0x04E4}})
                                         .Build();
  const std::vector<uint8_t> pe = qorn::testing_support::PeBuilder().AddVersion(block).Build();
  qorn::testing_support::WriteFileBytes(argv[1], std::string(pe.begin(), pe.end()));
  return 0;
}
