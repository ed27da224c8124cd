// The updater on Linux: applies the update described by the companion file
// beside the program, with a progress line on stderr. Reads no arguments.
// Exit code 0 when every file was processed, 1 after a failure (one line on
// stderr) or a stop with Ctrl-C (the files finished before it stay).
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "errors/exception.h"
#include "platform/console.h"
#include "platform/file.h"
#include "support/module_init.h"
#include "target_location.h"
#include "updater_core.h"
#include "updater_modules.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

// One line redrawn in place on a terminal; a line per file otherwise.
class StderrView : public qorn::updater::UpdaterView {
 public:
  StderrView() : terminal_(qorn::platform::StderrIsTerminal()) {}
  ~StderrView() override { EndLine(); }

  void Started(const std::string& target, int32_t file_count) override {
    std::fprintf(stderr, "updater: applying %d file%s to %s\n", file_count, file_count == 1 ? "" : "s", target.c_str());
  }
  void Progress(const qorn::archive::TlzhFileStats& stats) override {
    if (terminal_) {
      std::fprintf(stderr, "\rupdater: %3d%% %-50.50s", stats.TotalPercentDone, stats.FileName.c_str());
      open_line_ = true;
    } else if (stats.Finished) {
      std::fprintf(stderr, "updater: %3d%% %s\n", stats.TotalPercentDone, stats.FileName.c_str());
    }
  }
  bool CancelRequested() override { return interrupted != 0; }
  void EndLine() {
    if (open_line_) std::fprintf(stderr, "\n");
    open_line_ = false;
  }

 private:
  bool terminal_;
  bool open_line_ = false;
};

}  // namespace

int main() {
  std::signal(SIGINT, OnInterrupt);
  int exit_code = 1;
  try {
    // The start-up order, one table: updater_modules.cc.
    qorn::support::InitializeModules(qorn::updater::UpdaterModules());
    std::string self;
    if (qorn::platform::OwnExecutablePath(&self) != 0)
      throw qorn::errors::Exception("Cannot find the updater's own folder");
    StderrView view;
    const qorn::updater::UpdateOutcome outcome =
        qorn::updater::ApplyUpdate(qorn::updater::FolderOfProgram(self), qorn::updater::ExpandTargetLocation, view);
    view.EndLine();
    std::fprintf(stderr, "updater: %s\n", qorn::updater::DescribeOutcome(outcome).c_str());
    exit_code = outcome.cancelled ? 1 : 0;
  } catch (const qorn::errors::Exception& e) {
    std::fprintf(stderr, "updater: error: %s\n", e.Message().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "updater: error: %s\n", e.what());
  }
  qorn::support::FinalizeModules();
  return exit_code;
}
