/*
 * Checks that forms survive the trip through the binary form stream, and that bad streams fail
 * with a known exception. The fixture writes the large shipped form once, then compares its bytes
 * with fixed offsets and reads them back. The other tests assemble small streams with
 * FormStreamBuilder, which lets them use encodings and errors the writer would not produce.
 * Property lists, items, collections and child lists each close with an End, so a builder chain
 * must keep these balanced. Stored items that are read point into the source bytes, which must
 * therefore outlive them.
 */
#include "storage/form_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "errors/exception.h"
#include "storage/form_classes.h"
#include "storage/storage.h"
#include "storage/stream_errors.h"
#include "testing/form_stream_builder.h"
#include "testing/storage_fixtures.h"

namespace qorn::storage {
namespace {

using testing_support::FormStreamBuilder;

// Joins four bytes, low byte first. The top byte is widened to unsigned before the shift so that a
// set high bit does not land in the sign of an int. For example, 1E 3E 0F 01 gives 17776158, the
// OriginalSize checked below.
int32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24));
}

// A short string is a length byte followed by that many characters. "TmxStorage" at 257 takes 1 +
// 10 bytes, so the next string starts at 268. The caller must pass an offset inside the buffer, as
// nothing is checked here.
std::string ShortAt(const std::vector<uint8_t>& b, size_t at) {
  return std::string(reinterpret_cast<const char*>(&b[at + 1]), b[at]);
}

// Gives null both when the form has no component of that name and when it is of another class. The
// form keeps ownership.
TmxStorage* StorageOf(const TComponent& form) { return dynamic_cast<TmxStorage*>(form.FindComponent("mxStorage1")); }

// The shipped package's form, built once: 15.8 MB.
class ShippedFormTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, because building and compressing the payload for each test
  // would be slow. The tests share both objects and must leave them unchanged.
  static void SetUpTestSuite() {
    form_ = new TForm(nullptr, "TForm1");
    testing_support::BuildPackageForm(form_, testing_support::ShippedItemSpecs());
    bytes_ = new std::vector<uint8_t>(WriteFormStream(*form_));
  }
  static void TearDownTestSuite() {
    delete form_;
    delete bytes_;
  }
  static TForm* form_;
  static std::vector<uint8_t>* bytes_;
};
TForm* ShippedFormTest::form_ = nullptr;
std::vector<uint8_t>* ShippedFormTest::bytes_ = nullptr;

TEST_F(ShippedFormTest, WriterReproducesTheLayoutOffsets) {
  const std::vector<uint8_t>& b = *bytes_;
  // A wrong size ends the test here, so the fixed offsets below stay within the buffer. The last
  // index used is 15802258, the final byte.
  ASSERT_EQ(b.size(), 15802259u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "TPF0");
  EXPECT_EQ(ShortAt(b, 4), "TForm1");
  EXPECT_EQ(ShortAt(b, 257), "TmxStorage");
  EXPECT_EQ(ShortAt(b, 268), "mxStorage1");
  EXPECT_EQ(ShortAt(b, 279), "OriginalSize");
  EXPECT_EQ(b[292], vaInt32);
  EXPECT_EQ(Le32(b, 293), 17776158);
  EXPECT_EQ(ShortAt(b, 297), "Ratio");
  EXPECT_EQ(ShortAt(b, 304), "88.89%");
  EXPECT_EQ(ShortAt(b, 311), "Size");
  // The total is the sum of the three stored sizes below: 13914112 + 1886890 + 419 = 15801421.
  // Divided by the original 17776158, it gives the 88.89% above.
  EXPECT_EQ(Le32(b, 317), 15801421);
  EXPECT_EQ(ShortAt(b, 321), "StoredItems");
  EXPECT_EQ(b[333], vaCollection);
  // Here record is the offset of the item's opening list byte and data that of its first stored
  // byte. One closing byte follows the data, so the records join up: 439 + 13914112 + 1 =
  // 13914552, where the second begins.
  struct Item {
    size_t record, data;
    int32_t size;
    const char* name;
    const char* ratio;
  } items[] = {{334, 439, 13914112, "MxsItm_Files_1", "100.03%"},
               {13914552, 13914661, 1886890, "MxsItem_Updater", "48.81%"},
               {15801552, 15801659, 419, "MxsItm_UpdatePVS", "103.71%"}};
  for (const Item& item : items) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(b[item.record], vaList);
    EXPECT_EQ(ShortAt(b, item.record + 1), "Tag");
    EXPECT_EQ(ShortAt(b, item.record + 7), "Name");
    EXPECT_EQ(ShortAt(b, item.record + 13), item.name);
    // Nine bytes come before the data: the tag, a 32-bit length and a 32-bit stored size. The
    // length also covers the size field, so the 419-byte item declares 423.
    EXPECT_EQ(b[item.data - 9], vaBinary);
    EXPECT_EQ(Le32(b, item.data - 8), item.size + 4);
    EXPECT_EQ(Le32(b, item.data - 4), item.size);
    const std::string ratio(item.ratio);
    // The search stops where the data begins, so a chance match inside the compressed bytes cannot
    // pass for the ratio text. A result equal to the end means it was not found.
    EXPECT_NE(std::search(b.begin() + static_cast<long>(item.record), b.begin() + static_cast<long>(item.data),
                          ratio.begin(), ratio.end()),
              b.begin() + static_cast<long>(item.data));
  }
  // These two bytes open a zlib stream made at the default level, so they show that the data
  // itself starts at this offset.
  EXPECT_EQ(b[439], 0x78);
  EXPECT_EQ(b[440], 0x9C);
  // Closes the collection. The byte before it, 15802078, closes the last item, whose data ends at
  // 15801659 + 419.
  EXPECT_EQ(b[15802079], 0);
  EXPECT_EQ(ShortAt(b, 15802080), "Version");
  EXPECT_EQ(ShortAt(b, 15802089), "1.2");
  EXPECT_EQ(ShortAt(b, 15802093), "Left");
  EXPECT_EQ(ShortAt(b, 15802100), "Top");
  // The first zero ends the storage's properties and the second its empty list of children, so the
  // next component's class name follows at once.
  EXPECT_EQ(b[15802106], 0);
  EXPECT_EQ(b[15802107], 0);
  EXPECT_EQ(ShortAt(b, 15802108), "TTimer");
  EXPECT_EQ(ShortAt(b, 15802170), "TmxOneInstance");
  // Three lists end here, from the inside out: the last component's properties, its children, and
  // the form's children.
  EXPECT_EQ(b[15802256], 0);
  EXPECT_EQ(b[15802257], 0);
  EXPECT_EQ(b[15802258], 0);
}

TEST_F(ShippedFormTest, ReadingAndWritingAgainGivesTheSameBytes) {
  std::unique_ptr<TComponent> read = ReadFormStream(*bytes_);
  EXPECT_EQ(read->ClassName(), "TForm1");
  EXPECT_EQ(read->Name(), "Form1");
  // The comparison covers the whole stream, so a property that is lost, reordered or given another
  // tag on the way shows up here.
  EXPECT_EQ(WriteFormStream(*read), *bytes_);
  TmxStorage* storage = StorageOf(*read);
  ASSERT_NE(storage, nullptr);
  // Loading must be over once the read returns, for the components as well as the form.
  EXPECT_FALSE(storage->Loading());
  ASSERT_EQ(storage->StoredItems().Count(), 3);
  TmxStoredItem* item = storage->Items(2);
  EXPECT_EQ(item->Name(), "MxsItm_UpdatePVS");
  EXPECT_EQ(item->FileName(), "Updater.PVS");
  // This is the size of the original file. The stored form is larger, 419 bytes, because so small
  // a file gains nothing from compression.
  EXPECT_EQ(item->FileSize(), 404);
  // Stored bytes are a view of the stream, not a copy.
  EXPECT_TRUE(item->Data().IsView());
  // The address proves that the item refers to the suite's buffer at the offset found in the
  // layout test. Freeing bytes_ while the form is still in use would leave the item dangling.
  EXPECT_EQ(item->Data().data(), bytes_->data() + 15801659);
  auto* timer = dynamic_cast<TTimer*>(read->FindComponent("Timer1"));
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->Interval, 250);
  // The handler's name is kept even though this read has no window that supplies the function, so
  // writing can reproduce it.
  EXPECT_EQ(timer->OnTimer.method, "Timer1Timer");
  EXPECT_EQ(timer->DesignLeft, 40);
  auto* form = dynamic_cast<TForm*>(read.get());
  EXPECT_EQ(form->Font.Name, "MS Sans Serif");
  EXPECT_EQ(form->Font.Height, -11);

  // Item 0 decodes to the file's size, its size field equal to FileSize.
  TMemoryStream out;
  storage->Items(0)->SaveToStream(&out);
  EXPECT_EQ(out.Size(), 13909882);
}

// A window whose handlers are known by name, as a program's form has them.
class BoundForm : public TForm {
 public:
  BoundForm() : TForm(nullptr, "TForm1") {}
  // Handlers come back type-erased, and the reader accepts only one whose signature fits the
  // event. "Wrong" holds a function taking an int, so that binding fails by type, while an unknown
  // name fails through nullopt.
  std::optional<std::any> FindMethod(const std::string& name) const override {
    // The function captures this form, so it may be called only while the form lives.
    if (name == "FormCreate") return std::function<void(TPersistent*)>([this](TPersistent*) { ++created; });
    if (name == "Wrong") return std::function<void(int)>([](int) {});
    return std::nullopt;
  }
  // Looks the storage up at the moment of the call, so a non-null result proves that the children
  // exist and have their names before Loaded runs.
  void Loaded() override { loaded_storage = dynamic_cast<TmxStorage*>(FindComponent("mxStorage1")); }
  // FindMethod is const, so the handler it creates could not count without mutable.
  mutable int created = 0;
  TmxStorage* loaded_storage = nullptr;
};

// Leaves the stream inside the storage's property list. The caller adds properties and then three
// Ends: for those properties, for the storage's children and for the form's children.
FormStreamBuilder StorageHead() {
  FormStreamBuilder b;
  b.Signature().Object("TForm1", "Form1").End().Object("TmxStorage", "mxStorage1");
  return b;
}

TEST(FormStreamReaderTest, AcceptsEveryEncodingOfAValue) {
  FormStreamBuilder b;
  b.Signature().Object("TForm1", "Form1");
  // Each number needs the width it is given: -5 fits one byte, 300 needs two and 70000 needs four.
  b.Prop("Left").Int8(-5).Prop("Top").Int16(300).Prop("Width").Int32(70000);
  b.Prop("Caption").Utf8("caf\xC3\xA9 \xE2\x82\xAC");
  // Mixes characters that the ANSI code page has with ones it lacks. The euro sign becomes byte
  // 80, while the Chinese character, the emoji and the lone surrogate each become one question
  // mark.
  b.Prop("Font.Name").Wide(u"Ta\u00EFma\u4E00\U0001F600\u20AC\xD800");
  b.Prop("Font.Style").Set({"fsBold", "fsItalic"});
  b.Prop("Color").Ident("clRed").Prop("OldCreateOrder").Bool(true).Prop("OnCreate").Ident("FormCreate");
  b.End();
  b.Object("TTimer", "Timer1")
      .Prop("Enabled")
      .Bool(false)
      .Prop("Interval")
      .Int(250)
      .Prop("Left")
      .Int(40)
      .Prop("Top")
      .Int(8)
      .End()
      .End();
  // Version is accepted but has no effect: the check below still finds 1.2. Ratio arrives as a
  // long string although it is short, which the reader must also take.
  b.Object("TmxStorage", "mxStorage1").Prop("Version").Str("9.9").Prop("Ratio").LStr("1%").End().End();
  b.End();
  BoundForm form;
  ReadFormStream(b.Bytes(), &form);
  EXPECT_EQ(form.Left, -5);
  EXPECT_EQ(form.Top, 300);
  EXPECT_EQ(form.Width, 70000);
  EXPECT_EQ(form.Caption, "caf\xE9 \x80");
  // A pair of surrogates is one character; one alone is one too.
  EXPECT_EQ(form.Font.Name, "Ta\xEFma??\x80?");
  EXPECT_EQ(form.Font.Style, (std::vector<std::string>{"fsBold", "fsItalic"}));
  EXPECT_EQ(form.Color, "clRed");
  EXPECT_TRUE(form.OldCreateOrder);
  ASSERT_TRUE(form.OnCreate.Assigned());
  // The test fires the event itself. A count of exactly 1 afterwards shows that reading bound the
  // handler without calling it.
  form.OnCreate(&form);
  EXPECT_EQ(form.created, 1);
  EXPECT_NE(form.loaded_storage, nullptr);
  auto* timer = dynamic_cast<TTimer*>(form.FindComponent("Timer1"));
  ASSERT_NE(timer, nullptr);
  EXPECT_FALSE(timer->Enabled);
  EXPECT_EQ(StorageOf(form)->Version(), "1.2");

  // Non-ASCII text goes out as UTF-8 and comes back the same.
  const std::vector<uint8_t> written = WriteFormStream(form);
  BoundForm again;
  ReadFormStream(written, &again);
  EXPECT_EQ(again.Caption, form.Caption);
  EXPECT_EQ(WriteFormStream(again), written);
}

TEST(FormStreamReaderTest, CollectionRulesAndStoredItemFraming) {
  const std::vector<uint8_t> plain = {'a', 'b', 'c'};
  FormStreamBuilder b = StorageHead();
  b.Prop("StoredItems").Byte(vaCollection);
  // The integer before the list byte is an optional order index. The item's binary value carries
  // surplus bytes after its three data bytes, and the reader must pass over them to find the
  // item's end.
  b.Int(7)
      .Byte(vaList)
      .Prop("Name")
      .Str("one")
      .Prop("FileName")
      .Str("one.txt")
      .Prop("FileSize")
      .Int(3)
      .Prop("Compression")
      .Ident("clNone")
      .StoredItem(plain, 5)
      .End();
  b.Byte(vaList).Prop("Name").Str("two").Prop("Tag").Int(-2).End();  // no StoredItem
  b.End();
  b.Prop("StoredItems").Byte(vaCollection).End();  // empty: leaves the items
  b.Prop("Left").Int(1).Prop("Top").Int(2).End().End().End();
  TForm form(nullptr);
  ReadFormStream(b.Bytes(), &form);
  TmxStorage* storage = StorageOf(form);
  // Two items remain, so the second, empty StoredItems did not clear what the first had loaded.
  ASSERT_EQ(storage->StoredItems().Count(), 2);
  TmxStoredItem* one = storage->Items(0);
  EXPECT_EQ(one->Compression(), clNone);
  EXPECT_EQ(one->Size(), 3);
  TMemoryStream out;
  one->SaveToStream(&out);
  // With clNone the stored bytes are the file itself, so they come out unchanged and Size equals
  // the file's three bytes.
  EXPECT_EQ(out.Bytes(), plain);
  TmxStoredItem* two = storage->Items(1);
  EXPECT_EQ(two->Tag, -2);
  EXPECT_EQ(two->Size(), 0);
  EXPECT_EQ(two->FileName(), "");
  // The writer leaves the order index and the passed-over bytes out.
  const std::vector<uint8_t> written = WriteFormStream(form);
  TForm again(nullptr);
  ReadFormStream(written, &again);
  // The comparison is with the first written stream, not with the builder's, because the index and
  // surplus bytes are gone by then. From there on, reading and writing must change nothing.
  EXPECT_EQ(WriteFormStream(again), written);
}

TEST(FormStreamReaderTest, BadInputRaisesTheClassAndText) {
  // Opens one stored item, lets add write a single faulty property into it, then closes the open
  // lists. The fault is met first, so the message depends on that property alone.
  auto with_item = [](auto add) {
    FormStreamBuilder b = StorageHead();
    b.Prop("StoredItems").Byte(vaCollection).Byte(vaList);
    add(b);
    b.End().End().End().End().End().End();
    return b.Bytes();
  };
  // An error inside an item is wrapped twice, by the item's property and by the component's
  // StoredItems. A missing class or a stream that ends between properties gets no prefix. In the
  // two binary cases the stream has bytes left, so the declared length must raise the error: with
  // L = 8 only 4 bytes remain for data, less than S = 5, and L = 2 cannot hold the size field.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* class_name;
    std::string message;
  } cases[] = {
      {"empty", {}, "EReadError", "Invalid stream format"},
      {"bad signature", FormStreamBuilder().Raw({'T', 'P', 'F', '1'}).Object("TForm1", "Form1").End().End().Bytes(),
       "EReadError", "Invalid stream format"},
      {"truncated", FormStreamBuilder().Signature().Object("TForm1", "Fo").Bytes(), "EReadError", "Stream read error"},
      {"unknown tag", FormStreamBuilder().Signature().Object("TForm1", "Form1").Prop("Left").Byte(21).Bytes(),
       "EReadError", "Error reading Form1.Left: Invalid property value"},
      {"tag does not fit",
       FormStreamBuilder().Signature().Object("TForm1", "Form1").Prop("Left").Str("x").End().End().Bytes(),
       "EReadError", "Error reading Form1.Left: Invalid property value"},
      {"unknown property",
       FormStreamBuilder().Signature().Object("TForm1", "Form1").Prop("Bogus").Int(1).End().End().Bytes(), "EReadError",
       "Error reading Form1.Bogus: Property Bogus does not exist"},
      {"unknown sub-property",
       FormStreamBuilder().Signature().Object("TForm1", "Form1").Prop("Font.Size").Int(1).End().End().Bytes(),
       "EReadError", "Error reading Form1.Font.Size: Property Font.Size does not exist"},
      {"unknown class",
       FormStreamBuilder()
           .Signature()
           .Object("TForm1", "Form1")
           .End()
           .Object("TButton", "Button1")
           .End()
           .End()
           .End()
           .Bytes(),
       "EClassNotFound", "Class TButton not found"},
      {"unknown enum", with_item([](FormStreamBuilder& b) { b.Prop("Compression").Ident("clBest"); }), "EReadError",
       "Error reading mxStorage1.StoredItems: Error reading TmxStoredItem.Compression: Invalid property value"},
      {"S beyond L - 4", with_item([](FormStreamBuilder& b) { b.Prop("StoredItem").Byte(10).U32(8).U32(5).U32(0); }),
       "EReadError", "Error reading mxStorage1.StoredItems: Error reading TmxStoredItem.StoredItem: Stream read error"},
      {"binary shorter than S field",
       with_item([](FormStreamBuilder& b) { b.Prop("StoredItem").Byte(10).U32(2).Byte(0).Byte(0); }), "EReadError",
       "Error reading mxStorage1.StoredItems: Error reading TmxStoredItem.StoredItem: Stream read error"},
      {"item without list byte",
       StorageHead().Prop("StoredItems").Byte(vaCollection).Byte(5).End().End().End().End().Bytes(), "EReadError",
       "Error reading mxStorage1.StoredItems: Invalid property value"},
      {"handler of another kind",
       FormStreamBuilder().Signature().Object("TForm1", "Form1").Prop("OnCreate").Ident("Wrong").End().End().Bytes(),
       "EReadError", "Error reading Form1.OnCreate: Invalid property value"},
      {"handler the window lacks",
       FormStreamBuilder().Signature().Object("TForm1", "Form1").Prop("OnCreate").Ident("Missing").End().End().Bytes(),
       "EReadError", "Error reading Form1.OnCreate: Invalid property value"},
      {"a component's handler the window lacks",
       FormStreamBuilder()
           .Signature()
           .Object("TForm1", "Form1")
           .End()
           .Object("TTimer", "Timer1")
           .Prop("OnTimer")
           .Ident("Missing")
           .End()
           .End()
           .End()
           .Bytes(),
       "EReadError", "Error reading Timer1.OnTimer: Invalid property value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh form, since a failed read can leave components behind.
    BoundForm form;
    try {
      ReadFormStream(c.bytes, &form);
      // Records the failure without leaving the function, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const errors::Exception& e) {
      EXPECT_STREQ(e.ClassName(), c.class_name);
      EXPECT_EQ(e.Message(), c.message);
    }
    // Components created before the error stay in the form, and they must not be left in the
    // loading state.
    for (int i = 0; i < form.ComponentCount(); ++i) EXPECT_FALSE(form.Components(i)->Loading());
  }
}

TEST(FormStreamReaderTest, DuplicateItemNamesAbortLoading) {
  FormStreamBuilder b = StorageHead();
  b.Prop("StoredItems").Byte(vaCollection);
  b.Byte(vaList).Prop("Name").Str("same").End();
  // Item names are compared without regard to letter case, so this clashes with the first item.
  // The error arises while Name is being set, which is why the message names that property.
  b.Byte(vaList).Prop("Name").Str("SAME").End();
  b.End().End().End().End();
  TForm form(nullptr);
  try {
    ReadFormStream(b.Bytes(), &form);
    FAIL() << "no error";
  } catch (const errors::Exception& e) {
    EXPECT_EQ(e.Message(),
              "Error reading mxStorage1.StoredItems: Error reading TmxStoredItem.Name: Duplicated stored item name");
  }
}

// Components are found by name through an index: 100,000 children load,
// each is found, and a second one of a taken name (in other letter case) is
// refused.
TEST(FormStreamReaderTest, ManyComponentsLoadAndKeepTheirNamesUnique) {
  constexpr int kCount = 100000;
  // Builds a form with timers Timer0 to Timer99999, each with no properties and no children. A
  // non-empty last adds one more at the end, after the others have taken their names.
  const auto timers = [](const std::string& last) {
    FormStreamBuilder b;
    b.Signature().Object("TForm1", "Form1").End();
    for (int i = 0; i < kCount; ++i) b.Object("TTimer", "Timer" + std::to_string(i)).End().End();
    if (!last.empty()) b.Object("TTimer", last).End().End();
    b.End();
    return b.Bytes();
  };
  TForm form(nullptr);
  ReadFormStream(timers(""), &form);
  ASSERT_EQ(form.ComponentCount(), kCount);
  // Children keep the order of the stream, so the position equals the number in the name.
  // Timer100000 below is one past the last.
  EXPECT_EQ(form.FindComponent("TIMER99999"), form.Components(kCount - 1));
  EXPECT_EQ(form.FindComponent("timer0"), form.Components(0));
  EXPECT_EQ(form.FindComponent("Timer100000"), nullptr);

  TForm again(nullptr);
  try {
    ReadFormStream(timers("TIMER5"), &again);
    FAIL() << "no error";
  } catch (const EComponentError& e) {
    // The name belongs to the component's header, not to a property, so the message has no "Error
    // reading" prefix.
    EXPECT_EQ(e.Message(), "A component named TIMER5 already exists");
  }
  // Deleting a child must take it out of both the form's list and the name index, or the next
  // lookup would return a dangling pointer.
  delete form.Components(5);
  EXPECT_EQ(form.FindComponent("Timer5"), nullptr);
  // After the deletion the later children move down by one, so position 7 now holds Timer8.
  // Renaming it must enter the new name and release the old one.
  form.Components(7)->SetName("Timer5");
  EXPECT_EQ(form.FindComponent("timer5"), form.Components(7));
  EXPECT_EQ(form.FindComponent("Timer8"), nullptr) << "the old name is free";
}

}  // namespace
}  // namespace qorn::storage
