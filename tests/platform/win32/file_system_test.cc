// Short (8.3) names, which only Windows has: a short name opens the file its
// long name names, and StoredNameOf tells the long one.
#include "platform/file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"
#include "platform/temp_path.h"

namespace qorn::platform {
namespace {

TEST(FileSystemWindowsTest, AShortNameIsStoredUnderItsLongName) {
  std::string temp;
  ASSERT_EQ(TempPath(temp), 0u);
  const std::string folder = temp + "qorn_short_names";
  CreateFolder(folder);
  const std::string path = folder + "\\longfilename.dll";
  File file;
  ASSERT_EQ(file.Open(path, FileAccess::kWrite, FileShare::kRead, FileDisposition::kCreateAlways), 0u);
  file.Close();
  char short_path[MAX_PATH] = {};
  const DWORD length = ::GetShortPathNameA(path.c_str(), short_path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH || path == short_path) {
    DeleteFilePath(path);
    RemoveFolder(folder);
    GTEST_SKIP() << "this file system keeps no short names";
  }
  std::string name;
  EXPECT_EQ(StoredNameOf(short_path, &name), 0u);
  EXPECT_EQ(name, "longfilename.dll") << short_path;
  DeleteFilePath(path);
  RemoveFolder(folder);
}

}  // namespace
}  // namespace qorn::platform
