// The record walk on its own: what a sink is told, in which order and with
// which offsets, and how errors inside properties and items are named.
#include "storage/form_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/exception.h"
#include "storage/form_classes.h"
#include "storage/storage.h"
#include "testing/form_stream_builder.h"

namespace qorn::storage {
namespace {

using testing_support::FormStreamBuilder;

// Writes down every report; the storage's properties go into a storage of
// its own, everything else is passed over.
class Recorder final : public FormRecordSink {
 public:
  void BeginObject(const FormObjectRecord& record) override {
    log.push_back("begin " + record.class_name + " " + record.name + " @" + std::to_string(record.offset) + " d" +
                  std::to_string(record.depth) + (record.inherited ? " inherited" : ""));
    names_.push_back(record.name.empty() ? record.class_name : record.name);
    targets_.push_back(record.class_name == "TmxStorage" ? &storage : nullptr);
  }
  void Property(const std::string& name, FormRecordWalker& walker) override {
    log.push_back("property " + name);
    if (targets_.back() == nullptr || !walker.ReadTableProperty(*targets_.back(), name)) walker.Values().SkipValue();
  }
  void EndObject() override {
    log.push_back("end");
    names_.pop_back();
    targets_.pop_back();
  }
  void BeginItem(TCollectionItem& item, size_t offset) override {
    log.push_back("item " + static_cast<TmxStoredItem&>(item).Name() + " @" + std::to_string(offset));
    targets_.push_back(&item);
  }
  void EndItem() override {
    log.push_back("end item");
    targets_.pop_back();
  }
  std::string NamePath() const override { return names_.back(); }
  void ValueRead(const TPersistent&, const PropertyInfo& property, const PropertyValue&) override {
    log.push_back("value " + property.name);
  }

  std::vector<std::string> log;
  TmxStorage storage{nullptr};

 private:
  std::vector<std::string> names_;
  std::vector<TPersistent*> targets_;
};

TEST(FormRecordsTest, ReportsRecordsInStreamOrder) {
  FormStreamBuilder b;
  b.Signature().Object("TForm1", "Form1").Prop("Left").Int(3).End();
  const size_t storage_at = b.Size();
  b.Object("TmxStorage", "mxStorage1").Prop("Version").Str("9.9").Prop("StoredItems").Byte(vaCollection);
  b.Int(4);  // an order index
  const size_t item_at = b.Size();
  b.Byte(vaList).Prop("FileName").Str("a").Prop("Hint").Int(1).End().End();
  b.End();  // the storage's properties
  const size_t inner_at = b.Size();
  b.Byte(0xF3).Int(2).Object("TPanel", "").End().End();  // inherited, with a child position
  b.End().End();
  b.End();
  Recorder sink;
  FormRecordWalker(b.Bytes()).Walk(sink);
  EXPECT_EQ(sink.log, (std::vector<std::string>{
                          "begin TForm1 Form1 @4 d0",
                          "property Left",
                          "begin TmxStorage mxStorage1 @" + std::to_string(storage_at) + " d1",
                          "property Version",
                          "value Version",
                          "property StoredItems",
                          "item mxStoredItem1 @" + std::to_string(item_at),
                          "property FileName",
                          "value FileName",
                          "property Hint",
                          "end item",
                          "begin TPanel  @" + std::to_string(inner_at) + " d2 inherited",
                          "end",
                          "end",
                          "end",
                      }));
  ASSERT_EQ(sink.storage.StoredItems().Count(), 1);
  EXPECT_EQ(sink.storage.Items(0)->FileName(), "");  // not loading: the setter drops it
}

TEST(FormRecordsTest, ReadRootHeadStopsAfterTheRootsHead) {
  FormStreamBuilder b;
  b.Signature().Byte(0xF2).Int(7).Object("TForm1", "Form1").Prop("Left").Byte(99);  // a bad value after the head
  const FormObjectRecord root = FormRecordWalker(b.Bytes()).ReadRootHead();
  EXPECT_EQ(root.class_name, "TForm1");
  EXPECT_EQ(root.name, "Form1");
  EXPECT_EQ(root.offset, 4u);
  EXPECT_FALSE(root.inherited);
}

TEST(FormRecordsTest, ErrorsNameTheObjectAndTheItem) {
  const auto storage_with = [](auto item) {
    FormStreamBuilder b;
    b.Signature().Object("TForm1", "Form1").End().Object("TmxStorage", "").Prop("StoredItems").Byte(vaCollection);
    item(b);
    b.End().End().End().End();
    return b.Bytes();
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"only the signature", {'T', 'P', 'F', '0'}, "Stream read error"},
      {"a value of the wrong type, named by the class",
       storage_with([](FormStreamBuilder& b) { b.Byte(vaList).Prop("FileSize").Str("x").End(); }),
       "Error reading TmxStorage.StoredItems: Error reading TmxStoredItem.FileSize: Invalid property value"},
      {"an item without its list tag", storage_with([](FormStreamBuilder& b) { b.Byte(vaString); }),
       "Error reading TmxStorage.StoredItems: Invalid property value"},
      {"a collection as a number",
       [] {
         FormStreamBuilder b;
         b.Signature().Object("TForm1", "Form1").End().Object("TmxStorage", "s").Prop("StoredItems").Int(1);
         return b.Bytes();
       }(),
       "Error reading s.StoredItems: Invalid property value"},
      {"cut inside the root's head", FormStreamBuilder().Signature().Short("TForm1").Bytes(), "Stream read error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder sink;
    try {
      FormRecordWalker(c.bytes).Walk(sink);
      ADD_FAILURE() << "no error";
    } catch (const errors::Exception& e) {
      EXPECT_STREQ(e.ClassName(), "EReadError");
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(FormRecordsTest, NestingOfObjectsAndCollectionsIsBoundedTogether) {
  // kMaxFormDepth levels in all: children down to one level short of it,
  // then a storage whose collection is the last level allowed, or one more.
  for (const int children : {kMaxFormDepth - 2, kMaxFormDepth - 1}) {
    FormStreamBuilder b;
    b.Signature().Object("TForm1", "Form1").End();
    for (int i = 0; i < children; ++i) b.Object("TPanel", "").End();
    b.Object("TmxStorage", "").Prop("StoredItems").Byte(vaCollection).End().End();
    b.End();
    for (int i = 0; i <= children; ++i) b.End();
    Recorder sink;
    if (children + 2 <= kMaxFormDepth) {
      EXPECT_NO_THROW(FormRecordWalker(b.Bytes()).Walk(sink));
    } else {
      try {
        FormRecordWalker(b.Bytes()).Walk(sink);
        ADD_FAILURE() << "no error";
      } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Error reading TmxStorage.StoredItems: Invalid stream format");
      }
    }
  }
}

}  // namespace
}  // namespace qorn::storage
