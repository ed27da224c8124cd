// The launcher as a whole program: the fixture that builds packages from the
// launcher program and the test updater and starts them as their own
// processes, with a temporary folder of the test's own (TEMP/TMP on Windows,
// TMPDIR on POSIX).
//
// Starting a program and what a user sees of it differ between systems:
// those parts are declared here and defined in win32/launcher_system.cc and
// posix/launcher_system.cc, so that the tests themselves read the same on
// both. Tests of what only Windows has (windows, the foreground, the
// registry) are in win32/launcher_window_test.cc.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "package/container.h"
#include "testing/storage_fixtures.h"

namespace qorn::e2e {

using Clock = std::chrono::steady_clock;

// What the launcher shows when the updater cannot be started.
inline constexpr char kDialogText[] = "Halvern Wizard patch could not be applied.\rUnable to execute command";

// A started program.
struct Launched {
  uintptr_t process = 0;  // Windows: the process handle, closed by Wait
  uint32_t pid = 0;
  std::string stderr_path;         // where its standard error goes (POSIX)
  std::optional<int> exit_code{};  // once it has ended and was waited for
};

// --- The system's part (win32/, posix/).

// The container that this system's launcher carries its form stream in, and
// the name ending of a program file.
package::Container LauncherContainer();
std::string ProgramSuffix();
// Lets the owner run the file at `path` (POSIX; nothing to do on Windows).
void MakeRunnable(const std::string& path);

// Makes `temp` (ending with the separator) the temporary folder of the
// programs started from now on: TEMP and TMP on Windows; TMPDIR on POSIX,
// and XDG_RUNTIME_DIR for the single-instance lock file.
void UseTempFolder(const std::string& temp);
// Gives the programs started from now on `saved` as their temporary folder
// again (and no runtime folder).
void RestoreTempFolder(const std::string& saved);

// Sets (or, with an empty value, removes) a variable of the environment the
// programs started from now on get.
void SetVariable(const std::string& name, const std::string& value);

// Starts `program` without arguments; its standard error goes into
// `stderr_path` on POSIX. A failed start is a test failure.
Launched StartProgram(const std::string& program, const std::string& stderr_path);

// The exit code (POSIX: 128 + the signal that ended it), or -1 when the
// program has not ended within `limit` (it is then ended, and the test fails
// with what it showed: its windows on Windows, its standard error on POSIX).
// A program that has ended already gives its code again.
int Wait(Launched& l, std::chrono::seconds limit);

// The exit code `code` as another program sees it: whole on Windows; POSIX
// keeps its low 8 bits.
int ExitCodeAsSeen(int code);

// The command line with which the launcher starts the updater at `path`:
// the quoted path on Windows, the path on POSIX.
std::string UpdaterCommand(const std::string& path);

// Makes `folder` look two days old, as one that a crashed run left.
void MakeOld(const std::string& folder);

// The text the user is shown of a failed run. Windows: the failure box's
// text, which is also checked to be in front of other windows and owned by
// the launcher's taskbar entry; OK is clicked. POSIX: the line on standard
// error, read once the program has ended, without its line end.
std::string FailureShown(Launched& l);

// Checks what the user is shown of a crash whose exception says `message`:
// on Windows the crash box (title, text and buttons; "continue application"
// is clicked), on POSIX the line on standard error that gives the message and
// names the report file (read once the program has ended).
void ExpectCrashShown(Launched& l, const std::string& message);

// Checks how a fault (a write to an unmapped address) in the run sequence
// ended the program. Windows would swallow it in a timer callback and leave
// the program hanging with its lock held; it must reach the crash box
// ("continue application" is clicked), after which the program ends with the
// fault's code, its report names the fault and its last clean-up removes the
// work folder in `temp`. On POSIX the fault keeps its default action: the
// program ends by the signal (or through AddressSanitizer's report, exit 1),
// and its young work folder waits for the sweep of a later start.
void ExpectFaultEnded(Launched& l, const std::string& report_path, const std::string& temp);

// While the first copy waits: on Windows its taskbar entry is checked and
// minimised, so that ExpectRunningCopyRestored can see a second copy bring
// it back; POSIX has no entry to see.
void MinimizeRunningCopy(const Launched& first);
void ExpectRunningCopyRestored(const Launched& first);

// --- Shared by the tests.

// `path` (UTF-8, as the platform layer takes paths) for std::filesystem.
std::filesystem::path HostPath(const std::string& path);
std::vector<uint8_t> ReadAll(const std::string& path);
std::string ReadText(const std::string& path);
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> Bytes(const std::string& text);
// "key=value" lines of an updater record.
std::map<std::string, std::string> ReadRecord(const std::string& path);
bool WaitForFile(const std::string& path, std::chrono::seconds limit);
// The names of the private work folders in `temp`.
std::vector<std::string> WorkFolders(const std::string& temp);
size_t CountOf(const std::string& text, const std::string& part);

// How a package is built beside its payload.
struct PackageOptions {
  bool with_faults = false;  // on the launcher's test build (launcher_test_hooks.cc)
  std::string support_mail;  // the address it carries, or none
  // Changes the items before they are written into the form stream.
  std::function<void(std::vector<testing_support::ItemSpec>&)> damage = nullptr;
  std::string updater_file_name = "Updater.exe";  // the updater item's FileName
  std::string file_name = "package";              // the package's own name, before its number
};

class LauncherE2E : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A temporary folder for the launcher inside this test's folder.
  std::string MakeTemp(const std::string& name);
  // Builds a package whose updater follows `instructions`; `updater` replaces
  // the updater program's bytes when not empty.
  std::string BuildPackage(const std::string& instructions, std::vector<uint8_t> updater = {},
                           const PackageOptions& options = {});
  // A package of the launcher that carries `stream` as its form stream.
  std::string PackageFromStream(const std::vector<uint8_t>& stream, const PackageOptions& options = {});
  // Starts `package` with `temp` as its temporary folder.
  Launched Start(const std::string& package, const std::string& temp);
  // Makes the launchers started from now on fail in their run sequence as
  // launcher_test_hooks.cc describes ("exception", "access", "swap",
  // "replace"; "" for none). Only packages built on the launcher's test build
  // read it.
  static void SetFault(const std::string& fault) { SetVariable("QORN_TEST_RUN_FAULT", fault); }

  std::string saved_temp_;
  std::string root_;
  std::vector<uint8_t> updater_;
  std::vector<uint8_t> launcher_;
  std::vector<uint8_t> launcher_with_faults_;
  std::vector<uint32_t> leftovers_;
  int packages_ = 0;
  int starts_ = 0;
};

}  // namespace qorn::e2e
