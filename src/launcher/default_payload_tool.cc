// Build step of the Linux launcher: appends the default form stream to the
// launcher program as its "TFORM1" overlay (replacing any overlays it had).
//   launcher_default_payload PROGRAM
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "launcher/default_form.h"
#include "platform/own_resource.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: launcher_default_payload PROGRAM\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "launcher_default_payload: cannot read %s\n", argv[1]);
    return 1;
  }
  image.resize(qorn::platform::OverlayStart(image.data(), image.size()));
  const std::vector<uint8_t> form = qorn::launcher::DefaultFormStream();
  if (qorn::platform::AppendOverlayResource(&image, "TFORM1", form.data(), form.size()) != 0) return 1;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return out.good() ? 0 : 1;
}
