// patchpack build: turns files into a package (a launcher stub with the
// form stream embedded) without a compiler.
#include <CLI/CLI.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "package/support_mail.h"
#include "package_build.h"
#include "progress.h"

namespace patchpack {
namespace {

// The items stay raw text while the command line is parsed and become build items in RunBuild.
struct BuildCommand {
  BuildOptions options;
  std::vector<std::string> items;  // ITEM arguments as given
};

void RunBuild(BuildCommand& command) {
  BuildOptions& options = command.options;
  for (const std::string& text : command.items) {
    try {
      options.items.push_back(ParseItemArgument(text));
    } catch (const std::invalid_argument& e) {
      // Rethrown as CLI11's own error so that a malformed ITEM is reported as a usage mistake
      // under that name.
      throw CLI::ValidationError("ITEM", e.what());
    }
  }
  // Needs the complete list, so it follows the loop and precedes the form stream.
  ResolveItemNames(options.items);

  Progress progress("building", 0);
  // The form stream is complete in memory before WritePackage begins, so an item that fails here
  // stops the command before that step.
  const std::vector<uint8_t> form_stream = BuildFormStream(options, &progress);
  WritePackage(options, form_stream, &progress);
  progress.Finish();
}

}  // namespace

void AddBuildCommand(CLI::App& app) {
  // CLI11 keeps references to these fields and fills them after this function has returned. The
  // pointer captured by the callback keeps them alive.
  auto command = std::make_shared<BuildCommand>();
  BuildOptions& options = command->options;
  CLI::App* sub = app.add_subcommand("build", "Build a package from a launcher stub and files");
  sub->add_option("-o,--output", options.out, "The package file to write")->required();
  const std::map<std::string, Target> targets = {
      {"win32", Target::kWin32}, {"win64", Target::kWin64}, {"native", Target::kNative}};
  // The transformer both translates the word to a Target and refuses any word that is not in the
  // map.
  sub->add_option("--target", options.target, "The launcher the package starts from (default win32)")
      ->transform(CLI::CheckedTransformer(targets));
  sub->add_option("--stub", options.stub,
                  "The launcher stub to embed the payload in (default: stubs/launcher-TARGET[.exe] beside patchpack)");
  sub->add_flag("--force", options.force, "Drop a signed stub's signature instead of refusing the stub");
  sub->add_option("--support-mail", options.support_mail,
                  "Where the crash reporter's \"mail bug report\" sends its mail (default: no recipient)")
      ->check([](const std::string& address) {
        const std::string problem = qorn::package::SupportMailProblem(address);
        // An empty text tells CLI11 that the value is accepted, so an empty problem is passed on
        // unchanged.
        return problem.empty() ? problem : "'" + address + "' is no mail address: " + problem;
      });
  sub->add_option("-j,--jobs", options.jobs,
                  "Threads that compress the items (default: one per processor; the output is the same for any "
                  "number)")
      ->check(CLI::PositiveNumber);
  sub->add_option("ITEM", command->items,
                  "PATH[,name=NAME][,file=FILENAME][,level=none|fastest|default|max], in package order")
      ->required();
  sub->callback([command] { RunBuild(*command); });
}

}  // namespace patchpack
