// patchpack inspect: what a package (PE or ELF) or a raw form stream holds,
// read in place.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "command.h"
#include "exit_code.h"
#include "package/support_mail.h"
#include "package_file.h"
#include "package_inspect.h"
#include "package_verify.h"

namespace patchpack {
namespace {

struct InspectOptions {
  bool json = false;
  bool verify = false;
  std::string file;
};

void RunInspect(const InspectOptions& options) {
  const InputFile input(options.file);
  const WalkedPackage package = WalkPackage(options.file, input.Bytes());
  std::string support_mail;
  if (const auto stored = qorn::package::LocateSupportMail(input.Bytes())) {
    support_mail = qorn::package::SupportMailFromBytes(*stored);
  }
  Inspection inspection = Inspect(package.walk, package.location, support_mail);
  AddSigning(inspection, input.Bytes());
  const bool sound = !options.verify || VerifyItems(package.walk, inspection);
  if (options.json) {
    std::printf("%s\n", InspectionJson(inspection).dump(2).c_str());
  } else {
    std::fputs(InspectionText(inspection).c_str(), stdout);
  }
  if (!sound) {
    std::fflush(stdout);
    throw CommandExit{kExitFailed};
  }
}

}  // namespace

void AddInspectCommand(CLI::App& app) {
  auto options = std::make_shared<InspectOptions>();
  CLI::App* sub = app.add_subcommand("inspect", "Show the objects and stored items of a package or form stream");
  sub->add_flag("--json", options->json, "Print one JSON object");
  sub->add_flag("--verify", options->verify,
                "Decode every stored item and every entry of an archive item; exit code 1 when any is damaged");
  sub->add_option("FILE", options->file, "A PE or ELF package, or a raw form stream")->required();
  sub->callback([options] { RunInspect(*options); });
}

}  // namespace patchpack
