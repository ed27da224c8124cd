#include "storage/stored_item.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "errors/exception.h"
#include "storage/form_classes.h"
#include "storage/form_stream.h"
#include "storage/storage.h"
#include "storage/stream_errors.h"
#include "testing/form_stream_builder.h"
#include "testing/hostile_inputs.h"
#include "testing/storage_fixtures.h"

namespace qorn::storage {
namespace {

using testing_support::NoiseBytes;
using testing_support::SizePrefixed;
using testing_support::ZlibStoredStream;

std::vector<uint8_t> Decode(const TmxStoredItem& item) {
  TMemoryStream out;
  item.SaveToStream(&out);
  return out.Bytes();
}

// A destination that records the largest single write.
class CountingStream : public TMemoryStream {
 public:
  size_t Write(const void* buffer, size_t count) override {
    largest = std::max(largest, count);
    ++writes;
    return TMemoryStream::Write(buffer, count);
  }
  size_t largest = 0;
  size_t writes = 0;
};

class StoredItemTest : public ::testing::Test {
 protected:
  TmxStoredItem* AddItem(const std::vector<uint8_t>& data, int32_t file_size, TCompressionLevel level = clDefault) {
    storage_.SetLoading(true);
    TmxStoredItem* item = storage_.StoredItems().Add();
    item->SetCompression(level);
    item->SetFileSize(file_size);
    item->MutableData().Assign(data);
    storage_.SetLoading(false);
    return item;
  }

  TmxStorage storage_{nullptr};
};

TEST(RatioTextTest, FormatsTwoDecimalsRoundedHalfAwayFromZero) {
  struct Case {
    int64_t part, whole;
    const char* text;
  } cases[] = {
      {0, 0, "100%"},
      {5, 0, "100%"},
      {13914112, 13909882, "100.03%"},
      {1886890, 3865872, "48.81%"},
      {419, 404, "103.71%"},
      {15801421, 17776158, "88.89%"},
      {97, 800, "12.13%"},  // exactly 12.125: rounds up
      {1, 3, "33.33%"},
      {2, 3, "66.67%"},
      {0, 7, "0.00%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.part) + "/" + std::to_string(c.whole));
    EXPECT_EQ(RatioText(c.part, c.whole), c.text);
  }
}

TEST_F(StoredItemTest, DefaultNamesFillGapsIgnoringCase) {
  TmxStoredItems& items = storage_.StoredItems();
  TmxStoredItem* first = items.Add();
  TmxStoredItem* second = items.Add();
  TmxStoredItem* third = items.Add();
  EXPECT_EQ(first->Name(), "mxStoredItem1");
  EXPECT_EQ(second->Name(), "mxStoredItem2");
  EXPECT_EQ(third->Name(), "mxStoredItem3");
  delete second;
  EXPECT_EQ(items.Add()->Name(), "mxStoredItem2");
  first->SetName("MXSTOREDITEM1x");
  first->SetName("MXSTOREDITEM4");
  EXPECT_EQ(items.Add()->Name(), "mxStoredItem1");
  EXPECT_EQ(items.Add()->Name(), "mxStoredItem5");  // 4 is taken in other case
  EXPECT_EQ(items.GetAttrCount(), 1);
  EXPECT_EQ(items.GetAttr(0), "Name");
  EXPECT_EQ(items.GetAttr(1), "");
  EXPECT_EQ(items.GetItemAttr(0, 0), "MXSTOREDITEM4");
}

TEST_F(StoredItemTest, RenameIgnoresCaseChangesAndRefusesDuplicates) {
  TmxStoredItem* a = storage_.StoredItems().Add();
  TmxStoredItem* b = storage_.StoredItems().Add();
  a->SetName("files");
  b->SetName("updater");
  a->SetName("FILES");
  EXPECT_EQ(a->Name(), "files");
  try {
    b->SetName("Files");
    FAIL() << "no error";
  } catch (const errors::Exception& e) {
    EXPECT_EQ(e.Message(), "Duplicated stored item name");
  }
  EXPECT_EQ(b->Name(), "updater");
  EXPECT_EQ(a->DisplayName(), "files");
}

TEST_F(StoredItemTest, FileNameAndFileSizeTakenOnlyWhileLoading) {
  TmxStoredItem* item = AddItem({}, 10);
  storage_.SetLoading(true);
  item->SetFileName("a.bin");
  storage_.SetLoading(false);
  item->SetFileName("b.bin");
  item->SetFileSize(99);
  EXPECT_EQ(item->FileName(), "a.bin");
  EXPECT_EQ(item->FileSize(), 10);
}

TEST_F(StoredItemTest, EncodesWithTheLevelMappingAndDecodesBack) {
  const std::vector<uint8_t> file = NoiseBytes(200000, 1);
  std::vector<uint8_t> text(150000);
  const std::vector<uint8_t>* contents[] = {&file, &text};
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("lorem ipsum dolor "[i % 18]);
  struct Case {
    TCompressionLevel level;
    int zlib_level;
  } cases[] = {{clFastest, 1}, {clDefault, 6}, {clMax, 9}};
  for (const std::vector<uint8_t>* content : contents) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.zlib_level);
      TmxStoredItem* item = AddItem({}, 0, c.level);
      TMemoryStream in(*content);
      item->LoadFromStream(&in);
      EXPECT_EQ(item->FileSize(), static_cast<int32_t>(content->size()));
      // zlib's compress2 opens deflate with window bits 15, memory level 8
      // and the default strategy: the same bytes are expected.
      const std::vector<uint8_t> prefixed = SizePrefixed(*content);
      std::vector<uint8_t> expected(compressBound(prefixed.size()));
      uLongf expected_size = expected.size();
      ASSERT_EQ(compress2(expected.data(), &expected_size, prefixed.data(), prefixed.size(), c.zlib_level), Z_OK);
      expected.resize(expected_size);
      EXPECT_EQ(std::vector<uint8_t>(item->Data().data(), item->Data().data() + item->Data().size()), expected);
      EXPECT_EQ(Decode(*item), *content);
    }
  }
}

TEST_F(StoredItemTest, IncompressibleFileGrowsAsShipped) {
  TmxStoredItem* item = AddItem({}, 0);
  TMemoryStream in(NoiseBytes(13909882, 7));
  item->LoadFromStream(&in);
  // Deflate stores what it cannot shrink: 5 bytes per stored block of about
  // 16 KiB on top of the size field, the header and the trailer (844 blocks,
  // 13,914,112 bytes, for the shipped archive; noise takes a few more).
  const int64_t overhead = int64_t{item->Size()} - (13909882 + 4) - 6;
  EXPECT_EQ(overhead % 5, 0);
  EXPECT_GE(overhead / 5, 844);
  EXPECT_LE(overhead / 5, 850);
  EXPECT_EQ(item->Data().data()[0], 0x78);
  EXPECT_EQ(item->Data().data()[1], 0x9C);
  EXPECT_EQ(item->Ratio(), "100.03%");
}

TEST_F(StoredItemTest, ChangingCompressionReencodesOutsideLoading) {
  const std::vector<uint8_t> file = NoiseBytes(70000, 3);
  TmxStoredItem* item = AddItem({}, 0);
  TMemoryStream in(file);
  item->LoadFromStream(&in);
  const std::vector<uint8_t> compressed(item->Data().data(), item->Data().data() + item->Data().size());
  item->SetCompression(clNone);
  EXPECT_EQ(std::vector<uint8_t>(item->Data().data(), item->Data().data() + item->Data().size()), file);
  EXPECT_EQ(item->FileSize(), 70000);
  item->SetCompression(clDefault);
  EXPECT_EQ(std::vector<uint8_t>(item->Data().data(), item->Data().data() + item->Data().size()), compressed);
  // While loading only the field changes.
  storage_.SetLoading(true);
  item->SetCompression(clNone);
  storage_.SetLoading(false);
  EXPECT_EQ(item->Size(), static_cast<int32_t>(compressed.size()));
}

TEST_F(StoredItemTest, EmptyAndAbsentStreamsCallNothing) {
  TmxStoredItem* item = AddItem({1, 2, 3}, 42);
  int calls = 0;
  item->OnBeforeLoad.handler = [&](TPersistent*, TStream*) { ++calls; };
  item->OnAfterLoad.handler = [&](TPersistent*) { ++calls; };
  item->OnBeforeSave.handler = [&](TPersistent*, TStream*) { ++calls; };
  TMemoryStream empty;
  item->LoadFromStream(&empty);
  EXPECT_EQ(item->Size(), 0);
  EXPECT_EQ(item->FileSize(), 42);
  item->LoadFromStream(nullptr);
  item->SaveToStream(nullptr);
  EXPECT_EQ(calls, 0);
  TMemoryStream out;
  item->SaveToStream(&out);  // empty Data writes nothing
  EXPECT_EQ(out.Size(), 0);
  EXPECT_EQ(calls, 1);
}

TEST_F(StoredItemTest, CallbacksRunInOrderWithTheItemAsSender) {
  TmxStoredItem* item = AddItem({}, 0);
  std::vector<std::string> log;
  item->OnBeforeLoad.handler = [&](TPersistent* s, TStream* st) {
    log.push_back(s == item && st->Position() == 0 ? "bl" : "?");
  };
  item->OnAfterLoad.handler = [&](TPersistent* s) { log.push_back(s == item ? "al" : "?"); };
  item->OnBeforeSave.handler = [&](TPersistent* s, TStream*) { log.push_back(s == item ? "bs" : "?"); };
  item->OnAfterSave.handler = [&](TPersistent* s) { log.push_back(s == item ? "as" : "?"); };
  TMemoryStream in(std::vector<uint8_t>{1, 2, 3});
  in.SetPosition(2);
  item->LoadFromStream(&in);
  Decode(*item);
  EXPECT_EQ(log, (std::vector<std::string>{"bl", "al", "bs", "as"}));
}

// Decoding writes pieces of 1 MiB, so memory stays fixed whatever the
// item's size, and the last piece is what is left.
TEST_F(StoredItemTest, DecodesThroughBoundedWrites) {
  const std::vector<uint8_t> file = NoiseBytes(3000000, 9);
  TmxStoredItem* item = AddItem(ZlibStoredStream(SizePrefixed(file), 60), 3000000);
  CountingStream out;
  item->SaveToStream(&out);
  EXPECT_EQ(out.Bytes(), file);
  EXPECT_EQ(out.largest, 1u << 20);
  EXPECT_EQ(out.writes, 3u);
}

TEST_F(StoredItemTest, BadStoredDataRaisesTheDecodingErrors) {
  const std::vector<uint8_t> good = ZlibStoredStream(SizePrefixed(NoiseBytes(5000, 2)), 2);
  std::vector<uint8_t> damaged = good;
  damaged[0] = 0x00;  // not a zlib header
  std::vector<uint8_t> bad_block = good;
  bad_block[2] = 0x07;  // reserved block type
  std::vector<uint8_t> negative = ZlibStoredStream({0xFF, 0xFF, 0xFF, 0xFF}, 1);
  std::vector<uint8_t> too_long = ZlibStoredStream({0x10, 0x27, 0, 0, 1, 2, 3}, 1);  // N = 10000, 3 bytes follow
  std::vector<uint8_t> wrong_check = good;
  wrong_check.back() ^= 0x01;  // the Adler-32 trailer
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  const std::vector<uint8_t> more_than_n = ZlibStoredStream({2, 0, 0, 0, 1, 2, 3}, 1);  // N = 2, 3 bytes follow
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    const char* class_name;
    const char* message;
  } cases[] = {
      {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 3000), "EReadError", "Stream read error"},
      {"header only", {0x78, 0x9C}, "EReadError", "Stream read error"},
      {"damaged header", damaged, "EDecompressionError", "Error"},
      {"bad block type", bad_block, "EDecompressionError", "Error"},
      {"negative size", negative, "EReadError", "Stream read error"},
      {"ends before N bytes", too_long, "EReadError", "Stream read error"},
      // The file's bytes are all there, but what follows them is not the
      // stream's end: the data was damaged on the way.
      {"no check value", std::vector<uint8_t>(good.begin(), good.end() - 4), "EReadError", "Stream read error"},
      {"wrong check value", wrong_check, "EDecompressionError", "Error"},
      {"more than N bytes", more_than_n, "EDecompressionError", "Error"},
      {"a byte after the stream", trailing, "EDecompressionError", "Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmxStoredItem* item = AddItem(c.data, 0);
    try {
      Decode(*item);
      ADD_FAILURE() << "no error";
    } catch (const errors::Exception& e) {
      EXPECT_STREQ(e.ClassName(), c.class_name);
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(item->Size(), static_cast<int32_t>(c.data.size()));  // Data unchanged
  }
}

// The check decodes every byte and names the item with what is wrong; a
// sound item passes its bytes on and gives its size.
TEST_F(StoredItemTest, CheckNamesTheDamagedItemAndWhatIsWrong) {
  const std::vector<uint8_t> file = NoiseBytes(70000, 4);
  const std::vector<uint8_t> good = ZlibStoredStream(SizePrefixed(file), 2);
  const auto flipped = [&good](size_t at) {
    std::vector<uint8_t> data = good;
    data[at] ^= 0x20;
    return data;
  };
  const auto cut = [&good](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + size); };
  std::vector<uint8_t> trailing = good;
  trailing.insert(trailing.end(), {1, 2, 3});
  const char kDecode[] = "its zlib data does not decode (invalid data or a wrong check value)";
  const char kEarly[] = "its zlib data ends early";
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    int32_t file_size;
    TCompressionLevel level;
    std::string reason;  // empty: sound
  } cases[] = {
      {"sound", good, 70000, clDefault, ""},
      {"sound, plain", file, 70000, clNone, ""},
      {"empty", {}, 0, clDefault, ""},
      {"flipped header", flipped(1), 70000, clDefault, kDecode},
      {"flipped block length", flipped(4), 70000, clDefault, kDecode},
      {"flipped size field", flipped(8), 70000, clDefault, kDecode},
      {"flipped file byte", flipped(40000), 70000, clDefault, kDecode},
      {"flipped check value", flipped(good.size() - 2), 70000, clDefault, kDecode},
      {"cut in the header", cut(1), 70000, clDefault, kEarly},
      {"cut in the first block", cut(30000), 70000, clDefault, kEarly},
      {"cut in the second block", cut(good.size() - 100), 70000, clDefault, kEarly},
      {"cut in the check value", cut(good.size() - 1), 70000, clDefault, kEarly},
      {"bytes after the stream", trailing, 70000, clDefault, "3 bytes follow the end of its zlib data"},
      {"more than the size field", ZlibStoredStream({2, 0, 0, 0, 1, 2, 3}, 1), 2, clDefault,
       "its zlib data holds more than the 2 bytes its size field gives"},
      {"negative size field", ZlibStoredStream({0xFF, 0xFF, 0xFF, 0xFF}, 1), 0, clDefault,
       "its size field is negative"},
      {"file size differs", good, 69999, clDefault, "it holds 70000 bytes where its file size says 69999"},
      {"plain, file size differs", file, 70001, clNone, "it holds 70000 bytes where its file size says 70001"},
      {"no data, a file size", {}, 10, clDefault, "it holds 0 bytes where its file size says 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmxStoredItem* item = AddItem(c.data, c.file_size, c.level);
    item->SetName(std::string("item ") + c.name);
    std::vector<uint8_t> passed;
    const auto collect = [&passed](const uint8_t* bytes, size_t count) {
      EXPECT_LE(count, size_t{1} << 20);
      passed.insert(passed.end(), bytes, bytes + count);
    };
    try {
      EXPECT_EQ(CheckStoredItem(*item, collect), c.file_size);
      EXPECT_EQ(c.reason, "") << "passed";
      EXPECT_EQ(passed, c.file_size == 0 ? std::vector<uint8_t>() : file);
    } catch (const EStoredItemDamaged& e) {
      EXPECT_EQ(e.Message(), "Stored item \"item " + std::string(c.name) + "\" is damaged: " + c.reason);
    }
    EXPECT_EQ(item->Size(), static_cast<int32_t>(c.data.size()));  // Data unchanged
  }
}

TEST_F(StoredItemTest, ZeroSizeFieldDecodesToNothing) {
  TmxStoredItem* item = AddItem(ZlibStoredStream({0, 0, 0, 0}, 1), 0);
  EXPECT_TRUE(Decode(*item).empty());
}

TEST_F(StoredItemTest, AssignCopiesTagAndStoredBytesOnly) {
  TmxStoredItem* source = AddItem({9, 8, 7}, 3, clNone);
  source->Tag = 12;
  TmxStoredItem* dest = AddItem({}, 77);
  const std::string dest_name = dest->Name();
  dest->Assign(*source);
  EXPECT_EQ(dest->Tag, 12);
  EXPECT_EQ(dest->Size(), 3);
  EXPECT_EQ(dest->Name(), dest_name);
  EXPECT_EQ(dest->FileSize(), 77);
  EXPECT_EQ(dest->Compression(), clDefault);
  TFont font;
  try {
    font.Assign(*source);
    FAIL() << "no error";
  } catch (const errors::Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EConvertError");
    EXPECT_EQ(e.Message(), "Cannot assign a TmxStoredItem to a TFont");
  }
}

TEST_F(StoredItemTest, OnDestroyRunsAfterTheItemLeftItsCollection) {
  TmxStoredItem* item = AddItem({}, 0);
  int count_seen = -1;
  item->OnDestroy.handler = [&](TPersistent*) { count_seen = storage_.StoredItems().Count(); };
  delete item;
  EXPECT_EQ(count_seen, 0);
}

// Naming is linear in the number of items: 100,000 items load at once,
// unnamed (each takes the lowest free default number), named, and named
// with default names from 2 on after a first item renamed away, so that
// the lowest free number stays 1 while the numbers above it fill up.
TEST(StoredItemsLoadTest, ManyItemsTakeTheirNames) {
  constexpr size_t kCount = 100000;
  testing_support::FormStreamBuilder defaults_from_two;
  defaults_from_two.Signature().Object("TForm1", "Form1").End().Object("TmxStorage", "mxStorage1");
  defaults_from_two.Prop("StoredItems").Byte(vaCollection);
  for (size_t i = 0; i < kCount; ++i) {
    const std::string name = i == 0 ? "first" : "MXStoredItem" + std::to_string(i + 1);
    defaults_from_two.Byte(vaList).Prop("Name").Str(name).End();
  }
  defaults_from_two.End().End().End().End();
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    std::function<std::string(size_t)> expected_name;
  } cases[] = {
      // Every third item is named its default name in other letter case,
      // which leaves the default name as it is.
      {"unnamed", testing_support::UnnamedItemsForm(kCount, false),
       [](size_t i) { return "mxStoredItem" + std::to_string(i + 1); }},
      {"named", testing_support::ManyItemsForm(kCount, 1), [](size_t i) { return "Item" + std::to_string(i + 1); }},
      {"default names from 2", defaults_from_two.Bytes(),
       [](size_t i) { return i == 0 ? std::string("first") : "MXStoredItem" + std::to_string(i + 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TForm form(nullptr, "TForm1");
    ReadFormStream(c.stream, &form);
    auto* storage = dynamic_cast<TmxStorage*>(form.FindComponent("mxStorage1"));
    ASSERT_NE(storage, nullptr);
    ASSERT_EQ(storage->StoredItems().Count(), static_cast<int>(kCount));
    for (size_t i = 0; i < kCount; ++i) {
      const std::string& name = storage->StoredItems().Items(static_cast<int>(i))->Name();
      if (name != c.expected_name(i)) {
        ADD_FAILURE() << "item " << i << " is named " << name;
        break;
      }
    }
    // A new item takes the lowest number no item has; a name any item has,
    // in any letter case, is refused.
    TmxStoredItem* added = storage->StoredItems().Add();
    EXPECT_EQ(added->Name(), std::string(c.name) == "unnamed" ? "mxStoredItem100001" : "mxStoredItem1");
    EXPECT_THROW(added->SetName(base::AsciiUppered(c.expected_name(kCount - 1))), errors::Exception);
    EXPECT_THROW(added->SetName(c.expected_name(kCount / 2)), errors::Exception);
  }
}

}  // namespace
}  // namespace qorn::storage
