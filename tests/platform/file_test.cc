#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/temp_path.h"
#include "testing/file_times.h"

namespace qorn::platform {
namespace {

// A folder of its own under the temp folder for each test.
class FileTest : public ::testing::Test {
 protected:
  // The test's name is part of the folder name, so tests running side by side do not meet. Cleanup
  // runs first because an earlier run that broke off may have left the folder behind, and
  // CreateFolder reports an existing folder as an error.
  void SetUp() override {
    std::string temp;
    ASSERT_EQ(TempPath(temp), 0u);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = temp + "qorn_file_test_" + info->name();
    Cleanup();
    ASSERT_EQ(CreateFolder(dir_), 0u);
  }
  void TearDown() override { Cleanup(); }
  std::string Path(const std::string& name) const { return dir_ + kPathSeparator + name; }
  // Results are ignored because most of these names do not exist at any one time. The read-only
  // mark goes first since it can block deletion, and dir_ goes last since only an empty folder can
  // be removed. A test that uses other names, or leaves files inside sub, has to delete them
  // itself.
  void Cleanup() {
    for (const char* name : {"a.bin", "b.bin", "sub"}) {
      SetReadOnly(Path(name), false);
      DeleteFilePath(Path(name));
      RemoveFolder(Path(name));
    }
    RemoveFolder(dir_);
  }
  // A failed ASSERT here leaves only this helper, and the calling test runs on. The file is closed
  // when f goes out of scope, so callers can reopen it at once, even exclusively.
  void WriteFile(const std::string& name, const std::string& bytes) {
    File f;
    ASSERT_EQ(f.Open(Path(name), FileAccess::kWrite, FileShare::kRead, FileDisposition::kCreateAlways), 0u);
    size_t done = 0;
    ASSERT_EQ(f.Write(bytes.data(), bytes.size(), &done), 0u);
    ASSERT_EQ(done, bytes.size());
  }

  std::string dir_;
};

TEST_F(FileTest, WritesReadsSeeksAndTruncates) {
  WriteFile("a.bin", "hello, world");
  WriteFile("a.bin", "bye");  // create-always truncates
  File f;
  ASSERT_EQ(f.Open(Path("a.bin"), FileAccess::kRead, FileShare::kRead, FileDisposition::kOpenExisting), 0u);
  int64_t size = 0;
  ASSERT_EQ(f.Size(&size), 0u);
  EXPECT_EQ(size, 3);
  char buffer[16] = {};
  size_t done = 0;
  // Seek counts from the start of the file, so 1 skips the b of "bye". The read asks for 16 bytes,
  // gets 2 and still succeeds: a short read is no error, and done holds the true count.
  ASSERT_EQ(f.Seek(1), 0u);
  ASSERT_EQ(f.Read(buffer, sizeof buffer, &done), 0u);
  EXPECT_EQ(std::string(buffer, done), "ye");
  ASSERT_EQ(f.Read(buffer, sizeof buffer, &done), 0u);
  EXPECT_EQ(done, 0u) << "end of file reads nothing";
  f.Close();

  // Cutting a file leaves the position at its new end.
  ASSERT_EQ(f.Open(Path("a.bin"), FileAccess::kReadWrite, FileShare::kExclusive, FileDisposition::kOpenExisting), 0u);
  ASSERT_EQ(f.Write("0123456789", 10, &done), 0u);
  // The position was 10 and moves to 4 with the cut, so the next write lands at offset 4 and the
  // size becomes 5. Had it stayed at 10, the size would be 11 with a gap of zeros.
  ASSERT_EQ(f.SetSize(4), 0u);
  ASSERT_EQ(f.Write("x", 1, &done), 0u);
  ASSERT_EQ(f.Size(&size), 0u);
  EXPECT_EQ(size, 5);
  ASSERT_EQ(f.Seek(0), 0u);
  ASSERT_EQ(f.Read(buffer, sizeof buffer, &done), 0u);
  EXPECT_EQ(std::string(buffer, done), "0123x");
}

TEST_F(FileTest, FailuresGiveWin32Codes) {
  WriteFile("a.bin", "x");
  File f;
  EXPECT_EQ(f.Open(Path("missing.bin"), FileAccess::kRead, FileShare::kRead, FileDisposition::kOpenExisting),
            kErrorFileNotFound);
  // A missing folder on the way gives a different code from a missing file in an existing folder.
  EXPECT_EQ(f.Open(Path("no/such/folder.bin"), FileAccess::kWrite, FileShare::kRead, FileDisposition::kCreateAlways),
            kErrorPathNotFound);
  // 80 is the Win32 code for a file that exists, which create-new gives; CreateFolder reports an
  // existing folder with a different one.
  EXPECT_EQ(f.Open(Path("a.bin"), FileAccess::kWrite, FileShare::kRead, FileDisposition::kCreateNew), 80u);
  EXPECT_EQ(CreateFolder(dir_), kErrorAlreadyExists);
  EXPECT_EQ(DeleteFilePath(Path("missing.bin")), kErrorFileNotFound);
  // The same object went through several failed opens and must not be left holding a handle.
  EXPECT_FALSE(f.IsOpen());
}

TEST_F(FileTest, AnExclusiveOpenKeepsOthersOut) {
  WriteFile("a.bin", "x");
  File holder;
  ASSERT_EQ(holder.Open(Path("a.bin"), FileAccess::kRead, FileShare::kExclusive, FileDisposition::kOpenExisting), 0u);
  File other;
  // Both sides only want to read, so it is the holder's share mode alone that causes the refusal.
  EXPECT_EQ(other.Open(Path("a.bin"), FileAccess::kRead, FileShare::kRead, FileDisposition::kOpenExisting),
            kErrorSharingViolation);
  holder.Close();
  EXPECT_EQ(other.Open(Path("a.bin"), FileAccess::kRead, FileShare::kRead, FileDisposition::kOpenExisting), 0u);
}

TEST_F(FileTest, AReadOnlyFileCannotBeOpenedForWriting) {
  WriteFile("a.bin", "x");
  ASSERT_EQ(SetReadOnly(Path("a.bin"), true), 0u);
  File f;
  // The code is kept and not asserted at once, because success is a valid answer for some
  // accounts. Skipping leaves the file read-only, but TearDown still runs and Cleanup clears the
  // mark.
  const uint32_t code = f.Open(Path("a.bin"), FileAccess::kWrite, FileShare::kRead, FileDisposition::kCreateAlways);
  if (code == 0) {
    // POSIX systems (and Wine on them) let the superuser write read-only files.
    GTEST_SKIP() << "this account may write read-only files";
  }
  EXPECT_EQ(code, kErrorAccessDenied);
  ASSERT_EQ(SetReadOnly(Path("a.bin"), false), 0u);
  EXPECT_EQ(f.Open(Path("a.bin"), FileAccess::kWrite, FileShare::kRead, FileDisposition::kCreateAlways), 0u);
}

TEST_F(FileTest, DosTimesRoundTripInTwoSecondSteps) {
  WriteFile("a.bin", "x");
  File f;
  ASSERT_EQ(f.Open(Path("a.bin"), FileAccess::kReadWrite, FileShare::kRead, FileDisposition::kOpenExisting), 0u);
  // Packs 2021-07-14 13:45:58. The date holds years since 1980, month and day, giving 0x52EE; the
  // time holds hours, minutes and seconds halved, giving 0x6DBD. The second is even on purpose,
  // since 59 would come back as 58.
  const DosDateTime when{static_cast<uint16_t>(((2021 - 1980) << 9) | (7 << 5) | 14),
                         static_cast<uint16_t>((13 << 11) | (45 << 5) | (58 / 2))};
  ASSERT_EQ(f.SetLastWriteTime(when), 0u);
  DosDateTime read{};
  ASSERT_EQ(f.GetLastWriteTime(&read), 0u);
  EXPECT_EQ(read.date, when.date);
  EXPECT_EQ(read.time, when.time);
  f.Close();
  // Reads the time again by path, after closing, to show that it was stored with the file and
  // agrees with what the open handle reported.
  ASSERT_EQ(GetFileDosTime(Path("a.bin"), &read), 0u);
  EXPECT_EQ(read.date, when.date);
  EXPECT_EQ(read.time, when.time);
}

// Windows refuses a date before 1980 or after 2107 (Wine gives the years
// after 2107 wrapped into seven bits, 2110 as 1982), and so does every
// backend; the zone's offset cannot bring these dates into the range.
TEST_F(FileTest, AFileDatedOutsideTheDosYearsHasNoDosTime) {
  WriteFile("a.bin", "x");
  struct Case {
    const char* name;
    int64_t seconds;  // since 1970-01-01 00:00 UTC
  } cases[] = {
      {"1979-06-01", 297043200},
      {"2108-06-01", 4367952000},
      {"2110-06-01", 4431024000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testing_support::SetLastWriteSeconds(Path("a.bin"), c.seconds));
    DosDateTime when{0x1234, 0x5678};
    EXPECT_EQ(GetFileDosTime(Path("a.bin"), &when), kErrorInvalidParameter);
    File f;
    ASSERT_EQ(f.Open(Path("a.bin"), FileAccess::kRead, FileShare::kRead, FileDisposition::kOpenExisting), 0u);
    EXPECT_EQ(f.GetLastWriteTime(&when), kErrorInvalidParameter);
    EXPECT_EQ(when.date, 0x1234) << "left as it was";
    EXPECT_EQ(when.time, 0x5678) << "left as it was";
  }
}

TEST_F(FileTest, FoldersAndExistence) {
  WriteFile("a.bin", "x");
  EXPECT_TRUE(FileExists(Path("a.bin")));
  EXPECT_FALSE(DirectoryExists(Path("a.bin")));
  ASSERT_EQ(CreatePrivateFolder(Path("sub")), 0u);
  EXPECT_TRUE(DirectoryExists(Path("sub")));
  EXPECT_FALSE(FileExists(Path("sub")));
  EXPECT_NE(DeleteFilePath(Path("sub")), 0u) << "a folder is no file";
  // Also shows that the refused delete above left the folder in place.
  EXPECT_EQ(RemoveFolder(Path("sub")), 0u);
  EXPECT_FALSE(DirectoryExists(Path("sub")));
}

TEST_F(FileTest, ListsAFolderWithKindsAndTimes) {
  WriteFile("a.bin", "x");
  ASSERT_EQ(CreateFolder(Path("sub")), 0u);
  std::vector<FolderEntry> entries;
  ASSERT_EQ(ListFolder(dir_, &entries), 0u);
  // The order of a listing is not relied on, so the entries are sorted before they are checked by
  // index.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u) << "no . and ..";
  EXPECT_EQ(entries[0].name, "a.bin");
  EXPECT_FALSE(entries[0].is_folder);
  EXPECT_EQ(entries[1].name, "sub");
  EXPECT_TRUE(entries[1].is_folder);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const FolderEntry& entry : entries) {
    EXPECT_FALSE(entry.is_link) << entry.name;
    // Two minutes allow for a slow run or coarse file times, yet are small enough to catch a time
    // given in local time or counted from another epoch.
    EXPECT_LE(std::abs(entry.last_write - now), 120) << entry.name << ": seconds since 1970, UTC";
  }
  // The vector still holds the two entries from the first listing, so this also shows that a
  // failed call empties it.
  EXPECT_EQ(ListFolder(Path("missing"), &entries), kErrorPathNotFound);
  EXPECT_TRUE(entries.empty());
}

TEST_F(FileTest, AFolderLockKeepsEveryOtherLockerOut) {
  ASSERT_EQ(CreateFolder(Path("sub")), 0u);
  Handle first = 0;
  ASSERT_EQ(LockFolder(Path("sub"), &first), 0u);
  ASSERT_NE(first, 0u);
  Handle second = 0;
  EXPECT_EQ(LockFolder(Path("sub"), &second), kErrorSharingViolation) << "also within one process";
  EXPECT_EQ(second, 0u);
  WriteFile("sub/c.bin", "files inside stay usable");
  // The program working in a locked folder may list it, as any program
  // lists its own folder.
  std::vector<FolderEntry> entries;
  EXPECT_EQ(ListFolder(Path("sub"), &entries), 0u);
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(DeleteFilePath(Path("sub/c.bin")), 0u);
  UnlockFolder(first);
  ASSERT_EQ(LockFolder(Path("sub"), &second), 0u);
  UnlockFolder(second);
  EXPECT_NE(LockFolder(Path("missing"), &second), 0u);
  EXPECT_EQ(second, 0u);
}

// An open file tells where it is and which file it is, a path that opens it
// again; an open that must not follow a link refuses one, and creates or
// cuts nothing through it.
TEST_F(FileTest, AnOpenFileKnowsItsFinalPathAndIdentity) {
  WriteFile("a.bin", "the file");
  File by_name;
  ASSERT_EQ(
      by_name.OpenNoFollow(Path("a.bin"), FileAccess::kRead, FileShare::kReadWrite, FileDisposition::kOpenExisting),
      0u);
  std::string final_path;
  ASSERT_EQ(by_name.FinalPath(&final_path), 0u);
  File again;
  ASSERT_EQ(again.Open(final_path, FileAccess::kRead, FileShare::kReadWrite, FileDisposition::kOpenExisting), 0u)
      << final_path;
  FileIdentity first, second;
  ASSERT_EQ(by_name.Identity(&first), 0u);
  ASSERT_EQ(again.Identity(&second), 0u);
  EXPECT_EQ(first, second);
  EXPECT_NE(by_name.NativeHandle(), 0u);
  by_name.Close();
  again.Close();
  ASSERT_EQ(MoveFilePath(Path("a.bin"), Path("b.bin")), 0u);

  if (!kLinksNeedNoPrivilege) return;
  std::filesystem::create_symlink(Path("b.bin"), Path("a.bin"));
  for (const FileDisposition disposition : {FileDisposition::kOpenExisting, FileDisposition::kOpenAlways,
                                            FileDisposition::kCreateAlways, FileDisposition::kCreateNew}) {
    File link;
    EXPECT_NE(link.OpenNoFollow(Path("a.bin"), FileAccess::kReadWrite, FileShare::kRead, disposition), 0u);
    EXPECT_FALSE(link.IsOpen());
  }
  File link;
  EXPECT_EQ(link.OpenNoFollow(Path("a.bin"), FileAccess::kRead, FileShare::kRead, FileDisposition::kOpenExisting),
            kErrorStoppedOnSymlink);
  File target;
  ASSERT_EQ(target.Open(Path("b.bin"), FileAccess::kRead, FileShare::kRead, FileDisposition::kOpenExisting), 0u);
  int64_t size = 0;
  ASSERT_EQ(target.Size(&size), 0u);
  EXPECT_EQ(size, 8) << "nothing was cut through the link";
}

// Paths are UTF-8 on every system: names the ANSI code page cannot hold
// (Cyrillic, CJK, a character beyond the BMP) are made, found, listed, held,
// moved and removed as given.
TEST_F(FileTest, NamesBeyondTheCodePageWorkThroughout) {
  const char* const names[] = {"\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB",  // Файл
                               "\xE6\x96\x87\xE4\xBB\xB6",          // 文件
                               "\xF0\x9F\x98\x80 smile"};           // U+1F600
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string folder = Path(std::string("sub"));
    ASSERT_EQ(CreateFolder(folder), 0u);
    const std::string file = folder + kPathSeparator + name;
    {
      File f;
      ASSERT_EQ(f.Open(file, FileAccess::kWrite, FileShare::kRead, FileDisposition::kCreateNew), 0u);
      size_t done = 0;
      ASSERT_EQ(f.Write("bytes", 5, &done), 0u);
    }
    EXPECT_TRUE(FileExists(file));
    std::vector<FolderEntry> entries;
    ASSERT_EQ(ListFolder(folder, &entries), 0u);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, name);
    File held;
    ASSERT_EQ(held.OpenNoFollow(file, FileAccess::kRead, FileShare::kRead, FileDisposition::kOpenExisting), 0u);
    std::string final_path;
    ASSERT_EQ(held.FinalPath(&final_path), 0u);
    EXPECT_EQ(final_path.substr(final_path.size() - std::string(name).size()), name);
    held.Close();
    const std::string moved = Path(std::string(name) + " moved");
    ASSERT_EQ(MoveFilePath(file, moved), 0u);
    MappedFile mapped;
    ASSERT_EQ(mapped.Open(moved), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped.data()), mapped.size()), "bytes");
    mapped.Close();
    EXPECT_EQ(DeleteFilePath(moved), 0u);
    const std::string inner = folder + kPathSeparator + name;
    ASSERT_EQ(CreatePrivateFolder(inner), 0u);
    EXPECT_TRUE(DirectoryExists(inner));
    Handle lock = 0;
    EXPECT_EQ(LockFolder(inner, &lock), 0u);
    UnlockFolder(lock);
    EXPECT_EQ(RemoveFolder(inner), 0u);
    EXPECT_EQ(RemoveFolder(folder), 0u);
  }
}

TEST_F(FileTest, MovesNeverReplaceAndKeepBytesAndDates) {
  WriteFile("a.bin", "moved bytes");
  const DosDateTime when{static_cast<uint16_t>(((2019 - 1980) << 9) | (3 << 5) | 3),
                         static_cast<uint16_t>((8 << 11) | (30 << 5) | (10 / 2))};
  {
    File f;
    ASSERT_EQ(f.Open(Path("a.bin"), FileAccess::kReadWrite, FileShare::kRead, FileDisposition::kOpenExisting), 0u);
    ASSERT_EQ(f.SetLastWriteTime(when), 0u);
    ASSERT_EQ(f.Flush(), 0u);
  }
  WriteFile("b.bin", "in the way");
  EXPECT_EQ(MoveFilePath(Path("a.bin"), Path("b.bin")), kErrorAlreadyExists);
  // A refused move must leave the source where it was.
  EXPECT_TRUE(FileExists(Path("a.bin")));
  ASSERT_EQ(DeleteFilePath(Path("b.bin")), 0u);
  ASSERT_EQ(MoveFilePath(Path("a.bin"), Path("b.bin")), 0u);
  EXPECT_FALSE(FileExists(Path("a.bin")));
  File f;
  ASSERT_EQ(f.Open(Path("b.bin"), FileAccess::kRead, FileShare::kRead, FileDisposition::kOpenExisting), 0u);
  char buffer[32] = {};
  size_t done = 0;
  ASSERT_EQ(f.Read(buffer, sizeof buffer, &done), 0u);
  EXPECT_EQ(std::string(buffer, done), "moved bytes");
  DosDateTime read{};
  ASSERT_EQ(f.GetLastWriteTime(&read), 0u);
  EXPECT_EQ(read.date, when.date);
  EXPECT_EQ(read.time, when.time);
  f.Close();
  EXPECT_NE(MoveFilePath(Path("missing.bin"), Path("a.bin")), 0u);
  // Folders move the same way.
  ASSERT_EQ(CreateFolder(Path("sub")), 0u);
  // A folder under the target name blocks the move just as a file does.
  EXPECT_EQ(MoveFilePath(Path("b.bin"), Path("sub")), kErrorAlreadyExists);
  ASSERT_EQ(SetHidden(Path("sub")), 0u);
  EXPECT_TRUE(DirectoryExists(Path("sub")));
}

TEST_F(FileTest, AFileHeldOpenCannotBeReplaced) {
  WriteFile("a.bin", "x");
  EXPECT_EQ(ProbeFileReplaceable(Path("a.bin")), 0u);
  EXPECT_EQ(ProbeFileReplaceable(Path("missing.bin")), kErrorFileNotFound);
  // Every share mode of File keeps deleting out, as a program that holds its
  // data file open does.
  for (FileShare share : {FileShare::kExclusive, FileShare::kRead, FileShare::kReadWrite}) {
    SCOPED_TRACE(static_cast<int>(share));
    File holder;
    ASSERT_EQ(holder.Open(Path("a.bin"), FileAccess::kRead, share, FileDisposition::kOpenExisting), 0u);
    EXPECT_EQ(ProbeFileReplaceable(Path("a.bin")), kErrorSharingViolation);
    holder.Close();
    // The probe leaves the file as it was: the same path is probed again in each round, and
    // answers 0 as soon as the holder has closed.
    EXPECT_EQ(ProbeFileReplaceable(Path("a.bin")), 0u);
  }
  // A read-only file can still be renamed.
  ASSERT_EQ(SetReadOnly(Path("a.bin"), true), 0u);
  EXPECT_EQ(ProbeFileReplaceable(Path("a.bin")), 0u);
  ASSERT_EQ(SetReadOnly(Path("a.bin"), false), 0u);
}

TEST_F(FileTest, AMovedFileTakesTheFolderPermissions) {
  ASSERT_EQ(CreatePrivateFolder(Path("sub")), 0u);
  const std::string inside = Path("sub") + kPathSeparator + "b.bin";
  {
    File f;
    ASSERT_EQ(f.Open(inside, FileAccess::kWrite, FileShare::kRead, FileDisposition::kCreateAlways), 0u);
  }
  ASSERT_EQ(MoveFilePath(inside, Path("b.bin")), 0u);
  // A file moved within a Windows volume keeps the permissions it had, here those from the private
  // folder. The checks cover that the call succeeds and that this account can open the file, not
  // the permissions themselves.
  EXPECT_EQ(InheritFolderPermissions(Path("b.bin")), 0u);
  File f;
  EXPECT_EQ(f.Open(Path("b.bin"), FileAccess::kReadWrite, FileShare::kRead, FileDisposition::kOpenExisting), 0u);
  EXPECT_EQ(InheritFolderPermissions(Path("missing.bin")), kErrorFileNotFound);
}

TEST_F(FileTest, MapsAWholeFileInPlace) {
  // The length is passed because the text contains a zero byte, at which a plain literal would
  // end: 4 letters, the zero and 2 more bytes make 7.
  WriteFile("a.bin", std::string("TPF0\0\x01\x02", 7));
  MappedFile view;
  ASSERT_EQ(view.Open(Path("a.bin")), 0u);
  ASSERT_EQ(view.size(), 7u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), 4), "TPF0");
  MappedFile moved(std::move(view));
  EXPECT_EQ(moved.size(), 7u);
  // The moved-from view gives up its mapping and reports size 0, so only one object is left to
  // release it.
  EXPECT_EQ(view.size(), 0u);
  WriteFile("b.bin", "");
  MappedFile empty;
  // The system calls refuse to map zero bytes, so an empty file needs its own path to count as a
  // success with size 0.
  EXPECT_EQ(empty.Open(Path("b.bin")), 0u);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.Open(Path("missing.bin")), kErrorFileNotFound);
}

TEST(OwnExecutable, NamesThisProgram) {
  std::string path;
  ASSERT_EQ(OwnExecutablePath(&path), 0u);
  // Ties the test to the name of its program: building it under a name or folder without
  // "platform_test" in the path makes this fail.
  EXPECT_NE(path.find("platform_test"), std::string::npos) << path;
  EXPECT_TRUE(FileExists(path));
}

}  // namespace
}  // namespace qorn::platform
