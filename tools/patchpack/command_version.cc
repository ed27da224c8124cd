// patchpack version [--json] [--language lnXxx] [--charset csXxx] FILE:
// the version resource of FILE as the version reader presents it.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <variant>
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

// One line of the report: its name, which is the text's label and the JSON
// key, and its value, a text (ANSI) or the translation's language number.
struct VersionField {
  const char* name;
  std::variant<const std::string*, uint16_t> value;
};

// The report's fields, in its order.
std::vector<VersionField> VersionFields(const TVersionInfo& info) {
  return {{"Comment", &info.Comment},
          {"CompanyName", &info.CompanyName},
          {"FileDescription", &info.FileDescription},
          {"FileVersion", &info.FileVersion},
          {"InternalName", &info.InternalName},
          {"LegalCopyright", &info.LegalCopyright},
          {"LegalTradeMarks", &info.LegalTradeMarks},
          {"OriginalFileName", &info.OriginalFileName},
          {"TranslationLanguage", info.TranslationLanguage},
          {"PrivateBuild", &info.PrivateBuild},
          {"ProductName", &info.ProductName},
          {"ProductVersion", &info.ProductVersion},
          {"SpecialBuild", &info.SpecialBuild},
          {"FileOS", &info.FileOS},
          {"FileType", &info.FileType},
          {"FileSubType", &info.FileSubType}};
}

// Texts are ANSI (Windows-1252); JSON carries them as UTF-8.
nlohmann::ordered_json VersionJson(const TVersionInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const VersionField& field : VersionFields(info)) {
    std::visit(
        [&](const auto& value) {
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, uint16_t>) {
            out[field.name] = value;
          } else {
            out[field.name] = qorn::base::Cp1252ToUtf8(*value);
          }
        },
        field.value);
  }
  return out;
}

// "Name: value" lines, texts as the host shows them.
std::string VersionText(const TVersionInfo& info) {
  std::string out;
  for (const VersionField& field : VersionFields(info)) {
    out += std::string(field.name) + ": ";
    std::visit(
        [&](const auto& value) {
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, uint16_t>) {
            out += std::to_string(value);
          } else {
            out += HostText(*value);
          }
        },
        field.value);
    out += "\n";
  }
  return out;
}

void Run(const Options& options) {
  qorn::version::TLanguage language;
  qorn::version::TCharacterSet charset;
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
  if (options.json) {
    std::printf("%s\n", VersionJson(info).dump(2).c_str());
  } else {
    std::fputs(VersionText(info).c_str(), stdout);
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
