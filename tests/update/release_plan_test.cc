// Updates made from two releases (a format-2 companion file): subfolders,
// added and removed files, and the check of the installed base.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/host_text.h"
#include "platform/last_error.h"
#include "testing/delta_builder.h"
#include "update/staging.h"
#include "update/update_errors.h"
#include "update/update_fixture.h"
#include "update/update_plan.h"
#include "update/updater_core.h"

namespace qorn::update {
namespace {

using companion::TOperationKind;
using fixture::DifferencesFromRelease;
using fixture::FailingFiles;
using fixture::FolderSnapshot;
using fixture::RecordingView;
using fixture::Release;
using fixture::ReleasePatch;
using fixture::SnapshotOf;
using fixture::UpdateFixture;
using testing_support::RandomBytes;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

// Version 2.0 of a product and 2.1: a changed program and library (one in a
// subfolder), a file added in a new subfolder two levels deep, a removed
// file that leaves its folder empty, a removed file whose folder keeps
// another, and unchanged files.
const Release& OldRelease() {
  static const Release release = {
      {"Velmora.exe", RandomBytes(9000, 1)},
      {"lib\\core.dll", RandomBytes(20000, 2)},
      {"lib\\de\\strings.txt", "Zeichenketten"},
      {"plugins\\old.dll", "a plug-in 2.1 drops"},
      {"docs\\manual.txt", "the manual"},
      {"docs\\old notes.txt", "notes 2.1 drops"},
      {"readme.txt", "unchanged"},
  };
  return release;
}

const Release& NewRelease() {
  static const Release release = {
      {"Velmora.exe", RandomBytes(9500, 3)},     {"lib\\core.dll", RandomBytes(21000, 4)},
      {"lib\\de\\strings.txt", "Zeichenketten"}, {"locales\\de\\messages.txt", "Meldungen"},
      {"docs\\manual.txt", "the manual"},        {"readme.txt", "unchanged"},
  };
  return release;
}

// The old release installed, and the package of the update to the new one.
class ReleaseUpdate {
 public:
  ReleaseUpdate() : patch(fixture::MakeReleasePatch(OldRelease(), NewRelease())) {
    fixture.InstallRelease(OldRelease());
    fixture.WriteRelease(patch);
  }

  std::string Run(UpdateFiles& files = SystemUpdateFiles(), UpdateOutcome* outcome = nullptr) {
    RecordingView view;
    UpdateOutcome ignored;
    UpdateOutcome& result = outcome != nullptr ? *outcome : ignored;
    try {
      result = ApplyCompanion(patch.companion, fixture.Folder(), fixture.Expander(), view, files);
      return result.cancelled ? "cancelled" : "applied";
    } catch (const errors::Exception& e) {
      return std::string(e.ClassName()) + ": " + e.Message();
    }
  }

  // Where the stored path lies below the target folder.
  std::string Host(const std::string& stored) const {
    return fixture.TargetFile(NativePath(platform::AnsiToHostText(stored)));
  }

  UpdateFixture fixture;
  ReleasePatch patch;
};

TEST(ReleaseUpdateTest, TurnsTheOldReleaseIntoTheNewOneByteForByte) {
  ReleaseUpdate u;
  ASSERT_EQ(u.patch.companion.Operations.size(), 5u);  // 2 changed, 1 added, 2 removed
  UpdateOutcome outcome;
  EXPECT_EQ(u.Run(SystemUpdateFiles(), &outcome), "applied");
  EXPECT_EQ(DifferencesFromRelease(u.fixture.Target(), NewRelease()), "");
  EXPECT_EQ(outcome.applied.size(), 3u);
  EXPECT_EQ(outcome.removed.size(), 2u);
  EXPECT_FALSE(platform::DirectoryExists(u.Host("plugins"))) << "the folder the removal emptied is gone";
  EXPECT_FALSE(platform::DirectoryExists(u.fixture.StagingFolder()));

  // A second run finds every file as the new release has it: it succeeds
  // and changes nothing.
  const FolderSnapshot updated = SnapshotOf(u.fixture.Target());
  EXPECT_EQ(u.Run(SystemUpdateFiles(), &outcome), "applied");
  EXPECT_TRUE(outcome.applied.empty());
  EXPECT_TRUE(outcome.removed.empty());
  EXPECT_EQ(outcome.kept.size(), 5u);
  EXPECT_TRUE(SnapshotOf(u.fixture.Target()) == updated);
}

TEST(ReleaseUpdateTest, AFileAlreadyNewOrAlreadyRemovedIsNoObstacle) {
  ReleaseUpdate u;
  WriteFileBytes(u.Host("lib\\core.dll"), NewRelease().at("lib\\core.dll"));
  ASSERT_EQ(platform::DeleteFilePath(u.Host("docs\\old notes.txt")), 0u);
  UpdateOutcome outcome;
  EXPECT_EQ(u.Run(SystemUpdateFiles(), &outcome), "applied");
  EXPECT_EQ(DifferencesFromRelease(u.fixture.Target(), NewRelease()), "");
  EXPECT_EQ(outcome.applied.size(), 2u);
  EXPECT_EQ(outcome.removed.size(), 1u);
  EXPECT_EQ(outcome.kept.size(), 2u);
}

// An installed file that is not the old release's stops the update before
// anything is written, naming the file and the releases.
TEST(ReleaseUpdateTest, AnInstalledFileThatIsNotTheBaseStopsTheUpdate) {
  struct Case {
    const char* name;
    std::function<void(ReleaseUpdate&)> change;
    std::string why;  // %T: the target folder
  };
  const char sep = platform::kPathSeparator;
  const Case cases[] = {
      {"a changed file the user edited", [](ReleaseUpdate& t) { WriteFileBytes(t.Host("lib\\core.dll"), "edited"); },
       std::string("%T") + sep + "lib" + sep + "core.dll is not the file of Velmora XQV 2.0"},
      {"a changed file missing", [](ReleaseUpdate& t) { platform::DeleteFilePath(t.Host("Velmora.exe")); },
       std::string("%T") + sep + "Velmora.exe is missing"},
      {"a file to remove that the user edited",
       [](ReleaseUpdate& t) { WriteFileBytes(t.Host("plugins\\old.dll"), "edited"); },
       std::string("%T") + sep + "plugins" + sep + "old.dll is not the file of Velmora XQV 2.0"},
      {"an added file that is there already, other bytes",
       [](ReleaseUpdate& t) {
         std::filesystem::create_directories(t.Host("locales\\de"));
         WriteFileBytes(t.Host("locales\\de\\messages.txt"), "someone else's");
       },
       std::string("%T") + sep + "locales" + sep + "de" + sep +
           "messages.txt is there already and is not the file of Velmora XQV 2.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseUpdate u;
    c.change(u);
    const FolderSnapshot before = SnapshotOf(u.fixture.Target());
    FailingFiles files;
    std::string why = c.why;
    why.replace(why.find("%T"), 2, u.fixture.Target());
    const std::string result = u.Run(files);
    EXPECT_EQ(result, "ENotBaseRelease: This patch updates Velmora XQV 2.0 to Velmora XQV 2.1; " + why +
                          ". The installed product is not the release the patch was made for, or one of its files was "
                          "changed.");
    EXPECT_EQ(files.count, 0) << "nothing was even tried";
    EXPECT_TRUE(SnapshotOf(u.fixture.Target()) == before);
    EXPECT_EQ(ResultOfFailure(ENotBaseRelease("x")).exit_code, kExitNotBaseRelease);
  }
}

// A companion file that would lead the update anywhere but its own files in
// the target folder is refused before anything changes.
TEST(ReleaseUpdateTest, HostileOperationsAreRefused) {
  struct Case {
    const char* name;
    std::function<bool(ReleaseUpdate&, companion::TOperation&)> edit;  // of the first operation; false: not here
    std::string error;
  };
  const Case cases[] = {
      {"a way out",
       [](ReleaseUpdate&, companion::TOperation& o) {
         o.Path = "..\\..\\evil.dll";
         return true;
       },
       "EBadPackage: The update names ..\\..\\evil.dll, which has a part \"..\" that names a folder."},
      {"a drive",
       [](ReleaseUpdate&, companion::TOperation& o) {
         o.Path = "C:\\evil.dll";
         return true;
       },
       "EBadPackage: The update names C:\\evil.dll, which is not relative: it begins with a drive or a root."},
      {"a full path",
       [](ReleaseUpdate&, companion::TOperation& o) {
         o.Path = "\\evil.dll";
         return true;
       },
       "EBadPackage: The update names \\evil.dll, which is not relative: it begins with a drive or a root."},
      {"a device",
       [](ReleaseUpdate&, companion::TOperation& o) {
         o.Path = "lib\\NUL.txt";
         return true;
       },
       "EBadPackage: The update names lib\\NUL.txt, which has a part \"NUL.txt\" that names a device."},
      {"a stream",
       [](ReleaseUpdate&, companion::TOperation& o) {
         o.Path = "Velmora.exe:hidden";
         return true;
       },
       "EBadPackage: The update names Velmora.exe:hidden, which has a part \"Velmora.exe:hidden\" that has a drive or "
       "a "
       "stream (':')."},
      {"the staging folder",
       [](ReleaseUpdate&, companion::TOperation& o) {
         o.Path = ".update-staging\\0.old";
         return true;
       },
       "EBadPackage: The update names .update-staging\\0.old, which lies in the updater's staging folder."},
      {"the trash folder",
       [](ReleaseUpdate&, companion::TOperation& o) {
         o.Path = ".update-trash\\0.old";
         return true;
       },
       "EBadPackage: The update names " + NativePath(".update-trash\\0.old") + ", which is not a file of the product."},
      {"two operations on one file, letter case aside",
       [](ReleaseUpdate&, companion::TOperation& o) {
         o.Path = "LIB\\CORE.DLL";
         return true;
       },
       "EBadPackage: The update has two operations on " + NativePath("lib\\core.dll") + "."},
      {"an entry the archive lacks",
       [](ReleaseUpdate&, companion::TOperation& o) {
         o.Entry = 7;
         return true;
       },
       "EBadPackage: The patch archive has no entry 7 for Velmora.exe."},
      {"a link in the target folder that leads elsewhere",
       [](ReleaseUpdate& t, companion::TOperation&) {
         static testing_support::ScratchFolder elsewhere;
         std::filesystem::remove_all(t.Host("lib"));
         std::error_code error;
         std::filesystem::create_directory_symlink(elsewhere.Path(), t.Host("lib"), error);
         return !error;
       },
       "EBadPackage: The update would write through %LIB%, which is a link to another place."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseUpdate u;
    // Velmora.exe sorts first; "lib\core.dll" is the second write.
    std::sort(u.patch.companion.Operations.begin(), u.patch.companion.Operations.end(),
              [](const auto& a, const auto& b) { return a.Path < b.Path; });
    ASSERT_EQ(u.patch.companion.Operations[0].Path, "Velmora.exe");
    if (!c.edit(u, u.patch.companion.Operations[0])) continue;
    const FolderSnapshot before = SnapshotOf(u.fixture.Target());
    FailingFiles files;
    std::string error = c.error;
    const size_t at = error.find("%LIB%");
    if (at != std::string::npos) error.replace(at, 5, u.Host("lib"));
    // The link case edits no operation: it is the installed folder that is hostile.
    EXPECT_EQ(u.Run(files), error);
    EXPECT_EQ(files.count, 0) << "nothing was even tried";
    EXPECT_TRUE(SnapshotOf(u.fixture.Target()) == before);
  }
}

// Staged bytes that are not the file the update names (a damaged archive
// whose streams still unpack) stop the update before the commit.
TEST(ReleaseUpdateTest, AStagedFileIsCheckedAgainstTheUpdate) {
  ReleaseUpdate u;
  for (companion::TOperation& operation : u.patch.companion.Operations) {
    if (operation.Path == "lib\\core.dll") operation.After.Sha256[0] ^= 1;
  }
  const FolderSnapshot before = SnapshotOf(u.fixture.Target());
  EXPECT_EQ(u.Run(),
            "EBadPackage: The patch archive is damaged: lib\\core.dll does not unpack to the file the update "
            "names.");
  EXPECT_TRUE(SnapshotOf(u.fixture.Target()) == before);
}

// Each operation on the target folder fails in turn, the new ones among
// them (creating subfolders, moving removed files aside, removing emptied
// folders): a run changes nothing, or completes.
TEST(ReleaseUpdateTest, AFailingOperationAtAnyStepChangesNothing) {
  ReleaseUpdate u;
  const FolderSnapshot before = SnapshotOf(u.fixture.Target());
  int step = 1;
  for (;; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    FailingFiles files;
    files.only_forward = true;
    files.fail_at = step;
    files.code = platform::kErrorDiskFull;
    const std::string result = u.Run(files);
    if (files.count < step) {
      EXPECT_EQ(result, "applied");
      break;
    }
    EXPECT_NE(result, "applied") << files.log.back();
    EXPECT_EQ(result.find("EUpdateNotUndone"), std::string::npos) << result;
    const FolderSnapshot now = SnapshotOf(u.fixture.Target());
    EXPECT_TRUE(now == before) << "after: " << files.log.back() << "\n" << fixture::Differences(before, now);
    ASSERT_LT(step, 200);
  }
  EXPECT_EQ(DifferencesFromRelease(u.fixture.Target(), NewRelease()), "");
  // 34 operations: Begin's 5; the 3 staged files flushed; the commit's
  // record (4), 2 subfolders, 4 moves aside (2 replaced, 2 removed files), 3
  // moves in with their permissions, the 7 folders it changed flushed, and
  // the completed record (3).
  EXPECT_EQ(step, 35);
}

// Releases that turn a file into a folder and a folder into a file: the
// update removes the one and puts the other in its place, all or nothing.
TEST(ReleaseUpdateTest, AFileBecomesAFolderAndAFolderAFile) {
  const Release old_release = {{"data", "data was a file"},
                               {"plugins\\a.dll", "a plug-in"},
                               {"plugins\\sub\\b.dll", "another"},
                               {"readme.txt", "same"}};
  const Release new_release = {
      {"data\\settings.ini", "data is a folder"}, {"plugins", "plugins is a file"}, {"readme.txt", "same"}};
  auto prepare = [&](UpdateFixture& fixture, ReleasePatch* patch) {
    fixture.InstallRelease(old_release);
    *patch = fixture::MakeReleasePatch(old_release, new_release);
    fixture.WriteRelease(*patch);
  };
  auto run = [](UpdateFixture& fixture, const ReleasePatch& patch, UpdateFiles& files) {
    RecordingView view;
    try {
      const UpdateOutcome outcome = ApplyCompanion(patch.companion, fixture.Folder(), fixture.Expander(), view, files);
      return std::string(outcome.cancelled ? "cancelled" : "applied");
    } catch (const errors::Exception& e) {
      return std::string(e.ClassName()) + ": " + e.Message();
    }
  };
  {
    UpdateFixture fixture;
    ReleasePatch patch;
    prepare(fixture, &patch);
    EXPECT_EQ(run(fixture, patch, SystemUpdateFiles()), "applied");
    EXPECT_EQ(DifferencesFromRelease(fixture.Target(), new_release), "");
  }
  // Every operation on the target folder failing in turn changes nothing.
  for (int step = 1;; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    UpdateFixture fixture;
    ReleasePatch patch;
    prepare(fixture, &patch);
    const FolderSnapshot before = SnapshotOf(fixture.Target());
    FailingFiles files;
    files.only_forward = true;
    files.fail_at = step;
    const std::string result = run(fixture, patch, files);
    if (files.count < step) {
      EXPECT_EQ(result, "applied");
      EXPECT_GT(step, 20);
      break;
    }
    const FolderSnapshot now = SnapshotOf(fixture.Target());
    EXPECT_TRUE(now == before) << result << "\n" << fixture::Differences(before, now);
    ASSERT_LT(step, 200);
  }
  // A folder that also holds a file of the user's cannot become a file.
  UpdateFixture fixture;
  ReleasePatch patch;
  prepare(fixture, &patch);
  WriteFileBytes(fixture.TargetFile(NativePath("plugins\\mine.txt")), "the user's");
  const FolderSnapshot before = SnapshotOf(fixture.Target());
  EXPECT_EQ(run(fixture, patch, SystemUpdateFiles()),
            "EUpdateFailed: Cannot put " + fixture.TargetFile("plugins") + " in place: the installed folder " +
                fixture.TargetFile("plugins") + " of that name holds " +
                fixture.TargetFile(NativePath("plugins\\mine.txt")) + ", which the update does not remove.");
  EXPECT_TRUE(SnapshotOf(fixture.Target()) == before);
}

// The process ends on the spot at each operation on the target folder in
// turn, as a kill would end it; the next run finds the old release or the
// new one, whole, never a mix.
TEST(ReleaseUpdateTest, AKillAtAnyStepLeavesOneReleaseOrTheOther) {
  int old_release = 0;
  int new_release = 0;
  for (int step = 1;; ++step) {
    SCOPED_TRACE("killed at operation " + std::to_string(step));
    ReleaseUpdate u;
    const uint32_t code = fixture::RunProgram(fixture::CrashChildCommand(u.fixture.Folder(), u.fixture.Target(), step));
    if (code == 0) break;
    ASSERT_EQ(code, 86u);
    Staging::RecoverLeftover(SystemUpdateFiles(), u.fixture.Target());
    EXPECT_FALSE(platform::DirectoryExists(u.fixture.StagingFolder()));
    const std::string to_old = DifferencesFromRelease(u.fixture.Target(), OldRelease());
    const std::string to_new = DifferencesFromRelease(u.fixture.Target(), NewRelease());
    EXPECT_TRUE(to_old.empty() || to_new.empty()) << "not the old release:\n"
                                                  << to_old << "not the new one:\n"
                                                  << to_new;
    (to_old.empty() ? old_release : new_release) += 1;
    ASSERT_LT(step, 200);
  }
  EXPECT_GT(old_release, 10);
  EXPECT_GT(new_release, 5);
}

// A changed file stored as a delta against the installed one: the old
// program with a run of its bytes changed and a tail added.
struct DeltaCase {
  std::string base = RandomBytes(20000, 11);
  std::string result;
  std::vector<uint8_t> delta;

  DeltaCase() {
    result = base;
    for (size_t i = 10000; i < 10100; ++i) result[i] = static_cast<char>(result[i] ^ 0x5A);
    result += "a tail the new release adds";
    delta = Builder().Build();
  }
  testing_support::DeltaBuilder Builder() const {
    const auto bytes = [](const std::string& text) {
      return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    testing_support::DeltaBuilder builder(bytes(base), bytes(result));
    builder.Copy(0, 10000)
        .Literal(std::vector<uint8_t>(result.begin() + 10000, result.begin() + 10100))
        .Copy(100, 9900)
        .Literal(std::vector<uint8_t>(result.begin() + 20000, result.end()));
    return builder;
  }
};

// Puts `delta` in place of the whole new Velmora.exe in `update`.
void UseDelta(ReleaseUpdate& update, const DeltaCase& c, const std::vector<uint8_t>& delta) {
  WriteFileBytes(update.Host("Velmora.exe"), c.base);
  for (size_t i = 0; i < update.patch.stored.size(); ++i) {
    if (update.patch.stored[i].name != "Velmora.exe") continue;
    update.patch.stored[i].data.assign(delta.begin(), delta.end());
  }
  for (companion::TOperation& operation : update.patch.companion.Operations) {
    if (operation.Path != "Velmora.exe") continue;
    operation.Kind = TOperationKind::okDelta;
    operation.Before = fixture::StateOfBytes(c.base);
    operation.After = fixture::StateOfBytes(c.result);
  }
  update.fixture.WriteRelease(update.patch);
}

TEST(ReleaseUpdateTest, AFileIsMadeFromItsDeltaAndTheInstalledFile) {
  ReleaseUpdate u;
  const DeltaCase c;
  UseDelta(u, c, c.delta);
  UpdateOutcome outcome;
  EXPECT_EQ(u.Run(SystemUpdateFiles(), &outcome), "applied");
  Release expected = NewRelease();
  expected["Velmora.exe"] = c.result;
  EXPECT_EQ(DifferencesFromRelease(u.fixture.Target(), expected), "");
  EXPECT_EQ(outcome.applied.size(), 3u);
  EXPECT_FALSE(platform::DirectoryExists(u.fixture.StagingFolder()));
}

// A delta that cannot make the update's file stops the update with nothing
// changed, whichever way it is wrong.
TEST(ReleaseUpdateTest, ADeltaThatDoesNotMakeTheFileChangesNothing) {
  const DeltaCase c;
  struct Case {
    const char* name;
    std::vector<uint8_t> delta;
    std::string error_start;
  };
  std::vector<uint8_t> flipped = c.delta;
  flipped[flipped.size() / 2] ^= 0x01;
  testing_support::DeltaBuilder outside = c.Builder();
  outside.Copy(30000, 10);
  testing_support::DeltaBuilder other_base = c.Builder();
  other_base.Header().base_sha256[0] ^= 1;
  std::vector<uint8_t> cut = c.delta;
  cut.resize(cut.size() - 8);
  const Case cases[] = {
      {"a byte of it changed", flipped, "EBadPackage: The patch archive is damaged: the delta of Velmora.exe"},
      {"it reads outside its base", outside.Build(),
       "EBadPackage: The patch archive is damaged: the delta of Velmora.exe cannot be applied"},
      {"it was made from another file", other_base.Build(),
       "EBadPackage: The patch archive's delta of Velmora.exe was not made from the installed file"},
      {"it ends early", cut, "EBadPackage: The patch archive is damaged: the delta of Velmora.exe cannot be applied"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ReleaseUpdate u;
    UseDelta(u, c, k.delta);
    const FolderSnapshot before = SnapshotOf(u.fixture.Target());
    const std::string result = u.Run();
    EXPECT_EQ(result.rfind(k.error_start, 0), 0u) << result;
    EXPECT_TRUE(SnapshotOf(u.fixture.Target()) == before)
        << fixture::Differences(before, SnapshotOf(u.fixture.Target()));
  }
}

}  // namespace
}  // namespace qorn::update
