#include "update/update_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/system_text.h"
#include "update/update_errors.h"
#include "update/update_fixture.h"
#include "update/updater_core.h"

namespace qorn::update {
namespace {

using fixture::FailingFiles;
using fixture::ProductFixture;
using fixture::RecordingView;
using testing_support::ReadFileBytes;
using testing_support::ScratchFolder;
using testing_support::WriteFileBytes;

// The log's lines without their time ("2024-03-01 10:20:30 ").
std::vector<std::string> LinesOf(const std::string& path) {
  const std::string text = ReadFileBytes(path);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    lines.push_back(line.rfind("    ", 0) == 0 || line.size() < 20 ? line : line.substr(20));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// `expected` lines occur in `lines` in this order (others may lie between).
::testing::AssertionResult InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  size_t at = 0;
  for (const std::string& line : expected) {
    while (at < lines.size() && lines[at] != line) ++at;
    if (at == lines.size()) {
      std::string all;
      for (const std::string& l : lines) all += l + "\n";
      return ::testing::AssertionFailure() << "missing, or out of order: " << line << "\nthe log:\n" << all;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

TEST(UpdateLogTest, TheFileNameIsAPlainNameMadeFromTheProduct) {
  const struct {
    std::string product;
    std::string file;
  } cases[] = {
      {"Velmora XQV", "Velmora XQV update.log"},
      {"Velmora \xC3\x84rger", "Velmora \xC3\x84rger update.log"},
      {"..\\..\\Windows\\evil", "_.._Windows_evil update.log"},
      {"a/b:c*d?\"<>|\x01", "a_b_c_d______ update.log"},
      {" .Velmora. ", "Velmora update.log"},
      {"", "Updater update.log"},
      {" . ", "Updater update.log"},
      {std::string(70, 'v'), std::string(64, 'v') + " update.log"},
      {std::string(63, 'v') + "\xC3\x84\xC3\x84", std::string(63, 'v') + "\xC3\x84 update.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    EXPECT_EQ(LogFileName(c.product), c.file);
  }

  companion::TCompanion companion;
  EXPECT_EQ(LogProductOf(companion), "Velmora XQV") << "the last part of the target location";
  companion.Target = "psProgramFiles";
  EXPECT_EQ(LogProductOf(companion), "Updater");
  companion.Product = "Halvern";
  EXPECT_EQ(LogProductOf(companion), "Halvern");
}

// Every run is logged: the package, the plan with each file's action, the
// steps, each failing file operation with the system's code, the error and
// the end with its exit code; a failure's message names the log.
TEST(UpdateLogTest, ARunLogsWhatItDidAndHowItEnded) {
  struct Case {
    const char* name;
    std::function<void(FailingFiles&, RecordingView&, const std::string& target)> prepare;
    int exit_code;
    std::function<std::vector<std::string>(const std::string& target)> lines;
  };
  const std::string disk_full = platform::SystemErrorMessage(platform::kErrorDiskFull);
  const Case cases[] = {
      {"applied", [](FailingFiles&, RecordingView&, const std::string&) {}, kExitApplied,
       [](const std::string& target) -> std::vector<std::string> {
         const char sep = platform::kPathSeparator;
         return {"target folder: " + target,
                 "keep newer.dll",
                 "replace older.dll from bin\\older.dll (" +
                     std::to_string(fixture::VersionedPe(2, 0, "patch2").size()) + " bytes)",
                 "replace big.bin from big.bin (20000 bytes)",
                 "add new.txt from new.txt (12 bytes)",
                 "plan: 3 to write, 1 kept",
                 "staging the files in " + target + sep + ".update-staging",
                 "every file is staged and checked; replacing the installed files",
                 "the new files are in place",
                 "end: exit code 0 (the update was applied): 3 files updated, 1 kept"};
       }},
      {"failed",
       [](FailingFiles& files, RecordingView&, const std::string& target) {
         files.on_operation = [target](fixture::Operation operation, int, const std::string& path) {
           std::optional<uint32_t> answer;
           if (operation == fixture::Operation::kMove &&
               path == base::JoinPath(target, "big.bin", platform::kNativePaths)) {
             answer = platform::kErrorDiskFull;
           }
           return answer;
         };
       },
       kExitNotApplied,
       [disk_full](const std::string& target) -> std::vector<std::string> {
         const std::string big = base::JoinPath(target, "big.bin", platform::kNativePaths);
         const std::string aside = base::JoinPath(target, ".update-staging", platform::kNativePaths);
         return {"every file is staged and checked; replacing the installed files",
                 "move " + big + " to " + base::JoinPath(aside, "1.old", platform::kNativePaths) + ": error 112 (" +
                     disk_full + ")",
                 "error (EUpdateFailed): Cannot replace " + big + ": " + disk_full,
                 "end: exit code 1 (it failed or was cancelled; nothing was changed): Nothing was changed"};
       }},
      {"cancelled",
       [](FailingFiles&, RecordingView& view, const std::string&) { view.cancel_when = [](int n) { return n == 2; }; },
       kExitNotApplied,
       [](const std::string&) -> std::vector<std::string> {
         return {"plan: 3 to write, 1 kept", "a stop was asked for",
                 "cancelled while staging; the staged files were removed",
                 "end: exit code 1 (it failed or was cancelled; nothing was changed): Nothing was changed"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductFixture product;
    ScratchFolder temp;
    FailingFiles files;
    RecordingView view;
    c.prepare(files, view, product.fixture.Target());
    UpdateLog log(temp.Path());
    const RunResult result =
        RunUpdate(product.fixture.Folder(), product.fixture.Expander(), view, nullptr, files, &log);
    EXPECT_EQ(result.exit_code, c.exit_code);
    const std::string path = base::JoinPath(temp.Path(), "Velmora XQV update.log", platform::kNativePaths);
    EXPECT_EQ(log.Path(), path);
    log.Close();  // readers that share no writing open it then (Windows)
    const std::vector<std::string> lines = LinesOf(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "package: " + product.fixture.Folder() +
                            " (companion file format 1, archive files.1, target psProgramFiles\\Velmora XQV, overwrite "
                            "version, ui full, close apps no)");
    EXPECT_TRUE(InOrder(lines, c.lines(product.fixture.Target())));
    if (result.failed) {
      const std::string pointer = "\n\nWhat the update did is in its log: " + path;
      EXPECT_EQ(result.message.substr(result.message.size() - pointer.size()), pointer);
    }
  }
}

// A run begins a new log and keeps the one before as ".1"; the copy with
// administrator rights goes on in the log of the run that started it; a
// companion file that cannot be read is logged under "Updater".
TEST(UpdateLogTest, EachRunBeginsALogAndKeepsTheOneBefore) {
  ScratchFolder temp;
  const std::string path = base::JoinPath(temp.Path(), "Halvern update.log", platform::kNativePaths);
  for (const char* run : {"first", "second", "third"}) {
    UpdateLog log(temp.Path());
    log.Line(std::string("waits until the log is opened: ") + run);
    ASSERT_EQ(log.Open("Halvern"), 0u);
    log.Line("multi\nline");
  }
  EXPECT_EQ(LinesOf(path), (std::vector<std::string>{"waits until the log is opened: third", "multi", "    line"}));
  EXPECT_EQ(LinesOf(path + ".1")[0], "waits until the log is opened: second");
  {
    UpdateLog elevated(temp.Path(), true);
    elevated.Open("Halvern");
    elevated.Line("the copy with administrator rights");
  }
  EXPECT_EQ(LinesOf(path).back(), "the copy with administrator rights");
  EXPECT_EQ(LinesOf(path + ".1")[0], "waits until the log is opened: second");

  ScratchFolder package;
  UpdateLog log(temp.Path());
  RecordingView view;
  const RunResult result = RunUpdate(package.Path(), nullptr, view, nullptr, SystemUpdateFiles(), &log);
  EXPECT_EQ(result.exit_code, kExitBadPackage);
  log.Close();
  const std::string fallback = base::JoinPath(temp.Path(), "Updater update.log", platform::kNativePaths);
  EXPECT_TRUE(InOrder(LinesOf(fallback),
                      {"error (ECompanionFile): The companion file " +
                           base::JoinPath(package.Path(), "Updater.PVS", platform::kNativePaths) + " is missing",
                       "end: exit code 2 (the companion file or the package is wrong; nothing was changed): Nothing "
                       "was changed"}));
}

// The temp folder may be shared: a link put at the log's name is renamed
// with the earlier log or refused, never written through.
TEST(UpdateLogTest, ALinkAtTheLogsNameIsNeverFollowed) {
  if (!platform::kLinksNeedNoPrivilege) GTEST_SKIP() << "links need a privilege here";
  ScratchFolder temp;
  const std::string path = base::JoinPath(temp.Path(), "Halvern update.log", platform::kNativePaths);
  const std::string victim = base::JoinPath(temp.Path(), "victim.txt", platform::kNativePaths);
  WriteFileBytes(victim, "keep");
  std::filesystem::create_symlink(victim, path);
  {
    UpdateLog log(temp.Path());
    EXPECT_EQ(log.Open("Halvern"), 0u);
    log.Line("a new run");
  }
  EXPECT_EQ(ReadFileBytes(victim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_TRUE(std::filesystem::is_symlink(path + ".1")) << "moved aside as itself";

  std::filesystem::remove(path);
  std::filesystem::create_symlink(victim, path);
  UpdateLog continued(temp.Path(), true);
  EXPECT_EQ(continued.Open("Halvern"), platform::kErrorStoppedOnSymlink);
  continued.Line("kept in memory");
  EXPECT_EQ(ReadFileBytes(victim), "keep");
}

// A file at the log's name that cannot be renamed to ".1" (here a folder
// holds that name) is no log to write into: it may be another user's hard
// link to a file they may not change. It is removed as itself, and the new
// log is a file of its own.
TEST(UpdateLogTest, AFileThatCannotBeMovedAsideIsNeverWrittenInto) {
  ScratchFolder temp;
  const std::string path = base::JoinPath(temp.Path(), "Halvern update.log", platform::kNativePaths);
  const std::string victim = base::JoinPath(temp.Path(), "victim.txt", platform::kNativePaths);
  WriteFileBytes(victim, "keep");
  std::filesystem::create_hard_link(victim, path);
  std::filesystem::create_directories(path + ".1/full");
  {
    UpdateLog log(temp.Path());
    EXPECT_EQ(log.Open("Halvern"), 0u);
    log.Line("a new run");
  }
  EXPECT_EQ(ReadFileBytes(victim), "keep");
  EXPECT_EQ(LinesOf(path), std::vector<std::string>{"a new run"});
}

}  // namespace
}  // namespace qorn::update
