// Stored items: one file carried inside a package, as the bytes of a zlib
// stream (or the plain bytes), with the name it is written under, its
// original size and a name unique within its collection.
//
// Stored data (`Data`), by `Compression`:
//   clFastest, clDefault, clMax: one zlib stream (RFC 1950, window bits 15,
//   memory level 8, default strategy; level 1, -1 or 9) whose content is
//     offset 0, 4 bytes: N, the original size, signed 32-bit little-endian
//     offset 4, N bytes: the file's bytes
//   clNone: the file's bytes as they are.
//
// Serialised form, the value of the "StoredItem" stream property:
//     offset 0, 4 bytes: S, the byte count of Data, signed 32-bit LE
//     offset 4, S bytes: Data
// The form stream wraps it in a binary value (tag 10) whose 4-byte length L
// is S + 4; bytes after the S bytes of a longer value are passed over.
//
// Data is either a view of bytes owned elsewhere (the payload read in place:
// a resource or a mapped file, which must outlive the item) or a buffer the
// item owns; a view becomes an owned buffer only when Data is written.
//
// Fuzz target: tests/fuzz/stored_item_fuzzer.cc.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "storage/component.h"
#include "storage/stream_errors.h"
#include "storage/streams.h"

namespace qorn::storage {

class TmxStorage;
class TmxStoredItems;

enum TCompressionLevel : uint8_t { clNone = 0, clFastest = 1, clDefault = 2, clMax = 3 };

// The zlib level for a compression level: clFastest 1, clDefault -1, clMax 9.
int ZLibLevel(TCompressionLevel level);

// Default item names: "mxStoredItem%d" with n = 1, 2, ...; the first that no
// other item of the collection has (ASCII case ignored) is a new item's.
std::string DefaultItemName(int32_t number);
// The n of a name that equals DefaultItemName(n) without regard to ASCII
// case; none for any other name.
std::optional<int32_t> DefaultItemNumber(std::string_view name);

// The stream's name of a level: "clNone", "clFastest", "clDefault", "clMax".
const char* CompressionLevelName(TCompressionLevel level);
// The level of a name as the stream spells it, ASCII case ignored; none for
// any other text.
std::optional<TCompressionLevel> CompressionLevelNamed(std::string_view name);

// The bytes of an item's Data: a view or an owned buffer.
class TStoredData {
 public:
  const uint8_t* data() const { return owned_ ? bytes_.data() : view_; }
  size_t size() const { return owned_ ? bytes_.size() : view_size_; }
  bool IsView() const { return !owned_; }

  void Clear();
  // Keeps a view of `size` bytes at `data`; nothing is copied.
  void AssignView(const uint8_t* data, size_t size);
  void Assign(std::vector<uint8_t> bytes);
  // Owned bytes for writing; a view is copied into an owned buffer first.
  std::vector<uint8_t>& Mutable();

 private:
  std::vector<uint8_t> bytes_;
  const uint8_t* view_ = nullptr;
  size_t view_size_ = 0;
  bool owned_ = true;
};

class TmxStoredItem;
using TmxStreamEvent = TEvent<void(TPersistent* Sender, TStream* Stream)>;

class TmxStoredItem : public TCollectionItem {
 public:
  // Appends the item to `collection` (named by the collection's default
  // naming), then empties Data, sets Compression clDefault, FileName empty,
  // Tag 0, and calls OnCreate when assigned.
  explicit TmxStoredItem(TmxStoredItems* collection);
  // Releases Data, leaves the collection, then calls OnDestroy when assigned.
  ~TmxStoredItem() override;

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  std::string DisplayName() const override { return name_; }

  int32_t Tag = 0;
  const std::string& Name() const { return name_; }
  // Rename: nothing happens when `name` equals the current name ignoring
  // case (a change of case alone is not applied); throws "Duplicated stored
  // item name" (errors::Exception) when another item of the collection has
  // it; the name is unchanged on failure.
  void SetName(const std::string& name);
  const std::string& FileName() const { return file_name_; }
  void SetFileName(const std::string& file_name);  // only while loading
  int32_t FileSize() const { return file_size_; }
  void SetFileSize(int32_t file_size);  // only while loading
  TCompressionLevel Compression() const { return compression_; }
  // While loading only the field is set; otherwise Data is converted to the
  // new level (SaveToStream with the old level into memory, then
  // LoadFromStream with the new one, with their callbacks).
  void SetCompression(TCompressionLevel level);
  int32_t Size() const { return static_cast<int32_t>(data_.size()); }
  // "100%" when FileSize is 0, else Size/FileSize*100 with two decimals.
  std::string Ratio() const;

  const TStoredData& Data() const { return data_; }
  TStoredData& MutableData() { return data_; }

  // Replaces Data with the bytes of `stream` in the form Compression
  // prescribes (recording FileSize); an absent or empty stream only empties
  // Data. Callbacks OnBeforeLoad, OnAfterLoad. May leave Data partly filled
  // when it fails.
  void LoadFromStream(TStream* stream);
  // Writes the uncompressed bytes into `stream` at its position, decoding
  // through fixed buffers; a zlib stream must end right after the N bytes
  // its size field gives, with the right check value and no stored byte
  // after it. Throws EReadError "Stream read error" for a zlib stream that
  // ends early or a negative size field, EDecompressionError "Error" for
  // damaged data, more content than the size field gives or bytes after the
  // stream, EWriteError when `stream` takes fewer bytes; the bytes decoded
  // before the fault have been written. Data is never changed.
  void SaveToStream(TStream* stream) const;
  // Creates or truncates `file_name` (GENERIC_READ | GENERIC_WRITE, no
  // sharing, CREATE_ALWAYS) and writes the uncompressed bytes. Throws
  // EFCreateError "Cannot create file "%s". %s" when it cannot be created;
  // a file created before a failure is left as it is.
  void SaveToFile(const std::string& file_name) const;
  // SaveToFile as extraction writes an item: the same, except that stored
  // data that does not give back its bytes throws EStoredItemDamaged
  // 'Stored item "NAME" is damaged: REASON' (the reasons CheckStoredItem
  // gives) in place of the stream errors. The file keeps what was decoded
  // before the fault.
  void ExtractToFile(const std::string& file_name) const;

  // The owning storage (through the collection), or nullptr.
  TmxStorage* Storage() const;
  bool StorageLoading() const;

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TmxStreamEvent OnBeforeLoad;
  TmxStreamEvent OnBeforeSave;
  TNotifyEvent OnAfterLoad;
  TNotifyEvent OnAfterSave;

  // "StoredItem": reads S and keeps a view of (or, with the reader's copy
  // option, a copy of) the S bytes; writes S and Data when Data is not empty.
  bool ReadExtraProperty(std::string_view name, FormValueReader& reader) override;
  void WriteExtraProperties(FormValueWriter& writer) const override;

 protected:
  // Copies Tag and Data (the stored bytes as they are) into another stored
  // item, inside an update of this item's collection.
  void AssignTo(TPersistent& dest) const override;

 private:
  friend class TmxStoredItems;
  // SaveToStream; `name_damage` raises a fault of the data as
  // EStoredItemDamaged.
  void Save(TStream* stream, bool name_damage) const;

  std::string name_;
  std::string file_name_;
  int32_t file_size_ = 0;
  TStoredData data_;
  TCompressionLevel compression_ = clDefault;
};

// A stored item whose stored data does not give back its file; the message
// shows the item's name in the host's text.
QORN_DECLARE_EXCEPTION(EStoredItemDamaged, Exception);
inline constexpr char kStoredItemDamaged[] = "Stored item \"%s\" is damaged: %s";

// Decodes the whole of `item`'s Data as SaveToStream does, handing the
// file's bytes to `out` (when given) in pieces of at most 1 MiB, and checks
// that they are the file: a zlib stream that decodes, with the right check
// value, ends right after the bytes its size field gives and is followed by
// nothing, and a size equal to FileSize (also for clNone). Returns the
// size. Throws EStoredItemDamaged 'Stored item "NAME" is damaged: REASON'
// (REASON says what was wrong, e.g. "its zlib data ends early"), and what
// `out` throws. Time is linear in Data's size plus the decoded size;
// memory is one 1 MiB buffer and zlib's state.
int64_t CheckStoredItem(const TmxStoredItem& item,
                        const std::function<void(const uint8_t* bytes, size_t count)>& out = nullptr);

// Names are kept in an index by platform::TextKeyIgnoreCase and the default
// numbers in use in a set, so that adding, renaming and removing an item
// costs O(log n) in the number of items n besides the name's length, and
// reading n items O(n log n); the index takes memory linear in n and the
// names' lengths.
class TmxStoredItems : public TCollection {
 public:
  explicit TmxStoredItems(TmxStorage* storage);
  // Deletes the items while the index they leave still exists.
  ~TmxStoredItems() override;

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  TmxStorage* Storage() const { return storage_; }
  TmxStoredItem* Items(int index) const { return static_cast<TmxStoredItem*>(TCollection::Items(index)); }
  TmxStoredItem* Add() { return static_cast<TmxStoredItem*>(TCollection::Add()); }

  // Designer attributes: one column, "Name".
  int GetAttrCount() const { return 1; }
  std::string GetAttr(int index) const { return index == 0 ? "Name" : ""; }
  std::string GetItemAttr(int index, int item_index) const;

 protected:
  // Default name: the first "mxStoredItem%d" (n = 1, 2, ...) that no other
  // item has, compared without regard to ASCII case, taken from the set of
  // free numbers.
  void ItemInserted(TCollectionItem* item) override;

 private:
  friend class TmxStoredItem;
  // The item that has a name equal to `name` (TextEqualsIgnoreCase), or nullptr.
  TmxStoredItem* FindName(const std::string& name) const;
  // `item` takes `name` in the index (it gives up its old name there).
  void IndexName(TmxStoredItem* item, const std::string& old_name, const std::string& name);
  // `item`, leaving, gives up its name.
  void UnindexName(TmxStoredItem* item);
  // The lowest default number no item's name has.
  int32_t FirstFreeNumber();

  TmxStorage* storage_;
  std::unordered_map<std::string, TmxStoredItem*> by_key_;
  // Default numbers the items' names have (ASCII case ignored); every number
  // in 1..number_limit_ is either among them or in free_numbers_.
  std::unordered_set<int32_t> taken_numbers_;
  std::set<int32_t> free_numbers_;
  int32_t number_limit_ = 0;
};

}  // namespace qorn::storage
