#include "updater_core.h"

#include "archive/archive_paths.h"
#include "archive/qorn_compress.h"
#include "base/path_text.h"
#include "companion/companion_file.h"
#include "errors/format.h"
#include "platform/file.h"
#include "platform/system_folders.h"

namespace qorn::updater {
namespace {

using archive::TlzhFileStats;
using archive::TQornCompress;

std::string Plural(size_t count, const char* one, const char* many) {
  return errors::Format("%d %s", static_cast<int64_t>(count), count == 1 ? one : many);
}

}  // namespace

std::string FolderOfProgram(const std::string& program_path) {
  const std::string_view folder = base::FolderPart(program_path, platform::kNativePaths);
  // A program path without a folder part gives ".", the current folder.
  return folder.empty() ? "." : std::string(folder);
}

// On a system with '/', "a\b" becomes "a/b"; every backslash is replaced, even one meant as part
// of a name.
std::string NativePath(const std::string& path) {
  if (platform::kPathSeparator == '\\') return path;
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = platform::kPathSeparator;
  }
  return native;
}

UpdateOutcome ApplyUpdate(const std::string& folder, const ExpandLocationFunc& expand_location, UpdaterView& view) {
  const std::string companion_path = base::JoinPath(folder, companion::kCompanionFileName, platform::kNativePaths);
  const companion::TCompanion companion = companion::ReadCompanionFile(companion_path);

  UpdateOutcome outcome;
  outcome.target = NativePath(expand_location(companion.Target));
  if (base::TrimBlanks(outcome.target).empty()) {
    throw companion::ECompanionFile(
        errors::Format("The target location %s expands to an empty path", companion.Target));
  }
  // A relative result (the host model of the program folders on systems
  // without drives) is taken from the current folder, and said so.
  std::string current;
  // A drive or a leading separator makes it absolute, whichever system's
  // text it is.
  if (!base::HasRoot(outcome.target, base::kWindowsPaths) && platform::CurrentDirectory(&current) == 0) {
    outcome.target = base::JoinPath(current, outcome.target, platform::kNativePaths);
  }

  TQornCompress compress;
  compress.SetCompressedFile(base::JoinPath(folder, companion.ArchiveName, platform::kNativePaths));
  compress.ExtractDirectory = outcome.target;
  compress.Overwrite = companion.Overwrite;

  std::vector<std::string> entries = companion.Entries;
  if (entries.empty()) {
    for (int32_t i = 0; i < compress.FileCount(); ++i) {
      entries.push_back(compress.FileHeaders().GetFileHeaders(i).StoredName());
    }
  }

  // Per file: whether it is written (the target is new or is being replaced)
  // and whether bytes have reached it yet.
  std::string current_name;
  std::string current_path;
  bool will_write = false;
  bool writing = false;
  compress.OnBeforeExtracting = [&](TQornCompress& c, const TlzhFileStats& stats) {
    current_name = stats.FileName;
    current_path = c.TargetPath();
    will_write = !platform::FileExists(current_path);
    writing = false;
    // Between files a stop skips the rest instead of starting another file:
    // an existing file is only emptied once its replacement begins.
    if (view.CancelRequested()) {
      outcome.cancelled = true;
      c.SkipFile = true;
    }
  };
  compress.OnReplace = [&](TQornCompress& c, const TlzhFileStats&) {
    will_write = true;
    current_path = c.TargetPath();
  };
  compress.OnStatus = [&](TQornCompress& c, const TlzhFileStats& stats) {
    if (stats.Finished) {
      if (!outcome.cancelled) (will_write ? outcome.applied : outcome.kept).push_back(current_name);
      writing = false;
    } else {
      writing = true;
      if (view.CancelRequested()) c.Abort = true;
    }
    view.Progress(stats);
  };
  compress.OnAborted = [&](TQornCompress&) { outcome.cancelled = true; };

  auto remove_unfinished = [&] {
    if (!writing) return;
    writing = false;
    if (platform::DeleteFilePath(current_path) == 0) outcome.removed_incomplete = current_path;
  };

  view.Started(outcome.target, static_cast<int32_t>(entries.size()));
  compress.SetFilesToProcess(entries);
  try {
    compress.Extract();
  } catch (...) {
    remove_unfinished();
    throw;
  }
  remove_unfinished();
  return outcome;
}

std::string DescribeOutcome(const UpdateOutcome& outcome) {
  std::string kept;
  if (!outcome.kept.empty())
    kept = ", " + Plural(outcome.kept.size(), "newer or equal file", "newer or equal files") + " kept";
  if (outcome.cancelled) {
    std::string text = errors::Format("Cancelled: %s applied to %s before the stop%s",
                                      Plural(outcome.applied.size(), "file", "files"), outcome.target, kept);
    if (!outcome.removed_incomplete.empty()) text += "; the unfinished " + outcome.removed_incomplete + " was removed";
    return text;
  }
  return errors::Format("Applied %s to %s%s", Plural(outcome.applied.size(), "file", "files"), outcome.target, kept);
}

}  // namespace qorn::updater
