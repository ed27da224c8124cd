// Applies the update of a package folder to a target folder and ends the
// process on the spot at the N-th operation on the target folder (before it
// is done), as a kill or a power cut would: no undo, no clean-up, no
// destructors. The staging tests then let the next run put things right.
//
// usage: updater_crash_child FOLDER TARGET N
// Exit code 86 when it ended itself at operation N; 0 when the update
// completed with fewer operations; 1 when it failed; 2 for bad usage.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "update/update_fixture.h"
#include "update/updater_core.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: updater_crash_child FOLDER TARGET N\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::string target = argv[2];
  const int end_at = std::atoi(argv[3]);
  qorn::update::fixture::FailingFiles files;
  files.on_operation = [end_at](qorn::update::fixture::Operation, int number,
                                const std::string&) -> std::optional<uint32_t> {
    if (number == end_at) std::_Exit(86);
    return std::nullopt;
  };
  return qorn::update::fixture::ApplyInChild("updater_crash_child", folder, target, files);
}
