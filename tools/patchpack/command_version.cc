// patchpack version [--json] [--language lnXxx] [--charset csXxx] FILE:
// the version resource of FILE as the version reader presents it.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/code_page.h"
#include "command.h"
#include "host_text.h"
#include "platform/file.h"
#include "version/version_resource.h"

namespace patchpack {
namespace {

using qorn::version::TVersionInfo;

// language and charset hold the names as typed; Run turns them into values, so the defaults must
// be names the two lookups know.
struct Options {
  bool json = false;
  std::string language = "lnUSEnglish";
  std::string charset = "csMultilingual";
  std::string file;
};

void Run(const Options& options) {
  qorn::version::TLanguage language;
  qorn::version::TCharacterSet charset;
  // The callback runs inside app.parse, and ValidationError is a CLI::ParseError, so main reports
  // a wrong name as bad usage with exit code 2. Names are checked before the file, so a wrong name
  // is what gets reported even when the file is missing too.
  if (!qorn::version::LanguageFromName(options.language, &language)) {
    throw CLI::ValidationError("--language", "unknown language '" + options.language + "'");
  }
  if (!qorn::version::CharacterSetFromName(options.charset, &charset)) {
    throw CLI::ValidationError("--charset", "unknown character set '" + options.charset + "'");
  }
  // A file that cannot be found is an error here; a file without a version
  // resource is not (its fields are empty, as the reader gives them).
  if (!qorn::platform::FileExists(options.file)) throw CommandError(options.file, "File not found");
  TVersionInfo info;
  const std::unique_ptr<qorn::version::VersionQuery> query = qorn::version::MakeSystemVersionQuery();
  qorn::version::ReadVersionInfoWith(*query, options.file, language, charset, &info);

  // One table sets the order and the labels for both output forms. Its entries point into info,
  // which must outlive it. A null pointer marks TranslationLanguage, the one field that is a
  // number; a second null entry would print that same number under its own label.
  const std::vector<std::pair<const char*, const std::string*>> texts = {
      {"Comment", &info.Comment},
      {"CompanyName", &info.CompanyName},
      {"FileDescription", &info.FileDescription},
      {"FileVersion", &info.FileVersion},
      {"InternalName", &info.InternalName},
      {"LegalCopyright", &info.LegalCopyright},
      {"LegalTradeMarks", &info.LegalTradeMarks},
      {"OriginalFileName", &info.OriginalFileName},
      {"TranslationLanguage", nullptr},
      {"PrivateBuild", &info.PrivateBuild},
      {"ProductName", &info.ProductName},
      {"ProductVersion", &info.ProductVersion},
      {"SpecialBuild", &info.SpecialBuild},
      {"FileOS", &info.FileOS},
      {"FileType", &info.FileType},
      {"FileSubType", &info.FileSubType},
  };
  if (options.json) {
    // ordered_json keeps the keys in the order of the table; plain nlohmann::json would sort them.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [name, text] : texts) {
      if (text == nullptr) {
        out[name] = info.TranslationLanguage;
      } else {
        // Texts are ANSI (Windows-1252); JSON carries them as UTF-8.
        out[name] = qorn::base::Cp1252ToUtf8(*text);
      }
    }
    std::printf("%s\n", out.dump(2).c_str());
    return;
  }
  for (const auto& [name, text] : texts) {
    if (text == nullptr) {
      std::printf("%s: %u\n", name, static_cast<unsigned>(info.TranslationLanguage));
    } else {
      // The terminal gets the host's encoding here, whereas the JSON branch writes UTF-8 on every
      // host.
      std::printf("%s: %s\n", name, HostText(*text).c_str());
    }
  }
}

}  // namespace

void AddVersionCommand(CLI::App& app) {
  // Shared with the callback, which runs after this function has returned and still needs the
  // parsed values.
  auto options = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand("version", "Show the version resource of an executable or library");
  sub->add_flag("--json", options->json, "Print one JSON object");
  sub->add_option("--language", options->language, "String table language (lnUSEnglish, lnBelgianDutch, ...)");
  sub->add_option("--charset", options->charset, "String table character set (csMultilingual, csUnicode, ...)");
  sub->add_option("FILE", options->file, "The executable or library")->required();
  sub->callback([options] { Run(*options); });
}

}  // namespace patchpack
