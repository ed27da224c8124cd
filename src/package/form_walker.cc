#include "package/form_walker.h"

#include <limits>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/ascii.h"
#include "base/bytes.h"
#include "errors/format.h"
#include "platform/locale.h"
#include "storage/form_stream.h"
#include "storage/stream_errors.h"

namespace qorn::package {
namespace {

using storage::EReadError;

constexpr char kStorageClass[] = "TmxStorage";
constexpr char kItemClass[] = "TmxStoredItem";
// Flags of an object record's prefix byte.
constexpr uint8_t kInherited = 1;
constexpr uint8_t kChildPosition = 2;

[[noreturn]] void InvalidValue() { throw EReadError(storage::kInvalidPropertyValue); }

// The name the reader gives an object in its messages.
std::string NamePath(const std::string& name, const std::string& class_name) {
  return name.empty() ? class_name : name;
}

// Runs `read` as the reading of `property` of the object `path`: an error is
// raised again as the reader raises it, "Error reading path.property: ...".
template <class Read>
void InProperty(const std::string& path, const std::string& property, Read&& read) {
  try {
    read();
  } catch (const errors::Exception& e) {
    throw EReadError(errors::Format(storage::kErrorReading, path, ".", property, e.Message()));
  }
}

// The names of a stored-item collection, kept as the collection keeps them
// but looked up through indexes instead of walks over every item:
//
// - A new item takes the default name "mxStoredItem%d" with the smallest
//   number that no other item's name equals, ASCII case ignored (the numbers
//   in use are counted, and the free ones up to the highest number handed
//   out so far are kept in order).
// - A rename to a text equal to the item's own name (the platform's
//   comparison) does nothing; a rename to another item's name is refused.
//   Other items' names are found by their ASCII-folded text up to the first
//   zero byte, which finds every equal name the platform's comparison finds
//   except those that differ in the case of letters beyond ASCII (how those
//   fold depends on the system's code page).
class ItemNames {
 public:
  void Clear() { *this = ItemNames(); }

  // Appends an item under its default name; returns its index. Throws
  // "Duplicated stored item name" when the platform's comparison finds the
  // default name taken after all.
  size_t Insert() {
    const int32_t number = LowestFreeNumber();
    std::string name = storage::DefaultItemName(number);
    if (!keys_.try_emplace(DuplicateKey(name), 1).second) throw errors::Exception(storage::kDuplicatedName);
    ++numbers_[number];
    free_.erase(number);
    names_.push_back(std::move(name));
    return names_.size() - 1;
  }

  void Rename(size_t index, const std::string& name) {
    std::string& current = names_[index];
    if (platform::TextEqualsIgnoreCase(name, current)) return;
    if (Others(name, &current) > 0) throw errors::Exception(storage::kDuplicatedName);
    Release(current);
    current = name;
    Take(name);
  }

  const std::string& Name(size_t index) const { return names_[index]; }

 private:
  static std::string DuplicateKey(const std::string& name) {
    return base::AsciiLowered(name.substr(0, name.find('\0')));
  }

  // How many items other than the one named `self` have a name equal to
  // `name`.
  size_t Others(const std::string& name, const std::string* self) const {
    const std::string key = DuplicateKey(name);
    const auto it = keys_.find(key);
    if (it == keys_.end()) return 0;
    return it->second - (self != nullptr && DuplicateKey(*self) == key ? 1 : 0);
  }

  void Take(const std::string& name) {
    ++keys_[DuplicateKey(name)];
    if (const auto number = storage::DefaultItemNumber(name)) {
      if (++numbers_[*number] == 1 && *number <= limit_) free_.erase(*number);
    }
  }

  void Release(const std::string& name) {
    const auto key = keys_.find(DuplicateKey(name));
    if (--key->second == 0) keys_.erase(key);
    if (const auto number = storage::DefaultItemNumber(name)) {
      const auto it = numbers_.find(*number);
      if (--it->second == 0) {
        numbers_.erase(it);
        if (*number <= limit_) free_.insert(*number);
      }
    }
  }

  int32_t LowestFreeNumber() {
    while (free_.empty()) {
      ++limit_;
      if (numbers_.count(limit_) == 0) free_.insert(limit_);
    }
    return *free_.begin();
  }

  std::vector<std::string> names_;
  std::unordered_map<std::string, size_t> keys_;  // folded name -> items
  std::unordered_map<int32_t, size_t> numbers_;   // default-name number -> items
  std::set<int32_t> free_;                        // numbers up to limit_ no item has
  int32_t limit_ = 0;
};

class Walker {
 public:
  explicit Walker(std::span<const uint8_t> stream) : stream_(stream), r_(stream) {}

  FormWalk Run() {
    if (r_.Remaining() < 4 || r_.ReadUInt32() != storage::kFormSignature) {
      throw EReadError(storage::kInvalidStreamFormat);
    }
    Object(0);
    return std::move(walk_);
  }

 private:
  void Object(int depth) {
    if (depth > storage::kMaxFormDepth) throw EReadError(storage::kInvalidStreamFormat);
    WalkedObject object;
    object.offset = r_.Position();
    object.depth = depth;
    uint8_t flags = 0;
    if (r_.PeekByte() >= 0xF0) {
      flags = r_.ReadByte() & 0x0F;
      if (flags & kChildPosition) r_.ReadIntegerValue();
    }
    object.class_name = r_.ReadShortString();
    object.name = r_.ReadShortString();
    walk_.objects.push_back(object);
    const bool inherited = (flags & kInherited) != 0;
    if (!inherited && depth == 1 && !walk_.storage && base::AsciiEqualsIgnoreCase(object.class_name, kStorageClass)) {
      walk_.storage.emplace();
      walk_.storage->offset = object.offset;
      walk_.storage->name = object.name;
      StorageProperties(*walk_.storage);
    } else if (inherited && walk_.storage && !object.name.empty() &&
               base::AsciiEqualsIgnoreCase(object.name, walk_.storage->name)) {
      // A record of an object that exists already continues that object:
      // the reader finds it by name and reads these properties into it.
      StorageProperties(*walk_.storage);
    } else {
      const std::string path = NamePath(object.name, object.class_name);
      while (!r_.EndOfList()) {
        const std::string property = r_.ReadShortString();
        InProperty(path, property, [&] { r_.SkipValue(); });
      }
    }
    while (!r_.EndOfList()) Object(depth + 1);
  }

  int32_t Integer() { return static_cast<int32_t>(r_.ReadIntegerValue()); }

  void StorageProperties(WalkedStorage& storage) {
    while (!r_.EndOfList()) {
      const std::string property = r_.ReadShortString();
      InProperty(NamePath(storage.name, kStorageClass), property, [&] {
        if (base::AsciiEqualsIgnoreCase(property, "Name")) {
          storage.name = r_.ReadTextValue();
        } else if (base::AsciiEqualsIgnoreCase(property, "OriginalSize")) {
          storage.original_size = Integer();
        } else if (base::AsciiEqualsIgnoreCase(property, "Size")) {
          storage.size = Integer();
        } else if (base::AsciiEqualsIgnoreCase(property, "Ratio")) {
          storage.ratio = r_.ReadTextValue();
        } else if (base::AsciiEqualsIgnoreCase(property, "Version")) {
          storage.version = r_.ReadTextValue();
        } else if (base::AsciiEqualsIgnoreCase(property, "StoredItems")) {
          Items(storage);
        } else {
          r_.SkipValue();
        }
      });
    }
  }

  void Items(WalkedStorage& storage) {
    if (r_.ReadByte() != storage::vaCollection) InvalidValue();
    // A collection value with items replaces the items read before.
    if (r_.PeekByte() != storage::vaNull) {
      storage.items.clear();
      names_.Clear();
    }
    while (!r_.EndOfList()) {
      const uint8_t next = r_.PeekByte();
      if (next == storage::vaInt8 || next == storage::vaInt16 || next == storage::vaInt32) {
        r_.ReadIntegerValue();  // an order index, read and ignored
      }
      WalkedItem item;
      item.offset = r_.Position();
      if (r_.ReadByte() != storage::vaList) InvalidValue();
      const size_t index = names_.Insert();
      while (!r_.EndOfList()) {
        const std::string property = r_.ReadShortString();
        InProperty(kItemClass, property, [&] { ItemProperty(item, index, property); });
      }
      item.name = names_.Name(index);
      storage.items.push_back(std::move(item));
    }
  }

  void ItemProperty(WalkedItem& item, size_t index, const std::string& property) {
    if (base::AsciiEqualsIgnoreCase(property, "Tag")) {
      item.tag = Integer();
    } else if (base::AsciiEqualsIgnoreCase(property, "Name")) {
      names_.Rename(index, r_.ReadTextValue());
    } else if (base::AsciiEqualsIgnoreCase(property, "FileName")) {
      item.file_name = r_.ReadTextValue();
    } else if (base::AsciiEqualsIgnoreCase(property, "FileSize")) {
      item.file_size = Integer();
    } else if (base::AsciiEqualsIgnoreCase(property, "Size")) {
      item.size = Integer();
    } else if (base::AsciiEqualsIgnoreCase(property, "Ratio")) {
      item.ratio = r_.ReadTextValue();
    } else if (base::AsciiEqualsIgnoreCase(property, "Compression")) {
      item.compression = Level(r_.ReadIdentValue());
    } else if (base::AsciiEqualsIgnoreCase(property, "StoredItem")) {
      StoredData(item);
    } else {
      r_.SkipValue();
    }
  }

  static storage::TCompressionLevel Level(const std::string& ident) {
    const std::optional<storage::TCompressionLevel> level = storage::CompressionLevelNamed(ident);
    if (!level) InvalidValue();
    return *level;
  }

  // The "StoredItem" value: L bytes holding S, then S bytes of stored data;
  // bytes after them are passed over.
  void StoredData(WalkedItem& item) {
    item.data = {};
    item.data_offset.reset();
    const std::span<const uint8_t> value = r_.ReadBinaryValue();
    if (value.size() < 4) throw EReadError(storage::kStreamReadError);
    const uint32_t s = base::LoadLe32(value.data());
    if (s > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) || s > value.size() - 4) {
      throw EReadError(storage::kStreamReadError);
    }
    item.data = value.subspan(4, s);
    item.data_offset = static_cast<size_t>(item.data.data() - stream_.data());
  }

  std::span<const uint8_t> stream_;
  storage::FormValueReader r_;
  FormWalk walk_;
  ItemNames names_;
};

}  // namespace

FormWalk WalkFormStream(std::span<const uint8_t> stream) { return Walker(stream).Run(); }

void AssignWalkedItem(const WalkedItem& walked, storage::TmxStoredItem* item) {
  item->SetFileName(walked.file_name);
  item->SetFileSize(walked.file_size);
  item->SetCompression(walked.compression);
  item->Tag = walked.tag;
  item->MutableData().AssignView(walked.data.data(), walked.data.size());
}

}  // namespace qorn::package
