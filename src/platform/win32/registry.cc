/*
 * Wraps registry access in integer key handles and Win32 error codes, and writes a parsed registry
 * text into the real registry for tests. A key from RegistryOpenKey or RegistryCreateKey stays
 * open until RegistryCloseKey. ApplyRegistryTextForTesting takes the parsed keys in order, makes
 * each writable, then deletes it or creates it, fills in its values and, if asked, makes it
 * read-only. The first failure stops it, and changes already made stay.
 */
#include "platform/registry.h"

#include <windows.h>

#include <sddl.h>

#include <string>
#include <vector>

#include "regtext/reg_text.h"

namespace qorn::platform {
namespace {

HKEY Key(RegKey key) { return reinterpret_cast<HKEY>(key); }

// A name not listed here falls through to kHkeyDynData instead of failing.
RegKey RootKey(const std::string& name) {
  if (name == "HKEY_CLASSES_ROOT") return kHkeyClassesRoot;
  if (name == "HKEY_CURRENT_USER") return kHkeyCurrentUser;
  if (name == "HKEY_LOCAL_MACHINE") return kHkeyLocalMachine;
  if (name == "HKEY_USERS") return kHkeyUsers;
  if (name == "HKEY_CURRENT_CONFIG") return kHkeyCurrentConfig;
  return kHkeyDynData;
}

// Gives everyone full access to `path` and every key below it again, so that
// a fixture can change or delete keys an earlier run made read-only. The
// owner may always rewrite a key's access list.
void MakeWritable(HKEY root, const std::string& path) {
  HKEY handle = nullptr;
  // A key that is missing or cannot be opened is passed over silently; the caller's own delete or
  // create then reports a real problem.
  if (RegOpenKeyExA(root, path.c_str(), 0, WRITE_DAC, &handle) != ERROR_SUCCESS) return;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;KA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr)) {
    RegSetKeySecurity(handle, DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
  }
  RegCloseKey(handle);
  // The first handle carries only WRITE_DAC, so listing subkeys needs a second open, which the new
  // access list now permits.
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &handle) != ERROR_SUCCESS) return;
  // Names are gathered first so that the handle is closed before the recursion, and no level keeps
  // a key open.
  std::vector<std::string> children;
  // Key names have at most 255 characters, which leaves room for the terminator.
  char name[256];
  for (DWORD index = 0;; ++index) {
    // RegEnumKeyExA replaces the size with the name's length, so it must be reset on each pass.
    DWORD size = sizeof name;
    if (RegEnumKeyExA(handle, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name, size);
  }
  RegCloseKey(handle);
  for (const std::string& child : children) MakeWritable(root, path + "\\" + child);
}

}  // namespace

uint32_t RegistryOpenKey(RegKey base, const std::string& sub_key, uint32_t access, RegKey* key) {
  HKEY opened = nullptr;
  const LONG result = RegOpenKeyExA(Key(base), sub_key.c_str(), 0, access, &opened);
  *key = result == ERROR_SUCCESS ? reinterpret_cast<RegKey>(opened) : 0;
  return static_cast<uint32_t>(result);
}

// A key that already exists is opened with its values intact.
uint32_t RegistryCreateKey(RegKey base, const std::string& sub_key, uint32_t access, RegKey* key) {
  HKEY created = nullptr;
  const LONG result = RegCreateKeyExA(Key(base), sub_key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                                      &created, nullptr);
  *key = result == ERROR_SUCCESS ? reinterpret_cast<RegKey>(created) : 0;
  return static_cast<uint32_t>(result);
}

uint32_t RegistryCloseKey(RegKey key) { return static_cast<uint32_t>(RegCloseKey(Key(key))); }

// On failure the type is left as it was. The data are the raw stored bytes, so text may lack a
// terminating zero.
uint32_t RegistryQueryValue(RegKey key, const std::string& name, uint32_t* type, std::vector<uint8_t>* data) {
  DWORD value_type = 0;
  DWORD size = 0;
  LONG result = RegQueryValueExA(Key(key), name.c_str(), nullptr, &value_type, nullptr, &size);
  if (result != ERROR_SUCCESS) return static_cast<uint32_t>(result);
  // The value may grow between the two calls; ask again until it fits.
  for (int attempt = 0; attempt < 4; ++attempt) {
    data->resize(size);
    // If the value grew from 10 to 24 bytes, this returns ERROR_MORE_DATA with the size set to 24,
    // and the next pass makes room. After four such passes the error goes to the caller.
    result = RegQueryValueExA(Key(key), name.c_str(), nullptr, &value_type, data->data(), &size);
    if (result != ERROR_MORE_DATA) break;
  }
  if (result != ERROR_SUCCESS) {
    data->clear();
    return static_cast<uint32_t>(result);
  }
  // The value may also have shrunk since the size was asked, so the surplus bytes are cut off.
  data->resize(size);
  *type = value_type;
  return 0;
}

uint32_t ApplyRegistryTextForTesting(std::string_view text, std::string* error) {
  const std::optional<regtext::RegText> parsed = regtext::ParseRegText(text, error);
  if (!parsed) return ERROR_INVALID_PARAMETER;
  for (const regtext::RegTextKey& key : parsed->keys) {
    const HKEY root = Key(RootKey(key.root));
    // This precedes both branches, because a key left read-only would refuse the delete as well as
    // the write.
    MakeWritable(root, key.path);
    if (key.remove) {
      const LONG result = RegDeleteTreeA(root, key.path.c_str());
      // A key that is already gone counts as deleted, so the same text can be applied repeatedly.
      if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
        *error = "deleting " + key.path + " failed";
        return static_cast<uint32_t>(result);
      }
      continue;
    }
    HKEY handle = nullptr;
    LONG result = RegCreateKeyExA(root, key.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                  &handle, nullptr);
    if (result != ERROR_SUCCESS) {
      *error = "creating " + key.path + " failed";
      return static_cast<uint32_t>(result);
    }
    for (const regtext::RegTextValue& value : key.values) {
      result = value.remove ? RegDeleteValueA(handle, value.name.c_str())
                            : RegSetValueExA(handle, value.name.c_str(), 0, value.type, value.data.data(),
                                             static_cast<DWORD>(value.data.size()));
      // Likewise, removing a value that does not exist is no failure.
      if (result != ERROR_SUCCESS && !(value.remove && result == ERROR_FILE_NOT_FOUND)) {
        RegCloseKey(handle);
        *error = "writing " + value.name + " failed";
        return static_cast<uint32_t>(result);
      }
    }
    if (key.read_only) {
      // Everyone may read the key; nobody may change it.
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      // The P protects the list from inherited entries, which could otherwise grant write access
      // through the parent key.
      if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;KR;;;WD)", SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        RegCloseKey(handle);
        *error = "building the read-only security descriptor failed";
        return GetLastError();
      }
      // Access is checked when a key is opened, so this handle stays usable, but a later open for
      // writing is refused until MakeWritable has run.
      result = RegSetKeySecurity(handle, DACL_SECURITY_INFORMATION, descriptor);
      LocalFree(descriptor);
      if (result != ERROR_SUCCESS) {
        RegCloseKey(handle);
        *error = "making " + key.path + " read-only failed";
        return static_cast<uint32_t>(result);
      }
    }
    RegCloseKey(handle);
  }
  return 0;
}

void ResetRegistryForTesting() {}

}  // namespace qorn::platform
