#include "update/updater_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "archive/archive_paths.h"
#include "archive/file_headers.h"
#include "archive/qorn_compress.h"
#include "base/dos_date.h"
#include "companion/companion_file.h"
#include "errors/library_errors.h"
#include "pathspec/path_specifier.h"
#include "platform/file.h"
#include "platform/host_text.h"
#include "platform/last_error.h"
#include "platform/system_text.h"
#include "support/folders.h"
#include "support/module_init.h"
#include "support/path_text.h"
#include "testing/archive_builder.h"
#include "update/staging.h"
#include "update/target_location.h"
#include "update/update_errors.h"
#include "update/update_fixture.h"
#include "version/version_resource.h"

namespace qorn::update {
namespace {

using fixture::FailingFiles;
using fixture::FolderSnapshot;
using fixture::kDate;
using fixture::kOtherDate;
using fixture::ProductFixture;
using fixture::RecordingView;
using fixture::SnapshotOf;
using fixture::StoredFile;
using fixture::UpdateFixture;
using fixture::VersionedPe;
using testing_support::RandomBytes;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

double FileDateOf(const std::string& path) {
  platform::DosDateTime when;
  EXPECT_EQ(platform::GetFileDosTime(path, &when), 0u) << path;
  return base::DateTimeFromDosDateTime(when);
}

TEST(UpdaterCoreTest, AppliesEveryStoredFileByteForByteWithItsDate) {
  UpdateFixture fixture;
  const std::vector<StoredFile> files = {{"bin\\Velmora.exe", VersionedPe(1, 1, "exe"), "1.1.0.0", kDate},
                                         {"readme.txt", "read me\r\n", "", kOtherDate},
                                         {"data.bin", RandomBytes(300000, 7), "", kDate}};
  fixture.Write(files);
  RecordingView view;
  const UpdateOutcome outcome = ApplyUpdate(fixture.Folder(), fixture.Expander(), view);

  EXPECT_EQ(fixture.locations, std::vector<std::string>{"psProgramFiles\\Velmora XQV"});
  EXPECT_EQ(outcome.target, fixture.Target());
  EXPECT_EQ(view.started_target, outcome.target);
  EXPECT_EQ(view.started_writes, 3);
  EXPECT_EQ(view.started_kept, 0);
  EXPECT_EQ(outcome.applied, (std::vector<std::string>{"bin\\Velmora.exe", "readme.txt", "data.bin"}));
  EXPECT_TRUE(outcome.kept.empty());
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_EQ(view.last_percent, 100);
  EXPECT_LT(view.highest_percent_before_end, 100) << "100 only once the files are in place";
  EXPECT_GE(view.blocks_of["data.bin"], 70);  // one report per 4 KiB
  const char* bare_names[] = {"Velmora.exe", "readme.txt", "data.bin"};
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(bare_names[i]);
    EXPECT_EQ(ReadFileBytes(fixture.TargetFile(bare_names[i])), files[i].data);
    EXPECT_DOUBLE_EQ(FileDateOf(fixture.TargetFile(bare_names[i])), files[i].date);
  }
  EXPECT_EQ(SnapshotOf(fixture.Target()).entries.size(), 3u) << "no staging folder or backup is left";
}

// A stored name is code page 1252 text: the installed file has the host's
// name for it (UTF-8, as the platform layer names files), and the next run
// finds it there.
TEST(UpdaterCoreTest, AStoredNameBeyondAsciiInstallsUnderTheHostsName) {
  const std::string host_name = "caf\xC3\xA9.txt";
  UpdateFixture fixture;
  fixture.Write({{"caf\xE9.txt", "first"}});
  RecordingView view;
  EXPECT_EQ(ApplyUpdate(fixture.Folder(), fixture.Expander(), view).applied, std::vector<std::string>{"caf\xE9.txt"});
  EXPECT_EQ(view.started_writes, 1);
  EXPECT_EQ(ReadFileBytes(fixture.TargetFile(host_name)), "first");

  fixture.Write({{"caf\xE9.txt", "second"}});
  RecordingView again;
  ApplyUpdate(fixture.Folder(), fixture.Expander(), again);
  EXPECT_EQ(ReadFileBytes(fixture.TargetFile(host_name)), "second");
  EXPECT_EQ(SnapshotOf(fixture.Target()).entries.size(), 1u) << "replaced, not written beside";
}

TEST(UpdaterCoreTest, AppliesOnlyTheListedEntriesAndTheProgressStillEnds) {
  UpdateFixture fixture;
  companion::TCompanion companion;
  companion.Entries = {"b.txt;comment"};
  fixture.Write({{"a.txt", RandomBytes(50000, 1)}, {"b.txt", "B"}}, companion);
  RecordingView view;
  const UpdateOutcome outcome = ApplyUpdate(fixture.Folder(), fixture.Expander(), view);
  EXPECT_EQ(outcome.applied, std::vector<std::string>{"b.txt"});
  EXPECT_EQ(ReadFileBytes(fixture.TargetFile("b.txt")), "B");
  EXPECT_FALSE(platform::FileExists(fixture.TargetFile("a.txt")));
  EXPECT_EQ(view.last_percent, 100);
}

TEST(UpdaterCoreTest, ByVersionKeepsNewerFilesAndReplacesOlderOnes) {
  ProductFixture product;
  RecordingView view;
  const UpdateOutcome outcome = ApplyUpdate(product.fixture.Folder(), product.fixture.Expander(), view);
  EXPECT_EQ(outcome.applied, (std::vector<std::string>{"bin\\older.dll", "big.bin", "new.txt"}));
  EXPECT_EQ(outcome.kept, std::vector<std::string>{"newer.dll"});
  EXPECT_EQ(view.started_writes, 3);
  EXPECT_EQ(view.started_kept, 1);
  EXPECT_EQ(ReadFileBytes(product.fixture.TargetFile("newer.dll")), product.installed_newer);
  EXPECT_EQ(ReadFileBytes(product.fixture.TargetFile("older.dll")), VersionedPe(2, 0, "patch2"));
  EXPECT_DOUBLE_EQ(FileDateOf(product.fixture.TargetFile("older.dll")), kOtherDate);
  EXPECT_EQ(ReadFileBytes(product.fixture.TargetFile("big.bin")), RandomBytes(20000, 3));
  EXPECT_EQ(ReadFileBytes(product.fixture.TargetFile("readme.txt")), "not in the patch");
  EXPECT_EQ(SnapshotOf(product.fixture.Target()).entries.size(), 5u);
}

TEST(UpdaterCoreTest, MakesAMissingTargetFolderAndRemovesItAgainOnFailure) {
  UpdateFixture fixture;
  fixture.UseMissingTarget();
  fixture.Write({{"a.txt", "A"}, {"b.txt", RandomBytes(9000, 2)}});
  const FolderSnapshot before = SnapshotOf(fixture.TargetRoot());
  FailingFiles files;
  files.on_block = [](const std::string& name, int) {
    if (name == "b.txt") throw errors::EqcDiskFull();
  };
  RecordingView view;
  UpdateOutcome outcome;
  EXPECT_EQ(fixture::Run(fixture, view, files, &outcome), "EUpdateFailed: Cannot unpack b.txt: The disk is full");
  EXPECT_TRUE(SnapshotOf(fixture.TargetRoot()) == before) << "the folders made for the target are gone";

  outcome = ApplyUpdate(fixture.Folder(), fixture.Expander(), view);
  EXPECT_EQ(ReadFileBytes(fixture.TargetFile("a.txt")), "A");
  EXPECT_EQ(outcome.applied.size(), 2u);
}

// Every check that refuses a package runs before anything is written.
TEST(UpdaterCoreTest, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(UpdateFixture&)> prepare;
    std::function<std::string(UpdateFixture&)> error;  // class: message
    std::function<void(UpdateFixture&, FailingFiles&)> files_answer = nullptr;
  };
  // A target path of `length` bytes, below the scratch folder.
  auto long_target = [](UpdateFixture& f, size_t length) {
    std::string path = f.TargetRoot();
    while (path.size() < length)
      path += platform::kPathSeparator + std::string(std::min<size_t>(200, length - path.size() - 1), 'd');
    f.UseTarget(path.substr(0, length));
  };
  const bool windows = platform::kPathSeparator == '\\';
  const Case cases[] = {
      {"no companion file", [](UpdateFixture&) {},
       [](UpdateFixture& f) {
         return "ECompanionFile: The companion file " +
                base::JoinPath(f.Folder(), "Updater.PVS", platform::kNativePaths) + " is missing";
       }},
      {"no archive",
       [](UpdateFixture& f) {
         companion::WriteCompanionFile(base::JoinPath(f.Folder(), "Updater.PVS", platform::kNativePaths),
                                       companion::TCompanion{});
       },
       [](UpdateFixture& f) { return "EBadPackage: Cannot open the compressed file " + f.ArchivePath(); }},
      {"entry not stored",
       [](UpdateFixture& f) {
         companion::TCompanion companion;
         companion.Entries = {"a.txt", "missing.dll"};
         f.Write({{"a.txt", "A"}}, companion);
       },
       [](UpdateFixture& f) {
         return "EBadPackage: The file <missing.dll> was not found in the archive <" + f.ArchivePath() + ">";
       }},
      {"two stored files for one target name",
       [](UpdateFixture& f) {
         f.Write({{"a\\x.txt", "first"}, {"b\\x.txt", "second"}});
       },
       [](UpdateFixture&) {
         return std::string(
             "EBadPackage: The package has two files for x.txt in the target folder: a\\x.txt and "
             "b\\x.txt.");
       }},
      {"two entries for one target name in other letter case",
       [](UpdateFixture& f) {
         companion::TCompanion companion;
         companion.Entries = {"A.TXT", "sub\\a.txt"};
         f.Write({{"A.TXT", "1"}, {"sub\\a.txt", "2"}}, companion);
       },
       [](UpdateFixture&) {
         return std::string(
             "EBadPackage: The package has two files for a.txt in the target folder: A.TXT and sub\\a.txt.");
       }},
      {"a stored name with a character Windows refuses",
       [](UpdateFixture& f) {
         f.Write({{"ok.txt", "1"}, {"dir\\a|b.txt", "2"}});
       },
       [](UpdateFixture&) {
         return std::string("EBadPackage: The stored name dir\\a|b.txt does not name a file that can be written.");
       }},
      {"a stored name that names the staging folder",
       [](UpdateFixture& f) {
         f.Write({{"x\\.update-staging", "2"}});
       },
       [](UpdateFixture&) {
         return std::string(
             "EBadPackage: The stored name x\\.update-staging does not name a file that can be written.");
       }},
      {"a damaged archive header",
       [](UpdateFixture& f) {
         f.Write({{"a.txt", "A"}});
         std::string bytes = ReadFileBytes(f.ArchivePath());
         bytes.resize(100);
         WriteFileBytes(f.ArchivePath(), bytes);
       },
       [](UpdateFixture&) {
         return std::string(
             "EBadPackage: Could not read the file headers for the compressed file. The Archive file could possible "
             "be corrupt");
       }},
      {"a part of the archive missing",
       [](UpdateFixture& f) {
         f.Write({{"a.txt", RandomBytes(3000, 1)}, {"b.txt", RandomBytes(3000, 2)}}, {}, 2500);
         ASSERT_EQ(platform::DeleteFilePath(base::JoinPath(f.Folder(), "files.2", platform::kNativePaths)), 0u);
       },
       [](UpdateFixture&) {
         return std::string(
             "EBadPackage: The patch archive is incomplete: its part files.2, which holds a.txt, is "
             "missing.");
       }},
      {"a part of the archive cut short",
       [](UpdateFixture& f) {
         f.Write({{"a.txt", RandomBytes(3000, 1)}, {"b.txt", RandomBytes(3000, 2)}}, {}, 2500);
         const std::string last = base::JoinPath(f.Folder(), "files.3", platform::kNativePaths);
         std::string bytes = ReadFileBytes(last);
         bytes.resize(bytes.size() / 2);
         WriteFileBytes(last, bytes);
       },
       [](UpdateFixture&) {
         return std::string(
             "EBadPackage: The patch archive is damaged: its part files.3 ends before the data of b.txt.");
       }},
      {"two stored names for one target name, beyond ASCII",
       [](UpdateFixture& f) {
         f.Write({{"caf\xE9.txt", "1"}, {"sub\\CAF\xC9.TXT", "2"}});
       },
       [](UpdateFixture&) {
         return "EBadPackage: The package has two files for " + platform::AnsiToHostText("CAF\xC9.TXT") +
                " in the target folder: caf\xE9.txt and sub\\CAF\xC9.TXT.";
       }},
      {"a target folder whose path is too long",
       [&](UpdateFixture& f) {
         long_target(f, windows ? 245 : 4085);
         f.Write({{"a.txt", "A"}});
       },
       [](UpdateFixture& f) {
         return "EBadPackage: The target folder " + f.Target() + " has a path longer than this system allows.";
       }},
      {"a file whose path would be too long",
       [&](UpdateFixture& f) {
         long_target(f, windows ? 225 : 4065);
         f.Write({{std::string(40, 'n') + ".txt", "A"}});
       },
       [](UpdateFixture& f) {
         return "EBadPackage: The path of " + std::string(40, 'n') + ".txt in the target folder " + f.Target() +
                " is longer than this system allows.";
       }},
      {"another name of an installed file (a short name)",
       [](UpdateFixture& f) {
         f.Install("longfilename.dll", "installed");
         f.Write({{"LONGFI~1.DLL", "the patch's"}});
       },
       [](UpdateFixture& f) {
         return "EBadPackage: The stored name LONGFI~1.DLL is another name of the installed file " +
                f.TargetFile("longfilename.dll") + ".";
       },
       [](UpdateFixture& f, FailingFiles& files) {
         // As Windows answers where it keeps short names; the plan then sees
         // the installed file under the short name too.
         WriteFileBytes(f.TargetFile("LONGFI~1.DLL"), "installed");
         files.stored_names[f.TargetFile("LONGFI~1.DLL")] = "longfilename.dll";
       }},
      {"not enough free space",
       [](UpdateFixture& f) {
         f.Write({{"a.txt", "A"}, {"new.txt", "BB"}});
       },
       [](UpdateFixture& f) {
         return "EUpdateFailed: There is not enough free space on the disk of " + f.Target() +
                ": the update needs 1049603 bytes there and 1000 are free.";
       },
       [](UpdateFixture&, FailingFiles& files) { files.free_space = 1000; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateFixture fixture;
    fixture.Install("a.txt", "installed a");
    fixture.Install("x.txt", "installed x");
    c.prepare(fixture);
    FailingFiles files;
    // Replacing the installed files needs an administrator: every refusal
    // comes before that is asked for.
    files.probe_answers[fixture.TargetFile("a.txt")] = platform::kErrorAccessDenied;
    files.probe_answers[fixture.TargetFile("x.txt")] = platform::kErrorAccessDenied;
    if (c.files_answer) c.files_answer(fixture, files);
    const FolderSnapshot before = SnapshotOf(fixture.Target());
    RecordingView view;
    UpdateOutcome outcome;
    EXPECT_EQ(fixture::Run(fixture, view, files, &outcome), c.error(fixture));
    EXPECT_EQ(files.count, 0) << "nothing was even tried";
    EXPECT_EQ(view.started_writes, -1);
    EXPECT_TRUE(SnapshotOf(fixture.Target()) == before);
  }
}

// The faults the archive component meets while a block is unpacked, thrown
// where it would throw them, at every block of every file written: the
// installed folder comes out as it was, bytes, dates and entries.
TEST(UpdaterCoreTest, AFaultAtAnyBlockOfAnyFileChangesNothing) {
  enum class Fault { kDamagedStream, kFullDisk, kReadError, kCancel };
  struct Kind {
    Fault fault;
    const char* name;
    const char* result;  // the run's result; %s is the file
  };
  const Kind kinds[] = {
      {Fault::kDamagedStream, "damaged stream",
       "EBadPackage: The patch archive is damaged: the data of %s does not unpack."},
      {Fault::kFullDisk, "full disk", "EUpdateFailed: Cannot unpack %s: The disk is full"},
      {Fault::kReadError, "read error",
       "EBadPackage: The patch archive is damaged: %s does not unpack to its stored size."},
      {Fault::kCancel, "cancel", "cancelled"},
  };
  ProductFixture product;
  const std::vector<std::pair<std::string, int>> blocks = {{"bin\\older.dll", 1}, {"big.bin", 5}, {"new.txt", 1}};
  int runs = 0;
  for (const Kind& kind : kinds) {
    for (const auto& [file, count] : blocks) {
      for (int block = 1; block <= count; ++block) {
        SCOPED_TRACE(std::string(kind.name) + " at block " + std::to_string(block) + " of " + file);
        RecordingView view;
        FailingFiles files;
        files.on_block = [&, target_file = file, target_block = block](const std::string& name, int number) {
          if (name != target_file || number != target_block) return;
          switch (kind.fault) {
            case Fault::kDamagedStream: throw errors::Exception("error");
            case Fault::kFullDisk: throw errors::EqcDiskFull();
            case Fault::kReadError:
              throw errors::EQornCompress(
                  "The decompressed file's size does not match with the actual size of the file.  The file is " + name);
            case Fault::kCancel: view.cancel_now = true; break;
          }
        };
        UpdateOutcome outcome;
        const std::string result = fixture::Run(product.fixture, view, files, &outcome);
        std::string expected = kind.result;
        const size_t at = expected.find("%s");
        if (at != std::string::npos) expected.replace(at, 2, file);
        EXPECT_EQ(result, expected);
        EXPECT_EQ(files.blocks[file], block) << "the run stopped at the fault";
        EXPECT_EQ(product.Changes(), "");
        ++runs;
      }
    }
  }
  EXPECT_EQ(runs, 28);
}

// Real damage, not thrown by a test: the archive's bytes are changed.
TEST(UpdaterCoreTest, DamageInTheArchiveChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(std::string& archive, const archive::TFileHeaders& headers)> damage;
    std::string result;
  };
  // big.bin is the third stored file; its data starts with the zlib header.
  const Case cases[] = {
      {"a bit flipped in the first 4 KiB",
       [](std::string& bytes, const archive::TFileHeaders& headers) {
         bytes[static_cast<size_t>(headers.GetFileHeaders(2).DataStart()) + 40] ^= 0x10;
       },
       "EBadPackage: The patch archive is damaged: the data of big.bin does not unpack."},
      {"the zlib header broken",
       [](std::string& bytes, const archive::TFileHeaders& headers) {
         bytes[static_cast<size_t>(headers.GetFileHeaders(2).DataStart())] = 0;
       },
       "EBadPackage: The patch archive is damaged: the data of big.bin does not unpack."},
      {"the stored size larger than the data",
       [](std::string& bytes, const archive::TFileHeaders& headers) {
         // OriginalSize lies 132 bytes into the header, right before the data.
         const size_t size_at = static_cast<size_t>(headers.GetFileHeaders(2).DataStart()) - 176 + 132;
         bytes[size_at + 1] ^= 0x01;
       },
       "EBadPackage: The patch archive is damaged: big.bin does not unpack to its stored size."},
      {"the archive cut inside the last file",
       [](std::string& bytes, const archive::TFileHeaders& headers) {
         bytes.resize(static_cast<size_t>(headers.GetFileHeaders(3).DataStart()) + 4);
       },
       "EBadPackage: The patch archive is damaged: it ends before the data of new.txt."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductFixture product;
    archive::TQornCompress reader;
    reader.SetCompressedFile(product.fixture.ArchivePath());
    reader.ReadFileHeaders();
    std::string bytes = ReadFileBytes(product.fixture.ArchivePath());
    c.damage(bytes, reader.FileHeaders());
    WriteFileBytes(product.fixture.ArchivePath(), bytes);
    RecordingView view;
    UpdateOutcome outcome;
    EXPECT_EQ(fixture::Run(product.fixture, view, SystemUpdateFiles(), &outcome), c.result);
    EXPECT_EQ(product.Changes(), "");
  }
}

// Each operation on the target folder fails in turn, up to the one that
// completes the commit; every run before that changes nothing.
TEST(UpdaterCoreTest, AFailingOperationAtAnyStepChangesNothing) {
  for (const uint32_t code : {platform::kErrorDiskFull, platform::kErrorSharingViolation}) {
    ProductFixture product;
    int step = 1;
    for (;; ++step) {
      SCOPED_TRACE("code " + std::to_string(code) + ", step " + std::to_string(step));
      FailingFiles files;
      files.only_forward = true;
      files.fail_at = step;
      files.code = code;
      // A sharing violation that goes away when tried again is no failure.
      files.keeps_failing = true;
      RecordingView view;
      UpdateOutcome outcome;
      const std::string result = fixture::Run(product.fixture, view, files, &outcome);
      if (files.count < step) {
        EXPECT_EQ(result, "applied");
        break;
      }
      EXPECT_NE(result, "applied") << files.log.back();
      EXPECT_EQ(result.find("EUpdateNotUndone"), std::string::npos) << result;
      EXPECT_EQ(product.Changes(), "") << "after: " << files.log.back();
      ASSERT_LT(step, 100);
    }
    // Begin: the staging folder, the journal's draft, its move and the
    // flushes of both folders; the three staged files flushed; the commit:
    // the staging folder's flush, the draft of its record, its move and
    // flush, two moves aside, three moves in with their permissions, the
    // flushes of the two folders, the draft of the completed record, its
    // move and flush.
    EXPECT_EQ(step, 26);
  }
}

// As above, but from the failing operation on every operation fails, those
// that put things back among them. A run then either changed nothing, or
// says that it could not undo everything (exit code 4) and keeps every
// installed file it had moved aside, by its name or in the staging folder,
// naming each; a later run with working operations puts the product back
// (or completes the update, when every file was in place).
TEST(UpdaterCoreTest, WhenPuttingBackFailsTooNoInstalledFileIsLost) {
  ProductFixture applied_product;
  RecordingView applied_view;
  ApplyUpdate(applied_product.fixture.Folder(), applied_product.fixture.Expander(), applied_view);
  const FolderSnapshot applied = SnapshotOf(applied_product.fixture.Target());
  int not_undone = 0;
  for (int step = 1;; ++step) {
    SCOPED_TRACE("from operation " + std::to_string(step) + " on");
    ProductFixture product;
    const std::map<std::string, std::string> installed = {{"newer.dll", product.installed_newer},
                                                          {"older.dll", product.installed_older},
                                                          {"big.bin", product.installed_big},
                                                          {"readme.txt", "not in the patch"}};
    FailingFiles files;
    files.on_operation = [step](fixture::Operation, int number, const std::string&) -> std::optional<uint32_t> {
      if (number >= step) return platform::kErrorAccessDenied;
      return std::nullopt;
    };
    RecordingView view;
    UpdateOutcome outcome;
    const std::string result = fixture::Run(product.fixture, view, files, &outcome);
    if (result == "applied") {
      ASSERT_GT(step, 16) << "the update completed although an operation before its last move failed";
      break;
    }
    if (result.rfind("EUpdateNotUndone: ", 0) != 0) {
      // The product's files are as they were; what the failing deletions
      // left of the staging folder goes with the next run.
      FolderSnapshot now = SnapshotOf(product.fixture.Target());
      std::erase_if(now.entries, [](const auto& entry) { return entry.first.rfind(".update-staging", 0) == 0; });
      EXPECT_TRUE(now == product.before) << result << "\n" << fixture::Differences(product.before, now);
      Staging::RecoverLeftover(SystemUpdateFiles(), product.fixture.Target());
      EXPECT_EQ(product.Changes(), "");
    } else {
      ++not_undone;
      EXPECT_EQ(ResultOfFailure(EUpdateNotUndone(result.substr(18))).exit_code, kExitNotUndone);
      // Every installed file is still there, in its place or moved aside,
      // and the message names the moved-aside copy.
      std::vector<platform::FolderEntry> staged;
      platform::ListFolder(product.fixture.StagingFolder(), &staged);
      for (const auto& [name, bytes] : installed) {
        if (platform::FileExists(product.fixture.TargetFile(name)) &&
            ReadFileBytes(product.fixture.TargetFile(name)) == bytes) {
          continue;
        }
        bool kept = false;
        for (const platform::FolderEntry& entry : staged) {
          const std::string path = base::JoinPath(product.fixture.StagingFolder(), entry.name, platform::kNativePaths);
          if (!entry.is_folder && ReadFileBytes(path) == bytes) {
            kept = true;
            EXPECT_NE(result.find("kept as " + path), std::string::npos) << result;
          }
        }
        EXPECT_TRUE(kept) << name << " is lost: " << result;
      }
      EXPECT_EQ(result.find("closing the programs"), std::string::npos) << "no program holds a file: " << result;
      // The next run puts everything back before it plans, or completes the
      // update where every file was in place already.
      EXPECT_TRUE(Staging::RecoverLeftover(SystemUpdateFiles(), product.fixture.Target()));
      const FolderSnapshot now = SnapshotOf(product.fixture.Target());
      EXPECT_TRUE(product.Changes().empty() || now == applied) << fixture::Differences(product.before, now);
    }
    ASSERT_LT(step, 100);
  }
  // Each failure from a move aside on leaves something moved.
  EXPECT_GT(not_undone, 0);
}

TEST(UpdaterCoreTest, ACancelAtAnyMomentChangesNothing) {
  ProductFixture product;
  int check = 1;
  for (;; ++check) {
    SCOPED_TRACE("cancel at check " + std::to_string(check));
    RecordingView view;
    view.cancel_when = [check](int number) { return number == check; };
    UpdateOutcome outcome;
    const std::string result = fixture::Run(product.fixture, view, SystemUpdateFiles(), &outcome);
    if (view.cancel_checks < check) {
      EXPECT_EQ(result, "applied");
      break;
    }
    EXPECT_EQ(result, "cancelled");
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_LT(view.last_percent, 100);
    EXPECT_EQ(product.Changes(), "");
    ASSERT_LT(check, 100);
  }
  // Before each file, after each of its blocks, and before each step of the
  // commit (its start, two moves aside, three moves in).
  EXPECT_EQ(check, 1 + 1 + 1 + 5 + 1 + 1 + 6 + 1);
}

TEST(UpdaterCoreTest, MessagesAreLetThroughOnceBeforeEachCancelCheck) {
  // A click on Cancel reaches the window only where its messages are let
  // through: by the archive component before every block ('P'), by the view
  // elsewhere ('V'). Every check must follow one, or a click made during
  // the commit would not be seen; and never two without a progress event
  // between them, as a second pump per block costs about as much as the
  // block's own work where fetching messages is slow.
  ProductFixture product;
  RecordingView view;
  archive::TQornCompress::SetMessagePumpForTesting([&view] { view.trace += 'P'; });
  UpdateOutcome outcome;
  const std::string result = fixture::Run(product.fixture, view, SystemUpdateFiles(), &outcome);
  archive::TQornCompress::SetMessagePumpForTesting(nullptr);
  ASSERT_EQ(result, "applied");
  const std::string& trace = view.trace;
  SCOPED_TRACE(trace);
  bool pumped = false;
  for (size_t i = 0; i < trace.size(); ++i) {
    const bool pump = trace[i] == 'P' || trace[i] == 'V';
    if (trace[i] == 'C') {
      EXPECT_TRUE(pumped) << "a check at " << i << " without messages let through since the last one";
      pumped = false;
    }
    if (pump) {
      EXPECT_FALSE(i > 0 && (trace[i - 1] == 'P' || trace[i - 1] == 'V')) << "two pumps in a row at " << i;
      pumped = true;
    }
  }
  // One block per file here: every file's block is checked after the
  // component's pump, and the view pumps before each file and each of the
  // commit's steps (its start, two moves aside, three moves in).
  EXPECT_EQ(std::count(trace.begin(), trace.end(), 'V'), 3 + 6);
  EXPECT_GE(std::count(trace.begin(), trace.end(), 'P'), 3);
}

TEST(UpdaterCoreTest, AFileHeldByAnotherProgramEndsTheRunNamingIt) {
  ProductFixture product;
  const std::string held = product.fixture.TargetFile("big.bin");
  const std::string message =
      held +
      " is in use by another program. Close that program (big.bin itself, if it is running) and run the "
      "update again.";
  {
    // Held open, as a running program holds its data file.
    platform::File holder;
    ASSERT_EQ(holder.Open(held, platform::FileAccess::kRead, platform::FileShare::kReadWrite,
                          platform::FileDisposition::kOpenExisting),
              0u);
    FailingFiles files;
    RecordingView view;
    UpdateOutcome outcome;
    EXPECT_EQ(fixture::Run(product.fixture, view, files, &outcome), "EFileInUse: " + message);
    EXPECT_EQ(files.count, 0) << "refused before anything was written";
  }
  EXPECT_EQ(product.Changes(), "") << "held while planning";

  // Taken by a program after the check: the rename at the commit fails.
  FailingFiles files;
  files.on_operation = [&](fixture::Operation operation, int, const std::string& path) -> std::optional<uint32_t> {
    if (operation == fixture::Operation::kMove && path == held) return platform::kErrorSharingViolation;
    return std::nullopt;
  };
  RecordingView view;
  UpdateOutcome outcome;
  EXPECT_EQ(fixture::Run(product.fixture, view, files, &outcome), "EFileInUse: " + message);
  EXPECT_EQ(product.Changes(), "") << "held at the commit";
}

// A moved-aside file that cannot be deleted after the commit (a program
// started from it meanwhile) waits in the trash folder, which a later run
// empties; the staging folder goes, so later updates are not held up.
TEST(UpdaterCoreTest, WhatTheCleanUpCannotRemoveALaterRunRemoves) {
  ProductFixture product;
  FailingFiles files;
  files.on_operation = [](fixture::Operation operation, int, const std::string& path) -> std::optional<uint32_t> {
    if (operation == fixture::Operation::kDelete && path.find(".old") != std::string::npos) {
      return platform::kErrorAccessDenied;
    }
    return std::nullopt;
  };
  RecordingView view;
  UpdateOutcome outcome;
  EXPECT_EQ(fixture::Run(product.fixture, view, files, &outcome), "applied");
  EXPECT_FALSE(platform::DirectoryExists(product.fixture.StagingFolder()));
  const std::string trash = product.fixture.TargetFile(kTrashFolderName);
  std::vector<platform::FolderEntry> held;
  ASSERT_EQ(platform::ListFolder(trash, &held), 0u);
  EXPECT_EQ(held.size(), 2u);  // the two replaced files
  const std::string applied = ReadFileBytes(product.fixture.TargetFile("big.bin"));
  EXPECT_EQ(applied, RandomBytes(20000, 3));

  // The next run empties the trash first, then finds every file current.
  EXPECT_EQ(fixture::Run(product.fixture, view, SystemUpdateFiles(), &outcome), "applied");
  EXPECT_FALSE(platform::DirectoryExists(trash));
  EXPECT_EQ(ReadFileBytes(product.fixture.TargetFile("big.bin")), applied);
  EXPECT_EQ(SnapshotOf(product.fixture.Target()).entries.size(), 5u);
}

// When even the trash cannot take a file, the staging folder stays with the
// completed commit's record. The next run is not told that another update
// is running: it completes the clean-up and goes on, or, while the file is
// still held, says that the folder cannot be removed yet.
TEST(UpdaterCoreTest, AHeldLeftoverDoesNotPassForARunningUpdate) {
  ProductFixture product;
  FailingFiles held;
  held.on_operation = [](fixture::Operation operation, int, const std::string& path) -> std::optional<uint32_t> {
    const bool old_copy = path.find(".old") != std::string::npos;
    if (old_copy && (operation == fixture::Operation::kDelete || operation == fixture::Operation::kMove) &&
        path.find(kTrashFolderName) == std::string::npos && path.find(kStagingFolderName) != std::string::npos) {
      return platform::kErrorAccessDenied;
    }
    return std::nullopt;
  };
  RecordingView view;
  UpdateOutcome outcome;
  EXPECT_EQ(fixture::Run(product.fixture, view, held, &outcome), "applied");
  ASSERT_TRUE(platform::DirectoryExists(product.fixture.StagingFolder()));

  // The product's own files, without the update's working folders.
  auto product_files = [&product] {
    FolderSnapshot snapshot = SnapshotOf(product.fixture.Target());
    std::erase_if(snapshot.entries, [](const auto& entry) { return entry.first.rfind(".update-", 0) == 0; });
    return snapshot;
  };
  const FolderSnapshot applied = product_files();
  // Still held: the update is complete, and what is left cannot go yet.
  const std::string still_held = fixture::Run(product.fixture, view, held, &outcome);
  EXPECT_EQ(still_held.find("Another update"), std::string::npos) << still_held;
  EXPECT_EQ(still_held.rfind("EUpdateFailed: The folder " + product.fixture.StagingFolder() +
                                 ", left by an earlier update, could not be removed.",
                             0),
            0u)
      << still_held;
  EXPECT_TRUE(product_files() == applied);
  // Released: the next run removes it and applies.
  EXPECT_EQ(fixture::Run(product.fixture, view, SystemUpdateFiles(), &outcome), "applied");
  EXPECT_FALSE(platform::DirectoryExists(product.fixture.StagingFolder()));
}

// Windows with UAC denies a standard user the Program Files folder. The
// updater then asks for an administrator only for folders of the machine.
TEST(UpdaterCoreTest, AccessDeniedAsksForAnAdministratorOnlyForFoldersOfTheMachine) {
  struct Case {
    const char* name;
    const char* location;
    bool elevate_set;
    std::function<int()> elevate;  // what the elevated copy does
    int exit_code;
    int elevations;
    std::string message_start;
    companion::TUiMode ui = companion::TUiMode::umFull;
  };
  int elevations = 0;
  const std::string denied = "Cannot create the folder ";
  const Case cases[] = {
      {"accepted", "psProgramFiles\\Velmora XQV", true,
       [&] {
         ++elevations;
         return 0;
       },
       0, 1, ""},
      {"the elevated copy failed", "psProgramFiles\\Velmora XQV", true,
       [&] {
         ++elevations;
         return 2;
       },
       2, 1, ""},
      {"declined", "psProgramFiles\\Velmora XQV", true,
       [&]() -> int {
         ++elevations;
         throw EElevationDeclined("The administrator prompt was declined.");
       },
       1223, 1, denied},
      {"no elevation on this system", "psProgramFiles\\Velmora XQV", false, nullptr, 1, 0, denied},
      {"the user's own folder", "psDesktopMenu\\Velmora", true,
       [&] {
         ++elevations;
         return 0;
       },
       1, 0, denied},
      // A silent run shows nothing, the administrator prompt neither.
      {"silent", "psProgramFiles\\Velmora XQV", true,
       [&] {
         ++elevations;
         return 0;
       },
       740, 0, denied, companion::TUiMode::umSilent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    elevations = 0;
    UpdateFixture fixture;
    companion::TCompanion companion;
    companion.Target = c.location;
    companion.UiMode = c.ui;
    fixture.Write({{"a.txt", "A"}}, companion);
    const FolderSnapshot before = SnapshotOf(fixture.Target());
    FailingFiles files;
    files.on_operation = [](fixture::Operation operation, int, const std::string&) -> std::optional<uint32_t> {
      if (operation == fixture::Operation::kCreatePrivateFolder) return platform::kErrorAccessDenied;
      return std::nullopt;
    };
    RecordingView view;
    const RunResult result = RunUpdate(fixture.Folder(), fixture.Expander(), view, c.elevate, files);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(elevations, c.elevations);
    EXPECT_EQ(result.message.substr(0, c.message_start.size()), c.message_start) << result.message;
    if (c.exit_code == 1223) {
      EXPECT_NE(result.message.find("The update needs administrator rights for this, and they were not granted."),
                std::string::npos)
          << result.message;
    }
    if (c.exit_code == 740) {
      EXPECT_NE(result.message.find("The update needs administrator rights for this, and a silent update does not ask "
                                    "for them: run the package as an administrator."),
                std::string::npos)
          << result.message;
    }
    if (!c.message_start.empty()) {
      EXPECT_EQ(result.message.substr(result.message.size() - 20), "Nothing was changed.");
    }
    EXPECT_TRUE(SnapshotOf(fixture.Target()) == before);
  }
}

TEST(UpdaterCoreTest, EveryEndHasItsExitCodeAndMessage) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    int exit_code;
    const char* message;
  };
  const Case cases[] = {
      {"companion file", [] { throw companion::ECompanionFile("The companion file x is missing"); }, 2,
       "The companion file x is missing\n\nNothing was changed."},
      {"package", [] { throw EBadPackage("The package has two files"); }, 2,
       "The package has two files\n\nNothing was changed."},
      {"location", [] { throw errors::IEPathSpecifier("Could not find the path specifier"); }, 2,
       "Could not find the path specifier\n\nNothing was changed."},
      {"in use", [] { throw EFileInUse("x is in use"); }, 32, "x is in use\n\nNothing was changed."},
      {"disk full", [] { throw errors::EqcDiskFull(); }, 1, "The disk is full\n\nNothing was changed."},
      {"declined", [] { throw EElevationDeclined("declined"); }, 1223, "declined\n\nNothing was changed."},
      {"not undone", [] { throw EUpdateNotUndone("These files could not be put back"); }, 4,
       "These files could not be put back"},
      {"anything else", [] { throw std::runtime_error("bad"); }, 1, "bad\n\nNothing was changed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
    } catch (const std::exception& e) {
      const RunResult result = ResultOfFailure(e);
      EXPECT_EQ(result.exit_code, c.exit_code);
      EXPECT_EQ(result.message, c.message);
      EXPECT_TRUE(result.failed);
    }
  }

  ProductFixture product;
  RecordingView view;
  RunResult result = RunUpdate(product.fixture.Folder(), product.fixture.Expander(), view, nullptr);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.status, "3 files updated, 1 kept");
  EXPECT_EQ(result.message, "3 files updated, 1 kept.");

  view.cancel_now = true;
  result = RunUpdate(product.fixture.Folder(), product.fixture.Expander(), view, nullptr);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.status, "Nothing was changed");
  EXPECT_EQ(result.message, "The update was cancelled. Nothing was changed.");

  // Applied, but an old copy that a program still runs from could not be
  // deleted: deployment tools read 3010 as "restart pending".
  ProductFixture running;
  FailingFiles files;
  files.on_operation = [](fixture::Operation operation, int, const std::string& path) -> std::optional<uint32_t> {
    if (operation == fixture::Operation::kDelete && path.find(".old") != std::string::npos) {
      return platform::kErrorAccessDenied;
    }
    return std::nullopt;
  };
  RecordingView applied_view;
  result = RunUpdate(running.fixture.Folder(), running.fixture.Expander(), applied_view, nullptr, files);
  EXPECT_EQ(result.exit_code, kExitRestartNeeded);
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.message,
            "3 files updated, 1 kept.\n\nA program still runs from a file the update replaced: restart the computer "
            "(or that program) to use the new files.");
}

// A restart is needed only when an old copy of this run's commit could not
// be deleted. A trash folder this program did not make (here a link to a
// folder elsewhere) is never emptied, never filled, and says nothing about
// this run: before, its mere presence gave 3010 to every later update, and
// an old copy in use was moved through the link.
TEST(UpdaterCoreTest, ATrashFolderThisProgramDidNotMakeIsNeitherUsedNorARestart) {
  auto old_copies_held = [](fixture::Operation operation, int, const std::string& path) -> std::optional<uint32_t> {
    if (operation == fixture::Operation::kDelete && path.find(".old") != std::string::npos) {
      return platform::kErrorAccessDenied;
    }
    return std::nullopt;
  };
  struct Case {
    const char* name;
    bool old_copy_in_use;
    int exit_code;
  } cases[] = {{"nothing in use", false, 0}, {"an old copy in use", true, kExitRestartNeeded}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductFixture product;
    testing_support::ScratchFolder elsewhere;
    std::error_code error;
    std::filesystem::create_directory_symlink(elsewhere.Path(), product.fixture.TargetFile(".update-trash"), error);
    if (error) GTEST_SKIP() << "no links here: " << error.message();
    FailingFiles files;
    if (c.old_copy_in_use) files.on_operation = old_copies_held;
    RecordingView view;
    const RunResult result = RunUpdate(product.fixture.Folder(), product.fixture.Expander(), view, nullptr, files);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.status, "3 files updated, 1 kept");
    EXPECT_TRUE(SnapshotOf(elsewhere.Path()).entries.empty()) << "nothing went through the link";
    EXPECT_TRUE(std::filesystem::is_symlink(product.fixture.TargetFile(".update-trash")));
  }
}

TEST(UpdaterCoreTest, UsageListsTheExitCodes) {
  const std::string usage = UsageText();
  for (const char* line : {"  0     the update was applied", "  1     it failed or was cancelled; nothing was changed",
                           "  2     the companion file or the package is wrong; nothing was changed",
                           "  1223  the administrator prompt was declined; nothing was changed"}) {
    EXPECT_NE(usage.find(line), std::string::npos) << line;
  }
}

TEST(UpdaterCoreTest, PathTextHelpers) {
  const char sep = platform::kPathSeparator;
  EXPECT_EQ(FolderOfProgram(std::string("a") + sep + "b" + sep + "Updater.exe"), std::string("a") + sep + "b");
  EXPECT_EQ(FolderOfProgram("Updater.exe"), ".");
  EXPECT_EQ(NativePath("Program Files\\Velmora XQV"),
            sep == '\\' ? "Program Files\\Velmora XQV" : "Program Files/Velmora XQV");
}

}  // namespace
}  // namespace qorn::update
