// patchpack diff OLD_DIR NEW_DIR -o OUT_DIR: the patch that turns an
// installed old release into the new one, from the two release folders (the
// update engine compares them, makes the deltas and writes the archive and
// companion file).
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "command.h"
#include "companion/companion_file.h"
#include "exit_code.h"
#include "host_text.h"
#include "update/release_diff.h"
#include "update/release_patch.h"

namespace patchpack {
namespace {

struct DiffOptions {
  std::string old_folder;
  std::string new_folder;
  std::string out;
  std::string target = qorn::companion::kDefaultTarget;
  std::string overwrite = "always";
  std::string delta = "auto";
  std::string product;
  std::string from_version;
  std::string to_version;
  UpdaterSettingsOptions settings;
  int64_t volume_size = 0;
  unsigned jobs = 0;
};

std::string CheckOverwriteName(const std::string& name) {
  qorn::base::TOverwriteType mode;
  if (qorn::base::ParseOverwriteName(name, &mode)) return std::string();
  std::string names;
  for (const std::string& known : OverwriteModeNames()) names += (names.empty() ? "" : ", ") + known;
  return "'" + name + "' is not an overwrite mode (" + names + ")";
}

void PrintTotals(const char* what, const qorn::update::ChangeTotals& totals) {
  std::printf("%-10s %8lld files %14lld bytes\n", what, static_cast<long long>(totals.files),
              static_cast<long long>(totals.bytes));
}

void RunDiff(const DiffOptions& options) {
  WarnAboutOtherProgram(options.target);
  qorn::update::ReleasePatchOptions patch_options;
  // The companion file holds code page 1252 text.
  patch_options.target = StoredText(options.target, options.out);
  patch_options.product = StoredText(options.product, options.out);
  patch_options.from_version = StoredText(options.from_version, options.out);
  patch_options.to_version = StoredText(options.to_version, options.out);
  qorn::base::ParseOverwriteName(options.overwrite, &patch_options.overwrite);
  ApplyUpdaterSettings(options.settings, &patch_options.ui_mode, &patch_options.close_apps);
  patch_options.volume_size = options.volume_size;
  patch_options.jobs = options.jobs;
  patch_options.delta = options.delta == "never" ? qorn::update::DeltaMode::kNever : qorn::update::DeltaMode::kAuto;

  const qorn::update::ReleaseComparison comparison =
      qorn::update::CompareReleases(options.old_folder, options.new_folder, options.jobs);
  if (comparison.Identical()) {
    std::fprintf(stderr,
                 "patchpack: %s and %s hold the same files (%lld): there is nothing to update; nothing was "
                 "written\n",
                 options.old_folder.c_str(), options.new_folder.c_str(),
                 static_cast<long long>(comparison.unchanged.files));
    throw CommandExit{kExitNothingToDo};
  }
  const qorn::update::ReleasePatch patch = qorn::update::WriteReleasePatch(comparison, options.out, patch_options);
  if (patch.delta_encoder_absent && comparison.changed.files > 0) {
    std::fprintf(stderr,
                 "patchpack: warning: this build makes no deltas (it has no suffix sorting library): the changed "
                 "files are stored whole\n");
  }
  PrintTotals("unchanged", comparison.unchanged);
  PrintTotals("changed", comparison.changed);
  PrintTotals("added", comparison.added);
  PrintTotals("removed", comparison.removed);
  if (comparison.case_renamed > 0) {
    std::printf("%lld unchanged files differ from the old release in letter case only and are left as they are\n",
                static_cast<long long>(comparison.case_renamed));
  }
  if (patch_options.delta == qorn::update::DeltaMode::kAuto) {
    std::printf("deltas: %lld of %lld changed files, their entries %lld bytes smaller than the whole files'\n",
                static_cast<long long>(patch.deltas), static_cast<long long>(comparison.changed.files),
                static_cast<long long>(patch.delta_bytes_saved));
  }
  std::printf("archive: %s, %lld bytes in %zu file%s, %lld entries\n", patch.archive_files.front().c_str(),
              static_cast<long long>(patch.archive_bytes), patch.archive_files.size(),
              patch.archive_files.size() == 1 ? "" : "s",
              static_cast<long long>(comparison.changed.files + comparison.added.files));
  std::printf("companion: %s, %lld bytes, %zu operations\n", patch.companion_file.c_str(),
              static_cast<long long>(patch.companion_bytes), patch.companion.Operations.size());
}

}  // namespace

void AddDiffCommand(CLI::App& app) {
  auto options = std::make_shared<DiffOptions>();
  CLI::App* sub = app.add_subcommand(
      "diff", "Write the patch (files.1 and Updater.PVS) that turns an installed old release into the new one");
  sub->add_option("OLD_DIR", options->old_folder, "The old release's folder")->required();
  sub->add_option("NEW_DIR", options->new_folder, "The new release's folder")->required();
  sub->add_option("-o,--output", options->out, "The folder that receives files.1 (and its volumes) and Updater.PVS")
      ->required();
  sub->add_option("--target", options->target,
                  std::string("The installed product's folder as a location text (default \"") +
                      qorn::companion::kDefaultTarget + "\")")
      ->check(CLI::Validator(CheckTargetLocation, "LOCATION"));
  sub->add_option("--overwrite", options->overwrite, "The overwrite mode the companion file carries (default always)")
      ->check(CLI::Validator(CheckOverwriteName, "MODE"));
  sub->add_option("--delta", options->delta,
                  "auto: store a changed file as a delta against the old one where that is smaller (default); "
                  "never: whole files only")
      ->check(CLI::IsMember({"auto", "never"}));
  AddUpdaterSettingsOptions(sub, &options->settings);
  sub->add_option("--product", options->product, "The product's name, for the updater's messages and log");
  sub->add_option("--from-version", options->from_version, "The old release's version, for messages and the log");
  sub->add_option("--to-version", options->to_version, "The new release's version, for messages and the log");
  sub->add_option("--volume-size", options->volume_size, "Largest size of an archive volume in bytes")
      ->check(CLI::PositiveNumber);
  sub->add_option("-j,--jobs", options->jobs,
                  "Threads that hash and compress (default: one per processor; the output is the same for any "
                  "number)")
      ->check(CLI::PositiveNumber);
  sub->footer(
      "Files are paired by their path, letter case aside, and compared by SHA-256. The archive holds the changed "
      "and added files (a changed file as a delta where that is smaller); the companion file (format 2) writes "
      "each of them and removes each removed file, checking the installed file first.\n"
      "Exit codes: 0 the patch was written; 1 it failed (nothing is left half-written); 2 bad usage; 3 the two "
      "releases hold the same files, nothing was written.");
  sub->callback([options] { RunDiff(*options); });
}

}  // namespace patchpack
