// The form walker: what it finds and where, and its agreement with the
// component reader the launcher loads its window with, over one table of
// odd streams.
#include "package/form_walker.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "errors/exception.h"
#include "storage/form_classes.h"
#include "storage/form_stream.h"
#include "storage/storage.h"
#include "testing/form_stream_builder.h"
#include "testing/storage_fixtures.h"

namespace qorn::package {
namespace {

using storage::TCompressionLevel;
using testing_support::FormStreamBuilder;

// ------------------------------------------------------------- the shipped form

TEST(FormWalkerTest, FindsTheShippedLayout) {
  storage::TForm form(nullptr, "TForm1");
  testing_support::BuildPackageForm(&form, testing_support::ShippedItemSpecs());
  const std::vector<uint8_t> stream = storage::WriteFormStream(form);
  ASSERT_EQ(stream.size(), 15802259u);
  const FormWalk walk = WalkFormStream(stream);
  struct Object {
    const char* class_name;
    const char* name;
    size_t offset;
  };
  const Object objects[] = {{"TForm1", "Form1", 4},
                            {"TmxStorage", "mxStorage1", 257},
                            {"TTimer", "Timer1", 15802108},
                            {"TmxOneInstance", "mxOneInstance1", 15802170}};
  ASSERT_EQ(walk.objects.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(walk.objects[i].class_name, objects[i].class_name);
    EXPECT_EQ(walk.objects[i].name, objects[i].name);
    EXPECT_EQ(walk.objects[i].offset, objects[i].offset);
    EXPECT_EQ(walk.objects[i].depth, i == 0 ? 0 : 1);
  }
  ASSERT_TRUE(walk.storage.has_value());
  const WalkedStorage& storage = *walk.storage;
  EXPECT_EQ(storage.offset, 257u);
  EXPECT_EQ(storage.component->Name(), "mxStorage1");
  EXPECT_EQ(storage.recorded.Text("Version"), "1.2");
  EXPECT_EQ(storage.recorded.Integer("Size"), 15801421);
  EXPECT_EQ(storage.recorded.Integer("OriginalSize"), 17776158);
  EXPECT_EQ(storage.recorded.Text("Ratio"), "88.89%");
  struct Item {
    size_t offset;
    const char* name;
    const char* file_name;
    int32_t file_size, size;
    size_t data_offset;
    const char* ratio;
  };
  const Item items[] = {{334, "MxsItm_Files_1", "files.1", 13909882, 13914112, 439, "100.03%"},
                        {13914552, "MxsItem_Updater", "Updater.exe", 3865872, 1886890, 13914661, "48.81%"},
                        {15801552, "MxsItm_UpdatePVS", "Updater.PVS", 404, 419, 15801659, "103.71%"}};
  ASSERT_EQ(storage.items.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const WalkedItem& walked = storage.items[i];
    const storage::TmxStoredItem& item = *walked.item;
    EXPECT_EQ(walked.offset, items[i].offset);
    EXPECT_EQ(item.Name(), items[i].name);
    EXPECT_EQ(item.FileName(), items[i].file_name);
    EXPECT_EQ(item.FileSize(), items[i].file_size);
    EXPECT_EQ(walked.recorded.Integer("Size"), items[i].size);
    EXPECT_EQ(walked.recorded.Text("Ratio"), items[i].ratio);
    EXPECT_EQ(item.Compression(), storage::clDefault);
    EXPECT_EQ(item.Tag, 0);
    EXPECT_EQ(walked.data_offset, items[i].data_offset);
    // The stored data is a view of the stream, S bytes long.
    EXPECT_EQ(item.Data().data(), stream.data() + items[i].data_offset);
    EXPECT_EQ(item.Data().size(), static_cast<size_t>(items[i].size));
  }
}

// ------------------------------------------------ walker and component reader

// An item as both readers see it. Stored data is compared by where it lies.
struct SeenItem {
  std::string name, file_name;
  int32_t file_size = 0, tag = 0;
  TCompressionLevel compression = storage::clDefault;
  // Compared as an address, so two items are equal only when both readers point at the same bytes
  // of the same stream. A reader that copied the data would differ here.
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool operator==(const SeenItem&) const = default;
};

// GoogleTest finds this overload by the argument's type and uses it when a comparison fails. The
// data's address is left out, so two items that differ only there print alike.
void PrintTo(const SeenItem& item, std::ostream* out) {
  *out << "{" << item.name << ", " << item.file_name << ", " << item.file_size << ", tag " << item.tag << ", level "
       << int{item.compression} << ", " << item.size << " bytes}";
}

// What a read gives: the storage's items (none without a storage), or the
// message it failed with.
struct Seen {
  // No value means that there is no storage, while an empty vector means a storage without items.
  std::optional<std::vector<SeenItem>> items;
  std::string error;
};

SeenItem Seeing(std::string name, std::string file_name, int32_t file_size, TCompressionLevel compression,
                const uint8_t* data, size_t size, int32_t tag) {
  // The address of an empty range says nothing and may differ between the readers, so it is made
  // null before any comparison. The braces follow the order of the fields in SeenItem, where the
  // tag comes before the level.
  return {std::move(name), std::move(file_name), file_size, tag, compression, size == 0 ? nullptr : data, size};
}

// The launcher's way: the component reader over a window whose classes are
// the registered ones; the storage is the component named mxStorage1.
Seen ReadByComponents(const std::vector<uint8_t>& stream) {
  Seen seen;
  try {
    storage::TForm form(nullptr, "TForm1");
    storage::ReadFormStream(stream, &form);
    // The cast also gives null when the component of that name is of another class, which then
    // counts as no storage.
    auto* store = dynamic_cast<storage::TmxStorage*>(form.FindComponent("mxStorage1"));
    if (store == nullptr) return seen;
    // Reached only after the whole stream was read, so a failed read leaves items without a value.
    seen.items.emplace();
    for (int i = 0; i < store->StoredItems().Count(); ++i) {
      const storage::TmxStoredItem* item = store->Items(i);
      seen.items->push_back(Seeing(item->Name(), item->FileName(), item->FileSize(), item->Compression(),
                                   item->Data().data(), item->Data().size(), item->Tag));
    }
  } catch (const errors::Exception& e) {
    // Only exceptions of this family are turned into text; any other leaves the function and fails
    // the test.
    seen.error = e.Message();
  }
  return seen;
}

Seen ReadByWalker(const std::vector<uint8_t>& stream) {
  Seen seen;
  try {
    const FormWalk walk = WalkFormStream(stream);
    if (!walk.storage) return seen;
    seen.items.emplace();
    for (const WalkedItem& walked : walk.storage->items) {
      const storage::TmxStoredItem& item = *walked.item;
      seen.items->push_back(Seeing(item.Name(), item.FileName(), item.FileSize(), item.Compression(),
                                   item.Data().data(), item.Data().size(), item.Tag));
    }
  } catch (const errors::Exception& e) {
    seen.error = e.Message();
  }
  return seen;
}

// A window "Form1" with one child, the storage "mxStorage1" of class
// `storage_class`, whose properties `properties` writes.
std::vector<uint8_t> Window(const std::function<void(FormStreamBuilder&)>& properties,
                            std::string_view storage_class = "TmxStorage") {
  // A component is written as its properties and then its children, and each of these two lists is
  // closed by one End. The End after Left closes the window's properties; the three at the bottom
  // close the storage's properties, its children and the window's children. What `properties`
  // opens it must therefore close itself.
  FormStreamBuilder b;
  b.Signature().Object("TForm1", "Form1").Prop("Left").Int(543).End();
  b.Object(storage_class, "mxStorage1");
  properties(b);
  b.End().End().End();
  return b.Bytes();
}

// An item record: [Name] FileName, FileSize, StoredItem with `data`.
void Item(FormStreamBuilder& b, std::optional<std::string> name, const std::string& file_name,
          const std::vector<uint8_t>& data) {
  // FileSize is simply the length of the stored bytes, which need not be a real packed form
  // because the comparison does not unpack them. No Compression is written, so the level stays at
  // its default. Without a name the item keeps the one the collection gives it.
  b.Byte(storage::vaList);
  if (name) b.Prop("Name").Str(*name);
  b.Prop("FileName").Str(file_name).Prop("FileSize").Int(static_cast<int64_t>(data.size())).StoredItem(data).End();
}

struct AgreementCase {
  const char* what;
  std::vector<uint8_t> stream;
  // Empty when that reader accepts the stream.
  std::string reader_error;
  std::string walker_error;
  // The walker's items when it accepts (-1: no storage).
  int walker_items = 0;
};

std::vector<AgreementCase> AgreementCases() {
  using storage::vaCollection;
  using storage::vaList;
  std::vector<AgreementCase> cases;
  auto add = [&](const char* what, std::vector<uint8_t> stream, int walker_items, std::string reader_error = "",
                 std::string walker_error = "") {
    cases.push_back({what, std::move(stream), std::move(reader_error), std::move(walker_error), walker_items});
  };
  auto items = [](std::function<void(FormStreamBuilder&)> body) {
    return [body](FormStreamBuilder& b) {
      b.Prop("StoredItems").Byte(vaCollection);
      body(b);
      b.End();
    };
  };
  const std::string in_items = "Error reading mxStorage1.StoredItems: ";
  const std::string in_item = in_items + "Error reading TmxStoredItem.";

  {
    storage::TForm form(nullptr, "TForm1");
    std::vector<testing_support::ItemSpec> specs(2);
    specs[0] = {"MxsItm_Files_1", "files.1", 3,
                testing_support::ZlibStoredStream(testing_support::SizePrefixed({1, 2, 3}), 1)};
    specs[1] = {"MxsItm_UpdatePVS", "Updater.PVS", 2, {7, 8}, storage::clNone};
    testing_support::BuildPackageForm(&form, specs);
    add("the package window as written", storage::WriteFormStream(form), 2);
  }
  add("names in other letter case",
      Window(
          [](FormStreamBuilder& b) {
            b.Prop("STOREDITEMS").Byte(vaCollection).Byte(vaList);
            b.Prop("name").Str("a").Prop("FILENAME").Str("a.bin").Prop("filesize").Int(2).Prop("TAG").Int(7);
            b.Prop("compression").Ident("CLNONE").Prop("storeditem").Binary({2, 0, 0, 0, 1, 2}).End().End();
          },
          "TMXSTORAGE"),
      1);
  add("default names fill gaps; a rename in other case keeps the default", Window(items([](FormStreamBuilder& b) {
        Item(b, "mxStoredItem2", "a", {1});
        Item(b, std::nullopt, "b", {2});
        Item(b, std::nullopt, "c", {3});
        Item(b, "MXSTOREDITEM4", "d", {4});
      })),
      4);
  add("a renamed item frees its default name", Window(items([](FormStreamBuilder& b) {
        Item(b, std::nullopt, "a", {1});
        Item(b, "Other", "b", {2});
        Item(b, std::nullopt, "c", {3});
      })),
      3);
  add("an item without stored data", Window(items([](FormStreamBuilder& b) {
        b.Byte(vaList).Prop("Name").Str("empty").Prop("FileName").Str("e").End();
      })),
      1);
  add("an order index before an item and a longer stored-item value", Window(items([](FormStreamBuilder& b) {
        b.Int(5).Byte(vaList).Prop("Name").Str("x").StoredItem({1, 2, 3}, 9).End();
      })),
      1);
  add("a second collection with items replaces the first; an empty one keeps them", Window([](FormStreamBuilder& b) {
        b.Prop("StoredItems").Byte(vaCollection);
        Item(b, "first", "1", {1});
        Item(b, "second", "2", {2});
        b.End();
        b.Prop("StoredItems").Byte(vaCollection);
        Item(b, "first", "3", {3});
        b.End();
        b.Prop("StoredItems").Byte(vaCollection).End();
      }),
      1);
  add("text in UTF-8 and UTF-16", Window(items([](FormStreamBuilder& b) {
        b.Byte(vaList).Prop("Name").Utf8("caf\xC3\xA9").Prop("FileName").Wide(u"\u20AC.bin").End();
      })),
      1);
  add(
      "a child position before the storage",
      [] {
        FormStreamBuilder b;
        b.Signature().Object("TForm1", "Form1").End();
        b.Byte(0xF2).Int(0).Object("TmxStorage", "mxStorage1").Prop("StoredItems").Byte(vaCollection);
        Item(b, "a", "a", {1});
        b.End().End().End().End();
        return b.Bytes();
      }(),
      1);
  add(
      "only a direct child of the window is the storage",
      [] {
        FormStreamBuilder b;
        b.Signature().Object("TForm1", "Form1").End();
        b.Object("TTimer", "Timer1").End().Object("TmxStorage", "Inner").Prop("StoredItems").Byte(vaCollection);
        Item(b, "inner", "i", {1});
        b.End().End().End().End();
        b.Object("TmxStorage", "mxStorage1").Prop("StoredItems").Byte(vaCollection);
        Item(b, "outer", "o", {2});
        Item(b, "outer2", "o2", {3});
        b.End().End().End();
        b.End();
        return b.Bytes();
      }(),
      2);
  add(
      "a record of the existing storage continues it",
      [] {
        FormStreamBuilder b;
        b.Signature().Object("TForm1", "Form1").End();
        b.Object("TmxStorage", "mxStorage1").Prop("StoredItems").Byte(vaCollection);
        Item(b, "first", "1", {1});
        b.End().End().End();
        b.Byte(0xF1).Object("TAnything", "MXSTORAGE1").Prop("StoredItems").Byte(vaCollection);
        Item(b, "second", "2", {2});
        Item(b, "third", "3", {3});
        b.End().End().End();
        b.End();
        return b.Bytes();
      }(),
      2);
  add(
      "a storage renamed by its Name property",
      [] {
        FormStreamBuilder b;
        b.Signature().Object("TForm1", "Form1").End();
        b.Object("TmxStorage", "Store").Prop("Name").Str("mxStorage1").Prop("StoredItems").Byte(vaCollection);
        Item(b, "a", "a", {1});
        b.End().End().End().End();
        return b.Bytes();
      }(),
      1);
  add(
      "a window without storage",
      [] {
        FormStreamBuilder b;
        b.Signature().Object("TForm1", "Form1").End().Object("TTimer", "Timer1").End().End().End();
        return b.Bytes();
      }(),
      -1);
  {
    // Children nested as deep as readers go, and one level deeper.
    for (int depth : {storage::kMaxFormDepth, storage::kMaxFormDepth + 1}) {
      FormStreamBuilder b;
      b.Signature().Object("TForm1", "Form1").End();
      b.Object("TmxStorage", "mxStorage1").Prop("StoredItems").Byte(vaCollection);
      Item(b, "a", "a", {1});
      b.End().End().End();
      for (int i = 1; i <= depth; ++i) b.Object("TTimer", "Timer" + std::to_string(i)).End();
      for (int i = 0; i <= depth; ++i) b.End();
      const bool too_deep = depth > storage::kMaxFormDepth;
      add(too_deep ? "children nested too deep" : "children nested as deep as allowed", b.Bytes(), 1,
          too_deep ? "Invalid stream format" : "", too_deep ? "Invalid stream format" : "");
    }
  }

  add("no signature", {'T', 'P', 'F', '1', 0}, 0, "Invalid stream format", "Invalid stream format");
  add("duplicate names in other case", Window(items([](FormStreamBuilder& b) {
        Item(b, "same", "a", {1});
        Item(b, "SAME", "b", {2});
      })),
      0, in_item + "Name: Duplicated stored item name", in_item + "Name: Duplicated stored item name");
  add("a default name taken by a name that ends early", Window(items([](FormStreamBuilder& b) {
        Item(b, std::string("mxStoredItem2\0x", 15), "a", {1});
        Item(b, std::nullopt, "b", {2});
        Item(b, std::nullopt, "c", {3});
      })),
      0, in_items + "Duplicated stored item name", in_items + "Duplicated stored item name");
  add("duplicate names in other case beyond ASCII", Window(items([](FormStreamBuilder& b) {
        Item(b, "caf\xE9", "a", {1});
        Item(b, "CAF\xC9", "b", {2});
      })),
      0, in_item + "Name: Duplicated stored item name", in_item + "Name: Duplicated stored item name");
  add("stored data larger than its value", Window(items([](FormStreamBuilder& b) {
        b.Byte(vaList).Prop("StoredItem").Byte(storage::vaBinary).U32(6).U32(3).Raw({1, 2}).End();
      })),
      0, in_item + "StoredItem: Stream read error", in_item + "StoredItem: Stream read error");
  add("a stored-item value too short for its size", Window(items([](FormStreamBuilder& b) {
        b.Byte(vaList).Prop("StoredItem").Binary({1, 2, 3}).End();
      })),
      0, in_item + "StoredItem: Stream read error", in_item + "StoredItem: Stream read error");
  add("an unknown compression level",
      Window(items([](FormStreamBuilder& b) { b.Byte(vaList).Prop("Compression").Ident("clBest").End(); })), 0,
      in_item + "Compression: Invalid property value", in_item + "Compression: Invalid property value");
  add("a file size as text",
      Window(items([](FormStreamBuilder& b) { b.Byte(vaList).Prop("FileSize").Str("3").End(); })), 0,
      in_item + "FileSize: Invalid property value", in_item + "FileSize: Invalid property value");
  add("a storage size as text", Window([](FormStreamBuilder& b) { b.Prop("Size").Str("3"); }), 0,
      "Error reading mxStorage1.Size: Invalid property value", "Error reading mxStorage1.Size: Invalid property value");
  add("an item that is not a list", Window(items([](FormStreamBuilder& b) { b.Byte(storage::vaString); })), 0,
      in_items + "Invalid property value", in_items + "Invalid property value");
  add(
      "an unknown tag in the window's property",
      [] {
        FormStreamBuilder b;
        b.Signature().Object("TForm1", "Form1").Prop("Left").Byte(99).End().End();
        return b.Bytes();
      }(),
      0, "Error reading Form1.Left: Invalid property value", "Error reading Form1.Left: Invalid property value");
  {
    std::vector<uint8_t> cut = Window(items([](FormStreamBuilder& b) { Item(b, "a", "a", {1, 2, 3, 4}); }));
    cut.resize(cut.size() - 8);
    add("cut inside the stored data", cut, 0, in_item + "StoredItem: Stream read error",
        in_item + "StoredItem: Stream read error");
  }

  // What the launcher does not declare stops the component reader; the
  // walker passes over it.
  add(
      "a component of an undeclared class",
      [] {
        FormStreamBuilder b;
        b.Signature().Object("TForm1", "Form1").End();
        b.Object("TLabel", "Label1").Prop("Hint").Str("hi").End().End();
        b.Object("TmxStorage", "mxStorage1").Prop("StoredItems").Byte(vaCollection);
        Item(b, "a", "a", {1});
        b.End().End().End().End();
        return b.Bytes();
      }(),
      1, "Class TLabel not found");
  add("an item property the launcher does not declare",
      Window(items([](FormStreamBuilder& b) { b.Byte(vaList).Prop("Hint").Str("x").Prop("Name").Str("a").End(); })), 1,
      in_item + "Hint: Property Hint does not exist");
  add(
      "a storage nested in an undeclared component",
      [] {
        FormStreamBuilder b;
        b.Signature().Object("TForm1", "Form1").End();
        b.Object("TPanel", "Panel1").End().Object("TmxStorage", "mxStorage1").Prop("StoredItems").Byte(vaCollection);
        Item(b, "a", "a", {1});
        b.End().End().End().End().End();
        return b.Bytes();
      }(),
      -1, "Class TPanel not found");
  add(
      "every tag in undeclared properties and children",
      [] {
        using storage::vaCurrency, storage::vaDate, storage::vaExtended, storage::vaInt64, storage::vaNil,
            storage::vaSingle;
        FormStreamBuilder b;
        b.Signature().Object("TForm1", "Form1");
        b.Prop("A").Byte(vaList).Int(1).Str("x").Byte(vaNil).End();
        b.Prop("B").Byte(vaExtended).Raw(std::vector<uint8_t>(10, 1));
        b.Prop("C").Byte(vaSingle).U32(0).Prop("D").Byte(vaCurrency).U32(0).U32(0).Prop("E").Byte(vaDate).U32(0).U32(0);
        b.Prop("F").Byte(vaInt64).U32(0).U32(0).Prop("G").Wide(u"w").Prop("H").Utf8("u").Prop("I").Binary({1, 2});
        b.Prop("J").Set({"a"}).Prop("K").LStr("long").Prop("L").Bool(true);
        b.Prop("M").Byte(vaCollection).Byte(vaList).Prop("X").Int(1).End().End();
        b.End();
        b.Object("TOther", "Other1").Prop("P").Int(5).End().Object("TInner", "Inner1").End().End().End();
        b.Object("TmxStorage", "mxStorage1").Prop("Size").Int(9).Prop("StoredItems").Byte(vaCollection).Byte(vaList);
        b.Prop("Name").Str("n").Prop("Compression").Ident("clMax").Prop("Ratio").Str("1%").StoredItem({1, 2, 3}, 2);
        b.End().End().End().End().End();
        return b.Bytes();
      }(),
      1, "Error reading Form1.A: Property A does not exist");
  add(
      "a value nested too deep in an undeclared property",
      [] {
        FormStreamBuilder b;
        b.Signature().Object("TForm1", "Form1").Prop("Deep");
        for (int i = 0; i <= storage::kMaxFormDepth; ++i) b.Byte(vaList);
        for (int i = 0; i <= storage::kMaxFormDepth; ++i) b.End();
        b.End().End();
        return b.Bytes();
      }(),
      0, "Error reading Form1.Deep: Property Deep does not exist", "Error reading Form1.Deep: Invalid property value");
  return cases;
}

TEST(FormWalkerTest, AgreesWithTheComponentReader) {
  for (const AgreementCase& c : AgreementCases()) {
    SCOPED_TRACE(c.what);
    // Both readers get the same vector, which is what makes the data addresses comparable.
    const Seen reader = ReadByComponents(c.stream);
    const Seen walker = ReadByWalker(c.stream);
    EXPECT_EQ(reader.error, c.reader_error);
    EXPECT_EQ(walker.error, c.walker_error);
    if (!walker.error.empty()) continue;
    ASSERT_EQ(walker.items.has_value(), c.walker_items >= 0);
    if (walker.items) {
      EXPECT_EQ(static_cast<int>(walker.items->size()), c.walker_items);
    }
    // Whatever the component reader accepts, the walker finds the same.
    if (reader.error.empty()) {
      // Where only the walker accepts the stream there is nothing to compare with, so its items
      // are checked by their count alone.
      EXPECT_EQ(walker.items, reader.items);
    }
  }
}

TEST(FormWalkerTest, NamesItemsAsTheCollectionDoes) {
  const std::vector<uint8_t> stream = Window([](FormStreamBuilder& b) {
    b.Prop("StoredItems").Byte(storage::vaCollection);
    Item(b, "mxStoredItem2", "a", {1});
    Item(b, std::nullopt, "b", {2});
    Item(b, std::nullopt, "c", {3});
    Item(b, "MXSTOREDITEM4", "d", {4});
    Item(b, "Renamed", "e", {5});
    Item(b, std::nullopt, "f", {6});
    b.End();
  });
  const FormWalk walk = WalkFormStream(stream);
  ASSERT_TRUE(walk.storage.has_value());
  std::vector<std::string> names;
  for (const WalkedItem& walked : walk.storage->items) names.push_back(walked.item->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"mxStoredItem2", "mxStoredItem1", "mxStoredItem3", "mxStoredItem4",
                                             "Renamed", "mxStoredItem5"}));
}

TEST(FormWalkerTest, RecordsEveryObjectWithItsDepth) {
  FormStreamBuilder b;
  std::vector<size_t> offsets;
  b.Signature();
  offsets.push_back(b.Size());
  b.Object("TForm1", "Form1").End();
  offsets.push_back(b.Size());
  b.Object("TPanel", "Panel1").End();
  offsets.push_back(b.Size());
  b.Object("TmxStorage", "Nested").End().End().End();
  offsets.push_back(b.Size());
  b.Object("tmxstorage", "").Prop("Version").Str("9.9").Prop("OriginalSize").Int(70000).End().End();
  b.End();
  const FormWalk walk = WalkFormStream(b.Bytes());
  ASSERT_EQ(walk.objects.size(), 4u);
  const int depths[] = {0, 1, 2, 1};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(walk.objects[i].depth, depths[i]);
    EXPECT_EQ(walk.objects[i].offset, offsets[i]);
  }
  // The nested storage is recorded as an object but is not the storage.
  ASSERT_TRUE(walk.storage.has_value());
  EXPECT_EQ(walk.storage->offset, offsets[3]);
  EXPECT_EQ(walk.storage->component->Name(), "");
  EXPECT_EQ(walk.storage->recorded.Text("Version"), "9.9");
  EXPECT_EQ(walk.storage->recorded.Integer("OriginalSize"), 70000);
  EXPECT_EQ(walk.storage->recorded.Text("Ratio"), "") << "none recorded";
  EXPECT_TRUE(walk.storage->items.empty());
}

TEST(FormWalkerTest, WalkedItemsDecodeWithTheItemsOwnCode) {
  const std::vector<uint8_t> content = {'p', 'a', 'y', 'l', 'o', 'a', 'd'};
  const std::vector<uint8_t> stream = Window([&](FormStreamBuilder& b) {
    b.Prop("StoredItems").Byte(storage::vaCollection).Byte(storage::vaList);
    b.Prop("FileName").Str("p.bin").Prop("FileSize").Int(7).Prop("Tag").Int(-3);
    b.StoredItem(testing_support::ZlibStoredStream(testing_support::SizePrefixed(content), 1)).End();
    b.Byte(storage::vaList).Prop("Compression").Ident("clNone").StoredItem(content).End();
    b.End();
  });
  const FormWalk walk = WalkFormStream(stream);
  ASSERT_TRUE(walk.storage.has_value());
  ASSERT_EQ(walk.storage->items.size(), 2u);
  EXPECT_FALSE(walk.storage->component->Loading()) << "a read storage, not one being read";
  EXPECT_EQ(walk.storage->items[0].item->Tag, -3);
  for (const WalkedItem& walked : walk.storage->items) {
    const storage::TmxStoredItem& item = *walked.item;
    ASSERT_TRUE(walked.data_offset.has_value());
    EXPECT_EQ(item.Data().data(), stream.data() + *walked.data_offset) << "a view, not a copy";
    storage::TMemoryStream out;
    item.SaveToStream(&out);
    EXPECT_EQ(out.Bytes(), content);
  }
}

}  // namespace
}  // namespace qorn::package
