// patchpack extract: writes every stored item of a package into a folder, as
// the launcher's extraction writes each one. The items are reached by the
// package walk, so components and properties the launcher does not declare
// are no obstacle.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "command.h"
#include "errors/exception.h"
#include "exit_code.h"
#include "host_text.h"
#include "package_file.h"
#include "platform/file.h"
#include "progress.h"
#include "storage/storage.h"

namespace patchpack {
namespace {

struct ExtractOptions {
  std::string folder = ".";
  std::string file;
};

void RunExtract(const ExtractOptions& options) {
  using namespace qorn;
  const InputFile input(options.file);
  const WalkedPackage package = WalkPackage(options.file, input.Bytes());
  if (!package.walk.storage) throw CommandError(options.file, "the form stream holds no storage");
  const qorn::package::WalkedStorage& walked = *package.walk.storage;

  uint64_t total = 0;
  for (const qorn::package::WalkedItem& item : walked.items) {
    total += static_cast<uint64_t>(std::max(item.item->FileSize(), 0));
  }
  Progress progress("extracting", total);

  // Each item goes through the launcher's own extraction of one item
  // (folder creation, writing, the exact error); the stored bytes stay
  // views of the mapped file.
  if (options.folder.empty() && !walked.items.empty()) {
    throw CommandError(options.folder, storage::kUnableToCreateDirectory);
  }
  std::string folder = options.folder;
  if (folder.empty() || !platform::IsPathSeparator(folder.back())) folder += platform::kPathSeparator;
  bool failed = false;
  for (const qorn::package::WalkedItem& walked_item : walked.items) {
    const storage::TmxStoredItem& item = *walked_item.item;
    const uint64_t size = static_cast<uint64_t>(std::max(item.FileSize(), 0));
    try {
      storage::CheckStoredFileName(item.Name(), item.FileName());
    } catch (const storage::EStoredFileName& e) {
      failed = true;
      progress.Advance(size);
      std::fprintf(stderr, "patchpack: error: '%s': %s; it is not extracted\n", options.file.c_str(),
                   e.Message().c_str());
      continue;
    }
    // The stored name (code page 1252) as the host names its files.
    const std::string file_name = HostText(item.FileName());
    try {
      walked.component->ExtractItem(item, options.folder, file_name);
      progress.Advance(size);
      std::printf("%s%s: %d bytes\n", folder.c_str(), file_name.c_str(), item.FileSize());
    } catch (const storage::ECreateFolder&) {
      throw CommandError(options.folder, "the folder cannot be created");
    } catch (const errors::Exception& e) {
      failed = true;
      progress.Advance(size);
      std::fprintf(stderr, "patchpack: error: '%s%s': %s\n", folder.c_str(), file_name.c_str(), e.Message().c_str());
    }
  }
  progress.Finish();
  std::fflush(stdout);
  if (failed) throw CommandExit{kExitFailed};
}

}  // namespace

void AddExtractCommand(CLI::App& app) {
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* sub = app.add_subcommand("extract", "Write every stored item of a package into a folder");
  sub->add_option("-d,--directory", options->folder, "The folder to write into, created when missing (default: .)");
  sub->add_option("FILE", options->file, "A PE or ELF package, or a raw form stream")->required();
  sub->callback([options] { RunExtract(*options); });
}

}  // namespace patchpack
