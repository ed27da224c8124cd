#include "update/files_in_use.h"

#include "base/path_text.h"
#include "errors/format.h"
#include "platform/file.h"
#include "update/update_errors.h"

namespace qorn::update {
namespace {

constexpr size_t kMostFilesListed = 10;

std::string HoldersText(const std::vector<platform::FileHolder>& holders) {
  std::string text;
  for (size_t i = 0; i < holders.size(); ++i) {
    if (i > 0) text += i + 1 == holders.size() ? " and " : ", ";
    text += HolderText(holders[i]);
  }
  return text;
}

const char* CloseThem(const std::vector<platform::FileHolder>& holders) {
  if (holders.empty()) return "Close the program that uses them";
  return holders.size() == 1 ? "Close that program" : "Close those programs";
}

}  // namespace

bool FilesInUse::CanClose() const {
  if (holders.empty()) return false;
  for (const platform::FileHolder& holder : holders) {
    if (!holder.restartable) return false;
  }
  return true;
}

std::string HolderText(const platform::FileHolder& holder) {
  const std::string process = errors::Format("process %d", static_cast<int64_t>(holder.process_id));
  if (holder.name.empty()) return process;
  if (!holder.service.empty()) return errors::Format("%s (service %s)", holder.name, holder.service);
  return errors::Format("%s (%s)", holder.name, process);
}

std::string InUseQuestion(const FilesInUse& in_use) {
  std::string text;
  if (!in_use.paths.empty()) {
    text = "The update must replace or remove files that are in use:\n";
    for (size_t i = 0; i < in_use.paths.size() && i < kMostFilesListed; ++i) text += "  " + in_use.paths[i] + "\n";
    if (in_use.paths.size() > kMostFilesListed) {
      text += errors::Format("  and %d more\n", static_cast<int64_t>(in_use.paths.size() - kMostFilesListed));
    }
    text += in_use.holders.empty() ? "The system does not say which program uses them.\n" : "They are used by:\n";
  } else {
    text = "These programs use files that the update must replace or remove:\n";
  }
  for (const platform::FileHolder& holder : in_use.holders) text += "  " + HolderText(holder) + "\n";
  text += "\n";
  text += CloseThem(in_use.holders);
  if (in_use.CanClose()) {
    text +=
        " and choose Retry, or choose \"Close them and continue\": the update closes them now and starts them again "
        "when it is done.";
  } else {
    text += " and choose Retry.";
  }
  return text + " Cancel stops the update; nothing is changed.";
}

InUseAnswer DecideWithoutAsking(const FilesInUse& in_use, const InUsePolicy& policy, bool closed_before) {
  if (policy.close_apps && in_use.CanClose() && !closed_before) return InUseAnswer::kCloseAndContinue;
  return InUseAnswer::kCancel;
}

std::string InUseMessage(const std::vector<std::string>& paths, const std::vector<platform::FileHolder>& holders) {
  if (paths.size() == 1 && holders.empty()) {
    return errors::Format(
        "%s is in use by another program. Close that program (%s itself, if it is running) and run the update again.",
        paths[0], std::string(base::NamePart(paths[0], platform::kNativePaths)));
  }
  std::string subject = "Files of the update are";
  if (paths.size() == 1) subject = paths[0] + " is";
  if (paths.size() > 1) {
    subject = errors::Format("%s and %d other file%s are", paths[0], static_cast<int64_t>(paths.size() - 1),
                             paths.size() == 2 ? "" : "s");
  }
  const std::string by = holders.empty() ? "other programs" : HoldersText(holders);
  return errors::Format("%s in use by %s. %s and run the update again.", subject, by,
                        holders.size() == 1 ? "Close that program" : "Close those programs");
}

EFileInUse FileInUse(const std::string& path) { return EFileInUse(InUseMessage({path}, {}), {path}); }

}  // namespace qorn::update
