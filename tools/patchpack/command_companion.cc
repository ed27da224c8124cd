// patchpack companion: writes the updater's companion file, which names the
// patch archive beside it, the target folder as a location text, the
// overwrite mode and optionally the stored files to apply.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "companion/companion_file.h"
#include "host_text.h"

namespace patchpack {
namespace {

struct CompanionOptions {
  std::string out;
  std::string target = qorn::companion::kDefaultTarget;
  std::string archive = qorn::companion::kDefaultArchiveName;
  std::string overwrite = "always";
  std::vector<std::string> entries;
};

void RunCompanion(const CompanionOptions& options) {
  qorn::companion::TCompanion companion;
  qorn::companion::ParseOverwriteName(options.overwrite, &companion.Overwrite);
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

void AddCompanionCommand(CLI::App& app) {
  auto options = std::make_shared<CompanionOptions>();
  CLI::App* sub = app.add_subcommand("companion", "Write the updater's companion file (Updater.PVS)");
  sub->add_option("-o,--output", options->out, "The companion file to write")->required();
  sub->add_option("--target", options->target,
                  "The target folder as a location text (default \"psProgramFiles\\Velmora XQV\")");
  sub->add_option("--archive", options->archive, "The patch archive's file name beside it (default files.1)");
  sub->add_option("--overwrite", options->overwrite, "What to do with existing files (default always)")
      ->check(CLI::IsMember({"always", "never", "version", "date", "versiondate"}));
  sub->add_option("ENTRY", options->entries, "Stored names to apply (default: every file of the archive)");
  sub->callback([options] { RunCompanion(*options); });
}

}  // namespace patchpack
