/*
 * Resolves key texts against a root or the open current key and reads string values from there.
 * ReadRegistryString shows the usual order: select a root, test that the key exists, open it, then
 * read the value. Failures come back as false or a zero handle up to that function, which turns
 * them into the caller's default.
 */
#include "support/registry.h"

namespace qorn::support {
namespace {

constexpr uint32_t kKeyReadWrite = 0x2001F;

std::string StripBackslash(const std::string& key) {
  return (!key.empty() && key.front() == '\\') ? key.substr(1) : key;
}

}  // namespace

TqornRegistry::~TqornRegistry() { CloseKey(); }

bool TqornRegistry::IsRelative(const std::string& Key) { return Key.empty() || Key.front() != '\\'; }

platform::RegKey TqornRegistry::BaseKey(bool relative) const {
  return (relative && current_key_ != 0) ? current_key_ : root_key_;
}

platform::RegKey TqornRegistry::OpenKeyHandle(const std::string& Key) const {
  platform::RegKey handle = 0;
  if (platform::RegistryOpenKey(BaseKey(IsRelative(Key)), StripBackslash(Key), platform::kKeyRead, &handle) != 0) {
    return 0;
  }
  return handle;
}

// Probes with a handle of its own and closes it at once, so the current key stays as it was. Only
// read access is needed, so OpenKey may still fail on a key that exists.
bool TqornRegistry::KeyExists(const std::string& Key) const {
  const platform::RegKey handle = OpenKeyHandle(Key);
  if (handle == 0) return false;
  platform::RegistryCloseKey(handle);
  return true;
}

bool TqornRegistry::OpenKey(const std::string& Key, bool CanCreate) {
  const bool relative = IsRelative(Key);
  const std::string text = StripBackslash(Key);
  const platform::RegKey base = BaseKey(relative);
  platform::RegKey handle = 0;
  uint32_t result = 0;
  // An empty text names the base key itself, so there is nothing to create.
  if (!CanCreate || text.empty()) {
    result = platform::RegistryOpenKey(base, text, kKeyReadWrite, &handle);
  } else if (KeyExists(Key)) {
    result = platform::RegistryOpenKey(base, text, kKeyReadWrite, &handle);
  } else {
    result = platform::RegistryCreateKey(base, text, platform::kKeyAllAccess, &handle);
  }
  if (result != 0) return false;
  // Must be built before CloseKey clears current_path_. With "Software\A" open, "B" gives
  // "Software\A\B", while "\B" gives "B". The old key also had to stay open until now because it
  // may be the base of the new one.
  std::string path = (relative && current_key_ != 0) ? current_path_ + "\\" + text : text;
  CloseKey();
  current_key_ = handle;
  current_path_ = std::move(path);
  return true;
}

void TqornRegistry::CloseKey() {
  if (current_key_ != 0) platform::RegistryCloseKey(current_key_);
  current_key_ = 0;
  current_path_.clear();
}

// The type is not checked, so this can be true for a value that ReadString refuses.
bool TqornRegistry::ValueExists(const std::string& Name) const {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  return current_key_ != 0 && platform::RegistryQueryValue(current_key_, Name, &type, &data) == 0;
}

bool TqornRegistry::ReadString(const std::string& Name, std::string* text) const {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (current_key_ == 0 || platform::RegistryQueryValue(current_key_, Name, &type, &data) != 0) return false;
  if (type != platform::kRegSz && type != platform::kRegExpandSz) return false;
  // Bounded by the data size because stored text may lack a closing zero; the bytes "AB", 0, "C"
  // give "AB".
  size_t length = 0;
  while (length < data.size() && data[length] != 0) ++length;
  text->assign(reinterpret_cast<const char*>(data.data()), length);
  return true;
}

void SelectRoot(TqornRegistry& Registry, uint8_t Root) {
  // 0x82 selects the same root as 2, rkCurrentUser.
  switch (Root & 0x7F) {
    case rkClassesRoot: Registry.root_key_ = platform::kHkeyClassesRoot; break;
    case rkCurrentConfig: Registry.root_key_ = platform::kHkeyCurrentConfig; break;
    case rkCurrentUser: Registry.root_key_ = platform::kHkeyCurrentUser; break;
    case rkDynData: Registry.root_key_ = platform::kHkeyDynData; break;
    case rkLocalMachine: Registry.root_key_ = platform::kHkeyLocalMachine; break;
    case rkUsers: Registry.root_key_ = platform::kHkeyUsers; break;
    default: break;
  }
}

std::string ReadRegistryString(uint8_t Root, const std::string& Key, const std::string& ValueName,
                               const std::string& Default) {
  TqornRegistry registry;
  SelectRoot(registry, Root);
  if (!registry.KeyExists(Key)) return Default;
  // Opened for reading and writing: a key the caller may only read gives
  // the default.
  if (!registry.OpenKey(Key, false)) return Default;
  std::string text;
  // Only a failed read gives the default; a stored empty string is returned as it is. The
  // destructor closes the key on either way out.
  if (!registry.ReadString(ValueName, &text)) return Default;
  return text;
}

}  // namespace qorn::support
