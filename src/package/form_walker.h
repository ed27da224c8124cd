// Walking a form stream in place: every object with its class, name and
// offset, the storage's recorded values, and each stored item's record with
// the span of its stored data, without creating components. Tools print and
// extract through this walk; the launcher loads its window with the strict
// component reader (storage/form_stream.h), and the two agree on the items
// of every stream the component reader accepts.
//
// The walk, over the stream's layout (storage/form_stream.h):
//
//   "TPF0"; the root object: its properties are skipped by their tags;
//   its children in turn: the first direct child of class TmxStorage (ASCII
//     case ignored) is the storage; every other child, and everything
//     nested in any child, is skipped whole, its header recorded;
//   a later record flagged as inherited whose name is the storage's name
//     continues the storage (the reader finds such objects by name);
//   in the storage: "OriginalSize", "Size" (integers), "Ratio", "Version"
//     (text) are recorded; "Name" renames it; "StoredItems" (a collection)
//     gives the items; anything else is skipped by its tag;
//   in an item: "Tag", "Name", "FileName", "FileSize", "Size", "Ratio",
//     "Compression" (clNone, clFastest, clDefault, clMax; absent means
//     clDefault) and "StoredItem" (tag 10: L, then S, then S bytes, S <= L - 4
//     and S < 2 GiB) are taken; anything else is skipped by its tag.
//
// It follows the component reader wherever the two meet: property and class
// names are compared without regard to ASCII case; a property it takes must
// carry a value of the property's type; nesting deeper than
// storage::kMaxFormDepth is refused; a collection value with items replaces
// the items read before; items are named as the collection names them (a
// default name "mxStoredItem%d", a rename that only changes letter case
// does nothing, a name that another item has is refused; for that last rule
// names are compared with ASCII case ignored, while the launcher's
// comparison may also fold letters beyond ASCII, so a clash only there
// passes the walk but not the launcher). Errors are the
// reader's, with the same wrapping: EReadError "Invalid stream format",
// "Stream read error", "Invalid property value", "Duplicated stored item
// name", each raised inside a property as "Error reading %s%s%s: %s"
// (object name, or class name when it has none, ".", property, message).
//
// Unlike the component reader it does not refuse classes or properties the
// launcher does not declare: it skips them.
//
// Cost: one pass over the stream, with recursion no deeper than
// kMaxFormDepth; names are kept in an index, so time is O(n log n) in the
// stream's size and memory is O(number of objects and items) besides the
// texts read; the stored data is never copied.
//
// Fuzz target: tests/fuzz/form_walker_fuzzer.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/storage.h"
#include "storage/stored_item.h"

namespace qorn::package {

struct WalkedObject {
  std::string class_name;
  std::string name;
  size_t offset = 0;  // the record's first byte
  int depth = 0;      // 0 for the root
};

struct WalkedItem {
  size_t offset = 0;  // the byte 1 that opens the item
  int32_t tag = 0;
  std::string name;  // as the collection names it
  std::string file_name;
  int32_t file_size = 0;
  int32_t size = 0;   // the recorded "Size"; 0 when absent
  std::string ratio;  // the recorded "Ratio"; empty when absent
  storage::TCompressionLevel compression = storage::clDefault;
  std::optional<size_t> data_offset;  // first stored-data byte; none without "StoredItem"
  std::span<const uint8_t> data;      // the S stored bytes, a view into the stream
};

struct WalkedStorage {
  size_t offset = 0;  // the storage object's record
  std::string name;   // its object name, or the last "Name" property
  // The values the stream records; the launcher computes its own.
  std::string version, ratio;
  int32_t size = 0, original_size = 0;
  std::vector<WalkedItem> items;
};

struct FormWalk {
  std::vector<WalkedObject> objects;     // the root first, then every object nested in it, in stream order
  std::optional<WalkedStorage> storage;  // none when no direct child is a TmxStorage
};

// Walks `stream` (a whole form stream, "TPF0" at 0). Throws EReadError as
// described above for a damaged stream.
FormWalk WalkFormStream(std::span<const uint8_t> stream);

// Gives `item` the walked record's file name, file size, compression, tag
// and stored data (a view: the stream must outlive the item), for decoding
// and extracting it with the item's own code. The item's storage must be
// loading (FileName, FileSize and Compression are plain writes only then).
// The name is left as it is: names belong to the item's collection.
void AssignWalkedItem(const WalkedItem& walked, storage::TmxStoredItem* item);

}  // namespace qorn::package
