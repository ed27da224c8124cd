// Applies the update of a package folder to a target folder with the
// system's file operations, and stops itself (SIGSTOP) right before each
// operation that changes a name in the target folder and after the first
// block of each staged file, and once more when the update has completed.
// Before each stop it prints one line to stdout, "cut N WHAT", so that the
// crash-consistency test can copy the disk as a power cut at that moment
// would leave it, then let it go on (SIGCONT).
//
// usage: crash_cut_child FOLDER TARGET
// Exit code 0 when the update completed, 1 when it failed, 2 for bad usage.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "update/update_fixture.h"
#include "update/updater_core.h"

namespace {

int cuts = 0;

void Cut(const std::string& what) {
  std::printf("cut %d %s\n", ++cuts, what.c_str());
  std::fflush(stdout);
  ::kill(::getpid(), SIGSTOP);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crash_cut_child FOLDER TARGET\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::string target = argv[2];
  qorn::update::fixture::FailingFiles files;
  files.on_operation = [&files](qorn::update::fixture::Operation, int, const std::string&) -> std::optional<uint32_t> {
    Cut(files.log.back());
    return std::nullopt;
  };
  files.on_block = [](const std::string& stored_name, int block) {
    if (block == 1) Cut("staged the first block of " + stored_name);
  };
  if (qorn::update::fixture::ApplyInChild("crash_cut_child", folder, target, files) != 0) return 1;
  Cut("the update completed");
  return 0;
}
