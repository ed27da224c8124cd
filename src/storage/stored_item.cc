#include "storage/stored_item.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/zlib_codec.h"
#include "errors/format.h"
#include "platform/file.h"
#include "platform/host_text.h"
#include "platform/locale.h"
#include "storage/form_stream.h"
#include "storage/storage.h"
#include "storage/stream_errors.h"

namespace qorn::storage {
namespace {

// Decoding reads Data in place through windows of kInChunk bytes and hands
// out pieces of kOutPiece bytes, one write each: few large writes cost less
// than many small ones, and zlib copies its 32 KiB window once per piece.
// Loading reads its source in kOutChunk bytes; encoding collects output in
// kOutBuffer bytes.
constexpr size_t kInChunk = 65536;
constexpr size_t kOutPiece = size_t{1} << 20;
constexpr size_t kOutChunk = 61440;
constexpr size_t kOutBuffer = 65536;

// The order must follow the values of TCompressionLevel: a level indexes this table directly, and
// a position found in it is cast back to a level.
const char* const kLevelNames[] = {"clNone", "clFastest", "clDefault", "clMax"};

// What decoding an item's stored data found wrong, if anything.
enum class DataFault {
  kNone,
  kDamaged,        // invalid deflate data or a wrong check value
  kEndsEarly,      // the stored bytes end before the zlib stream does
  kNegativeSize,   // the size field is below 0
  kLonger,         // the stream holds more than the size field gives
  kTrailingBytes,  // stored bytes follow the end of the zlib stream
};

// When decoding stops before the size field could be read, size stays 0 and says nothing about the
// item.
struct Decoded {
  DataFault fault = DataFault::kNone;
  int32_t size = 0;     // the size field N
  size_t trailing = 0;  // bytes after the stream's end (kTrailingBytes)
};

using Output = std::function<void(const uint8_t* bytes, size_t count)>;

// Decodes the zlib stream in `data` (`size` bytes, at least one): the size
// field N, then N bytes handed to `out` in pieces of at most kOutPiece; then
// the stream must end there, its check value right and no stored byte
// after it. Stops at the first fault; what was handed out before stays.
// Throws EDecompressionError when zlib cannot set up, and what `out` throws.
Decoded DecodeZlibData(const uint8_t* data, size_t size, const Output& out) {
  base::Inflater inflater;
  if (!inflater.Ready()) throw EDecompressionError(kZLibError);
  size_t consumed = 0;
  // Each call hands out the next window and counts it as consumed at once, so consumed means given
  // to the inflater, not yet decoded. After the last byte the window is empty, which is how the
  // inflater learns that the input has run out.
  const base::Inflater::Source source = [&]() -> std::span<const uint8_t> {
    const size_t piece = std::min(kInChunk, size - consumed);
    const std::span<const uint8_t> window(data + consumed, piece);
    consumed += piece;
    return window;
  };
  // Exactly `count` bytes into `buffer`, or the fault that stopped them.
  const auto read_exact = [&](uint8_t* buffer, size_t count) {
    const base::Inflater::Result result = inflater.Inflate(std::span<uint8_t>(buffer, count), source);
    if (result.status == base::Inflater::Status::kDataError) return DataFault::kDamaged;
    // Fewer bytes than asked for, without a data error, means that the stream or the stored bytes
    // stopped too soon; both count as ending early.
    return result.produced == count ? DataFault::kNone : DataFault::kEndsEarly;
  };
  Decoded decoded;
  uint8_t head[4];
  // The size field lies inside the compressed content, so it has to be inflated like the file's
  // bytes; it cannot be read from the start of data.
  if ((decoded.fault = read_exact(head, 4)) != DataFault::kNone) return decoded;
  decoded.size = static_cast<int32_t>(base::LoadLe32(head));
  // The field is taken as signed: the bytes FF FF FF FF give -1 and stop here, before the value is
  // turned into an unsigned count that would be huge.
  if (decoded.size < 0) {
    decoded.fault = DataFault::kNegativeSize;
    return decoded;
  }
  if (decoded.size > 0) {
    // The buffer is capped at kOutPiece, so a size field that claims 2 GB still costs 1 MiB here.
    // The array is left uninitialised because read_exact fills every byte that is passed on.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[std::min<size_t>(static_cast<size_t>(decoded.size), kOutPiece)]);
    size_t left = static_cast<size_t>(decoded.size);
    while (left > 0) {
      // For N = 2,500,000 the pieces are 1,048,576, 1,048,576 and 402,848 bytes. A piece reaches
      // out only when it is complete, so a stream that breaks off inside the third has delivered
      // the first two.
      const size_t piece = std::min(left, kOutPiece);
      if ((decoded.fault = read_exact(buffer.get(), piece)) != DataFault::kNone) return decoded;
      out(buffer.get(), piece);
      left -= piece;
    }
  }
  // The end: one byte more than the size field gives must not come.
  uint8_t extra = 0;
  // Asking for one more byte also drives the inflater past the last content byte to the stream's
  // end, where the check value is tested. Without this call a wrong check value could go
  // unnoticed. The order of the tests below matters: a data error outranks the rest, and trailing
  // bytes mean something only once the end was reached.
  const base::Inflater::Result end = inflater.Inflate(std::span<uint8_t>(&extra, 1), source);
  if (end.status == base::Inflater::Status::kDataError) {
    decoded.fault = DataFault::kDamaged;
  } else if (end.produced != 0) {
    decoded.fault = DataFault::kLonger;
  } else if (end.status != base::Inflater::Status::kStreamEnd) {
    decoded.fault = DataFault::kEndsEarly;
  } else if (const size_t trailing = inflater.PendingInput() + (size - consumed); trailing != 0) {
    // The count adds what the inflater was given but did not use to what was never handed out.
    // With 100 stored bytes and a stream of 90, one window held all 100, so the 10 come from
    // PendingInput alone.
    decoded.fault = DataFault::kTrailingBytes;
    decoded.trailing = trailing;
  }
  return decoded;
}

// EStoredItemDamaged naming `item` and what decoding its data found wrong.
EStoredItemDamaged Damaged(const TmxStoredItem& item, const Decoded& decoded) {
  std::string reason;
  switch (decoded.fault) {
    case DataFault::kNone:
    case DataFault::kDamaged: reason = "its zlib data does not decode (invalid data or a wrong check value)"; break;
    case DataFault::kEndsEarly: reason = "its zlib data ends early"; break;
    case DataFault::kNegativeSize: reason = "its size field is negative"; break;
    case DataFault::kLonger:
      reason = errors::Format("its zlib data holds more than the %d bytes its size field gives", decoded.size);
      break;
    case DataFault::kTrailingBytes:
      reason = errors::Format("%d bytes follow the end of its zlib data", static_cast<int64_t>(decoded.trailing));
      break;
  }
  return EStoredItemDamaged(errors::Format(kStoredItemDamaged, platform::AnsiToHostText(item.Name()), reason));
}

// Handed to TCollection as its item factory. The cast holds because the TmxStoredItems constructor
// passes this function for its own collection.
TCollectionItem* CreateStoredItem(TCollection* collection) {
  return new TmxStoredItem(static_cast<TmxStoredItems*>(collection));
}

}  // namespace

std::string DefaultItemName(int32_t number) { return "mxStoredItem" + std::to_string(number); }

std::optional<int32_t> DefaultItemNumber(std::string_view name) {
  constexpr std::string_view kPrefix = "mxStoredItem";
  // Digits as %d writes a positive number: no sign, no leading zero.
  if (name.size() <= kPrefix.size() || name.size() > kPrefix.size() + 10 ||
      !base::AsciiEqualsIgnoreCase(name.substr(0, kPrefix.size()), kPrefix) || name[kPrefix.size()] == '0') {
    return std::nullopt;
  }
  // Up to ten digits pass the length test, and 9999999999 does not fit 32 bits, so the sum is kept
  // in 64 and compared afterwards: "mxStoredItem2147483647" gives a number,
  // "mxStoredItem2147483648" none.
  int64_t number = 0;
  for (const char c : name.substr(kPrefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(number);
}

// The mask keeps the index inside the four names even for a level outside the enum: 5 becomes 1,
// "clFastest".
const char* CompressionLevelName(TCompressionLevel level) { return kLevelNames[level & 3]; }

std::optional<TCompressionLevel> CompressionLevelNamed(std::string_view name) {
  const std::optional<size_t> ordinal = props::EnumOrdinal(kLevelNames, name);
  if (!ordinal) return std::nullopt;
  return static_cast<TCompressionLevel>(*ordinal);
}

// clNone falls into the default branch too, but LoadFromStream asks for a level only when it
// compresses.
int ZLibLevel(TCompressionLevel level) {
  switch (level) {
    case clFastest: return 1;
    case clMax: return 9;
    default: return base::kZlibDefaultLevel;
  }
}

// ---------------------------------------------------------------- TStoredData

void TStoredData::Clear() {
  bytes_.clear();
  view_ = nullptr;
  view_size_ = 0;
  owned_ = true;
}

void TStoredData::AssignView(const uint8_t* data, size_t size) {
  bytes_.clear();
  // clear() alone would keep the old buffer's capacity; a view needs none of it, so the memory is
  // offered back.
  bytes_.shrink_to_fit();
  view_ = data;
  view_size_ = size;
  owned_ = false;
}

void TStoredData::Assign(std::vector<uint8_t> bytes) {
  bytes_ = std::move(bytes);
  view_ = nullptr;
  view_size_ = 0;
  owned_ = true;
}

std::vector<uint8_t>& TStoredData::Mutable() {
  if (!owned_) {
    // The copy comes before any field changes: if it throws, the object is still the same view.
    bytes_.assign(view_, view_ + view_size_);
    view_ = nullptr;
    view_size_ = 0;
    owned_ = true;
  }
  return bytes_;
}

// -------------------------------------------------------------- TmxStoredItem

TmxStoredItem::TmxStoredItem(TmxStoredItems* collection) : TCollectionItem(collection) {
  // The collection appends the item and gives it its default name first.
  InsertIntoCollection();
  data_.Clear();
  compression_ = clDefault;
  file_name_.clear();
  Tag = 0;
  if (OnCreate.Assigned()) OnCreate(this);
}

TmxStoredItem::~TmxStoredItem() {
  data_.Clear();
  // This must come before LeaveCollection, while Collection() still leads to the index and name_
  // still holds the key to remove.
  if (auto* items = static_cast<TmxStoredItems*>(Collection())) items->UnindexName(this);
  LeaveCollection();
  if (OnDestroy.Assigned()) OnDestroy(this);
}

const TClassInfo& TmxStoredItem::StaticClassInfo() {
  using Item = TmxStoredItem;
  // Built once, on the first call. Size and Ratio have no setter because they are computed from
  // Data. Data itself is not listed; it travels through ReadExtraProperty and
  // WriteExtraProperties.
  static const TClassInfo info{
      .name = "TmxStoredItem",
      .properties = {
          props::Event("OnCreate", &Item::OnCreate),
          props::Event("OnDestroy", &Item::OnDestroy),
          props::Event("OnBeforeLoad", &Item::OnBeforeLoad),
          props::Event("OnBeforeSave", &Item::OnBeforeSave),
          props::Event("OnAfterLoad", &Item::OnAfterLoad),
          props::Event("OnAfterSave", &Item::OnAfterSave),
          props::Enum("Compression", kLevelNames, &Item::Compression, &Item::SetCompression, clDefault),
          props::Field("Tag", PropertyType::kInteger, &Item::Tag),
          props::Accessor<Item>("Name", PropertyType::kText, &Item::Name, &Item::SetName),
          props::Accessor<Item>("FileName", PropertyType::kText, &Item::FileName, &Item::SetFileName),
          props::Accessor<Item>("FileSize", PropertyType::kInteger, &Item::FileSize, &Item::SetFileSize),
          props::Accessor<Item>("Size", PropertyType::kInteger, &Item::Size),
          props::Accessor<Item>("Ratio", PropertyType::kText, &Item::Ratio),
      }};
  return info;
}

void TmxStoredItem::SetName(const std::string& name) {
  if (platform::TextEqualsIgnoreCase(name, name_)) return;
  if (auto* items = static_cast<TmxStoredItems*>(Collection())) {
    const TmxStoredItem* other = items->FindName(name);
    if (other != nullptr && other != this) throw errors::Exception(kDuplicatedName);
    // The index is updated while name_ still holds the old name, which IndexName needs to find the
    // entry to give up. An item without a collection skips both the duplicate test and the index.
    items->IndexName(this, name_, name);
  }
  name_ = name;
}

TmxStorage* TmxStoredItem::Storage() const {
  auto* items = static_cast<TmxStoredItems*>(Collection());
  return items != nullptr ? items->Storage() : nullptr;
}

bool TmxStoredItem::StorageLoading() const {
  const TmxStorage* storage = Storage();
  return storage != nullptr && storage->Loading();
}

// Outside loading the call is silently ignored, without an exception; an item that has no storage
// counts as not loading.
void TmxStoredItem::SetFileName(const std::string& file_name) {
  if (StorageLoading()) file_name_ = file_name;
}

void TmxStoredItem::SetFileSize(int32_t file_size) {
  if (StorageLoading()) file_size_ = file_size;
}

void TmxStoredItem::SetCompression(TCompressionLevel level) {
  // While loading, the stored bytes already have the form that the level describes, so converting
  // them would be wrong, and the level may arrive before or after them.
  if (StorageLoading()) {
    compression_ = level;
    return;
  }
  if (level == compression_) return;
  TMemoryStream temp;
  // The field must change between the two calls: SaveToStream decodes by the old level and
  // LoadFromStream encodes by the new one. If decoding throws, the item keeps its old level and
  // Data.
  SaveToStream(&temp);
  compression_ = level;
  LoadFromStream(&temp);
}

// Size counts the zlib framing and the 4-byte size field too, so a very small file can give more
// than 100 percent.
std::string TmxStoredItem::Ratio() const { return RatioText(Size(), FileSize()); }

void TmxStoredItem::LoadFromStream(TStream* stream) {
  data_.Clear();
  if (stream == nullptr || stream->Size() == 0) return;
  stream->SetPosition(0);
  if (OnBeforeLoad.Assigned()) OnBeforeLoad(this, stream);
  // The size is asked for again after OnBeforeLoad, because the handler was given the stream and
  // may have changed its length.
  const int64_t size = stream->Size();
  // Sizes are signed 32-bit throughout the format.
  if (size > INT32_MAX) throw EWriteError(kStreamWriteError);
  std::vector<uint8_t>& out = data_.Mutable();
  if (compression_ != clNone) {
    // Room for the whole stream at once: growing step by step would copy the
    // bytes again and touch fresh pages at every step.
    out.reserve(static_cast<size_t>(base::Deflater::Bound(static_cast<uint64_t>(size) + 4)));
    base::Deflater compressor(ZLibLevel(compression_), kOutBuffer);
    if (!compressor.Ready()) throw ECompressionError(kZLibError);
    const base::Deflater::Sink append = [&out](std::span<const uint8_t> bytes) {
      out.insert(out.end(), bytes.begin(), bytes.end());
    };
    // The size goes through the compressor as the first content bytes, so the check value covers
    // it; DecodeZlibData reads it back the same way. A size of 1000 is written as E8 03 00 00.
    uint8_t head[4];
    base::StoreLe32(head, static_cast<uint32_t>(size));
    if (!compressor.Write(head, append)) throw ECompressionError(kZLibError);
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(size, kOutChunk)));
    int64_t left = size;
    while (left > 0) {
      // A stream of 150,000 bytes is read as 61,440, 61,440 and 27,120. The buffer is never larger
      // than the stream, so the smaller of the two limits always fits it.
      const size_t n = static_cast<size_t>(std::min<int64_t>(left, kOutChunk));
      stream->ReadBuffer(buffer.data(), n);
      if (!compressor.Write(std::span<const uint8_t>(buffer.data(), n), append)) throw ECompressionError(kZLibError);
      left -= static_cast<int64_t>(n);
    }
    file_size_ = static_cast<int32_t>(size);
    // Finish writes out what the compressor still holds and the stream's end. Without it the data
    // would later decode as ending early.
    if (!compressor.Finish(append)) throw ECompressionError(kZLibError);
  } else {
    out.resize(static_cast<size_t>(size));
    stream->ReadBuffer(out.data(), out.size());
    // The plain bytes are the original file: keep its size, as the
    // compressed path does, so that Ratio and OriginalSize stay true.
    file_size_ = static_cast<int32_t>(size);
  }
  if (OnAfterLoad.Assigned()) OnAfterLoad(this);
}

void TmxStoredItem::SaveToStream(TStream* stream) const { Save(stream, false); }

void TmxStoredItem::Save(TStream* stream, bool name_damage) const {
  if (stream == nullptr) return;
  if (OnBeforeSave.Assigned()) OnBeforeSave(const_cast<TmxStoredItem*>(this), stream);
  const uint8_t* data = data_.data();
  const size_t size = data_.size();
  if (compression_ != clNone && size > 0) {
    const Decoded decoded =
        DecodeZlibData(data, size, [stream](const uint8_t* bytes, size_t count) { stream->WriteBuffer(bytes, count); });
    if (decoded.fault != DataFault::kNone && name_damage) throw Damaged(*this, decoded);
    switch (decoded.fault) {
      case DataFault::kNone: break;
      case DataFault::kEndsEarly:
      case DataFault::kNegativeSize: throw EReadError(kStreamReadError);
      default: throw EDecompressionError(kZLibError);
    }
  } else {
    size_t done = 0;
    while (done < size) {
      const size_t piece = std::min(size - done, kOutPiece);
      stream->WriteBuffer(data + done, piece);
      done += piece;
    }
  }
  if (OnAfterSave.Assigned()) OnAfterSave(const_cast<TmxStoredItem*>(this));
}

void TmxStoredItem::SaveToFile(const std::string& file_name) const {
  TFileStream file(file_name, platform::FileAccess::kReadWrite, platform::FileShare::kExclusive,
                   platform::FileDisposition::kCreateAlways);
  Save(&file, false);
}

void TmxStoredItem::ExtractToFile(const std::string& file_name) const {
  TFileStream file(file_name, platform::FileAccess::kReadWrite, platform::FileShare::kExclusive,
                   platform::FileDisposition::kCreateAlways);
  Save(&file, true);
}

int64_t CheckStoredItem(const TmxStoredItem& item, const std::function<void(const uint8_t*, size_t)>& out) {
  const Output pass_on = out ? out : Output([](const uint8_t*, size_t) {});
  const TStoredData& data = item.Data();
  int64_t size = static_cast<int64_t>(data.size());
  if (item.Compression() != clNone && data.size() > 0) {
    const Decoded decoded = DecodeZlibData(data.data(), data.size(), pass_on);
    if (decoded.fault != DataFault::kNone) throw Damaged(item, decoded);
    size = decoded.size;
  } else {
    for (size_t done = 0; done < data.size(); done += std::min(data.size() - done, kOutPiece)) {
      pass_on(data.data() + done, std::min(data.size() - done, kOutPiece));
    }
  }
  if (size != item.FileSize()) {
    throw EStoredItemDamaged(
        errors::Format(kStoredItemDamaged, platform::AnsiToHostText(item.Name()),
                       errors::Format("it holds %d bytes where its file size says %d", size, item.FileSize())));
  }
  return size;
}

void TmxStoredItem::AssignTo(TPersistent& dest) const {
  auto* target = dynamic_cast<TmxStoredItem*>(&dest);
  if (target == nullptr) {
    TPersistent::AssignTo(dest);
    return;
  }
  TCollection* collection = Collection();
  if (collection != nullptr) collection->BeginUpdate();
  // A guard object, so that EndUpdate matches BeginUpdate even when copying Data throws.
  struct EndUpdate {
    TCollection* c;
    ~EndUpdate() {
      if (c != nullptr) c->EndUpdate();
    }
  } end_update{collection};
  target->Tag = Tag;
  // The bytes are copied even when this item holds a view, so the target does not depend on the
  // memory behind it.
  if (target != this) target->data_.Assign(std::vector<uint8_t>(data_.data(), data_.data() + data_.size()));
}

bool TmxStoredItem::ReadExtraProperty(std::string_view name, FormValueReader& reader) {
  if (!base::AsciiEqualsIgnoreCase(name, "StoredItem")) return false;
  // Emptied first, so a value that is refused below leaves the item without Data and not with its
  // earlier bytes.
  data_.Clear();
  const std::span<const uint8_t> value = reader.ReadBinaryValue();
  if (value.size() < 4) throw EReadError(kStreamReadError);
  const auto s = static_cast<int32_t>(base::LoadLe32(value.data()));
  // The subtraction cannot wrap because the value has at least 4 bytes, and a negative S is
  // refused before the cast would make it large. In a value of 10 bytes S may be at most 6.
  if (s < 0 || static_cast<uint64_t>(s) > value.size() - 4) throw EReadError(kStreamReadError);
  const uint8_t* bytes = value.data() + 4;
  if (reader.Options().keep_views) {
    data_.AssignView(bytes, static_cast<size_t>(s));
  } else {
    data_.Assign(std::vector<uint8_t>(bytes, bytes + s));
  }
  return true;
}

void TmxStoredItem::WriteExtraProperties(FormValueWriter& writer) const {
  const size_t s = data_.size();
  if (s == 0) return;
  writer.WritePropertyName("StoredItem");
  writer.WriteByte(vaBinary);
  // The outer length includes the inner size field: 10 bytes of Data are written as 14, then 10,
  // then the bytes.
  writer.WriteUInt32(static_cast<uint32_t>(s + 4));
  writer.WriteUInt32(static_cast<uint32_t>(s));
  writer.WriteBytes(data_.data(), s);
}

// ------------------------------------------------------------- TmxStoredItems

TmxStoredItems::TmxStoredItems(TmxStorage* storage) : TCollection(storage, &CreateStoredItem), storage_(storage) {}

// Each item's destructor calls UnindexName, which uses the index and number sets; the base
// destructor runs only after those members are gone.
TmxStoredItems::~TmxStoredItems() { Clear(); }

TmxStoredItem* TmxStoredItems::FindName(const std::string& name) const {
  const auto found = by_key_.find(platform::TextKeyIgnoreCase(name));
  return found == by_key_.end() ? nullptr : found->second;
}

void TmxStoredItems::IndexName(TmxStoredItem* item, const std::string& old_name, const std::string& name) {
  const std::string old_key = platform::TextKeyIgnoreCase(old_name);
  // The entry is removed only if it belongs to this item; a new item's empty old name must not
  // cost another item its entry.
  if (const auto found = by_key_.find(old_key); found != by_key_.end() && found->second == item) {
    by_key_.erase(found);
    if (const std::optional<int32_t> number = DefaultItemNumber(old_name)) {
      taken_numbers_.erase(*number);
      // A number above the limit is not noted as free; FirstFreeNumber adds it when the limit gets
      // there. With a limit of 3, giving up "mxStoredItem2" makes 2 free, while giving up
      // "mxStoredItem50" only drops it from the taken ones.
      if (*number <= number_limit_) free_numbers_.insert(*number);
    }
  }
  // This would overwrite another item's entry, so SetName looks for a duplicate first.
  by_key_[platform::TextKeyIgnoreCase(name)] = item;
  if (const std::optional<int32_t> number = DefaultItemNumber(name)) {
    taken_numbers_.insert(*number);
    free_numbers_.erase(*number);
  }
}

void TmxStoredItems::UnindexName(TmxStoredItem* item) {
  const auto found = by_key_.find(platform::TextKeyIgnoreCase(item->name_));
  if (found == by_key_.end() || found->second != item) return;
  by_key_.erase(found);
  if (const std::optional<int32_t> number = DefaultItemNumber(item->name_)) {
    taken_numbers_.erase(*number);
    if (*number <= number_limit_) free_numbers_.insert(*number);
  }
}

int32_t TmxStoredItems::FirstFreeNumber() {
  // The other items hold at most Count() - 1 numbers, so one of 1..Count()
  // is free; the limit only grows, so each number joins the set once.
  while (number_limit_ < Count()) {
    ++number_limit_;
    if (taken_numbers_.count(number_limit_) == 0) free_numbers_.insert(number_limit_);
  }
  // The set is ordered, so its first element is the lowest. With three items, the newest unnamed
  // and the others holding 1 and 3, the limit grows to 3 and the result is 2. The number stays in
  // the set until IndexName takes it out.
  return *free_numbers_.begin();
}

const TClassInfo& TmxStoredItems::StaticClassInfo() {
  static const TClassInfo info = [] {
    TClassInfo c;
    c.name = "TmxStoredItems";
    return c;
  }();
  return info;
}

std::string TmxStoredItems::GetItemAttr(int index, int item_index) const {
  if (index != 0) return "";
  return Items(item_index)->Name();
}

void TmxStoredItems::ItemInserted(TCollectionItem* item) {
  // The item must already be counted and know its collection: FirstFreeNumber relies on Count(),
  // and SetName reaches the index through Collection().
  static_cast<TmxStoredItem*>(item)->SetName(DefaultItemName(FirstFreeNumber()));
}

}  // namespace qorn::storage
