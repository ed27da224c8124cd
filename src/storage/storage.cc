#include "storage/storage.h"

#include <cstdlib>

#include "base/path_text.h"
#include "base/stored_name.h"
#include "errors/exception.h"
#include "errors/format.h"
#include "errors/kv_errors.h"
#include "platform/file.h"
#include "platform/host_text.h"
#include "platform/last_error.h"
#include "storage/stream_errors.h"

namespace qorn::storage {
namespace {

TComponent* CreateStorage(TComponent* owner) { return new TmxStorage(owner); }

int32_t Wrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

}  // namespace

std::string RatioText(int64_t part, int64_t whole) {
  if (whole == 0) return "100%";
  // part/whole*100 rounded half away from zero to two decimals, computed
  // exactly in integers: hundredths = round(part * 10000 / whole). For
  // 32-bit operands this agrees with the extended-precision computation.
  const bool negative = (part < 0) != (whole < 0) && part != 0;
  const uint64_t p = static_cast<uint64_t>(part < 0 ? -part : part);
  const uint64_t w = static_cast<uint64_t>(whole < 0 ? -whole : whole);
  const uint64_t hundredths = (2 * p * 10000 + w) / (2 * w);
  std::string text = negative ? "-" : "";
  text += std::to_string(hundredths / 100);
  text += '.';
  const uint64_t fraction = hundredths % 100;
  text += static_cast<char>('0' + fraction / 10);
  text += static_cast<char>('0' + fraction % 10);
  text += '%';
  return text;
}

void CheckStoredFileName(const std::string& item_name, const std::string& file_name) {
  const std::optional<std::string_view> fault = base::CheckStoredName(file_name);
  if (!fault) return;
  // Control bytes are shown as \xNN: a zero byte would end the message where
  // it is printed, and the others disturb a line.
  std::string shown;
  for (const char c : file_name) {
    if (static_cast<unsigned char>(c) < 0x20) {
      shown += errors::Format("\\x%02X", static_cast<unsigned char>(c));
    } else {
      shown += c;
    }
  }
  // Stored texts are code page 1252; a message is the host's text.
  throw EStoredFileName(errors::Format("Stored item \"%s\": the file name \"%s\" %s",
                                       platform::AnsiToHostText(item_name), platform::AnsiToHostText(shown),
                                       std::string(*fault)));
}

namespace {

// ForceFolders's rules for a path that is not empty: 0 when the folder
// exists afterwards, else the code of the creation that failed, with the
// folder it failed on.
uint32_t MakeFolders(const std::string& path, std::string* failed) {
  std::string p = path;
  if (p.back() == platform::kPathSeparator) p.pop_back();
  if (p.size() < 3 || platform::DirectoryExists(p)) return 0;
  const std::string parent(base::FolderPart(p, platform::kNativePaths));
  if (parent == p) return 0;
  // A relative name without a folder part lies in the current folder, which
  // exists: create it directly rather than asking for an empty parent.
  if (!parent.empty()) {
    if (const uint32_t code = MakeFolders(parent, failed)) return code;
  }
  const uint32_t code = platform::CreateFolder(p);
  if (code != 0) *failed = p;
  return code;
}

// The folder of the items' files: `path` with one separator appended unless
// it ends with one.
std::string ItemFolder(const std::string& path) {
  std::string folder = path;
  if (folder.empty() || folder.back() != platform::kPathSeparator) folder += platform::kPathSeparator;
  return folder;
}

}  // namespace

bool ForceFolders(const std::string& path) {
  if (path.empty()) throw errors::EInOutError(kUnableToCreateDirectory, platform::kErrorPathNotFound);
  std::string failed;
  return MakeFolders(path, &failed) == 0;
}

TmxStorage::TmxStorage(TComponent* owner) : TComponent(owner), items_(this) { version_ = 0x0102; }

TmxStorage::~TmxStorage() {
  // The items go first (each item's OnDestroy runs), then the component.
  items_.Clear();
}

const TClassInfo& TmxStorage::StaticClassInfo() {
  static const TClassInfo info{
      .name = "TmxStorage",
      .parent = &TComponent::StaticClassInfo(),
      .properties = {props::Accessor<TmxStorage>("OriginalSize", PropertyType::kInteger, &TmxStorage::OriginalSize),
                     props::Accessor<TmxStorage>("Ratio", PropertyType::kText, &TmxStorage::Ratio),
                     props::Accessor<TmxStorage>("Size", PropertyType::kInteger, &TmxStorage::Size),
                     props::CollectionOf("StoredItems", &TmxStorage::StoredItems),
                     props::Accessor<TmxStorage>("Version", PropertyType::kText, &TmxStorage::Version),
                     props::Event("OnExtractError", &TmxStorage::OnExtractError),
                     props::Event("OnBeforeExtract", &TmxStorage::OnBeforeExtract),
                     props::Event("OnAfterExtract", &TmxStorage::OnAfterExtract)},
      .create = &CreateStorage};
  return info;
}

int32_t TmxStorage::OriginalSize() const {
  int64_t sum = 0;
  for (int i = 0; i < items_.Count(); ++i) sum += items_.Items(i)->FileSize();
  return Wrap32(sum);
}

int32_t TmxStorage::Size() const {
  int64_t sum = 0;
  for (int i = 0; i < items_.Count(); ++i) sum += items_.Items(i)->Size();
  return Wrap32(sum);
}

std::string TmxStorage::Ratio() const { return RatioText(Size(), OriginalSize()); }

std::string TmxStorage::Version() const { return errors::Format("%d.%d", (version_ >> 8) & 0xFF, version_ & 0xFF); }

void TmxStorage::SetStoredItems(const TmxStoredItems& source) {
  if (&source == &items_) return;
  items_.BeginUpdate();
  struct EndUpdate {
    TmxStoredItems& items;
    ~EndUpdate() { items.EndUpdate(); }
  } end_update{items_};
  items_.Clear();
  for (int i = 0; i < source.Count(); ++i) items_.Add()->Assign(*source.Items(i));
}

TmxStoredItem* TmxStorage::Items(int32_t index) const {
  if (index < 0) throw errors::ListIndexError(index);
  if (index >= items_.Count()) return nullptr;
  return items_.Items(index);
}

// For each item: the folder is Path with one separator appended unless it
// ends with one; OnBeforeExtract may change folder, name and whether to
// extract, for this item only; then Path itself (not the handler's folder)
// is created with its missing parents, and the item is written to folder +
// name. A name that CheckStoredFileName refuses (nothing is created for it),
// and a write that fails, call OnExtractError with Path and the item's own
// FileName and make the result false; the other items are still written. A
// folder that cannot be created passes the item over silently.
bool TmxStorage::ExtractAll(const std::string& Path) {
  bool result = true;
  const int count = items_.Count();
  if (count == 0) return true;
  for (int i = 0; i < count; ++i) {
    TmxStoredItem* item = items_.Items(i);
    std::string folder = ItemFolder(Path);
    std::string name = item->FileName();
    bool can_extract = true;
    if (OnBeforeExtract.Assigned()) OnBeforeExtract(this, folder, name, can_extract);
    if (!can_extract) continue;
    // An empty Path is an error of the call, not of an item (a refused name
    // fails its item first).
    if (Path.empty() && !base::CheckStoredName(name)) {
      throw errors::EInOutError(kUnableToCreateDirectory, platform::kErrorPathNotFound);
    }
    try {
      WriteItem(*item, Path, folder, name);
    } catch (const ECreateFolder&) {
      continue;
    } catch (const std::exception&) {
      if (OnExtractError.Assigned()) OnExtractError(this, Path, item->FileName());
      result = false;
      continue;
    }
    if (OnAfterExtract.Assigned()) OnAfterExtract(this, folder, name);
  }
  return result;
}

void TmxStorage::ExtractItem(const TmxStoredItem& item, const std::string& Path,
                             const std::optional<std::string>& file_name) const {
  WriteItem(item, Path, ItemFolder(Path), file_name ? *file_name : item.FileName());
}

void TmxStorage::WriteItem(const TmxStoredItem& item, const std::string& Path, const std::string& folder,
                           const std::string& name) {
  CheckStoredFileName(item.Name(), name);
  if (Path.empty()) throw errors::EInOutError(kUnableToCreateDirectory, platform::kErrorPathNotFound);
  std::string failed;
  if (const uint32_t code = MakeFolders(Path, &failed)) {
    throw errors::CreateCodeFor<ECreateFolder>(static_cast<int32_t>(code), kUnableToCreateDirectory, failed,
                                               "ForceFolders");
  }
  item.ExtractToFile(folder + name);
}

}  // namespace qorn::storage
