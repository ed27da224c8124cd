// patchpack: builds, inspects and extracts self-extracting patch packages,
// writes and reads archives, and reads version resources.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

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
    AddArchiveCommand, AddCompanionCommand, AddDiffCommand,    AddVersionCommand,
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
  // The arguments as given, also where the system's code page lacks one of
  // their characters (Windows would hand it over changed).
  std::vector<std::string> arguments = qorn::platform::HostArguments(argc, argv);
  std::vector<char*> host_argv;
  for (std::string& argument : arguments) host_argv.push_back(argument.data());
  try {
    app.parse(static_cast<int>(host_argv.size()), host_argv.data());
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
