#include "updater_core.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_paths.h"
#include "archive/archive_writer.h"
#include "archive/dos_date.h"
#include "companion/companion_file.h"
#include "errors/library_errors.h"
#include "pathspec/path_specifier.h"
#include "platform/file.h"
#include "support/folders.h"
#include "support/module_init.h"
#include "support/path_text.h"
#include "target_location.h"
#include "testing/archive_builder.h"
#include "testing/pe_builder.h"
#include "testing/version_block_builder.h"
#include "updater_modules.h"
#include "version/version_resource.h"

namespace qorn::updater {
namespace {

using testing_support::RandomBytes;
using testing_support::ReadFileBytes;
using testing_support::ScratchFolder;
using testing_support::WriteFileBytes;

// 22 July 2015 13:56:00 and 3 March 2019 08:30:10, local time.
const double kDate = 42207.0 + (13 * 3600000.0 + 56 * 60000.0) / 86400000.0;
const double kOtherDate = 43527.0 + (8 * 3600000.0 + 30 * 60000.0 + 10000.0) / 86400000.0;

// A PE file whose version resource says `a.b.0.0`.
std::string VersionedPe(uint16_t a, uint16_t b, const std::string& salt) {
  const std::string text = std::to_string(a) + "." + std::to_string(b) + ".0.0";
  std::vector<uint8_t> block = testing_support::VersionBlockBuilder()
                                   .FileVersion(a, b, 0, 0)
                                   .String("040904E4", "FileVersion", text)
                                   .String("040904E4", "Comments", salt)
                                   .Translations({{0x0409, 0x04E4}})
                                   .Build();
  const std::vector<uint8_t> pe = testing_support::PeBuilder().AddVersion(block).Build();
  return std::string(pe.begin(), pe.end());
}

struct StoredFile {
  std::string name;
  std::string data;
  std::string version = "";
  double date = kDate;
};

// A package's unpacked files in a folder of their own: the archive and the
// companion file; the target folder sits beside them.
class UpdateFixture {
 public:
  void Write(const std::vector<StoredFile>& files, companion::TCompanion companion = {}) {
    std::vector<archive::ArchiveInput> inputs;
    for (const StoredFile& file : files) {
      archive::ArchiveInput input;
      input.stored_name = file.name;
      input.data = file.data;
      input.version = file.version;
      input.file_date = file.date;
      inputs.push_back(input);
    }
    archive::WriteArchive(folder_ / companion.ArchiveName, inputs, {});
    companion::WriteCompanionFile(folder_ / companion::kCompanionFileName, companion);
  }

  const std::string& Folder() const { return folder_.Path(); }
  const std::string& Target() const { return target_.Path(); }
  std::string TargetFile(const std::string& name) const { return target_ / name; }
  ExpandLocationFunc Expander() {
    return [this](const std::string& location) {
      locations.push_back(location);
      return target_.Path();
    };
  }

  std::vector<std::string> locations;

 private:
  ScratchFolder folder_;
  ScratchFolder target_;
};

// Records what the updater reports and asks for a stop when told to.
class RecordingView : public UpdaterView {
 public:
  void Started(const std::string& target, int32_t file_count) override {
    started_target = target;
    started_count = file_count;
  }
  void Progress(const archive::TlzhFileStats& stats) override {
    if (stats.Finished) {
      finished.push_back(stats.FileName);
    } else {
      ++blocks_of[stats.FileName];
    }
    last_total_percent = stats.TotalPercentDone;
  }
  bool CancelRequested() override { return cancel_when && cancel_when(*this); }

  std::string started_target;
  int32_t started_count = -1;
  std::vector<std::string> finished;
  std::map<std::string, int> blocks_of;
  int last_total_percent = -1;
  std::function<bool(const RecordingView&)> cancel_when;
};

// A failed read is reported with the path and the test goes on, with whatever `when` then holds.
// DOS times count in steps of two seconds; the fixture's dates end in 00 and 10 seconds, so they
// survive the round trip exactly.
double FileDateOf(const std::string& path) {
  platform::DosDateTime when;
  EXPECT_EQ(platform::GetFileDosTime(path, &when), 0u) << path;
  return archive::DateTimeFromDosDateTime(when);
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
  EXPECT_EQ(view.started_count, 3);
  EXPECT_EQ(outcome.applied, (std::vector<std::string>{"bin\\Velmora.exe", "readme.txt", "data.bin"}));
  EXPECT_TRUE(outcome.kept.empty());
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_EQ(view.last_total_percent, 100);
  EXPECT_GE(view.blocks_of["data.bin"], 70);  // one report per 4 KiB
  const char* bare_names[] = {"Velmora.exe", "readme.txt", "data.bin"};
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(bare_names[i]);
    EXPECT_EQ(ReadFileBytes(fixture.TargetFile(bare_names[i])), files[i].data);
    EXPECT_DOUBLE_EQ(FileDateOf(fixture.TargetFile(bare_names[i])), files[i].date);
  }
  EXPECT_EQ(DescribeOutcome(outcome), "Applied 3 files to " + outcome.target);
}

TEST(UpdaterCoreTest, AppliesOnlyTheListedEntries) {
  UpdateFixture fixture;
  companion::TCompanion companion;
  companion.Entries = {"b.txt;comment"};
  fixture.Write({{"a.txt", "A"}, {"b.txt", "B"}}, companion);
  RecordingView view;
  const UpdateOutcome outcome = ApplyUpdate(fixture.Folder(), fixture.Expander(), view);
  EXPECT_EQ(outcome.applied, std::vector<std::string>{"b.txt"});
  EXPECT_EQ(ReadFileBytes(fixture.TargetFile("b.txt")), "B");
  EXPECT_FALSE(platform::FileExists(fixture.TargetFile("a.txt")));
  EXPECT_LT(view.last_total_percent, 100);
}

TEST(UpdaterCoreTest, ByVersionKeepsNewerFilesAndReplacesOlderOnes) {
  UpdateFixture fixture;
  const std::string installed_newer = VersionedPe(3, 0, "installed");
  const std::string installed_older = VersionedPe(1, 0, "installed");
  WriteFileBytes(fixture.TargetFile("newer.dll"), installed_newer);
  WriteFileBytes(fixture.TargetFile("older.dll"), installed_older);
  companion::TCompanion companion;
  companion.Overwrite = version::owVersion;
  const std::string patch_newer = VersionedPe(2, 0, "patch");
  const std::string patch_older = VersionedPe(2, 0, "patch2");
  fixture.Write({{"newer.dll", patch_newer, "2.0.0.0"},
                 {"older.dll", patch_older, "2.0.0.0"},
                 {"new.dll", VersionedPe(2, 0, "new"), "2.0.0.0"}},
                companion);
  RecordingView view;
  const UpdateOutcome outcome = ApplyUpdate(fixture.Folder(), fixture.Expander(), view);
  EXPECT_EQ(outcome.applied, (std::vector<std::string>{"older.dll", "new.dll"}));
  EXPECT_EQ(outcome.kept, std::vector<std::string>{"newer.dll"});
  EXPECT_EQ(ReadFileBytes(fixture.TargetFile("newer.dll")), installed_newer);
  EXPECT_EQ(ReadFileBytes(fixture.TargetFile("older.dll")), patch_older);
  EXPECT_EQ(view.finished, (std::vector<std::string>{"newer.dll", "older.dll", "new.dll"}));
  EXPECT_EQ(DescribeOutcome(outcome), "Applied 2 files to " + outcome.target + ", 1 newer or equal file kept");
}

TEST(UpdaterCoreTest, AStopBetweenFilesLeavesTheRestUntouched) {
  UpdateFixture fixture;
  WriteFileBytes(fixture.TargetFile("second.bin"), "the installed second file");
  fixture.Write({{"first.bin", RandomBytes(20000, 1)}, {"second.bin", RandomBytes(20000, 2)}, {"third.bin", "3"}});
  RecordingView view;
  view.cancel_when = [](const RecordingView& v) { return !v.finished.empty(); };
  const UpdateOutcome outcome = ApplyUpdate(fixture.Folder(), fixture.Expander(), view);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_EQ(outcome.applied, std::vector<std::string>{"first.bin"});
  EXPECT_EQ(outcome.removed_incomplete, "");
  EXPECT_EQ(ReadFileBytes(fixture.TargetFile("first.bin")), RandomBytes(20000, 1));
  EXPECT_EQ(ReadFileBytes(fixture.TargetFile("second.bin")), "the installed second file");
  EXPECT_FALSE(platform::FileExists(fixture.TargetFile("third.bin")));
  EXPECT_EQ(DescribeOutcome(outcome), "Cancelled: 1 file applied to " + outcome.target + " before the stop");
}

TEST(UpdaterCoreTest, AStopInsideAFileRemovesThatUnfinishedFile) {
  UpdateFixture fixture;
  fixture.Write({{"first.bin", "1"}, {"big.bin", RandomBytes(200000, 3)}, {"third.bin", "3"}});
  RecordingView view;
  view.cancel_when = [](const RecordingView& v) {
    const auto it = v.blocks_of.find("big.bin");
    return it != v.blocks_of.end() && it->second >= 3;
  };
  const UpdateOutcome outcome = ApplyUpdate(fixture.Folder(), fixture.Expander(), view);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_EQ(outcome.applied, std::vector<std::string>{"first.bin"});
  EXPECT_EQ(outcome.removed_incomplete, fixture.TargetFile("big.bin"));
  EXPECT_EQ(ReadFileBytes(fixture.TargetFile("first.bin")), "1");
  EXPECT_FALSE(platform::FileExists(fixture.TargetFile("big.bin")));
  EXPECT_FALSE(platform::FileExists(fixture.TargetFile("third.bin")));
  EXPECT_LT(view.blocks_of["big.bin"], 10);
}

TEST(UpdaterCoreTest, FailuresArriveWithTheirMessages) {
  struct Case {
    const char* name;
    std::function<void(UpdateFixture&)> prepare;
    std::function<std::string(UpdateFixture&)> message;
  };
  const Case cases[] = {
      {"no companion file", [](UpdateFixture&) {},
       [](UpdateFixture& f) {
         return "The companion file " + (base::JoinPath(f.Folder(), "Updater.PVS", platform::kNativePaths)) +
                " is missing";
       }},
      {"no archive",
       [](UpdateFixture& f) {
         companion::WriteCompanionFile(base::JoinPath(f.Folder(), "Updater.PVS", platform::kNativePaths),
                                       companion::TCompanion{});
       },
       [](UpdateFixture& f) {
         return "Cannot open the compressed file " + base::JoinPath(f.Folder(), "files.1", platform::kNativePaths);
       }},
      {"entry not stored",
       [](UpdateFixture& f) {
         companion::TCompanion companion;
         companion.Entries = {"missing.dll"};
         f.Write({{"a.txt", "A"}}, companion);
       },
       [](UpdateFixture& f) {
         return "The file <missing.dll> was not found in the archive <" +
                base::JoinPath(f.Folder(), "files.1", platform::kNativePaths) + ">";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateFixture fixture;
    c.prepare(fixture);
    RecordingView view;
    try {
      ApplyUpdate(fixture.Folder(), fixture.Expander(), view);
      ADD_FAILURE() << "no error";
    } catch (const errors::Exception& e) {
      EXPECT_EQ(e.Message(), c.message(fixture));
    }
  }

  UpdateFixture fixture;
  fixture.Write({{"a.txt", "A"}});
  RecordingView view;
  try {
    ApplyUpdate(
        fixture.Folder(), [](const std::string&) { return std::string("  "); }, view);
    ADD_FAILURE() << "no error";
  } catch (const companion::ECompanionFile& e) {
    EXPECT_EQ(e.Message(), "The target location psProgramFiles\\Velmora XQV expands to an empty path");
  }
}

// The updater's start-up table as its program entries run it: what it sets
// up, in the system's order, and the reverse at the end; the target location
// expands with what it set up.
TEST(UpdaterCoreTest, ModulesStartInTheSystemsOrderAndTargetLocationsExpand) {
  std::vector<std::string> steps;
  support::SetModuleObserverForTesting([&](const std::string& step) { steps.push_back(step); });
  // Comparisons in the tests above made a reader of their own.
  version::FinalizeVersionModule();
  EXPECT_EQ(version::SharedVersionResource(), nullptr);
  EXPECT_EQ(pathspec::PathSpecifierClasses(), nullptr);
  support::InitializeModules(UpdaterModules());
  EXPECT_NE(version::SharedVersionResource(), nullptr);
  ASSERT_NE(pathspec::PathSpecifierClasses(), nullptr);
  EXPECT_EQ(pathspec::PathSpecifierClasses()->Count(), 15);
  EXPECT_EQ(ExpandTargetLocation("psProgramFiles\\Velmora XQV"),
            support::AddBackslash(support::GetProgramFilesDir()) + "Velmora XQV");
  try {
    ExpandTargetLocation("psNowhere\\Velmora XQV");
    ADD_FAILURE() << "no error";
  } catch (const errors::IEPathSpecifier& e) {
    EXPECT_EQ(e.Message(), "Could not find the path specifier");
  }
  support::FinalizeModules();
  support::SetModuleObserverForTesting(nullptr);
  EXPECT_EQ(version::SharedVersionResource(), nullptr);
  EXPECT_EQ(pathspec::PathSpecifierClasses(), nullptr);
  EXPECT_EQ(steps,
            (std::vector<std::string>{"start library loading", "start shared version reader", "start path specifiers",
                                      "stop path specifiers", "stop shared version reader", "stop library loading"}));
}

TEST(UpdaterCoreTest, PathTextHelpers) {
  const char sep = platform::kPathSeparator;
  EXPECT_EQ(FolderOfProgram(std::string("a") + sep + "b" + sep + "Updater.exe"), std::string("a") + sep + "b");
  // A program name without a folder gives ".", the current folder, and not an empty path.
  EXPECT_EQ(FolderOfProgram("Updater.exe"), ".");
  EXPECT_EQ(NativePath("Program Files\\Velmora XQV"),
            sep == '\\' ? "Program Files\\Velmora XQV" : "Program Files/Velmora XQV");
}

}  // namespace
}  // namespace qorn::updater
