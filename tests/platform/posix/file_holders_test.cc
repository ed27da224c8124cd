// What the POSIX backend sees of the holders of a file: the processes that
// have it open while it is locked, as this library's opens lock it; a file
// open without a lock is no one's hold. Closing and restarting is for
// Windows' Restart Manager only.
#include "platform/file_holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"

namespace qorn::platform {
namespace {

// A child process that opens `path` (with this library's lock, or plainly)
// and waits until it is ended.
pid_t StartHolder(const std::string& path, bool locked) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    File file;
    if (locked) {
      file.Open(path, FileAccess::kRead, FileShare::kRead, FileDisposition::kOpenExisting);
    } else {
      ::open(path.c_str(), O_RDONLY);
    }
    const char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  char byte = 0;
  ::close(ready[1]);
  (void)!::read(ready[0], &byte, 1);
  ::close(ready[0]);
  return child;
}

void End(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

std::string CommandName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(PosixFileHoldersTest, NamesTheProcessesThatHoldALockedFile) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("qorn-holders-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(root);
  const std::string locked = (root / "locked.so").string();
  const std::string plain = (root / "plain.so").string();
  for (const std::string& path : {locked, plain}) std::ofstream(path) << "x";

  const pid_t holder = StartHolder(locked, true);
  const pid_t reader = StartHolder(plain, false);
  ASSERT_GT(holder, 0);
  ASSERT_GT(reader, 0);
  FileHolderSession session;
  ASSERT_EQ(session.Start({locked, plain}), 0u);
  std::vector<FileHolder> holders;
  EXPECT_EQ(session.Holders(&holders), 0u);
  FileHolder expected;
  expected.process_id = static_cast<uint32_t>(holder);
  expected.name = CommandName(holder);
  EXPECT_FALSE(expected.name.empty());
  EXPECT_EQ(holders, std::vector<FileHolder>{expected}) << "the plain reader does not keep its file from a rename";

  EXPECT_EQ(session.CloseHolders(), 50u);
  EXPECT_EQ(session.RestartHolders(), 50u);
  End(holder);
  End(reader);
  EXPECT_EQ(session.Holders(&holders), 0u);
  EXPECT_TRUE(holders.empty()) << "let go once it ended";
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace qorn::platform
