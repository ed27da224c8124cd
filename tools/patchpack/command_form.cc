// patchpack form: the raw form stream of a package.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "command.h"
#include "package_file.h"

namespace patchpack {
namespace {

struct FormOptions {
  std::string out;
  std::string file;
};

void RunForm(const FormOptions& options) {
  const InputFile input(options.file);
  const qorn::package::FormLocation location = LocateFormStream(options.file, input.Bytes());
  // Opened only after the form stream is found, so a file that is no package leaves nothing beside
  // the target.
  OutputFile out(options.out);
  out.Write(location.In(input.Bytes()));
  out.Commit();
}

}  // namespace

void AddFormCommand(CLI::App& app) {
  // CLI11 writes the parsed values through references and runs the callback during parsing, after
  // this function has returned; the lambda's copy of the pointer keeps them alive.
  auto options = std::make_shared<FormOptions>();
  CLI::App* sub = app.add_subcommand("form", "Write the raw form stream of a package");
  sub->add_option("-o,--output", options->out, "The file to write")->required();
  sub->add_option("FILE", options->file, "A PE or ELF package")->required();
  sub->callback([options] { RunForm(*options); });
}

}  // namespace patchpack
