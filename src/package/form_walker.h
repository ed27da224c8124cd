// Walking a package's form stream in place for the tools: every object with
// its class, name and offset, and the storage with its items, without
// creating the window or any component the launcher declares. Tools print
// and extract through this walk; the launcher loads its window with the
// component reader (storage/form_stream.h). Both are sinks of the one
// record walk (storage/form_records.h), so structure, property types,
// item names and errors are the same by construction.
//
// What this sink does with the records:
//   - every object's head is recorded (class, name, offset, depth);
//   - the first direct child of the root of class TmxStorage (ASCII case
//     ignored) becomes the storage: a TmxStorage of its own, loading while
//     the walk runs, whose properties and items are read by the storage's
//     class tables; a later record flagged as inherited whose name is the
//     storage's (ASCII case ignored) continues it, as the component reader
//     continues an object it finds by name;
//   - the root's properties, every other object's and the storage's
//     properties its class table does not know are passed over by their
//     tags, and no class is refused: a package may carry components the
//     launcher does not declare;
//   - the values the stream records for properties the classes compute
//     ("Size", "Ratio", "OriginalSize", "Version") are kept as recorded.
//
// Errors are the record walk's and the class tables': EReadError "Invalid
// stream format", "Stream read error", "Invalid property value",
// "Duplicated stored item name", raised inside a property as "Error reading
// %s%s%s: %s".
//
// Cost: one pass over the stream, recursion no deeper than kMaxFormDepth;
// time O(n log n) in the stream's size n (stored-item names are found
// through the collection's index), memory linear in the number of objects
// and items besides the texts read; the stored data is never copied.
//
// Fuzz target: tests/fuzz/form_walker_fuzzer.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/component.h"
#include "storage/storage.h"
#include "storage/stored_item.h"

namespace qorn::package {

struct WalkedObject {
  std::string class_name;
  std::string name;
  size_t offset = 0;  // the record's first byte
  int depth = 0;      // 0 for the root
};

// The values a stream records for computed properties, by the property's
// name in its class table; a later value of the same property replaces an
// earlier one.
class RecordedValues {
 public:
  void Record(const std::string& property, const storage::PropertyValue& value);
  // The recorded integer or text; 0 or empty when the stream records none.
  int64_t Integer(std::string_view property) const;
  std::string Text(std::string_view property) const;

 private:
  const storage::PropertyValue* Find(std::string_view property) const;
  std::vector<std::pair<std::string, storage::PropertyValue>> values_;
};

struct WalkedItem {
  // The item as read: Name (as the collection names it), FileName,
  // FileSize, Compression, Tag and Data (a view into the stream).
  const storage::TmxStoredItem* item = nullptr;
  size_t offset = 0;                  // the byte 1 that opens the item
  std::optional<size_t> data_offset;  // first stored-data byte; none without "StoredItem"
  RecordedValues recorded;            // "Size", "Ratio"
};

struct WalkedStorage {
  size_t offset = 0;  // the storage object's record
  // The storage as read, owning its items; out of its loading state.
  std::unique_ptr<storage::TmxStorage> component;
  std::vector<WalkedItem> items;  // the collection's items, in order
  RecordedValues recorded;        // "OriginalSize", "Size", "Ratio", "Version"
};

struct FormWalk {
  std::vector<WalkedObject> objects;     // the root first, then every object nested in it, in stream order
  std::optional<WalkedStorage> storage;  // none when no direct child is a TmxStorage
};

// Walks `stream` (a whole form stream, "TPF0" at 0), which must outlive the
// result (the items' data are views of it). Throws EReadError as described
// above for a damaged stream.
FormWalk WalkFormStream(std::span<const uint8_t> stream);

}  // namespace qorn::package
