// patchpack companion: writes the updater's companion file, which names the
// patch archive beside it, the target folder as a location text, the
// overwrite mode, what the updater shows and whether it may close programs,
// and optionally the stored files to apply.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "companion/companion_file.h"
#include "host_text.h"
#include "pathspec/location.h"

namespace patchpack {
namespace {

struct CompanionOptions {
  std::string out;
  std::string target = qorn::companion::kDefaultTarget;
  std::string archive = qorn::companion::kDefaultArchiveName;
  std::string overwrite = "always";
  UpdaterSettingsOptions settings;
  std::vector<std::string> entries;
};

void RunCompanion(const CompanionOptions& options) {
  WarnAboutOtherProgram(options.target);
  qorn::companion::TCompanion companion;
  qorn::base::ParseOverwriteName(options.overwrite, &companion.Overwrite);
  ApplyUpdaterSettings(options.settings, &companion.UiMode, &companion.CloseApps);
  // The companion file holds code page 1252 text.
  companion.ArchiveName = StoredText(options.archive, options.out);
  companion.Target = StoredText(options.target, options.out);
  for (const std::string& entry : options.entries) companion.Entries.push_back(StoredText(entry, options.out));
  try {
    qorn::companion::WriteCompanionFile(options.out, companion);
  } catch (const qorn::companion::ECompanionFile& e) {
    throw CommandError(options.out, e.Message());
  }
}

}  // namespace

// The updater expands the location on the user's machine, without an install
// component: a name it cannot expand there would fail every run, so it is
// refused here, where the maker can still mend it.
std::string CheckTargetLocation(const std::string& location) {
  const std::string name = qorn::pathspec::SpecifierNameOf(location);
  const qorn::pathspec::SpecifierTraits traits = qorn::pathspec::TraitsOfSpecifier(name);
  if (!traits.known) {
    std::string known;
    for (const std::string& usable : qorn::pathspec::StandAloneSpecifierNames()) {
      known += (known.empty() ? "" : ", ") + usable;
    }
    return "'" + name + "' is not a path specifier the updater knows (" + known + ")";
  }
  if (traits.needs_install_object) {
    return "'" + name + "' needs an install component, which the updater has not";
  }
  // What the updater refuses on every machine, through the same check.
  if (const std::optional<std::string> why = qorn::pathspec::TargetLocationFault(location)) {
    return "'" + location + "' " + *why + ", which the updater refuses";
  }
  return std::string();
}

void WarnAboutOtherProgram(const std::string& location) {
  const std::string name = qorn::pathspec::SpecifierNameOf(location);
  if (qorn::pathspec::TraitsOfSpecifier(name).other_program) {
    std::fprintf(stderr,
                 "patchpack: warning: --target: %s names a folder of another program, which may not be installed "
                 "on a user's machine; there the updater refuses the patch\n",
                 name.c_str());
  }
}

void AddUpdaterSettingsOptions(CLI::App* sub, UpdaterSettingsOptions* options) {
  sub->add_option("--ui", options->ui,
                  "What the updater shows: full (its window, questions and end message; default), progress (its "
                  "window only) or silent (nothing; questions are decided by --close-apps)")
      ->check(CLI::IsMember({"full", "progress", "silent"}));
  sub->add_flag("--close-apps", options->close_apps,
                "A progress or silent run closes programs that hold files of the update, when Windows can start them "
                "again, and starts them again afterwards (without it, such a run stops: exit code 32)");
}

void ApplyUpdaterSettings(const UpdaterSettingsOptions& options, qorn::companion::TUiMode* ui, bool* close_apps) {
  qorn::companion::ParseUiModeName(options.ui, ui);
  *close_apps = options.close_apps;
}

void AddCompanionCommand(CLI::App& app) {
  auto options = std::make_shared<CompanionOptions>();
  CLI::App* sub = app.add_subcommand("companion", "Write the updater's companion file (Updater.PVS)");
  sub->add_option("-o,--output", options->out, "The companion file to write")->required();
  sub->add_option(
         "--target", options->target,
         std::string("The target folder as a location text (default \"") + qorn::companion::kDefaultTarget + "\")")
      ->check(CLI::Validator(CheckTargetLocation, "LOCATION"));
  sub->add_option("--archive", options->archive, "The patch archive's file name beside it (default files.1)");
  sub->add_option("--overwrite", options->overwrite, "What to do with existing files (default always)")
      ->check(CLI::IsMember(OverwriteModeNames()));
  AddUpdaterSettingsOptions(sub, &options->settings);
  sub->add_option("ENTRY", options->entries, "Stored names to apply (default: every file of the archive)");
  sub->callback([options] { RunCompanion(*options); });
}

}  // namespace patchpack
