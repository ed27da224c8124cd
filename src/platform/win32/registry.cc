#include "platform/registry.h"

#include <windows.h>

#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"
#include "regtext/reg_text.h"

namespace qorn::platform {
namespace {

HKEY Key(RegKey key) { return reinterpret_cast<HKEY>(key); }

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// A text value's UTF-16 bytes as UTF-8, each string with its closing zero
// (the bytes may lack the system's closing zero: it is added).
std::vector<uint8_t> Utf8Value(const std::vector<uint8_t>& utf16) {
  std::wstring wide(utf16.size() / sizeof(wchar_t), L'\0');
  if (!wide.empty()) std::memcpy(wide.data(), utf16.data(), wide.size() * sizeof(wchar_t));
  if (wide.empty() || wide.back() != L'\0') wide.push_back(L'\0');
  std::string text;
  size_t start = 0;
  for (size_t at = 0; at < wide.size(); ++at) {
    if (wide[at] != L'\0') continue;
    text += Narrow(std::wstring_view(wide).substr(start, at - start));
    text.push_back('\0');
    start = at + 1;
  }
  return std::vector<uint8_t>(text.begin(), text.end());
}

// UTF-8 text bytes (strings with their closing zeros) as UTF-16 bytes.
std::vector<uint8_t> Utf16Value(const std::vector<uint8_t>& utf8) {
  std::wstring wide;
  size_t start = 0;
  for (size_t at = 0; at <= utf8.size(); ++at) {
    if (at < utf8.size() && utf8[at] != 0) continue;
    wide += Wide(std::string_view(reinterpret_cast<const char*>(utf8.data()) + start, at - start));
    if (at < utf8.size()) wide.push_back(L'\0');
    start = at + 1;
  }
  std::vector<uint8_t> bytes(wide.size() * sizeof(wchar_t));
  if (!bytes.empty()) std::memcpy(bytes.data(), wide.data(), bytes.size());
  return bytes;
}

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
  if (RegOpenKeyExW(root, Wide(path).c_str(), 0, WRITE_DAC, &handle) != ERROR_SUCCESS) return;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;KA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr)) {
    RegSetKeySecurity(handle, DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
  }
  RegCloseKey(handle);
  if (RegOpenKeyExW(root, Wide(path).c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &handle) != ERROR_SUCCESS) return;
  std::vector<std::string> children;
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    DWORD size = 256;
    if (RegEnumKeyExW(handle, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.push_back(Narrow(std::wstring_view(name, size)));
  }
  RegCloseKey(handle);
  for (const std::string& child : children) MakeWritable(root, path + "\\" + child);
}

}  // namespace

uint32_t RegistryOpenKey(RegKey base, const std::string& sub_key, uint32_t access, RegKey* key) {
  HKEY opened = nullptr;
  const LONG result = RegOpenKeyExW(Key(base), Wide(sub_key).c_str(), 0, access, &opened);
  *key = result == ERROR_SUCCESS ? reinterpret_cast<RegKey>(opened) : 0;
  return static_cast<uint32_t>(result);
}

uint32_t RegistryCreateKey(RegKey base, const std::string& sub_key, uint32_t access, RegKey* key) {
  HKEY created = nullptr;
  const LONG result = RegCreateKeyExW(Key(base), Wide(sub_key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                      nullptr, &created, nullptr);
  *key = result == ERROR_SUCCESS ? reinterpret_cast<RegKey>(created) : 0;
  return static_cast<uint32_t>(result);
}

uint32_t RegistryCloseKey(RegKey key) { return static_cast<uint32_t>(RegCloseKey(Key(key))); }

uint32_t RegistryQueryValue(RegKey key, const std::string& name, uint32_t* type, std::vector<uint8_t>* data) {
  const std::wstring wide_name = Wide(name);
  DWORD value_type = 0;
  DWORD size = 0;
  LONG result = RegQueryValueExW(Key(key), wide_name.c_str(), nullptr, &value_type, nullptr, &size);
  if (result != ERROR_SUCCESS) return static_cast<uint32_t>(result);
  // The value may grow between the two calls; ask again until it fits.
  for (int attempt = 0; attempt < 4; ++attempt) {
    data->resize(size);
    result = RegQueryValueExW(Key(key), wide_name.c_str(), nullptr, &value_type, data->data(), &size);
    if (result != ERROR_MORE_DATA) break;
  }
  if (result != ERROR_SUCCESS) {
    data->clear();
    return static_cast<uint32_t>(result);
  }
  data->resize(size);
  if (IsText(value_type)) *data = Utf8Value(*data);
  *type = value_type;
  return 0;
}

uint32_t ApplyRegistryTextForTesting(std::string_view text, std::string* error) {
  const std::optional<regtext::RegText> parsed = regtext::ParseRegText(text, error);
  if (!parsed) return ERROR_INVALID_PARAMETER;
  for (const regtext::RegTextKey& key : parsed->keys) {
    const HKEY root = Key(RootKey(key.root));
    MakeWritable(root, key.path);
    if (key.remove) {
      const LONG result = RegDeleteTreeW(root, Wide(key.path).c_str());
      if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
        *error = "deleting " + key.path + " failed";
        return static_cast<uint32_t>(result);
      }
      continue;
    }
    HKEY handle = nullptr;
    LONG result = RegCreateKeyExW(root, Wide(key.path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &handle, nullptr);
    if (result != ERROR_SUCCESS) {
      *error = "creating " + key.path + " failed";
      return static_cast<uint32_t>(result);
    }
    for (const regtext::RegTextValue& value : key.values) {
      const std::wstring name = Wide(value.name);
      const std::vector<uint8_t> bytes = IsText(value.type) ? Utf16Value(value.data) : value.data;
      result = value.remove ? RegDeleteValueW(handle, name.c_str())
                            : RegSetValueExW(handle, name.c_str(), 0, value.type, bytes.data(),
                                             static_cast<DWORD>(bytes.size()));
      if (result != ERROR_SUCCESS && !(value.remove && result == ERROR_FILE_NOT_FOUND)) {
        RegCloseKey(handle);
        *error = "writing " + value.name + " failed";
        return static_cast<uint32_t>(result);
      }
    }
    if (key.read_only) {
      // Everyone may read the key; nobody may change it.
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;KR;;;WD)", SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        RegCloseKey(handle);
        *error = "building the read-only security descriptor failed";
        return GetLastError();
      }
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
