#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "errors/exception.h"
#include "package_build.h"
#include "package_inspect.h"
#include "platform/file.h"
#include "storage/form_stream.h"
#include "storage/storage.h"
#include "testing/storage_fixtures.h"

namespace patchpack {
namespace {

using qorn::testing_support::BuildPackageForm;
using qorn::testing_support::ItemSpec;

std::string TempFolder() {
  std::string folder = ::testing::TempDir() + "patchpack_package_test";
  qorn::platform::CreateFolder(folder);
  return folder + qorn::platform::kPathSeparator;
}

ItemArgument Arg(std::string path, std::string name = "", std::string file_name = "",
                 qorn::storage::TCompressionLevel level = qorn::storage::clDefault) {
  return {std::move(path), std::move(name), std::move(file_name), level};
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The shipped package's layout: a form stream with items of the shipped
// sizes has every object and item where the shipped one has it.
TEST(PackageInspectTest, ReportsTheShippedLayoutOffsets) {
  qorn::storage::TForm form(nullptr, "TForm1");
  BuildPackageForm(&form, qorn::testing_support::ShippedItemSpecs());
  const std::vector<uint8_t> stream = qorn::storage::WriteFormStream(form);
  const Inspection inspection = InspectFormStream(stream);
  EXPECT_EQ(inspection.size, 15802259u);
  struct Object {
    const char* class_name;
    const char* name;
    size_t offset;
  };
  const Object objects[] = {{"TForm1", "Form1", 4},
                            {"TmxStorage", "mxStorage1", 257},
                            {"TTimer", "Timer1", 15802108},
                            {"TmxOneInstance", "mxOneInstance1", 15802170}};
  ASSERT_EQ(inspection.objects.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(inspection.objects[i].class_name, objects[i].class_name);
    EXPECT_EQ(inspection.objects[i].name, objects[i].name);
    EXPECT_EQ(inspection.objects[i].offset, objects[i].offset);
  }
  ASSERT_TRUE(inspection.storage.has_value());
  const InspectedStorage& storage = *inspection.storage;
  EXPECT_EQ(storage.offset, 257u);
  EXPECT_EQ(storage.version, "1.2");
  EXPECT_EQ(storage.size, 15801421);
  EXPECT_EQ(storage.original_size, 17776158);
  EXPECT_EQ(storage.ratio, "88.89%");
  struct Item {
    size_t offset;
    const char* name;
    const char* file_name;
    int64_t file_size, size;
    size_t data_offset;
    const char* ratio;
  };
  const Item items[] = {{334, "MxsItm_Files_1", "files.1", 13909882, 13914112, 439, "100.03%"},
                        {13914552, "MxsItem_Updater", "Updater.exe", 3865872, 1886890, 13914661, "48.81%"},
                        {15801552, "MxsItm_UpdatePVS", "Updater.PVS", 404, 419, 15801659, "103.71%"}};
  ASSERT_EQ(storage.items.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const InspectedItem& item = storage.items[i];
    EXPECT_EQ(item.offset, items[i].offset);
    EXPECT_EQ(item.name, items[i].name);
    EXPECT_EQ(item.file_name, items[i].file_name);
    EXPECT_EQ(item.file_size, items[i].file_size);
    EXPECT_EQ(item.size, items[i].size);
    EXPECT_EQ(item.data_size, items[i].size);
    EXPECT_EQ(item.data_offset, items[i].data_offset);
    EXPECT_EQ(item.ratio, items[i].ratio);
    EXPECT_EQ(item.compression, "clDefault");
  }
  // Item 0 is a real zlib stream whose size field is decoded; the fillers of
  // items 1 and 2 are not zlib data, which inspect reports instead of failing.
  EXPECT_EQ(storage.items[0].size_field, 13909882);
  EXPECT_TRUE(storage.items[0].size_field_agrees);
  EXPECT_FALSE(storage.items[1].size_field.has_value());
  EXPECT_FALSE(storage.items[1].size_field_agrees);
}

TEST(PackageInspectTest, RefusesDamagedStreams) {
  qorn::storage::TForm form(nullptr, "TForm1");
  std::vector<ItemSpec> specs(1);
  specs[0] = {"a", "a.bin", 3, {1, 2, 3}, qorn::storage::clNone};
  BuildPackageForm(&form, specs);
  const std::vector<uint8_t> stream = qorn::storage::WriteFormStream(form);
  const Inspection good = InspectFormStream(stream);
  ASSERT_TRUE(good.storage.has_value());
  EXPECT_TRUE(good.storage->items[0].size_field_agrees);  // plain data: S equals FileSize
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<uint8_t> bad_signature = stream;
  bad_signature[0] = 'X';
  std::vector<uint8_t> bad_tag = stream;
  bad_tag[4 + 1 + 6 + 1 + 5 + 1 + 4] = 99;  // the first property's value tag (after "Left")
  const Case cases[] = {
      {"no signature", bad_signature, "Invalid stream format"},
      {"cut short", std::vector<uint8_t>(stream.begin(), stream.end() - 10), "Stream read error"},
      {"unknown tag", bad_tag, "Invalid property value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      InspectFormStream(c.bytes);
      ADD_FAILURE() << "no error";
    } catch (const qorn::errors::Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(PackageBuildTest, ParsesItemArguments) {
  const ItemArgument full = ParseItemArgument("dir/a,b.bin,name=Item,file=x.bin,level=max");
  EXPECT_EQ(full.path, "dir/a,b.bin");  // a comma not starting an option stays in the path
  EXPECT_EQ(full.name, "Item");
  EXPECT_EQ(full.file_name, "x.bin");
  EXPECT_EQ(full.level, qorn::storage::clMax);
  EXPECT_EQ(ParseItemArgument("a").level, qorn::storage::clDefault);
  EXPECT_EQ(ParseItemArgument("a,level=none").level, qorn::storage::clNone);
  for (const char* bad : {",name=x", "a,level=best", "a,name=", "a,name=x,other=y"}) {
    EXPECT_THROW(ParseItemArgument(bad), std::invalid_argument) << bad;
  }
}

TEST(PackageBuildTest, ResolvesNamesAndRefusesDuplicates) {
  std::vector<ItemArgument> items = {Arg("d/one.bin"), Arg("two.bin", "Second"), Arg("d\\three.bin", "", "3.bin")};
  ResolveItemNames(items);
  EXPECT_EQ(items[0].name, "mxStoredItem1");
  EXPECT_EQ(items[0].file_name, "one.bin");
  EXPECT_EQ(items[1].name, "Second");
  EXPECT_EQ(items[2].name, "mxStoredItem2");
  EXPECT_EQ(items[2].file_name, "3.bin");
  // A default name the next item would have is no conflict when only its
  // letter case differs; it keeps the default spelling.
  std::vector<ItemArgument> same_case = {Arg("a"), Arg("b", "MXSTOREDITEM2")};
  ResolveItemNames(same_case);
  EXPECT_EQ(same_case[1].name, "mxStoredItem2");

  struct Case {
    std::vector<ItemArgument> items;
    const char* message;
  };
  const Case cases[] = {
      {{Arg("a", "X"), Arg("b", "x")}, "the item name 'x' is already used by the item of 'a'"},
      {{Arg("a"), Arg("b", "MXSTOREDITEM1")}, "the item name 'MXSTOREDITEM1' is already used by the item of 'a'"},
      {{Arg("d/a.bin"), Arg("e/A.BIN")}, "the file name 'A.BIN' is already used by the item of 'd/a.bin'"},
      {{Arg("dir/")}, "the item has no file name; give one with file="},
  };
  for (const Case& c : cases) {
    std::vector<ItemArgument> copy = c.items;
    try {
      ResolveItemNames(copy);
      ADD_FAILURE() << c.message;
    } catch (const CommandError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The tool's form stream is the package window as the fixture writes it,
// item for item.
TEST(PackageBuildTest, WritesThePackageWindow) {
  const std::string folder = TempFolder();
  std::vector<uint8_t> first(70000);
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i % 251);
  const std::vector<uint8_t> second = {'a', 'b', 'c'};
  WriteFile(folder + "first.bin", first);
  WriteFile(folder + "second.txt", second);
  std::vector<ItemArgument> items = {Arg(folder + "first.bin", "MxsItm_Files_1"),
                                     Arg(folder + "second.txt", "", "", qorn::storage::clNone)};
  ResolveItemNames(items);
  const std::vector<uint8_t> built = BuildFormStream(items, nullptr);

  // The expected stored data: what a stored item makes of the same bytes.
  auto stored = [](const std::vector<uint8_t>& file, qorn::storage::TCompressionLevel level) {
    qorn::storage::TmxStorage storage(nullptr);
    qorn::storage::TmxStoredItem* item = storage.StoredItems().Add();
    storage.SetLoading(true);
    item->SetCompression(level);
    qorn::storage::TMemoryStream in(file);
    item->LoadFromStream(&in);
    return std::vector<uint8_t>(item->Data().data(), item->Data().data() + item->Data().size());
  };
  std::vector<ItemSpec> specs = {
      {"MxsItm_Files_1", "first.bin", 70000, stored(first, qorn::storage::clDefault)},
      {"mxStoredItem1", "second.txt", 3, stored(second, qorn::storage::clNone), qorn::storage::clNone}};
  qorn::storage::TForm form(nullptr, "TForm1");
  BuildPackageForm(&form, specs);
  EXPECT_EQ(built, qorn::storage::WriteFormStream(form));

  std::vector<ItemArgument> missing = {Arg(folder + "absent.bin")};
  ResolveItemNames(missing);
  EXPECT_THROW(BuildFormStream(missing, nullptr), CommandError);
}

}  // namespace
}  // namespace patchpack
