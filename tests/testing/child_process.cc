/*
 * Finds the test child program, builds its command line and predicts its output, and makes folders
 * for tests. A test starts the child with TestChildCommand, waits for its process id with
 * ReadChildPid and compares what it wrote with TestChildOutput.
 */
#include "testing/child_process.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/temp_path.h"

namespace qorn::testing_support {

std::string TestChildPath() {
  std::string own;
  platform::OwnExecutablePath(&own);
  const size_t cut = own.find_last_of(platform::kPathSeparator);
  // The cut keeps the separator, so the program name can follow directly; a path without one gives
  // a bare file name.
  const std::string folder = cut == std::string::npos ? "" : own.substr(0, cut + 1);
  return folder + "test_child" + kProgramSuffix;
}

std::string TestChildCommand(const std::string& arguments) {
  std::string line(1, '"');
  line += TestChildPath();
  line += '"';
  if (!arguments.empty()) line += " " + arguments;
  return line;
}

std::string TestChildOutput(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

uint32_t ReadChildPid(const std::string& pid_file) {
  for (int i = 0; i < 1000; ++i) {
    // The file is opened anew on each try, because it may be missing or still empty when the child
    // has just started.
    std::ifstream in(pid_file);
    uint32_t pid = 0;
    if (in >> pid && pid != 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

std::string NewTestFolder(const std::string& label) {
  std::string temp;
  platform::TempPath(temp);
  std::random_device random;
  for (;;) {
    const std::string folder = temp + "qorn-" + label + "-" + std::to_string(random()) + platform::kPathSeparator;
    // The folder is created without its trailing separator, which only the returned text carries.
    // A name already taken leads to another number; other errors would repeat forever, so they
    // abort.
    const uint32_t code = platform::CreateFolder(folder.substr(0, folder.size() - 1));
    if (code == 0) return folder;
    if (code != platform::kErrorAlreadyExists) std::abort();  // no usable temporary folder
  }
}

}  // namespace qorn::testing_support
