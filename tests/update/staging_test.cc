#include "update/staging.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/library_errors.h"
#include "platform/file.h"
#include "platform/process.h"
#include "update/update_errors.h"
#include "update/update_fixture.h"
#include "update/updater_core.h"

namespace qorn::update {
namespace {

using fixture::FolderSnapshot;
using fixture::ProductFixture;
using fixture::SnapshotOf;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

TEST(StagingTest, JournalsRoundTrip) {
  const std::string target = platform::kPathSeparator == '\\' ? "C:\\Vendor\\Product" : "/opt/vendor/product";
  const std::string vendor = platform::kPathSeparator == '\\' ? "C:\\Vendor" : "/opt/vendor";
  Journal journal;
  journal.created_folders = {vendor, target};
  journal.files = {{"Velmora.exe", true}, {"new file.txt", false}};
  const std::string text = FormatJournal(journal);
  EXPECT_EQ(text, "update-journal 1\nfolder " + vendor + "\nfolder " + target +
                      "\nreplace Velmora.exe\nnew new file.txt\nend\n");
  Journal read;
  std::string problem;
  ASSERT_TRUE(ParseJournal(text, target, &read, &problem)) << problem;
  EXPECT_EQ(read, journal);
  ASSERT_TRUE(ParseJournal(FormatJournal(Journal{}), target, &read, &problem)) << problem;
  EXPECT_EQ(read, Journal{});
}

// A journal is read back after a crash; text this program did not write is
// refused rather than followed, whatever it names.
TEST(StagingTest, JournalsThisProgramDidNotWriteAreRefused) {
  const std::string target = platform::kPathSeparator == '\\' ? "C:\\Vendor\\Product" : "/opt/vendor/product";
  const std::string outside = platform::kPathSeparator == '\\' ? "C:\\Windows" : "/etc";
  struct Case {
    const char* name;
    std::string text;
    const char* problem;
  };
  const Case cases[] = {
      {"empty", "", "it does not begin with \"update-journal 1\""},
      {"other format", "update-journal 2\nend\n", "it does not begin with \"update-journal 1\""},
      {"cut", "update-journal 1\nnew a.txt\n", "it does not end with \"end\""},
      {"last line cut", "update-journal 1\nnew a.txt\nend", "its last line is not complete"},
      {"unknown record", "update-journal 1\ndelete a.txt\nend\n", "line 2 is not a journal record"},
      {"a path for a name", "update-journal 1\nreplace ..\\..\\x.dll\nend\n", "line 2 does not name a file"},
      {"a slash in a name", "update-journal 1\nnew a/b\nend\n", "line 2 does not name a file"},
      {"an empty name", "update-journal 1\nnew \nend\n", "line 2 does not name a file"},
      {"a name twice", "update-journal 1\nnew a.txt\nreplace A.TXT\nend\n", "line 3 names a file a second time"},
      {"a folder elsewhere", "update-journal 1\nfolder " + outside + "\nend\n",
       "line 2 names a folder outside the target's path"},
      {"a folder after the files", "update-journal 1\nnew a.txt\nfolder " + target + "\nend\n",
       "line 3 names a folder outside the target's path"},
      {"too large", "update-journal 1\n" + std::string(kMaxJournalSize, 'x') + "\nend\n",
       "it is larger than any journal this program writes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    journal.files = {{"stale", false}};
    std::string problem;
    EXPECT_FALSE(ParseJournal(c.text, target, &journal, &problem));
    EXPECT_EQ(problem, c.problem);
  }
}

TEST(StagingTest, OnlyPlainFileNamesAreTargetNames) {
  for (const char* name : {"Velmora.exe", "read me.txt", ".profile", "caf\xE9.txt", "a..b"}) {
    EXPECT_TRUE(IsPlainFileName(name)) << name;
  }
  for (const char* name : {"", ".", "..", "a\\b", "a/b", "C:x", "trailing.", "trailing ", "a*b", "a?b", "a|b", "a\"b",
                           "a<b", "a>b", "tab\tname", "line\nbreak", "CON", "nul.txt"}) {
    EXPECT_FALSE(IsPlainFileName(name)) << name;
  }
}

// What a run left behind is put right by the next run, before it plans.
TEST(StagingTest, LeftoversOfAnEarlierRunArePutRightFirst) {
  struct Case {
    const char* name;
    std::function<void(ProductFixture&)> leave;
    std::string result;  // of the next run
    bool changes_nothing;
  };
  const Case cases[] = {
      {"a folder without a journal (ended while it was made)",
       [](ProductFixture& p) {
         ASSERT_EQ(platform::CreateFolder(p.fixture.StagingFolder()), 0u);
         WriteFileBytes(p.fixture.StagingFolder() + platform::kPathSeparator + "lock", "");
         WriteFileBytes(p.fixture.StagingFolder() + platform::kPathSeparator + "journal.tmp", "update-jo");
       },
       "applied", false},
      {"a journal this program did not write",
       [](ProductFixture& p) {
         ASSERT_EQ(platform::CreateFolder(p.fixture.StagingFolder()), 0u);
         WriteFileBytes(p.fixture.StagingFolder() + platform::kPathSeparator + "journal", "replace big.bin\n");
       },
       "EUpdateNotUndone: The folder " + std::string("%STAGING%") +
           ", left by an earlier update, holds a journal this program cannot use (it does not begin with "
           "\"update-journal 1\"). Restore the product's files from its installer, then remove that folder.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductFixture product;
    c.leave(product);
    const FolderSnapshot left = SnapshotOf(product.fixture.Target());
    fixture::RecordingView view;
    UpdateOutcome outcome;
    std::string expected = c.result;
    const size_t at = expected.find("%STAGING%");
    if (at != std::string::npos) expected.replace(at, 9, product.fixture.StagingFolder());
    EXPECT_EQ(fixture::Run(product.fixture, view, SystemUpdateFiles(), &outcome), expected);
    if (c.changes_nothing) {
      // The next run took the folder's lock and stopped there.
      FolderSnapshot now = SnapshotOf(product.fixture.Target());
      now.entries.erase(".update-staging/lock");
      EXPECT_TRUE(now == left) << fixture::Differences(left, now);
    } else {
      EXPECT_FALSE(platform::DirectoryExists(product.fixture.StagingFolder()));
    }
  }
}

TEST(StagingTest, ASecondRunForTheSameFolderWaits) {
  ProductFixture product;
  Staging running(SystemUpdateFiles(), product.fixture.Target());
  running.Begin({{"big.bin", true}});
  const FolderSnapshot during = SnapshotOf(product.fixture.Target());
  fixture::RecordingView view;
  UpdateOutcome outcome;
  EXPECT_EQ(fixture::Run(product.fixture, view, SystemUpdateFiles(), &outcome),
            "EUpdateBusy: Another update of " + product.fixture.Target() + " is running.");
  EXPECT_TRUE(SnapshotOf(product.fixture.Target()) == during);
  running.RollBack();
  EXPECT_EQ(product.Changes(), "");
}

// Runs `command_line` and returns its exit code.
// The program's exit code; 0xFFFFFFFF, with a failure that says why, when
// it could not be started or its end could not be read.
uint32_t RunProgram(const std::string& command_line) {
  platform::Handle process = 0;
  platform::Handle thread = 0;
  if (const uint32_t failed = platform::StartProcess(command_line, 0, 0, &process, &thread); failed != 0) {
    ADD_FAILURE() << "cannot start " << command_line << ": error " << failed;
    return 0xFFFFFFFF;
  }
  if (thread != 0) platform::CloseOsHandle(thread);
  uint32_t state = platform::kWaitTimeout;
  while ((state = platform::PollProcess(process)) == platform::kWaitTimeout) platform::SleepMilliseconds(5);
  uint32_t code = 0xFFFFFFFF;
  const uint32_t failed = platform::ProcessExitCode(process, &code);
  platform::CloseOsHandle(process);
  if (state != platform::kWaitObject0 || failed != 0) {
    ADD_FAILURE() << "cannot tell how " << command_line << " ended: wait " << state << ", error " << failed;
  }
  return code;
}

std::string CrashChildPath() {
  std::string own;
  platform::OwnExecutablePath(&own);
  const size_t at = own.rfind("update_test");
  return own.replace(at, 11, "updater_crash_child");
}

// The process ends on the spot at each operation on the target folder in
// turn, the commit's among them. The next run finds the folder as the
// process left it and puts back the product as it was, or, when the commit
// had completed, as the update made it.
TEST(StagingTest, AKillAtAnyStepIsPutRightByTheNextRun) {
  ProductFixture applied_product;
  fixture::RecordingView view;
  ApplyUpdate(applied_product.fixture.Folder(), applied_product.fixture.Expander(), view);
  const FolderSnapshot applied = SnapshotOf(applied_product.fixture.Target());
  // The operation that completes the commit, from the operations of a run
  // like the child's.
  ProductFixture counted;
  fixture::FailingFiles files;
  ApplyUpdate(counted.fixture.Folder(), counted.fixture.Expander(), view, files);
  int commit_completes = 0;
  for (size_t i = 0; i < files.log.size(); ++i) {
    if (files.log[i].find("write ") == 0 && files.log[i].find("committed") != std::string::npos) {
      commit_completes = static_cast<int>(i) + 1;
    }
  }
  ASSERT_EQ(commit_completes, 13);

  int step = 1;
  int rolled_back = 0;
  int finished = 0;
  for (;; ++step) {
    SCOPED_TRACE("killed at operation " + std::to_string(step));
    ProductFixture product;
    const uint32_t code = RunProgram("\"" + CrashChildPath() + "\" \"" + product.fixture.Folder() + "\" \"" +
                                     product.fixture.Target() + "\" " + std::to_string(step));
    if (code == 0) {
      EXPECT_TRUE(SnapshotOf(product.fixture.Target()) == applied);
      break;
    }
    ASSERT_EQ(code, 86u);
    const bool left = platform::DirectoryExists(product.fixture.StagingFolder());
    EXPECT_EQ(Staging::RecoverLeftover(SystemUpdateFiles(), product.fixture.Target()), left);
    EXPECT_FALSE(platform::DirectoryExists(product.fixture.StagingFolder()));
    const FolderSnapshot now = SnapshotOf(product.fixture.Target());
    if (step > commit_completes) {
      EXPECT_TRUE(now == applied) << fixture::Differences(applied, now);
      ++finished;
    } else {
      EXPECT_EQ(product.Changes(), "");
      ++rolled_back;
    }
    ASSERT_LT(step, 100);
  }
  // Begin: 3; the commit: 10; the clean-up: 7.
  EXPECT_EQ(rolled_back, 13);
  EXPECT_EQ(finished, 7);
}

}  // namespace
}  // namespace qorn::update
