// version_fixture OUT [KEY=VALUE]...: writes a small PE image whose version
// resource holds the given texts (UTF-8 on the command line, UTF-16 in the
// block) in the US English, Windows-1252 string table "040904E4".
#include <cstdio>
#include <fstream>
#include <string>

#include "testing/pe_builder.h"
#include "testing/version_block_builder.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: version_fixture OUT [KEY=VALUE]...\n");
    return 2;
  }
  qorn::testing_support::VersionBlockBuilder block;
  block.FileVersion(1, 2, 3, 4).Translations({{0x0409, 1252}});
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    const size_t equals = argument.find('=');
    if (equals == std::string::npos) {
      std::fprintf(stderr, "version_fixture: '%s' is not KEY=VALUE\n", argv[i]);
      return 2;
    }
    block.String("040904E4", argument.substr(0, equals), argument.substr(equals + 1));
  }
  const std::vector<uint8_t> image = qorn::testing_support::PeBuilder().AddVersion(block.Build()).Build();
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return out ? 0 : 1;
}
