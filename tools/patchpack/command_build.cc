// patchpack build: turns files into a package (a launcher stub with the
// form stream embedded) without a compiler.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "package_build.h"
#include "progress.h"

namespace patchpack {
namespace {

struct BuildOptions {
  std::string out;
  std::string target = "win32";
  std::string stub;
  bool force = false;
  std::vector<std::string> items;
};

void RunBuild(const BuildOptions& options) {
  const Target target = options.target == "win64"    ? Target::kWin64
                        : options.target == "native" ? Target::kNative
                                                     : Target::kWin32;
  std::vector<ItemArgument> items;
  for (const std::string& text : options.items) {
    try {
      items.push_back(ParseItemArgument(text));
    } catch (const std::invalid_argument& e) {
      throw CLI::ValidationError("ITEM", e.what());
    }
  }
  ResolveItemNames(items);
  const std::string stub = options.stub.empty() ? DefaultStubPath(target) : options.stub;

  Progress progress("building", 0);
  const std::vector<uint8_t> form_stream = BuildFormStream(items, &progress);
  WritePackage(target, stub, options.force, form_stream, options.out, &progress);
  progress.Finish();
}

const bool registered = RegisterCommand(10, [](CLI::App& app) {
  auto options = std::make_shared<BuildOptions>();
  CLI::App* sub = app.add_subcommand("build", "Build a package from a launcher stub and files");
  sub->add_option("-o,--output", options->out, "The package file to write")->required();
  sub->add_option("--target", options->target, "The launcher the package starts from (default win32)")
      ->check(CLI::IsMember({"win32", "win64", "native"}));
  sub->add_option("--stub", options->stub,
                  "The launcher stub to embed the payload in (default: stubs/launcher-TARGET[.exe] beside patchpack)");
  sub->add_flag("--force", options->force, "Drop a signed stub's signature instead of refusing the stub");
  sub->add_option("ITEM", options->items,
                  "PATH[,name=NAME][,file=FILENAME][,level=none|fastest|default|max], in package order")
      ->required();
  sub->callback([options] { RunBuild(*options); });
});

}  // namespace
}  // namespace patchpack
