#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "errors/exception.h"
#include "package/form_walker.h"
#include "package_build.h"
#include "package_inspect.h"
#include "platform/file.h"
#include "storage/form_stream.h"
#include "storage/storage.h"
#include "testing/form_stream_builder.h"
#include "testing/storage_fixtures.h"

namespace patchpack {
namespace {

using qorn::testing_support::BuildPackageForm;
using qorn::testing_support::FormStreamBuilder;
using qorn::testing_support::ItemSpec;
using qorn::testing_support::SizePrefixed;

// Returns the path with a trailing separator, so callers append a bare file name. The folder has a
// fixed name and is not removed here, so files can remain from an earlier run; "absent.bin" must
// therefore never be written into it.
std::string TempFolder() {
  std::string folder = ::testing::TempDir() + "patchpack_package_test";
  qorn::platform::CreateFolder(folder);
  return folder + qorn::platform::kPathSeparator;
}

// An empty name or file name stands for one the user did not give, which ResolveItemNames then
// fills in.
ItemArgument Arg(std::string path, std::string name = "", std::string file_name = "",
                 qorn::storage::TCompressionLevel level = qorn::storage::clDefault) {
  return {std::move(path), std::move(name), std::move(file_name), level};
}

// Has to return void because ASSERT_NE leaves the function with a plain return. That ends only
// this helper, and the calling test carries on.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A window with one storage whose items are written by `items`.
std::vector<uint8_t> WindowWithItems(const std::function<void(FormStreamBuilder&)>& items) {
  // Each object takes two End calls, the first closing its properties and the second its child
  // objects. Form1 gets only its first here, so Timer1 and mxStorage1 become its children, and
  // TInner sits inside Timer1.
  FormStreamBuilder b;
  b.Signature().Object("TForm1", "Form1").End();
  b.Object("TTimer", "Timer1").End().Object("TInner", "").End().End().End();
  b.Object("TmxStorage", "mxStorage1").Prop("Version").Str("1.2").Prop("Size").Int(9);
  b.Prop("StoredItems").Byte(qorn::storage::vaCollection);
  // The callback must write whole items, each opened by vaList and closed by its own End, or the
  // closing calls below would end the wrong levels.
  items(b);
  // From the inside out, these close the item collection, the storage's properties, the storage's
  // children and the form's children.
  b.End().End().End().End();
  return b.Bytes();
}

// Each item's size field, whether it agrees with FileSize, and how the text
// says so, in JSON and text from the same walk.
TEST(PackageInspectTest, ReportsEachItemsSizeField) {
  const std::vector<uint8_t> zipped = qorn::testing_support::ZlibStoredStream(SizePrefixed({1, 2, 3}), 1);
  struct Case {
    const char* what;
    int32_t file_size;
    const char* compression;
    std::optional<std::vector<uint8_t>> data;  // none: no "StoredItem"
    nlohmann::ordered_json size_field;
    bool agrees;
    const char* text;
  };
  const Case cases[] = {
      {"zlib data", 3, "clDefault", zipped, 3, true, "size field 3, agrees"},
      {"zlib data of another size", 4, "clMax", zipped, 3, false, "size field 3, DISAGREES"},
      {"plain data", 3, "clNone", std::vector<uint8_t>{1, 2, 3}, nullptr, true, "plain data, agrees"},
      {"plain data of another size", 5, "CLNONE", std::vector<uint8_t>{1, 2, 3}, nullptr, false,
       "plain data, DISAGREES"},
      {"not zlib data", 3, "clDefault", std::vector<uint8_t>(7, 0x5A), nullptr, false, "size field unreadable"},
      {"empty stored data", 0, "clDefault", std::vector<uint8_t>{}, nullptr, true, "empty stored data, agrees"},
      {"no stored data", 0, "clDefault", std::nullopt, nullptr, true, "no stored data"},
  };
  const std::vector<uint8_t> stream = WindowWithItems([&](FormStreamBuilder& b) {
    for (const Case& c : cases) {
      b.Byte(qorn::storage::vaList).Prop("Name").Str(c.what).Prop("FileSize").Int(c.file_size);
      b.Prop("Compression").Ident(c.compression);
      if (c.data) b.StoredItem(*c.data);
      b.End();
    }
  });
  const qorn::package::FormLocation location{qorn::package::Container::kFormStream, 0, stream.size()};
  const Inspection inspection = Inspect(qorn::package::WalkFormStream(stream), location);
  const nlohmann::ordered_json json = InspectionJson(inspection);
  const std::string text = InspectionText(inspection);
  const auto& items = json["storage"]["items"];
  ASSERT_EQ(items.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(items[i]["index"], i);
    EXPECT_EQ(items[i]["name"], c.what);
    EXPECT_EQ(items[i]["size_field"], c.size_field);
    EXPECT_EQ(items[i]["size_field_agrees"], c.agrees);
    EXPECT_EQ(items[i]["data_offset"].is_null(), !c.data.has_value());
    const std::string line_end = std::string(", ") + c.text + "\n";
    const size_t line = text.find("item " + std::to_string(i) + " at ");
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(text.substr(text.find('\n', line) + 1 - line_end.size(), line_end.size()), line_end);
  }
  // Compression is reported as the stream's identifier spells it in the
  // reader's own letter case.
  EXPECT_EQ(items[3]["compression"], "clNone");
}

// The report's layout, which scripts read: the objects with their depths,
// the storage's recorded values, the item's record.
TEST(PackageInspectTest, PrintsTheWalkAsText) {
  const std::vector<uint8_t> stream = WindowWithItems([](FormStreamBuilder& b) {
    b.Byte(qorn::storage::vaList).Prop("Name").Str("a").Prop("FileName").Str("a.bin").Prop("FileSize").Int(2);
    b.Prop("Compression").Ident("clNone").StoredItem({1, 2}).End();
  });
  const qorn::package::FormLocation location{qorn::package::Container::kElf, 4096, stream.size()};
  const Inspection inspection = Inspect(qorn::package::WalkFormStream(stream), location);
  const nlohmann::ordered_json json = InspectionJson(inspection);
  EXPECT_EQ(json["container"], "elf");
  EXPECT_EQ(json["form_offset"], 4096);
  EXPECT_EQ(json["children"].size(), 3u);
  EXPECT_EQ(InspectionText(inspection),
            "form stream: " + std::to_string(stream.size()) +
                " bytes in an ELF package at file offset 4096\n"
                "support mail: none (the mail opens with no recipient)\n"
                "object Form1: TForm1 at 4\n"
                "  object Timer1: TTimer at 18\n"
                "    object : TInner at 33\n"
                "  object mxStorage1: TmxStorage at 44\n"
                "storage at 44: Version \"1.2\", Size 9, OriginalSize 0, Ratio \"\", 1 items\n"
                "item 0 at 99: Name \"a\", FileName \"a.bin\", FileSize 2, Size 0, Ratio \"\", Compression clNone, "
                "Tag 0, data at 175, plain data, agrees\n");
}

TEST(PackageBuildTest, ParsesItemArguments) {
  const ItemArgument full = ParseItemArgument("dir/a,b.bin,name=Item,file=x.bin,level=max");
  EXPECT_EQ(full.path, "dir/a,b.bin");  // a comma not starting an option stays in the path
  EXPECT_EQ(full.name, "Item");
  EXPECT_EQ(full.file_name, "x.bin");
  EXPECT_EQ(full.level, qorn::storage::clMax);
  EXPECT_EQ(ParseItemArgument("a").level, qorn::storage::clDefault);
  EXPECT_EQ(ParseItemArgument("a,level=none").level, qorn::storage::clNone);
  // In order: an empty path, an unknown level, an empty name, and an unknown key after a valid
  // option.
  for (const char* bad : {",name=x", "a,level=best", "a,name=", "a,name=x,other=y"}) {
    EXPECT_THROW(ParseItemArgument(bad), std::invalid_argument) << bad;
  }
}

TEST(PackageBuildTest, ResolvesNamesAndRefusesDuplicates) {
  // Default numbers count the unnamed items, not positions: the third item becomes mxStoredItem2
  // because the second brought its own name. A missing file name is the last part of the path.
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
  // Names and file names are compared without regard to letter case, and folders do not set two
  // files apart. The message quotes the later item's spelling and the earlier item's path. A
  // default name is taken like a given one, so the first item's mxStoredItem1 blocks the second
  // row's explicit name.
  const Case cases[] = {
      {{Arg("a", "X"), Arg("b", "x")}, "the item name 'x' is already used by the item of 'a'"},
      {{Arg("a"), Arg("b", "MXSTOREDITEM1")}, "the item name 'MXSTOREDITEM1' is already used by the item of 'a'"},
      {{Arg("d/a.bin"), Arg("e/A.BIN")}, "the file name 'A.BIN' is already used by the item of 'd/a.bin'"},
      {{Arg("dir/")}, "the item has no file name; give one with file="},
  };
  for (const Case& c : cases) {
    // ResolveItemNames changes the items in place, and the table is const.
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
  // More than 65535 bytes, so the size does not fit in 16 bits. The pattern repeats every 251
  // bytes, which is out of step with power-of-two blocks, so a misplaced block would show.
  std::vector<uint8_t> first(70000);
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i % 251);
  const std::vector<uint8_t> second = {'a', 'b', 'c'};
  WriteFile(folder + "first.bin", first);
  WriteFile(folder + "second.txt", second);
  std::vector<ItemArgument> items = {Arg(folder + "first.bin", "MxsItm_Files_1"),
                                     Arg(folder + "second.txt", "", "", qorn::storage::clNone)};
  ResolveItemNames(items);
  BuildOptions options;
  options.items = items;
  const std::vector<uint8_t> built = BuildFormStream(options, nullptr);

  // The expected stored data: what a stored item makes of the same bytes.
  auto stored = [](const std::vector<uint8_t>& file, qorn::storage::TCompressionLevel level) {
    qorn::storage::TmxStorage storage(nullptr);
    qorn::storage::TmxStoredItem* item = storage.StoredItems().Add();
    storage.SetLoading(true);
    item->SetCompression(level);
    qorn::storage::TMemoryStream in(file);
    item->LoadFromStream(&in);
    // Copied out because the item belongs to the local storage, which is gone once the lambda
    // returns.
    return std::vector<uint8_t>(item->Data().data(), item->Data().data() + item->Data().size());
  };
  // The sizes are those of the original files, not of the stored data. The second file is the
  // first unnamed item, hence mxStoredItem1.
  std::vector<ItemSpec> specs = {
      {"MxsItm_Files_1", "first.bin", 70000, stored(first, qorn::storage::clDefault)},
      {"mxStoredItem1", "second.txt", 3, stored(second, qorn::storage::clNone), qorn::storage::clNone}};
  qorn::storage::TForm form(nullptr, "TForm1");
  BuildPackageForm(&form, specs);
  EXPECT_EQ(built, qorn::storage::WriteFormStream(form));

  BuildOptions missing;
  missing.items = {Arg(folder + "absent.bin")};
  // Resolving works from the path text alone, so it succeeds for a file that does not exist; the
  // error comes when the build reads it.
  ResolveItemNames(missing.items);
  EXPECT_THROW(BuildFormStream(missing, nullptr), CommandError);
}

}  // namespace
}  // namespace patchpack
