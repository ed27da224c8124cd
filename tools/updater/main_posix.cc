// The updater on Linux: applies the update described by the companion file
// beside the program, with a progress line on stderr; Ctrl-C cancels. A
// termination or hang-up signal (a shutdown, a closed terminal) cancels too
// while the files are being staged; once the installed files are being
// replaced, which takes moments, the update completes first. The package's
// UI mode chooses what it prints: everything (full), the progress line only
// (progress), nothing (silent); files in use are asked about on the
// terminal in full mode, with the Windows dialog's text. Every run writes
// its log to $TMPDIR (update_log.h). Exit codes as `updater --help` lists
// them (update_errors.h).
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "errors/exception.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/temp_path.h"
#include "qorn_version.h"
#include "support/module_init.h"
#include "update/target_location.h"
#include "update/update_errors.h"
#include "update/updater_core.h"
#include "updater_modules.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;  // Ctrl-C: the user's Cancel
volatile std::sig_atomic_t stop_asked = 0;   // SIGTERM, SIGHUP: the system's

void OnInterrupt(int) { interrupted = 1; }
void OnStop(int) { stop_asked = 1; }

void CatchSignals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnInterrupt;
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = OnStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

void PrintLines(const char* prefix, const std::string& text) {
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty()) std::fprintf(stderr, "updater: %s%s\n", prefix, line.c_str());
    if (end == std::string::npos) break;
    at = end + 1;
  }
}

// One line redrawn in place on a terminal; a line per file otherwise.
class StderrView : public qorn::update::UpdaterView {
 public:
  explicit StderrView(bool shown) : shown_(shown), terminal_(qorn::platform::StderrIsTerminal()) {}
  ~StderrView() override { EndLine(); }

  void Started(const std::string& target, int32_t to_write, int32_t to_keep) override {
    if (!shown_) return;
    std::fprintf(stderr, "updater: applying %d file%s to %s (%d kept)\n", to_write, to_write == 1 ? "" : "s",
                 target.c_str(), to_keep);
  }
  // Written only when what it shows changes: a redraw per 4 KiB block costs
  // a terminal about as much time as the unpacking itself.
  void Progress(const qorn::update::UpdateProgress& progress) override {
    if (!shown_) return;
    if (progress.stored_name == shown_name_ && progress.percent == shown_percent_) return;
    const bool next_file = progress.stored_name != shown_name_;
    shown_name_ = progress.stored_name;
    shown_percent_ = progress.percent;
    if (terminal_) {
      std::fprintf(stderr, "\rupdater: %3d%% %-50.50s", progress.percent, progress.stored_name.c_str());
      open_line_ = true;
    } else if (next_file && !shown_name_.empty()) {
      std::fprintf(stderr, "updater: %3d%% %s\n", progress.percent, shown_name_.c_str());
    }
  }
  bool CancelRequested() override { return interrupted != 0 || (stop_asked != 0 && !committing_); }
  void CommitBegins() override { committing_ = true; }
  // The dialog's question on the terminal. Nothing here closes programs, so
  // the answers are Retry and Cancel; without a terminal to answer on, the
  // answer is Cancel.
  qorn::update::InUseAnswer AskFilesInUse(const qorn::update::FilesInUse& in_use) override {
    EndLine();
    PrintLines("", qorn::update::InUseQuestion(in_use));
    if (!qorn::platform::StdinIsTerminal()) return qorn::update::InUseAnswer::kCancel;
    std::fprintf(stderr, "updater: Retry or Cancel? [r/C] ");
    char answer[16] = {};
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) return qorn::update::InUseAnswer::kCancel;
    return answer[0] == 'r' || answer[0] == 'R' ? qorn::update::InUseAnswer::kRetry
                                                : qorn::update::InUseAnswer::kCancel;
  }
  void EndLine() {
    if (open_line_) std::fprintf(stderr, "\n");
    open_line_ = false;
  }

 private:
  bool shown_;
  bool terminal_;
  bool committing_ = false;
  bool open_line_ = false;
  std::string shown_name_;
  int shown_percent_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  bool recover = false;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.emplace_back(argv[i]);
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(("usage: updater [--recover] [--help]\n\n" + qorn::update::UsageText()).c_str(), stdout);
      return qorn::update::kExitApplied;
    }
    if (std::strcmp(argv[i], qorn::update::kRecoverArgument) == 0) {
      recover = true;
      continue;
    }
    std::fprintf(stderr, "updater: error: unknown argument '%s' (see updater --help)\n", argv[i]);
    return qorn::update::kExitBadPackage;
  }
  CatchSignals();
  std::string temp;
  qorn::platform::TempPath(temp);
  qorn::update::UpdateLog log(temp);
  log.Line(qorn::update::StartLine(QORN_VERSION_TEXT, arguments));
  qorn::update::RunResult result;
  qorn::companion::TUiMode mode = qorn::companion::TUiMode::umFull;
  try {
    // The start-up order, one table: updater_modules.cc.
    qorn::support::InitializeModules(qorn::update::UpdaterModules());
    std::string self;
    if (qorn::platform::OwnExecutablePath(&self) != 0)
      throw qorn::errors::Exception("Cannot find the updater's own folder");
    const std::string folder = qorn::update::FolderOfProgram(self);
    if (recover) {
      result = qorn::update::RunRecovery(folder, qorn::update::ExpandTargetLocation, qorn::update::SystemUpdateFiles(),
                                         &log);
    } else {
      const qorn::companion::TCompanion companion = qorn::companion::ReadCompanionFile(
          qorn::base::JoinPath(folder, qorn::companion::kCompanionFileName, qorn::platform::kNativePaths));
      mode = companion.UiMode;
      StderrView view(mode != qorn::companion::TUiMode::umSilent);
      // Linux has no administrator prompt: a folder this user cannot change
      // is a failure.
      result = qorn::update::RunCompanionUpdate(companion, folder, qorn::update::ExpandTargetLocation, view, nullptr,
                                                qorn::update::SystemUpdateFiles(), &log);
      view.EndLine();
    }
  } catch (const std::exception& e) {
    result = qorn::update::EndWithFailure(e, &log);
  }
  // Only a full UI has an end message.
  if (mode == qorn::companion::TUiMode::umFull) {
    if (result.failed) {
      const size_t split = result.message.find("\n\n");
      PrintLines("error: ", result.message.substr(0, split));
      if (split != std::string::npos) PrintLines("", result.message.substr(split + 2));
    } else {
      PrintLines("", result.message);
    }
  }
  qorn::support::FinalizeModules();
  return result.exit_code;
}
