// The registry model: keys by root and path, values by name, with the access
// each key grants. Handles are small numbers that name an open key.
#include "platform/registry.h"

#include <map>
#include <memory>

#include "base/ascii.h"
#include "platform/last_error.h"
#include "regtext/reg_text.h"

namespace qorn::platform {
namespace {

constexpr uint32_t kKeyCreateSubKey = 0x0004;

struct Value {
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

struct Key {
  // The rights an open may ask for. They are checked when a handle is opened; narrowing them later
  // does not affect handles already open.
  uint32_t allowed = kKeyAllAccess;
  std::map<std::string, Value> values;  // by lower-cased name
};

// Holds the path rather than a pointer to the Key, so a handle can outlive its key; each use looks
// the key up again.
struct Handle {
  std::string path;  // "<root>\\lower\\case\\path"
  uint32_t granted = 0;
};

struct Model {
  std::map<std::string, Key> keys;  // by lower-cased full path
  std::map<RegKey, Handle> handles;
  RegKey next_handle = 0x100;
};

Model& TheModel() {
  static Model model;
  return model;
}

// A null result tells callers that the number is not a predefined root and has to be looked up
// among the open handles.
const char* RootName(RegKey key) {
  switch (key) {
    case kHkeyClassesRoot: return "hkey_classes_root";
    case kHkeyCurrentUser: return "hkey_current_user";
    case kHkeyLocalMachine: return "hkey_local_machine";
    case kHkeyUsers: return "hkey_users";
    case kHkeyCurrentConfig: return "hkey_current_config";
    case kHkeyDynData: return "hkey_dyn_data";
    default: return nullptr;
  }
}

// The full path of the key `sub_key` below `base`; false for a bad base.
bool Resolve(RegKey base, const std::string& sub_key, std::string* path, uint32_t* error) {
  Model& model = TheModel();
  if (const char* root = RootName(base)) {
    *path = root;
  } else {
    const auto handle = model.handles.find(base);
    if (handle == model.handles.end()) {
      *error = kErrorInvalidHandle;
      return false;
    }
    *path = handle->second.path;
  }
  // Paths are relative to `base`, so a leading backslash is an error, while doubled or trailing
  // ones are tolerated below.
  if (!sub_key.empty() && sub_key.front() == '\\') {
    *error = kErrorBadPathname;
    return false;
  }
  size_t start = 0;
  while (start <= sub_key.size()) {
    size_t end = sub_key.find('\\', start);
    if (end == std::string::npos) end = sub_key.size();
    // Empty parts are skipped: `Software\\App\` below kHkeyCurrentUser becomes
    // `hkey_current_user\software\app`. An empty sub_key adds nothing and names the base itself.
    if (end > start) {
      path->push_back('\\');
      path->append(base::AsciiLowered(std::string_view(sub_key).substr(start, end - start)));
    }
    start = end + 1;
  }
  return true;
}

// Roots always exist; every other key exists when it was added.
Key* FindKey(const std::string& path) {
  Model& model = TheModel();
  const auto found = model.keys.find(path);
  if (found != model.keys.end()) return &found->second;
  // A path without a backslash is a root, which is created on first use. This also brings the
  // roots back after a reset.
  if (path.find('\\') == std::string::npos) return &model.keys[path];
  return nullptr;
}

RegKey NewHandle(const std::string& path, uint32_t granted) {
  Model& model = TheModel();
  const RegKey handle = model.next_handle++;
  model.handles[handle] = {path, granted};
  return handle;
}

// For `hkey_users\a\b` this adds `hkey_users`, `hkey_users\a` and then the key itself. try_emplace
// leaves existing keys with their values and rights.
void AddKeyWithParents(const std::string& path) {
  size_t at = 0;
  while ((at = path.find('\\', at + 1)) != std::string::npos) TheModel().keys.try_emplace(path.substr(0, at));
  TheModel().keys.try_emplace(path);
}

}  // namespace

uint32_t RegistryOpenKey(RegKey base, const std::string& sub_key, uint32_t access, RegKey* key) {
  *key = 0;
  std::string path;
  uint32_t error = 0;
  if (!Resolve(base, sub_key, &path, &error)) return error;
  Key* found = FindKey(path);
  if (found == nullptr) return kErrorFileNotFound;
  // Every requested bit must be allowed, or the open fails as a whole. The handle then carries the
  // requested rights, not all that the key allows.
  if ((access & ~found->allowed) != 0) return kErrorAccessDenied;
  *key = NewHandle(path, access);
  return 0;
}

// An existing key is simply opened, and the caller is not told which of the two happened.
uint32_t RegistryCreateKey(RegKey base, const std::string& sub_key, uint32_t access, RegKey* key) {
  *key = 0;
  std::string path;
  uint32_t error = 0;
  if (!Resolve(base, sub_key, &path, &error)) return error;
  if (FindKey(path) == nullptr) {
    // Creating needs the right to add subkeys to the nearest existing parent.
    std::string parent = path.substr(0, path.rfind('\\'));
    while (FindKey(parent) == nullptr) parent = parent.substr(0, parent.rfind('\\'));
    // The walk upwards ends at the root at the latest, since FindKey always finds one. With only
    // `hkey_users\a` present, creating `hkey_users\a\b\c` checks the rights of `hkey_users\a`.
    if ((FindKey(parent)->allowed & kKeyCreateSubKey) == 0) return kErrorAccessDenied;
    AddKeyWithParents(path);
  }
  // Opening through the common path applies the access check to new and existing keys alike and
  // makes the handle.
  return RegistryOpenKey(base, sub_key, access, key);
}

uint32_t RegistryCloseKey(RegKey key) {
  // Roots are never stored as handles, so closing one succeeds without effect. Closing an opened
  // handle twice gives kErrorInvalidHandle the second time.
  if (RootName(key) != nullptr) return 0;
  return TheModel().handles.erase(key) == 1 ? 0 : kErrorInvalidHandle;
}

uint32_t RegistryQueryValue(RegKey key, const std::string& name, uint32_t* type, std::vector<uint8_t>* data) {
  std::string path;
  uint32_t error = 0;
  if (!Resolve(key, "", &path, &error)) return error;
  // Roots carry no granted rights and skip this check. Indexing cannot insert an entry here,
  // because Resolve has already found the handle.
  if (RootName(key) == nullptr && (TheModel().handles[key].granted & kKeyQueryValue) == 0) return kErrorAccessDenied;
  Key* found = FindKey(path);
  if (found == nullptr) return kErrorFileNotFound;  // deleted while open
  const auto value = found->values.find(base::AsciiLowered(name));
  if (value == found->values.end()) return kErrorFileNotFound;
  *type = value->second.type;
  *data = value->second.data;
  return 0;
}

// The text is parsed in full before the model is touched, so a parse error changes nothing.
// Sections then apply in order on top of what is already there.
uint32_t ApplyRegistryTextForTesting(std::string_view text, std::string* error) {
  const std::optional<regtext::RegText> parsed = regtext::ParseRegText(text, error);
  if (!parsed) return kErrorInvalidParameter;
  Model& model = TheModel();
  for (const regtext::RegTextKey& key : parsed->keys) {
    std::string path = base::AsciiLowered(key.root);
    if (!key.path.empty()) {
      uint32_t ignored = 0;
      RegKey root = kHkeyClassesRoot;
      for (RegKey r :
           {kHkeyClassesRoot, kHkeyCurrentUser, kHkeyLocalMachine, kHkeyUsers, kHkeyCurrentConfig, kHkeyDynData}) {
        // Turns the root's name back into its RegKey, so that Resolve builds the path in the same
        // form as for the calls above.
        if (path == RootName(r)) root = r;
      }
      Resolve(root, key.path, &path, &ignored);
    }
    if (key.remove) {
      for (auto it = model.keys.lower_bound(path); it != model.keys.end();) {
        if (it->first != path && it->first.compare(0, path.size() + 1, path + "\\") != 0) break;
        it = model.keys.erase(it);
      }
      continue;
    }
    AddKeyWithParents(path);
    Key& target = model.keys[path];
    // This only narrows: a later section for the same key without read_only does not give the
    // rights back.
    if (key.read_only) target.allowed = kKeyRead;
    for (const regtext::RegTextValue& value : key.values) {
      if (value.remove) {
        target.values.erase(base::AsciiLowered(value.name));
      } else {
        // Replaces type and data together; values the section does not name stay as they were.
        target.values[base::AsciiLowered(value.name)] = {value.type, value.data};
      }
    }
  }
  return 0;
}

// next_handle keeps counting, so a handle from before the reset is reported as invalid instead of
// naming a newly opened key.
void ResetRegistryForTesting() {
  Model& model = TheModel();
  model.keys.clear();
  model.handles.clear();
}

}  // namespace qorn::platform
