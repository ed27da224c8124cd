// patchpack: builds, inspects and extracts self-extracting patch packages,
// writes and reads archives, and reads version resources.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "command.h"
#include "errors/exception.h"
#include "exit_code.h"
#include "platform/host_text.h"
#include "platform/library_loading.h"

namespace patchpack {
namespace {

// The subcommands, in the order --help lists them.
constexpr void (*kCommands[])(CLI::App&) = {
    AddBuildCommand,   AddInspectCommand,   AddExtractCommand, AddFormCommand,
    AddArchiveCommand, AddCompanionCommand, AddVersionCommand,
};

}  // namespace
}  // namespace patchpack

int main(int argc, char** argv) {
  using namespace patchpack;
  // patchpack.exe is often run from a downloads folder too.
  qorn::platform::RestrictLibraryLoading();
  CLI::App app{"patchpack: build, inspect and extract self-extracting patch packages", "patchpack"};
  app.require_subcommand(1);
  for (const auto add : kCommands) add(app);
  // An argument Windows changed on its way in would name another file.
  if (const auto replaced = qorn::platform::FindReplacedArgument(argc)) {
    std::fprintf(stderr,
                 "patchpack: error: an argument holds U+%04X, which the system's code page cannot hold; Windows "
                 "hands it over as '%s', which would name another file or text\n",
                 static_cast<unsigned>(replaced->character), argv[replaced->index]);
    return kExitBadUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::fprintf(stderr, "patchpack: error: %s\n", e.what());
    std::fprintf(stderr, "Run 'patchpack --help' for usage.\n");
    return kExitBadUsage;
  } catch (const CommandExit& e) {
    return e.code;
  } catch (const CommandError& e) {
    std::fprintf(stderr, "patchpack: error: '%s': %s\n", e.File().c_str(), e.what());
    return kExitFailed;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "patchpack: error: %s\n", e.what());
    return kExitFailed;
  }
  return kExitDone;
}
