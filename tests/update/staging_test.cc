#include "update/staging.h"

#include <gtest/gtest.h>

#include <filesystem>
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

JournalFile Record(JournalFile::Kind kind, const std::string& path, int64_t size = -1, uint8_t fill = 0) {
  JournalFile file;
  file.kind = kind;
  file.path = path;
  if (size >= 0) {
    file.digest_known = true;
    file.size = size;
    file.sha256.fill(fill);
  }
  return file;
}

std::string Sep() { return std::string(1, platform::kPathSeparator); }

TEST(StagingTest, JournalsRoundTrip) {
  using Kind = JournalFile::Kind;
  const std::string target = platform::kPathSeparator == '\\' ? "C:\\Vendor\\Product" : "/opt/vendor/product";
  const std::string vendor = platform::kPathSeparator == '\\' ? "C:\\Vendor" : "/opt/vendor";
  Journal journal;
  journal.created_folders = {vendor, target};
  journal.subfolders = {"lib", "lib" + Sep() + "de"};
  journal.vacated = {"plugins" + Sep() + "sub", "plugins"};
  journal.files = {Record(Kind::kReplace, "Velmora.exe", 1234, 0xAB), Record(Kind::kNew, "new file.txt"),
                   Record(Kind::kNew, "lib" + Sep() + "de" + Sep() + "core.dll", 0, 0x01),
                   Record(Kind::kRemove, "old part.dll")};
  const std::string text = FormatJournal(journal);
  EXPECT_EQ(text,
            "update-journal 2\nfolder " + vendor + "\nfolder " + target + "\nsubfolder lib\nsubfolder lib" + Sep() +
                "de\nvacate plugins" + Sep() + "sub\nvacate plugins\nreplace 1234 " +
                "abababababababababababababababababababababababababababababababab Velmora.exe\nnew - - new file.txt\n"
                "new 0 0101010101010101010101010101010101010101010101010101010101010101 lib" +
                Sep() + "de" + Sep() + "core.dll\nremove old part.dll\nend\n");
  Journal read;
  std::string problem;
  ASSERT_TRUE(ParseJournal(text, target, &read, &problem)) << problem;
  EXPECT_EQ(read, journal);
  ASSERT_TRUE(ParseJournal(FormatJournal(Journal{}), target, &read, &problem)) << problem;
  EXPECT_EQ(read, Journal{});
  // The earlier format: names of the target folder, no sizes.
  ASSERT_TRUE(ParseJournal("update-journal 1\nfolder " + target + "\nreplace Velmora.exe\nnew a.txt\nend\n", target,
                           &read, &problem))
      << problem;
  Journal first;
  first.created_folders = {target};
  first.files = {Record(Kind::kReplace, "Velmora.exe"), Record(Kind::kNew, "a.txt")};
  EXPECT_EQ(read, first);
}

// A journal is read back after a crash; text this program did not write is
// refused rather than followed, whatever it names.
TEST(StagingTest, JournalsThisProgramDidNotWriteAreRefused) {
  const std::string target = platform::kPathSeparator == '\\' ? "C:\\Vendor\\Product" : "/opt/vendor/product";
  const std::string outside = platform::kPathSeparator == '\\' ? "C:\\Windows" : "/etc";
  const std::string digest(64, 'a');
  struct Case {
    const char* name;
    std::string text;
    const char* problem;
  };
  const Case cases[] = {
      {"empty", "", "it does not begin with \"update-journal 2\""},
      {"other format", "update-journal 3\nend\n", "it does not begin with \"update-journal 2\""},
      {"cut", "update-journal 2\nnew - - a.txt\n", "it does not end with \"end\""},
      {"last line cut", "update-journal 2\nnew - - a.txt\nend", "its last line is not complete"},
      {"unknown record", "update-journal 2\ndelete a.txt\nend\n", "line 2 is not a journal record"},
      {"a path out of the folder", "update-journal 2\nreplace - - .." + Sep() + ".." + Sep() + "x.dll\nend\n",
       "line 2 does not name a file"},
      {"a full path", "update-journal 2\nremove " + outside + Sep() + "x.dll\nend\n", "line 2 does not name a file"},
      {"a backslash path on POSIX, a stream on Windows", "update-journal 2\nnew - - a:b\nend\n",
       "line 2 does not name a file"},
      {"an empty name", "update-journal 2\nnew - - \nend\n", "line 2 does not name a file"},
      {"an empty part", "update-journal 2\nnew - - lib" + Sep() + Sep() + "a.dll\nend\n",
       "line 2 does not name a file"},
      {"no size", "update-journal 2\nnew a.txt\nend\n", "line 2 has no size and digest of its file"},
      {"a size that is no number", "update-journal 2\nnew 1x " + digest + " a.txt\nend\n",
       "line 2 has no size and digest of its file"},
      {"a negative size", "update-journal 2\nnew -1 " + digest + " a.txt\nend\n",
       "line 2 has no size and digest of its file"},
      {"a short digest", "update-journal 2\nnew 1 abc a.txt\nend\n", "line 2 has no size and digest of its file"},
      {"half unknown", "update-journal 2\nnew 1 - a.txt\nend\n", "line 2 has no size and digest of its file"},
      {"a name twice", "update-journal 2\nnew - - a.txt\nremove A.TXT\nend\n", "line 3 names a file a second time"},
      {"a name twice, beyond ASCII", "update-journal 2\nnew - - caf\xE9.txt\nremove CAF\xC9.txt\nend\n",
       "line 3 names a file a second time"},
      {"a subfolder out of the folder", "update-journal 2\nsubfolder ..\nend\n",
       "line 2 does not name a folder inside the target"},
      {"a subfolder after the files", "update-journal 2\nnew - - a.txt\nsubfolder lib\nend\n",
       "line 3 does not name a folder inside the target"},
      {"a subfolder after a vacated folder", "update-journal 2\nvacate old\nsubfolder lib\nend\n",
       "line 3 does not name a folder inside the target"},
      {"a vacated folder out of the folder", "update-journal 2\nvacate ..\nend\n",
       "line 2 does not name a folder inside the target"},
      {"a folder elsewhere", "update-journal 2\nfolder " + outside + "\nend\n",
       "line 2 names a folder outside the target's path"},
      {"a folder after the files", "update-journal 2\nnew - - a.txt\nfolder " + target + "\nend\n",
       "line 3 names a folder outside the target's path"},
      {"a path in the earlier format", "update-journal 1\nreplace lib" + Sep() + "x.dll\nend\n",
       "line 2 does not name a file"},
      {"a removal in the earlier format", "update-journal 1\nremove x.dll\nend\n", "line 2 is not a journal record"},
      {"too large", "update-journal 2\n" + std::string(kMaxJournalSize, 'x') + "\nend\n",
       "it is larger than any journal this program writes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    journal.files = {Record(JournalFile::Kind::kNew, "stale")};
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
         ASSERT_EQ(platform::CreatePrivateFolder(p.fixture.StagingFolder()), 0u);
         WriteFileBytes(p.fixture.StagingFolder() + platform::kPathSeparator + "lock", "");
         WriteFileBytes(p.fixture.StagingFolder() + platform::kPathSeparator + "journal.tmp", "update-jo");
       },
       "applied", false},
      {"a journal this program did not write",
       [](ProductFixture& p) {
         ASSERT_EQ(platform::CreatePrivateFolder(p.fixture.StagingFolder()), 0u);
         WriteFileBytes(p.fixture.StagingFolder() + platform::kPathSeparator + "journal", "replace big.bin\n");
       },
       "EUpdateNotUndone: The folder " + std::string("%STAGING%") +
           ", left by an earlier update, holds a journal this program cannot use (it does not begin with "
           "\"update-journal 2\"). Restore the product's files from its installer, then remove that folder.",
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

// The leftover of an earlier version of this program: a journal of the
// first format, empty markers, no sizes. A file it had moved aside comes
// back (also where its marker of the begun commit was lost); a completed
// commit is cleaned up.
TEST(StagingTest, LeftoversOfTheEarlierVersionArePutRight) {
  struct Case {
    const char* name;
    bool committed;
  };
  for (const Case c : {Case{"moved aside, the marker of the commit lost", false}, Case{"committed", true}}) {
    SCOPED_TRACE(c.name);
    ProductFixture product;
    const std::string staging = product.fixture.StagingFolder();
    ASSERT_EQ(platform::CreatePrivateFolder(staging), 0u);
    auto in_staging = [&](const char* name) { return base::JoinPath(staging, name, platform::kNativePaths); };
    WriteFileBytes(in_staging("journal"), "update-journal 1\nreplace big.bin\nnew new.txt\nend\n");
    ASSERT_EQ(platform::MoveFilePath(product.fixture.TargetFile("big.bin"), in_staging("0.old")), 0u);
    if (c.committed) {
      WriteFileBytes(product.fixture.TargetFile("big.bin"), "the update's big.bin");
      WriteFileBytes(product.fixture.TargetFile("new.txt"), "the update's new.txt");
      WriteFileBytes(in_staging("committing"), "");
      WriteFileBytes(in_staging("committed"), "");
    } else {
      WriteFileBytes(in_staging("0.new"), "the update's big.bin");
      WriteFileBytes(in_staging("1.new"), "the update's new.txt");
    }
    EXPECT_TRUE(Staging::RecoverLeftover(SystemUpdateFiles(), product.fixture.Target()));
    EXPECT_FALSE(platform::DirectoryExists(staging));
    if (c.committed) {
      EXPECT_EQ(ReadFileBytes(product.fixture.TargetFile("big.bin")), "the update's big.bin");
      EXPECT_EQ(ReadFileBytes(product.fixture.TargetFile("new.txt")), "the update's new.txt");
    } else {
      EXPECT_EQ(product.Changes(), "");
    }
  }
}

TEST(StagingTest, ASecondRunForTheSameFolderWaits) {
  ProductFixture product;
  Staging running(SystemUpdateFiles(), product.fixture.Target());
  Journal journal;
  journal.files = {Record(JournalFile::Kind::kReplace, "big.bin")};
  running.Begin(journal);
  const FolderSnapshot during = SnapshotOf(product.fixture.Target());
  fixture::RecordingView view;
  UpdateOutcome outcome;
  EXPECT_EQ(fixture::Run(product.fixture, view, SystemUpdateFiles(), &outcome),
            "EUpdateBusy: Another update of " + product.fixture.Target() + " is running.");
  EXPECT_TRUE(SnapshotOf(product.fixture.Target()) == during);
  running.RollBack();
  EXPECT_EQ(product.Changes(), "");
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
  // The last operation that moves a staged file into place, from the
  // operations of a run like the child's: once it is done, every file is
  // the update's and the next run completes the update instead of undoing it.
  ProductFixture counted;
  fixture::FailingFiles files;
  ApplyUpdate(counted.fixture.Folder(), counted.fixture.Expander(), view, files);
  int in_place = 0;
  for (size_t i = 0; i < files.log.size(); ++i) {
    const std::string& entry = files.log[i];
    const size_t arrow = entry.find(" -> ");
    if (entry.rfind("move ", 0) == 0 && entry.find(".new") < arrow) in_place = static_cast<int>(i) + 1;
  }
  ASSERT_EQ(in_place, 19);

  int step = 1;
  int rolled_back = 0;
  int finished = 0;
  for (;; ++step) {
    SCOPED_TRACE("killed at operation " + std::to_string(step));
    ProductFixture product;
    const uint32_t code =
        fixture::RunProgram(fixture::CrashChildCommand(product.fixture.Folder(), product.fixture.Target(), step));
    if (code == 0) {
      EXPECT_TRUE(SnapshotOf(product.fixture.Target()) == applied);
      break;
    }
    ASSERT_EQ(code, 86u);
    const bool left = platform::DirectoryExists(product.fixture.StagingFolder());
    EXPECT_EQ(Staging::RecoverLeftover(SystemUpdateFiles(), product.fixture.Target()), left);
    EXPECT_FALSE(platform::DirectoryExists(product.fixture.StagingFolder()));
    const FolderSnapshot now = SnapshotOf(product.fixture.Target());
    if (step > in_place) {
      EXPECT_TRUE(now == applied) << fixture::Differences(applied, now);
      ++finished;
    } else {
      EXPECT_EQ(product.Changes(), "");
      ++rolled_back;
    }
    ASSERT_LT(step, 100);
  }
  // Undone: Begin's 5, the 3 staged files' flushes and the commit's 11 up to
  // the last file moved in. Completed: its permissions, the flushes and
  // record of the completed commit (6), and the clean-up (6).
  EXPECT_EQ(rolled_back, 19);
  EXPECT_EQ(finished, 13);
}

// Leaves `product` as a run killed right before its first operation that
// `stop_before` picks from the operations' log ("move A -> B", "delete X",
// ...) leaves it. Returns that operation.
std::string LeaveRunKilledBefore(ProductFixture& product, const std::function<bool(const std::string&)>& stop_before) {
  ProductFixture counted;
  fixture::FailingFiles files;
  fixture::RecordingView view;
  ApplyUpdate(counted.fixture.Folder(), counted.fixture.Expander(), view, files);
  for (size_t i = 0; i < files.log.size(); ++i) {
    if (!stop_before(files.log[i])) continue;
    const uint32_t code = fixture::RunProgram(
        fixture::CrashChildCommand(product.fixture.Folder(), product.fixture.Target(), static_cast<int>(i) + 1));
    EXPECT_EQ(code, 86u);
    return files.log[i];
  }
  ADD_FAILURE() << "no such operation";
  return "";
}

bool IsDeletionOfAnOldCopy(const std::string& entry) {
  return entry.rfind("delete ", 0) == 0 && entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".old") == 0;
}

// A run that completed its commit and was cut before its clean-up: the next
// run completes the update only when every new file is the one the journal
// describes. A file that is not (a power cut kept its name but not its
// bytes) makes it put the installed files back from their moved-aside
// copies instead, and a copy that is missing by then makes it stop with
// everything kept, rather than delete what remains.
TEST(StagingTest, ARecoveryCompletesOnlyWhatItVerifies) {
  ProductFixture applied_product;
  fixture::RecordingView view;
  ApplyUpdate(applied_product.fixture.Folder(), applied_product.fixture.Expander(), view);
  const FolderSnapshot applied = SnapshotOf(applied_product.fixture.Target());
  struct Case {
    const char* name;
    std::function<void(ProductFixture&)> damage;
    const char* expected;  // "applied", "as before", or the start of the EUpdateNotUndone message
  };
  const Case cases[] = {
      {"every file whole", [](ProductFixture&) {}, "applied"},
      {"a new file emptied", [](ProductFixture& p) { WriteFileBytes(p.fixture.TargetFile("big.bin"), ""); },
       "as before"},
      {"a new file with other bytes of its size",
       [](ProductFixture& p) {
         std::string bytes = ReadFileBytes(p.fixture.TargetFile("new.txt"));
         bytes[0] ^= 1;
         WriteFileBytes(p.fixture.TargetFile("new.txt"), bytes);
       },
       "as before"},
      {"a new file missing", [](ProductFixture& p) { platform::DeleteFilePath(p.fixture.TargetFile("older.dll")); },
       "as before"},
      {"a new file emptied and a moved-aside copy gone",
       [](ProductFixture& p) {
         WriteFileBytes(p.fixture.TargetFile("big.bin"), "");
         std::vector<platform::FolderEntry> entries;
         platform::ListFolder(p.fixture.StagingFolder(), &entries);
         for (const platform::FolderEntry& entry : entries) {
           const std::string path = base::JoinPath(p.fixture.StagingFolder(), entry.name, platform::kNativePaths);
           if (ReadFileBytes(path) == p.installed_older) platform::DeleteFilePath(path);
         }
       },
       "These files could not be put back as they were:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductFixture product;
    LeaveRunKilledBefore(product, IsDeletionOfAnOldCopy);
    c.damage(product);
    const std::string expected = c.expected;
    if (expected == "applied" || expected == "as before") {
      EXPECT_TRUE(Staging::RecoverLeftover(SystemUpdateFiles(), product.fixture.Target()));
      EXPECT_FALSE(platform::DirectoryExists(product.fixture.StagingFolder()));
      const FolderSnapshot now = SnapshotOf(product.fixture.Target());
      if (expected == "applied") {
        EXPECT_TRUE(now == applied) << fixture::Differences(applied, now);
      } else {
        EXPECT_EQ(product.Changes(), "");
      }
      continue;
    }
    const FolderSnapshot left = SnapshotOf(product.fixture.Target());
    try {
      Staging::RecoverLeftover(SystemUpdateFiles(), product.fixture.Target());
      ADD_FAILURE() << "no error";
    } catch (const EUpdateNotUndone& e) {
      EXPECT_EQ(e.Message().rfind(expected, 0), 0u) << e.Message();
      EXPECT_NE(e.Message().find("older.dll (the update's file is in its place and the installed one is gone)"),
                std::string::npos)
          << e.Message();
    }
    // Every moved-aside copy that was left is still there.
    EXPECT_EQ(ReadFileBytes(product.fixture.TargetFile("big.bin")), product.installed_big);
    FolderSnapshot now = SnapshotOf(product.fixture.Target());
    EXPECT_EQ(now.entries.size(), left.entries.size());
  }
}

// A staging folder that this program did not make is never acted upon:
// someone who may create a folder in the target could otherwise plant a
// journal and a "moved-aside" file of their own there, which the next run,
// perhaps an administrator's, would install.
TEST(StagingTest, AStagingFolderThisProgramDidNotMakeIsRefused) {
  // What a planter leaves: a journal of a begun commit that replaces
  // big.bin, and their own file as its moved-aside copy.
  auto plant = [](const std::string& folder) {
    WriteFileBytes(base::JoinPath(folder, "journal", platform::kNativePaths),
                   "update-journal 2\nreplace 1 " + std::string(64, '0') + " big.bin\nend\n");
    WriteFileBytes(base::JoinPath(folder, "committing", platform::kNativePaths),
                   "update-journal 2\nreplace 1 " + std::string(64, '0') + " big.bin\nend\n");
    WriteFileBytes(base::JoinPath(folder, "0.old", platform::kNativePaths), "the planter's file");
  };
  struct Case {
    const char* name;
    std::function<bool(ProductFixture&, const std::string& elsewhere)> make;  // false: not on this system
    const char* why;
  };
  const Case cases[] = {
      {"a link to a folder elsewhere",
       [&](ProductFixture& p, const std::string& elsewhere) {
         plant(elsewhere);
         std::error_code error;
         std::filesystem::create_directory_symlink(elsewhere, p.fixture.StagingFolder(), error);
         return !error;
       },
       "is a link to another place"},
      {"a file",
       [](ProductFixture& p, const std::string&) {
         WriteFileBytes(p.fixture.StagingFolder(), "update-journal 2\n");
         return true;
       },
       "is not a folder"},
      {"a folder others may enter",
       [&](ProductFixture& p, const std::string&) {
         if (platform::kPathSeparator == '\\') return false;  // Windows keeps that in the DACL
         EXPECT_EQ(platform::CreateFolder(p.fixture.StagingFolder()), 0u);
         std::filesystem::permissions(p.fixture.StagingFolder(),
                                      std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_exec);
         plant(p.fixture.StagingFolder());
         return true;
       },
       "is open to other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductFixture product;
    testing_support::ScratchFolder elsewhere;
    if (!c.make(product, elsewhere.Path())) continue;
    const FolderSnapshot planted = SnapshotOf(elsewhere.Path());
    fixture::RecordingView view;
    UpdateOutcome outcome;
    const std::string result = fixture::Run(product.fixture, view, SystemUpdateFiles(), &outcome);
    EXPECT_EQ(result, "EUpdateFailed: The update's working folder " + product.fixture.StagingFolder() +
                          " was not made by this program: it " + c.why +
                          ". Nothing in it was used. Remove it (an administrator may have to) and run the update "
                          "again.");
    EXPECT_EQ(ReadFileBytes(product.fixture.TargetFile("big.bin")), product.installed_big);
    EXPECT_TRUE(SnapshotOf(elsewhere.Path()) == planted);
  }
}

}  // namespace
}  // namespace qorn::update
