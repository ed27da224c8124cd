// The subcommands. Each command_<name>.cc file defines the function that
// adds its subcommand to the application, and main.cc lists them all in one
// table, in the order --help shows them:
//
//   void AddInspectCommand(CLI::App& app) {
//     CLI::App* sub = app.add_subcommand("inspect", "Show what is inside a package");
//     ...
//     sub->callback([=] { ... });
//   }
//
// Commands report failure by throwing: CommandError for problems with a named
// file, or any library exception; main() turns them into one line on stderr
// and exit code 1.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "base/overwrite_type.h"
#include "companion/companion_file.h"

namespace CLI {
class App;
}

namespace patchpack {

// Each adds one subcommand (and its options) to `app`.
void AddBuildCommand(CLI::App& app);      // command_build.cc
void AddInspectCommand(CLI::App& app);    // command_inspect.cc
void AddExtractCommand(CLI::App& app);    // command_extract.cc
void AddFormCommand(CLI::App& app);       // command_form.cc
void AddArchiveCommand(CLI::App& app);    // command_archive.cc
void AddCompanionCommand(CLI::App& app);  // command_companion.cc
void AddVersionCommand(CLI::App& app);    // command_version.cc
void AddDiffCommand(CLI::App& app);       // command_diff.cc

// What the companion and diff commands share (command_companion.cc): the
// check of a --target location, which returns why the updater could not
// expand it (empty when it can), and the warning for a location in another
// program's folder.
std::string CheckTargetLocation(const std::string& location);
void WarnAboutOtherProgram(const std::string& location);
// The options both commands give the updater (--ui, --close-apps), and the
// settings they make in `companion`.
struct UpdaterSettingsOptions {
  std::string ui = "full";
  bool close_apps = false;
};
void AddUpdaterSettingsOptions(CLI::App* sub, UpdaterSettingsOptions* options);
void ApplyUpdaterSettings(const UpdaterSettingsOptions& options, qorn::companion::TUiMode* ui, bool* close_apps);

// The overwrite modes an --overwrite option takes, in their order
// (base/overwrite_type.h).
inline std::vector<std::string> OverwriteModeNames() {
  std::vector<std::string> names;
  for (const qorn::base::TOverwriteType mode : qorn::base::kNamedOverwriteModes) {
    names.emplace_back(qorn::base::OverwriteName(mode));
  }
  return names;
}

// A failure concerning `file`: printed as "patchpack: error: 'FILE': message".
class CommandError : public std::runtime_error {
 public:
  CommandError(std::string file, const std::string& message) : std::runtime_error(message), file_(std::move(file)) {}
  const std::string& File() const { return file_; }

 private:
  std::string file_;
};

// Thrown by a command that wants a specific exit code without a message
// (for example 1 after it has reported per-item failures itself).
struct CommandExit {
  int code;
};

}  // namespace patchpack
