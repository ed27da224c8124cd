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

#include "base/path_text.h"
#include "command.h"
#include "errors/exception.h"
#include "exit_code.h"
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

// True when the file name `name`, joined to a folder, names something inside
// that folder: it has no root (a leading slash or backslash, a drive "C:",
// a server share) and takes no ".." step. Names are read as Windows paths on
// every system, since a package made for Windows may be extracted anywhere.
bool StaysInsideFolder(std::string_view name) {
  if (qorn::base::HasRoot(name, qorn::base::kWindowsPaths)) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !qorn::base::IsPathSeparator(name[end], qorn::base::kWindowsPaths)) ++end;
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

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
  store.OnBeforeExtract.handler = [&](storage::TPersistent*, std::string& folder, std::string& file_name,
                                      bool& can_extract) {
    if (StaysInsideFolder(file_name)) return;
    can_extract = false;
    failed = true;
    progress.Advance(static_cast<uint64_t>(std::max(current->file_size, 0)));
    std::fprintf(stderr,
                 "patchpack: error: '%s%s': the item's file name leads outside the folder; it is not extracted\n",
                 folder.c_str(), file_name.c_str());
  };
  store.OnAfterExtract.handler = [&](storage::TPersistent*, const std::string& folder, const std::string& file_name) {
    progress.Advance(static_cast<uint64_t>(std::max(current->file_size, 0)));
    std::printf("%s%s: %d bytes\n", folder.c_str(), file_name.c_str(), current->file_size);
  };
  store.OnExtractError.handler = [&](storage::TPersistent*, const std::string& path, const std::string& file_name) {
    progress.Advance(static_cast<uint64_t>(std::max(current->file_size, 0)));
    std::string folder = path;
    if (folder.empty() || !platform::IsPathSeparator(folder.back())) folder += platform::kPathSeparator;
    std::fprintf(stderr, "patchpack: error: '%s%s': the item could not be extracted\n", folder.c_str(),
                 file_name.c_str());
  };
  for (const qorn::package::WalkedItem& item : items) {
    current = &item;
    qorn::package::AssignWalkedItem(item, scratch);
    try {
      if (!store.ExtractAll(options.folder)) failed = true;
    } catch (const errors::Exception& e) {
      throw CommandError(options.folder, e.Message());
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
