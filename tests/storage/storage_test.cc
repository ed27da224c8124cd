#include "storage/storage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "errors/exception.h"
#include "platform/file.h"
#include "platform/system_text.h"
#include "platform/temp_path.h"
#include "testing/storage_fixtures.h"

namespace qorn::storage {
namespace {

using platform::kPathSeparator;
using testing_support::NoiseBytes;
using testing_support::SizePrefixed;
using testing_support::ZlibStoredStream;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A folder of its own under the system's temporary folder, removed with
// everything below it at the end.
class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string temp;
    ASSERT_EQ(platform::TempPath(temp), 0u);
    if (temp.back() != kPathSeparator) temp += kPathSeparator;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = temp + "qorn_storage_" + info->name() + std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFF);
    RemoveTree(root_);
    ASSERT_EQ(platform::CreateFolder(root_), 0u);
    files_ = {NoiseBytes(100000, 1), NoiseBytes(3000, 2), NoiseBytes(404, 3)};
    const char* names[] = {"files.1", "Updater.exe", "Updater.PVS"};
    storage_.SetLoading(true);
    for (size_t i = 0; i < 3; ++i) {
      TmxStoredItem* item = storage_.StoredItems().Add();
      item->SetFileName(names[i]);
      item->SetFileSize(static_cast<int32_t>(files_[i].size()));
      item->MutableData().Assign(ZlibStoredStream(SizePrefixed(files_[i]), 2));
    }
    storage_.SetLoading(false);
  }
  void TearDown() override { RemoveTree(root_); }

  static void RemoveTree(const std::string& path) {
    for (const char* name : {"files.1", "Updater.exe", "Updater.PVS"}) {
      platform::SetReadOnly(path + kPathSeparator + name, false);
      platform::DeleteFilePath(path + kPathSeparator + name);
    }
    for (const char* sub : {"a", "b", "c"}) {
      const std::string below = path + kPathSeparator + sub;
      if (platform::DirectoryExists(below)) RemoveTree(below);
    }
    platform::RemoveFolder(path);
  }

  std::string Join(const std::string& a, const std::string& b) const { return a + kPathSeparator + b; }

  std::string root_;
  std::vector<std::vector<uint8_t>> files_;
  TmxStorage storage_{nullptr};
};

TEST(StorageTest, TotalsVersionAndItemAccess) {
  TmxStorage storage(nullptr);
  EXPECT_EQ(storage.Version(), "1.2");
  EXPECT_EQ(storage.Ratio(), "100%");
  storage.SetLoading(true);
  for (int32_t size : {13909882, 3865872, 404}) storage.StoredItems().Add()->SetFileSize(size);
  storage.SetLoading(false);
  storage.StoredItems().Items(0)->MutableData().Assign(std::vector<uint8_t>(13914112));
  storage.StoredItems().Items(1)->MutableData().Assign(std::vector<uint8_t>(1886890));
  storage.StoredItems().Items(2)->MutableData().Assign(std::vector<uint8_t>(419));
  EXPECT_EQ(storage.OriginalSize(), 17776158);
  EXPECT_EQ(storage.Size(), 15801421);
  EXPECT_EQ(storage.Ratio(), "88.89%");
  EXPECT_EQ(storage.Items(2), storage.StoredItems().Items(2));
  EXPECT_EQ(storage.Items(3), nullptr);
  try {
    storage.Items(-1);
    FAIL() << "no error";
  } catch (const errors::Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EListError");
    EXPECT_EQ(e.Message(), "List index out of bounds (-1)");
  }
  TmxStorage copy(nullptr);
  copy.SetStoredItems(storage.StoredItems());
  ASSERT_EQ(copy.StoredItems().Count(), 3);
  EXPECT_EQ(copy.Size(), 15801421);
  EXPECT_EQ(copy.OriginalSize(), 0);  // FileSize is not copied
}

TEST_F(ExtractTest, WritesEveryItemWithOrWithoutTrailingSeparator) {
  for (const std::string& path : {root_, root_ + kPathSeparator}) {
    std::vector<std::string> after;
    storage_.OnAfterExtract.handler = [&](TPersistent* sender, const std::string& folder, const std::string& name) {
      EXPECT_EQ(sender, &storage_);
      after.push_back(folder + name);
    };
    EXPECT_TRUE(storage_.ExtractAll(path));
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], Join(root_, "files.1"));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(ReadAll(after[i]), files_[i]);
  }
}

TEST_F(ExtractTest, NoItemsCreatesNothing) {
  TmxStorage empty(nullptr);
  const std::string folder = Join(root_, "a");
  EXPECT_TRUE(empty.ExtractAll(folder));
  EXPECT_FALSE(platform::DirectoryExists(folder));
}

TEST_F(ExtractTest, CreatesAMissingFolderChainFromTheTop) {
  const std::string path = Join(Join(Join(root_, "a"), "b"), "c");
  EXPECT_TRUE(storage_.ExtractAll(path));
  EXPECT_EQ(ReadAll(Join(path, "Updater.PVS")), files_[2]);
}

// A target that cannot be written, read-only or held open without sharing,
// fails that item alone: the error callback gets the argument path and the
// item's file name, the other items are written and the result is false.
TEST_F(ExtractTest, BlockedTargetFailsThatItemOnly) {
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "in use");
    const std::string blocked = Join(root_, "Updater.exe");
    platform::SetReadOnly(blocked, false);
    { std::ofstream(blocked, std::ios::binary | std::ios::trunc) << "old"; }
    platform::File holder;
    if (read_only) {
      ASSERT_EQ(platform::SetReadOnly(blocked, true), 0u);
      platform::File probe;
      if (probe.Open(blocked, platform::FileAccess::kReadWrite, platform::FileShare::kExclusive,
                     platform::FileDisposition::kOpenExisting) == 0) {
        continue;  // this account (root) writes read-only files: nothing to see
      }
    } else {
      ASSERT_EQ(holder.Open(blocked, platform::FileAccess::kRead, platform::FileShare::kExclusive,
                            platform::FileDisposition::kOpenExisting),
                0u);
    }
    std::vector<std::string> errors;
    storage_.OnExtractError.handler = [&](TPersistent*, const std::string& path, const std::string& name) {
      errors.push_back(path + "|" + name);
    };
    EXPECT_FALSE(storage_.ExtractAll(root_));
    EXPECT_EQ(errors, std::vector<std::string>{root_ + "|Updater.exe"});
    EXPECT_EQ(ReadAll(Join(root_, "files.1")), files_[0]);
    EXPECT_EQ(ReadAll(Join(root_, "Updater.PVS")), files_[2]);
    holder.Close();
    EXPECT_EQ(ReadAll(blocked), (std::vector<uint8_t>{'o', 'l', 'd'}));
  }
}

TEST_F(ExtractTest, BeforeExtractSteersOneItemAtATime) {
  std::vector<std::string> errors;
  storage_.OnExtractError.handler = [&](TPersistent*, const std::string& path, const std::string& name) {
    errors.push_back(path + "|" + name);
  };
  int index = 0;
  storage_.OnBeforeExtract.handler = [&](TPersistent*, std::string& folder, std::string& name, bool& can) {
    if (index == 0) folder = Join(Join(root_, "a"), "b") + kPathSeparator;  // does not exist
    if (index == 1) can = false;
    if (index == 2) name = "renamed.pvs";
    ++index;
  };
  EXPECT_FALSE(storage_.ExtractAll(root_));
  EXPECT_EQ(errors, std::vector<std::string>{root_ + "|files.1"});
  EXPECT_FALSE(platform::FileExists(Join(root_, "files.1")));
  EXPECT_FALSE(platform::FileExists(Join(root_, "Updater.exe")));
  EXPECT_EQ(ReadAll(Join(root_, "renamed.pvs")), files_[2]);
  platform::DeleteFilePath(Join(root_, "renamed.pvs"));

  // Skipping an item alone leaves the result true.
  index = 0;
  storage_.OnBeforeExtract.handler = [&](TPersistent*, std::string&, std::string&, bool& can) { can = index++ != 1; };
  EXPECT_TRUE(storage_.ExtractAll(root_));
  EXPECT_FALSE(platform::FileExists(Join(root_, "Updater.exe")));
}

TEST_F(ExtractTest, NamesThatLeaveTheFolderOrNameNoFileAreRefusedAndTheRestWritten) {
  // Each hostile name in turn on item 0, the others sound. The folder a name
  // would reach ("a" below the root, the root itself for ".." from "out")
  // exists, so only the refusal keeps the bytes out of it.
  ASSERT_EQ(platform::CreateFolder(Join(root_, "a")), 0u);
  const std::string out = Join(root_, "b");
  const std::string names[] = {
      "",
      "..",
      std::string("..") + kPathSeparator + "files.1",
      "../files.1",
      "..\\files.1",
      std::string("..") + kPathSeparator + "a" + kPathSeparator + "files.1",
      root_ + kPathSeparator + "files.1",
      "C:files.1",
      "files.1:stream",
      "files.1.",
      "files.1 ",
      "NUL",
      "con.txt",
      "COM1.log",
      "LPT9",
      std::string("files.1\0x", 9),
  };
  for (const std::string& name : names) {
    SCOPED_TRACE("file name '" + name + "'");
    storage_.SetLoading(true);
    storage_.StoredItems().Items(0)->SetFileName(name);
    storage_.SetLoading(false);
    std::vector<std::string> failed;
    storage_.OnExtractError.handler = [&](TPersistent*, const std::string& path, const std::string& file_name) {
      EXPECT_EQ(path, out);
      failed.push_back(file_name);
    };
    EXPECT_FALSE(storage_.ExtractAll(out));
    EXPECT_EQ(failed, std::vector<std::string>{name});
    EXPECT_FALSE(platform::FileExists(Join(root_, "files.1")));
    EXPECT_FALSE(platform::FileExists(Join(Join(root_, "a"), "files.1")));
    EXPECT_EQ(ReadAll(Join(out, "Updater.exe")), files_[1]);
    EXPECT_EQ(ReadAll(Join(out, "Updater.PVS")), files_[2]);
  }
  RemoveTree(out);
  storage_.OnExtractError.handler = nullptr;

  // A refused name creates nothing, not even the folder.
  storage_.OnBeforeExtract.handler = [](TPersistent*, std::string&, std::string& name, bool&) { name = "..x/y"; };
  EXPECT_FALSE(storage_.ExtractAll(out));
  EXPECT_FALSE(platform::DirectoryExists(out));
}

// One item through ExtractItem: the error names what went wrong, where
// ExtractAll only reports that the item failed (or, for a folder that
// cannot be made, passes it over).
TEST_F(ExtractTest, ExtractItemSaysWhyAnItemFails) {
  const std::string blocked_folder = Join(Join(root_, "files.1"), "sub");  // a file stands in its way
  TmxStoredItem& item = *storage_.StoredItems().Items(2);
  TmxStorage damaged(nullptr);
  damaged.SetLoading(true);
  TmxStoredItem& flipped = *damaged.StoredItems().Add();
  flipped.SetFileName("Updater.PVS");
  flipped.SetFileSize(static_cast<int32_t>(files_[2].size()));
  std::vector<uint8_t> bytes(item.Data().data(), item.Data().data() + item.Data().size());
  bytes[12] ^= 0x10;
  flipped.MutableData().Assign(bytes);
  TmxStoredItem& cut = *damaged.StoredItems().Add();
  cut.SetFileName("Updater.exe");
  cut.MutableData().Assign(std::vector<uint8_t>(item.Data().data(), item.Data().data() + item.Data().size() - 6));
  damaged.SetLoading(false);
  struct Case {
    const char* what;
    const TmxStoredItem& item;
    std::string path;
    std::optional<std::string> file_name;
    const char* class_name;
    std::string message;
  } cases[] = {
      {"a refused name", item, Join(root_, "a"), "../x", "EStoredFileName",
       "Stored item \"mxStoredItem3\": the file name \"../x\" has a folder part"},
      {"an empty path", item, "", std::nullopt, "EInOutError", "Unable to create directory"},
      {"a folder that cannot be made", item, blocked_folder, std::nullopt, "ECreateFolder",
       "Unable to create directory"},
      {"a file that cannot be made", item, root_, "b", "EFCreateError", ""},
      {"damaged data", flipped, root_, std::nullopt, "EStoredItemDamaged",
       "Stored item \"mxStoredItem1\" is damaged: its zlib data does not decode (invalid data or a wrong check "
       "value)"},
      {"data cut short", cut, root_, std::nullopt, "EStoredItemDamaged",
       "Stored item \"mxStoredItem2\" is damaged: its zlib data ends early"},
  };
  { std::ofstream(Join(root_, "files.1"), std::ios::binary) << "a file"; }
  ASSERT_EQ(platform::CreateFolder(Join(root_, "b")), 0u);  // a folder where the file would go
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      storage_.ExtractItem(c.item, c.path, c.file_name);
      ADD_FAILURE() << "no error";
    } catch (const errors::Exception& e) {
      EXPECT_STREQ(e.ClassName(), c.class_name);
      if (!c.message.empty()) {
        EXPECT_EQ(e.Message(), c.message);
      }
    }
  }
  EXPECT_FALSE(platform::DirectoryExists(Join(root_, "a"))) << "a refused name creates nothing";
  try {
    storage_.ExtractItem(item, blocked_folder);
    ADD_FAILURE() << "no error";
  } catch (const ECreateFolder& e) {
    // The folder that could not be made: a file of its name is there.
    EXPECT_EQ(e.Subject, Join(root_, "files.1"));
    EXPECT_EQ(e.IoErrorCode, 183);
  }
  platform::RemoveFolder(Join(root_, "b"));

  // A sound item under a name of the caller's.
  storage_.ExtractItem(item, root_, "Updater.exe");
  EXPECT_EQ(ReadAll(Join(root_, "Updater.exe")), files_[2]);

  // ExtractAll over the same faults: a folder it cannot make passes every
  // item over with the result true; damaged data fails its item.
  std::vector<std::string> failed;
  storage_.OnExtractError.handler = [&](TPersistent*, const std::string&, const std::string& name) {
    failed.push_back(name);
  };
  EXPECT_TRUE(storage_.ExtractAll(blocked_folder));
  EXPECT_TRUE(failed.empty());
  damaged.OnExtractError.handler = storage_.OnExtractError.handler;
  EXPECT_FALSE(damaged.ExtractAll(root_));
  EXPECT_EQ(failed, (std::vector<std::string>{"Updater.PVS", "Updater.exe"}));
}

TEST(StorageTest, FileNameRefusalsNameTheItem) {
  EXPECT_NO_THROW(CheckStoredFileName("MxsItm_Files_1", "files.1"));
  struct Case {
    const char* file_name;
    const char* message;
  };
  const Case cases[] = {
      {"../e.1", "Stored item \"MxsItm_Files_1\": the file name \"../e.1\" has a folder part"},
      {"AUX.dll", "Stored item \"MxsItm_Files_1\": the file name \"AUX.dll\" names a device"},
      {"", "Stored item \"MxsItm_Files_1\": the file name \"\" is empty"},
      {"a\x01.txt", "Stored item \"MxsItm_Files_1\": the file name \"a\\x01.txt\" holds a control character"},
  };
  for (const Case& c : cases) {
    try {
      CheckStoredFileName("MxsItm_Files_1", c.file_name);
      ADD_FAILURE() << c.file_name << ": no error";
    } catch (const EStoredFileName& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // The stored names are code page 1252 ("\xE9" is e acute); the message
  // speaks the host's text, UTF-8.
  try {
    CheckStoredFileName("\xC9t\xE9", "caf\xE9.");
    ADD_FAILURE() << "no error";
  } catch (const EStoredFileName& e) {
    EXPECT_EQ(e.Message(), "Stored item \"\xC3\x89t\xC3\xA9\": the file name \"caf\xC3\xA9.\" ends in a dot or blank");
  }
}

TEST_F(ExtractTest, EmptyPathAndHandlerErrorsEndTheCall) {
  try {
    storage_.ExtractAll("");
    FAIL() << "no error";
  } catch (const errors::EInOutError& e) {
    EXPECT_EQ(e.Message(), "Unable to create directory");
    EXPECT_EQ(e.IoErrorCode, 3);
  }
  int before = 0;
  storage_.OnBeforeExtract.handler = [&](TPersistent*, std::string&, std::string&, bool&) {
    if (++before == 2) throw errors::Exception("stop");
  };
  EXPECT_THROW(storage_.ExtractAll(root_), errors::Exception);
  EXPECT_TRUE(platform::FileExists(Join(root_, "files.1")));
  EXPECT_FALSE(platform::FileExists(Join(root_, "Updater.exe")));
}

TEST_F(ExtractTest, SaveToFileNamesTheFullPathAndTheSystemReason) {
  const std::string target = Join(Join(root_, "c"), "x.bin");
  try {
    storage_.StoredItems().Items(2)->SaveToFile(target);
    FAIL() << "no error";
  } catch (const errors::Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EFCreateError");
    EXPECT_EQ(e.Message(), "Cannot create file \"" + target + "\". " + platform::SystemErrorMessage(3));
  }
}

}  // namespace
}  // namespace qorn::storage
