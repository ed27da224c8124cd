// Build step of the Linux launcher: embeds the default form stream in the
// launcher program as its "TFORM1" overlay (replacing any overlays it had).
//   launcher_default_payload PROGRAM
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "errors/exception.h"
#include "launcher/default_form.h"
#include "package/container.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: launcher_default_payload PROGRAM\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "launcher_default_payload: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> package;
  try {
    package = qorn::package::EmbedFormStreamToBuffer(qorn::package::Container::kElf, program,
                                                     qorn::launcher::DefaultFormStream());
  } catch (const qorn::errors::Exception& e) {
    std::fprintf(stderr, "launcher_default_payload: %s: %s\n", argv[1], e.Message().c_str());
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
  return out.good() ? 0 : 1;
}
