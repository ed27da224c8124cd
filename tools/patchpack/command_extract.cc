// patchpack extract: writes every stored item of a package into a folder, as
// the launcher's extraction does.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "command.h"
#include "errors/exception.h"
#include "exit_code.h"
#include "package_file.h"
#include "platform/file.h"
#include "progress.h"
#include "storage/form_stream.h"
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
  const FormLocation location = LocateFormStream(options.file, input.Bytes());
  std::unique_ptr<storage::TComponent> root;
  try {
    // The stored bytes stay views of the mapped file.
    root = storage::ReadFormStream(input.Bytes().subspan(location.offset, location.size));
  } catch (const errors::Exception& e) {
    throw CommandError(options.file, "the form stream is damaged: " + e.Message());
  }
  storage::TmxStorage* store = nullptr;
  for (int i = 0; i < root->ComponentCount() && store == nullptr; ++i) {
    store = dynamic_cast<storage::TmxStorage*>(root->Components(i));
  }
  if (store == nullptr) throw CommandError(options.file, "the form stream holds no storage");

  uint64_t total = 0;
  for (int i = 0; i < store->StoredItems().Count(); ++i) {
    total += static_cast<uint64_t>(std::max(store->StoredItems().Items(i)->FileSize(), 0));
  }
  Progress progress("extracting", total);
  // Each item's line names the file written or the one that failed; the
  // sizes come from the items, looked up by their FileName.
  auto file_size_of = [&](const std::string& file_name) -> int32_t {
    for (int i = 0; i < store->StoredItems().Count(); ++i) {
      if (store->StoredItems().Items(i)->FileName() == file_name) return store->StoredItems().Items(i)->FileSize();
    }
    return 0;
  };
  store->OnAfterExtract.handler = [&](storage::TPersistent*, const std::string& path, const std::string& file_name) {
    const int32_t size = file_size_of(file_name);
    progress.Advance(static_cast<uint64_t>(std::max(size, 0)));
    std::printf("%s%s: %d bytes\n", path.c_str(), file_name.c_str(), size);
  };
  store->OnExtractError.handler = [&](storage::TPersistent*, const std::string& path, const std::string& file_name) {
    progress.Advance(static_cast<uint64_t>(std::max(file_size_of(file_name), 0)));
    std::string folder = path;
    if (folder.empty() || !platform::IsPathSeparator(folder.back())) folder += platform::kPathSeparator;
    std::fprintf(stderr, "patchpack: error: '%s%s': the item could not be extracted\n", folder.c_str(),
                 file_name.c_str());
  };
  bool done = false;
  try {
    done = store->ExtractAll(options.folder);
  } catch (const errors::Exception& e) {
    throw CommandError(options.folder, e.Message());
  }
  progress.Finish();
  std::fflush(stdout);
  if (!done) throw CommandExit{kExitFailed};
}

const bool registered = RegisterCommand(30, [](CLI::App& app) {
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* sub = app.add_subcommand("extract", "Write every stored item of a package into a folder");
  sub->add_option("-d,--directory", options->folder, "The folder to write into, created when missing (default: .)");
  sub->add_option("FILE", options->file, "A PE or ELF package, or a raw form stream")->required();
  sub->callback([options] { RunExtract(*options); });
});

}  // namespace
}  // namespace patchpack
