// The launcher as a whole program, as a user meets it on every system (the
// fixture and each system's part: launcher_e2e.h).
#include "e2e/launcher_e2e.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/system_folders.h"
#include "platform/system_text.h"
#include "testing/child_process.h"
#include "update/update_errors.h"

namespace qorn::e2e {
namespace {

namespace fs = std::filesystem;

// What a deployment tool reads from the exit code: the updater's own, for
// every code it ends with (0 applied, 1 failed or cancelled, 2 a wrong
// package, 1223 the administrator prompt declined); 1 when the run failed
// before the updater ran (the dialog, below). Paths with characters the ANSI
// code page lacks (a user name in Cyrillic or CJK, an emoji beyond the BMP)
// work for the temporary folder and the package alike.
TEST_F(LauncherE2E, UnpacksIntoAPrivateFolderRunsTheUpdaterAndEndsWithItsExitCode) {
  constexpr char kUnicode[] =
      "\xD0\xA2\xD0\xB5\xD0\xBC\xD0\xBF \xE6\x96\x87\xE4\xBB\xB6 \xF0\x9F\x98\x80";  // Темп 文件 😀
  struct Case {
    std::string temp_name;
    int updater_exit;
    bool temp_exists;
    std::string package_name;
  } cases[] = {{"temp", 0, true, "package"},
               {"temp with blanks", 1, true, "package"},
               {"temp", 2, true, std::string("package ") + kUnicode},
               // Clean-up tools delete the temporary folder itself; the system
               // goes on naming it.
               {"deleted/Temp", 1223, false, "package"},
               {kUnicode, 0, true, "package"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temp_name + ", updater exit " + std::to_string(c.updater_exit) + ", " + c.package_name);
    std::string temp = root_ + std::to_string(starts_) + " " + c.temp_name + platform::kPathSeparator;
    for (char& ch : temp) {
      if (ch == '/') ch = platform::kPathSeparator;
    }
    if (c.temp_exists) {
      fs::create_directories(HostPath(temp));
      // Files of the same names in the temporary folder itself stay untouched.
      for (const char* name : {"files.1", "Updater.exe", "Updater.PVS"}) WriteAll(temp + name, Bytes("decoy"));
    }
    const std::string record = root_ + "record " + std::to_string(starts_) + ".txt";
    PackageOptions options;
    options.file_name = c.package_name;
    const std::string package =
        BuildPackage("record " + record + "\nexit " + std::to_string(c.updater_exit) + "\n", {}, options);

    Launched l = Start(package, temp);
    EXPECT_EQ(Wait(l, std::chrono::seconds(60)), ExitCodeAsSeen(c.updater_exit))
        << "no dialog, the updater's exit code";

    const auto fields = ReadRecord(record);
    ASSERT_EQ(fields.count("folder"), 1u) << "the updater ran";
    const std::string folder = fields.at("folder");
    EXPECT_EQ(folder.rfind(temp + "VelmoraPatch-", 0), 0u) << folder;
    EXPECT_EQ(folder.size(), temp.size() + 13 + 16 + 1) << folder;
    if (platform::kPathSeparator == '\\') {
      EXPECT_EQ(fields.at("cwd"), folder.substr(0, folder.size() - 1)) << "the work folder is its current folder";
    } else {
      // POSIX: the current folder stands in for the drive of the Windows
      // folders' host model, and stays the launcher's.
      std::string current;
      ASSERT_EQ(platform::CurrentDirectory(&current), 0u);
      EXPECT_EQ(fields.at("cwd"), current);
    }
    EXPECT_EQ(fields.at("files"), "3");
    EXPECT_EQ(fields.at("arguments"), "0");
    EXPECT_EQ(fields.at("command"), UpdaterCommand(folder + "Updater.exe"));
    // It reads its own folder in every ordinary way: the launcher's hold of
    // its files ends once it is known to run its own.
    EXPECT_EQ(fields.at("listed"), "Updater.PVS,Updater.exe,files.1");
    EXPECT_EQ(fields.at("reads"), "files.1:ok/ok/ok,Updater.exe:ok/ok/ok,Updater.PVS:ok/ok/ok");
    EXPECT_FALSE(platform::DirectoryExists(folder.substr(0, folder.size() - 1))) << "the folder is removed";
    EXPECT_TRUE(WorkFolders(temp).empty());
    if (c.temp_exists) {
      for (const char* name : {"files.1", "Updater.exe", "Updater.PVS"}) EXPECT_EQ(ReadText(temp + name), "decoy");
    }
  }
}

// Every other code of the updater's table (update_errors.h, README.md)
// reaches a deployment tool as the launcher's own exit code. (POSIX keeps
// the lowest 8 bits of an exit code: 3010 arrives as 194 there.)
TEST_F(LauncherE2E, EveryExitCodeOfTheUpdatersTableIsTheLaunchers) {
  const int covered_above[] = {0, 1, 2, 1223};
  for (const update::ExitCodeMeaning& row : update::kExitCodes) {
    if (std::find(std::begin(covered_above), std::end(covered_above), row.code) != std::end(covered_above)) continue;
    SCOPED_TRACE(row.meaning);
    const std::string temp = MakeTemp("exit " + std::to_string(row.code));
    Launched l = Start(BuildPackage("exit " + std::to_string(row.code) + "\n"), temp);
    EXPECT_EQ(Wait(l, std::chrono::seconds(60)), ExitCodeAsSeen(row.code));
    EXPECT_TRUE(WorkFolders(temp).empty());
  }
}

TEST_F(LauncherE2E, AnUpdaterThatCannotStartShowsTheDialogAndLeavesNoWorkFolder) {
  const std::string temp = MakeTemp("failing");
  const std::string package = BuildPackage("exit 0\n", Bytes("this is not a program"));
  Launched l = Start(package, temp);
  EXPECT_EQ(FailureShown(l), kDialogText);
  EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1) << "a failed patch ends with 1";
  EXPECT_TRUE(WorkFolders(temp).empty()) << "the unpacked files go with their folder";
}

// An item damaged on the way ends the run before the updater starts, with
// the dialog naming the item; nothing is left behind.
TEST_F(LauncherE2E, ADamagedItemEndsTheRunBeforeTheUpdaterStarts) {
  const char kDecode[] = "its zlib data does not decode (invalid data or a wrong check value)";
  struct Case {
    const char* name;
    size_t item;
    std::function<void(std::vector<uint8_t>&)> change;
    std::string message;
  } cases[] = {
      {"a flipped byte in the archive", 0, [](std::vector<uint8_t>& d) { d[d.size() / 2] ^= 0x01; },
       std::string("Stored item \"MxsItm_Files_1\" is damaged: ") + kDecode},
      {"a flipped byte in the updater", 1, [](std::vector<uint8_t>& d) { d[d.size() - 3] ^= 0x80; },
       std::string("Stored item \"MxsItem_Updater\" is damaged: ") + kDecode},
      {"a flipped byte in the companion file", 2, [](std::vector<uint8_t>& d) { d[13] ^= 0x10; },
       std::string("Stored item \"MxsItm_UpdatePVS\" is damaged: ") + kDecode},
      {"the updater cut short", 1, [](std::vector<uint8_t>& d) { d.resize(d.size() - 4); },
       "Stored item \"MxsItem_Updater\" is damaged: its zlib data ends early"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string temp = MakeTemp("damaged item " + std::to_string(starts_));
    const std::string record = root_ + "damaged " + std::to_string(starts_) + ".txt";
    PackageOptions options;
    options.damage = [&c](std::vector<testing_support::ItemSpec>& items) { c.change(items[c.item].data); };
    Launched l = Start(BuildPackage("record " + record + "\n", {}, options), temp);
    const std::string expected = "Halvern Wizard patch could not be applied.\r" + c.message;
    EXPECT_EQ(FailureShown(l), expected);
    EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1);
    EXPECT_FALSE(platform::FileExists(record)) << "the updater never ran";
    EXPECT_TRUE(WorkFolders(temp).empty());
  }
}

// An item whose file cannot be created ends the run with the item, its file
// name and the system's reason; nothing is left behind.
TEST_F(LauncherE2E, AnItemThatCannotBeWrittenEndsTheRunWithTheReason) {
  const std::string temp = MakeTemp("unwritable");
  const std::string record = root_ + "unwritable.txt";
  PackageOptions options;
  options.updater_file_name = std::string(300, 'u') + ".exe";  // longer than any file system takes
  Launched l = Start(BuildPackage("record " + record + "\n", {}, options), temp);
  const std::string text = FailureShown(l);
  EXPECT_EQ(
      text.rfind(
          "Halvern Wizard patch could not be applied.\rStored item \"MxsItem_Updater\" could not be written as \"" +
              options.updater_file_name + "\": Cannot create file \"" + temp,
          0),
      0u)
      << text;
  EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1);
  EXPECT_FALSE(platform::FileExists(record)) << "the updater never ran";
  EXPECT_TRUE(WorkFolders(temp).empty());
}

// The unpacked files are held from their check to the updater's start: a
// file changed before it was held is found by the byte-for-byte check and
// ends the run; once held, another program can neither overwrite nor delete
// the updater (Windows; POSIX writers of this library respect the lock;
// win32/launcher_window_test.cc tries it).
TEST_F(LauncherE2E, AnUnpackedUpdaterChangedBeforeItStartsIsRefused) {
  const std::string temp = MakeTemp("swap");
  const std::string record = root_ + "swap.txt";
  SetFault("swap");
  Launched l = Start(BuildPackage("record " + record + "\n", {}, {true, ""}), temp);
  const std::string text = FailureShown(l);
  EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1);
  EXPECT_EQ(
      text.rfind("Halvern Wizard patch could not be applied.\rStored item \"MxsItem_Updater\": the unpacked file \"" +
                     temp + "VelmoraPatch-",
                 0),
      0u)
      << text;
  EXPECT_NE(text.find("Updater.exe\" was changed before the updater started"), std::string::npos) << text;
  EXPECT_FALSE(platform::FileExists(record)) << "the changed updater never ran";
  EXPECT_TRUE(WorkFolders(temp).empty());
}

// An unpacked file that cannot be held ends the run before the updater
// starts, and the dialog says why as the system does: another program holds
// it (a scanner, for a moment: the folder goes all the same), or a link
// stands in its place, which is never followed.
TEST_F(LauncherE2E, AnUnpackedFileThatCannotBeHeldEndsTheRunWithTheSystemsReason) {
  const struct {
    const char* fault;
    const char* item;
    const char* file;
    uint32_t code;
  } cases[] = {{"hold", "MxsItm_Files_1", "files.1", platform::kErrorSharingViolation},
               {"link", "MxsItem_Updater", "Updater.exe", platform::kErrorStoppedOnSymlink}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    if (std::string(c.fault) == "link" && !platform::kLinksNeedNoPrivilege) continue;
    const std::string temp = MakeTemp(std::string("not held ") + c.fault);
    const std::string record = root_ + "not held " + c.fault + ".txt";
    SetFault(c.fault);
    Launched l = Start(BuildPackage("record " + record + "\n", {}, {true, ""}), temp);
    const std::string text = FailureShown(l);
    EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1);
    const std::string start = std::string("Halvern Wizard patch could not be applied.\rStored item \"") + c.item +
                              "\": the unpacked file \"" + temp + "VelmoraPatch-";
    EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    const std::string end = std::string(c.file) + "\" cannot be opened: " + platform::SystemErrorMessage(c.code);
    EXPECT_EQ(text.size() >= end.size() ? text.substr(text.size() - end.size()) : text, end);
    EXPECT_FALSE(platform::FileExists(record)) << "the updater never ran";
    EXPECT_TRUE(WorkFolders(temp).empty());
  }
}

// A crafted package whose updater would land outside the work folder, or on
// a device, is refused before anything is unpacked, with the item named.
TEST_F(LauncherE2E, AnItemFileNameOutsideTheWorkFolderIsRefusedBeforeUnpacking) {
  struct Case {
    std::string file_name;
    std::string fault;
  } cases[] = {{std::string("..") + platform::kPathSeparator + ".." + platform::kPathSeparator + "escaped.exe",
                "has a folder part"},
               {"NUL.exe", "names a device"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    const std::string temp = MakeTemp("refused" + std::to_string(starts_));
    PackageOptions options;
    options.updater_file_name = c.file_name;
    const std::string package = BuildPackage("exit 0\n", {}, options);
    Launched l = Start(package, temp);
    const std::string text =
        "Halvern Wizard patch could not be applied.\rStored item \"MxsItem_Updater\": the file name \"" + c.file_name +
        "\" " + c.fault;
    EXPECT_EQ(FailureShown(l), text);
    EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1);
    EXPECT_TRUE(WorkFolders(temp).empty());
    EXPECT_FALSE(platform::FileExists(root_ + "escaped.exe"));
    EXPECT_FALSE(platform::FileExists(temp + "escaped.exe"));
  }
}

// Work folders that runs which crashed left behind go at the next start; one
// that a running copy holds stays, whatever its age, and so does a young one.
TEST_F(LauncherE2E, StaleWorkFoldersOfCrashedRunsAreRemovedAtStart) {
  const std::string temp = MakeTemp("stale");
  const std::string stale = temp + "VelmoraPatch-00000000deadbeef";
  const std::string held = temp + "VelmoraPatch-00000000cafecafe";
  const std::string young = temp + "VelmoraPatch-0000000012345678";
  for (const std::string& folder : {stale, held, young}) {
    fs::create_directories(HostPath(folder));
    WriteAll(folder + platform::kPathSeparator + "files.1", Bytes("left by a crash"));
  }
  MakeOld(stale);
  MakeOld(held);
  platform::Handle lock = 0;
  ASSERT_EQ(platform::LockFolder(held, &lock), 0u) << "as a running copy holds its folder";

  const std::string record = root_ + "stale.txt";
  Launched l = Start(BuildPackage("record " + record + "\n"), temp);
  EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 0);
  platform::UnlockFolder(lock);
  EXPECT_EQ(ReadRecord(record).count("folder"), 1u) << "the updater ran";
  EXPECT_FALSE(platform::DirectoryExists(stale));
  EXPECT_TRUE(platform::FileExists(held + platform::kPathSeparator + "files.1")) << "in use";
  EXPECT_TRUE(platform::FileExists(young + platform::kPathSeparator + "files.1")) << "younger than a day";
}

TEST_F(LauncherE2E, ADamagedFormStreamGoesToTheCrashReporter) {
  const std::string temp = MakeTemp("damaged");
  const std::string package = PackageFromStream(Bytes("TPF9 is no form stream"));
  // The report goes to the user's temporary folder, not beside the package.
  const std::string report_path = temp + "bugreport.txt";
  for (size_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    Launched l = Start(package, temp);
    ExpectCrashShown(l, "Invalid stream format");
    EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1) << "a package that cannot start its job has failed";
    const std::string report = ReadText(report_path);
    EXPECT_EQ(CountOf(report, "=== bug report ==="), run) << "each crash appends one report";
    EXPECT_EQ(CountOf(report, "exception message : Invalid stream format"), run) << report;
  }
  EXPECT_TRUE(WorkFolders(temp).empty()) << "nothing was unpacked";
  EXPECT_FALSE(platform::FileExists(root_ + "bugreport.txt")) << "nothing beside the package";
}

// Anything but the library's exceptions in the run sequence goes to the crash
// reporter; then the program ends as failed, its work folder removed and its
// single-instance lock released, so that the next start runs.
TEST_F(LauncherE2E, AnotherExceptionInTheRunSequenceIsReportedAndEndsTheRun) {
  const std::string temp = MakeTemp("exception");
  const std::string record = root_ + "exception.txt";
  const std::string package = BuildPackage("record " + record + "\n", {}, {true, ""});
  SetFault("exception");
  Launched l = Start(package, temp);
  ExpectCrashShown(l, "a fault forced by the test");
  EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1) << "after the crash report the program ends as failed";
  EXPECT_NE(ReadText(temp + "bugreport.txt").find("exception message : a fault forced by the test"), std::string::npos);
  EXPECT_FALSE(platform::FileExists(record)) << "the updater never ran";
  EXPECT_TRUE(WorkFolders(temp).empty());

  SetFault("");
  Launched again = Start(package, temp);
  EXPECT_EQ(Wait(again, std::chrono::seconds(60)), 0);
  EXPECT_EQ(ReadRecord(record).count("folder"), 1u) << "the next start runs the package";
}

// A fault inside the run sequence is no exception the program can catch.
// Windows would swallow it in a timer callback and leave the program hanging
// with its lock held; it must reach the crash box, after which the program
// ends with the fault's code and its last clean-up removes the work folder.
// On POSIX the fault keeps its default action: the program ends by the
// signal, and its young work folder waits for the sweep of a later start.
// Either way the lock goes with the process and the next start runs.
TEST_F(LauncherE2E, AFaultInTheRunSequenceEndsTheProgram) {
  const std::string temp = MakeTemp("fault");
  const std::string record = root_ + "fault.txt";
  const std::string package = BuildPackage("record " + record + "\n", {}, {true, ""});
  SetFault("access");
  Launched l = Start(package, temp);
  ExpectFaultEnded(l, temp + "bugreport.txt", temp);
  EXPECT_FALSE(platform::FileExists(record)) << "the updater never ran";

  SetFault("");
  Launched again = Start(package, temp);
  EXPECT_EQ(Wait(again, std::chrono::seconds(60)), 0);
  EXPECT_EQ(ReadRecord(record).count("folder"), 1u) << "the next start runs the package";
}

TEST_F(LauncherE2E, ASecondCopyEndsAtOnceAndUnpacksNothing) {
  const std::string temp = MakeTemp("single");
  const std::string record = root_ + "first.txt";
  const std::string package = BuildPackage("record " + record + "\nsleep 8000\n");
  Launched first = Start(package, temp);
  ASSERT_TRUE(WaitForFile(record, std::chrono::seconds(60)));
  const uint32_t updater_pid = static_cast<uint32_t>(std::stoul(ReadRecord(record).at("pid")));

  MinimizeRunningCopy(first);
  Launched second = Start(package, temp);
  const auto started = Clock::now();
  EXPECT_EQ(Wait(second, std::chrono::seconds(30)), 0);
  ExpectRunningCopyRestored(first);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(8)) << "it must not wait for the updater";
  EXPECT_EQ(WorkFolders(temp).size(), 1u) << "the second copy unpacks nothing";
  EXPECT_TRUE(testing_support::ProcessIsRunning(updater_pid)) << "the running updater is left alone";

  EXPECT_EQ(Wait(first, std::chrono::seconds(60)), 0);
  EXPECT_TRUE(WorkFolders(temp).empty());
}

}  // namespace
}  // namespace qorn::e2e
