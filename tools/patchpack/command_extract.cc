// patchpack extract: writes every stored item of a package into a folder, as
// the launcher's extraction does. The items are reached by the form walker,
// so components and properties the launcher does not declare are no
// obstacle.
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
  const std::vector<qorn::package::WalkedItem>& items = package.walk.storage->items;

  uint64_t total = 0;
  for (const qorn::package::WalkedItem& item : items) total += static_cast<uint64_t>(std::max(item.file_size, 0));
  Progress progress("extracting", total);

  // Each item goes through the launcher's own extraction (folder creation,
  // writing, failure handling) in a storage that holds it alone, so that
  // the cost stays linear in the number of items. The stored bytes stay
  // views of the mapped file.
  storage::TmxStorage store(nullptr);
  store.SetLoading(true);
  storage::TmxStoredItem* scratch = store.StoredItems().Add();
  const qorn::package::WalkedItem* current = nullptr;
  bool failed = false;
  // Whether the storage reported the current item at all: it passes over an
  // item silently when the folder cannot be made, and that is a failure too.
  bool reported = false;
  auto item_done = [&] {
    reported = true;
    progress.Advance(static_cast<uint64_t>(std::max(current->file_size, 0)));
  };
  store.OnBeforeExtract.handler = [&](storage::TPersistent*, std::string&, std::string& file_name, bool& can_extract) {
    try {
      storage::CheckStoredFileName(current->name, file_name);
      // The stored name (code page 1252) as the host names its files.
      file_name = HostText(file_name);
    } catch (const storage::EStoredFileName& e) {
      can_extract = false;
      failed = true;
      item_done();
      std::fprintf(stderr, "patchpack: error: '%s': %s; it is not extracted\n", options.file.c_str(),
                   e.Message().c_str());
    }
  };
  store.OnAfterExtract.handler = [&](storage::TPersistent*, const std::string& folder, const std::string& file_name) {
    item_done();
    std::printf("%s%s: %d bytes\n", folder.c_str(), file_name.c_str(), current->file_size);
  };
  store.OnExtractError.handler = [&](storage::TPersistent*, const std::string& path, const std::string& file_name) {
    item_done();
    failed = true;
    std::string folder = path;
    if (folder.empty() || !platform::IsPathSeparator(folder.back())) folder += platform::kPathSeparator;
    std::fprintf(stderr, "patchpack: error: '%s%s': the item could not be extracted\n", folder.c_str(),
                 file_name.c_str());
  };
  for (const qorn::package::WalkedItem& item : items) {
    current = &item;
    reported = false;
    qorn::package::AssignWalkedItem(item, scratch);
    bool written = false;
    try {
      written = store.ExtractAll(options.folder);
    } catch (const errors::Exception& e) {
      throw CommandError(options.folder, e.Message());
    }
    // The storage's result is not trusted alone: an item it neither wrote
    // nor reported could not be written, and the folder is the cause.
    if (!reported) throw CommandError(options.folder, "the folder cannot be created");
    if (!written) failed = true;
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
