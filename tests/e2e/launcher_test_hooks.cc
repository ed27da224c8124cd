// The hooks of the launcher's test build (launcher_with_faults): the
// environment variable QORN_TEST_RUN_FAULT makes the run sequence fail right
// after it has unpacked the payload, in a way the launcher must survive:
//   exception   a standard exception that is not the library's
//   access      a write to an unmapped address (a structured exception on
//               Windows)
//   swap        the unpacked updater is changed before the launcher holds it
//   replace     once the launcher holds the unpacked files, this program
//               tries to overwrite and to delete the updater as another
//               program would, and writes what the system answered
//               ("write=CODE delete=CODE") to QORN_TEST_REPLACE_RECORD
//   hold        files.1 is held open, sharing nothing, for half a second,
//               as a scanner holds a fresh file
//   link        the unpacked updater is moved aside and a link to it put in
//               its place
//   retarget    the updater is started from QORN_TEST_RETARGET instead of
//               the path its held file resolves to, as if a folder on the
//               way had been retargeted after it was resolved (Windows)
// With QORN_TEST_BLOCK_RECORD set, what the launcher tells the system of a
// logoff or shutdown (the block reason) is appended there, one line each,
// instead of told.
// The shipped launcher is built without this file and reads no environment.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "launcher/run_sequence.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/ui.h"

namespace {

void WriteToUnmappedMemory() {
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}

}  // namespace

void InstallLauncherTestHooks() {
  const char* fault = std::getenv("QORN_TEST_RUN_FAULT");
  const std::string kind = fault != nullptr ? fault : "";
  using qorn::platform::File;
  using qorn::platform::FileAccess;
  using qorn::platform::FileDisposition;
  using qorn::platform::FileShare;
  if (kind == "exception") {
    qorn::launcher::SetAfterUnpackHookForTesting(
        [](const std::string&) { throw std::runtime_error("a fault forced by the test"); });
  } else if (kind == "access") {
    qorn::launcher::SetAfterUnpackHookForTesting([](const std::string&) { WriteToUnmappedMemory(); });
  } else if (kind == "swap") {
    qorn::launcher::SetAfterUnpackHookForTesting([](const std::string& folder) {
      File file;
      if (file.Open(folder + "Updater.exe", FileAccess::kWrite, FileShare::kExclusive,
                    FileDisposition::kOpenExisting) == 0) {
        size_t done = 0;
        file.Write("MZ swapped", 10, &done);
      }
    });
  } else if (kind == "hold") {
    qorn::launcher::SetAfterUnpackHookForTesting([](const std::string& folder) {
      auto held = std::make_shared<File>();
      held->Open(folder + "files.1", FileAccess::kRead, FileShare::kExclusive, FileDisposition::kOpenExisting);
      std::thread([held] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }).detach();
    });
  } else if (kind == "link") {
    qorn::launcher::SetAfterUnpackHookForTesting([](const std::string& folder) {
      std::error_code ignored;
      std::filesystem::rename(folder + "Updater.exe", folder + "aside.exe", ignored);
      std::filesystem::create_symlink(folder + "aside.exe", folder + "Updater.exe", ignored);
    });
  } else if (kind == "retarget") {
    const char* other = std::getenv("QORN_TEST_RETARGET");
    qorn::platform::SetHeldProgramPathForTesting(
        [path = std::string(other != nullptr ? other : "")](const std::string&) { return path; });
  } else if (kind == "replace") {
    qorn::launcher::SetBeforeStartHookForTesting([](const std::string& folder) {
      const std::string updater = folder + "Updater.exe";
      File file;
      const uint32_t write =
          file.Open(updater, FileAccess::kWrite, FileShare::kReadWrite, FileDisposition::kOpenExisting);
      file.Close();
      const uint32_t removed = qorn::platform::DeleteFilePath(updater);
      const char* record = std::getenv("QORN_TEST_REPLACE_RECORD");
      File out;
      if (record != nullptr &&
          out.Open(record, FileAccess::kWrite, FileShare::kRead, FileDisposition::kCreateAlways) == 0) {
        const std::string text = "write=" + std::to_string(write) + " delete=" + std::to_string(removed);
        size_t done = 0;
        out.Write(text.data(), text.size(), &done);
      }
    });
  }
  if (const char* blocks = std::getenv("QORN_TEST_BLOCK_RECORD"); blocks != nullptr) {
    qorn::platform::SetShutdownBlockReasonForTesting(
        [path = std::string(blocks)](qorn::platform::WindowId, const std::string& reason) -> uint32_t {
          File out;
          if (out.Open(path, FileAccess::kWrite, FileShare::kRead, FileDisposition::kOpenAlways) == 0) {
            int64_t size = 0;
            out.Size(&size);
            out.Seek(size);
            const std::string line = (reason.empty() ? std::string("(none)") : reason) + "\n";
            size_t done = 0;
            out.Write(line.data(), line.size(), &done);
          }
          return 0;
        });
  }
}
