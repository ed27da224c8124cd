// The registry accessor and registry string lookups. Nothing here writes to
// the registry and nothing raises: a missing key or value, refused access or
// a value that is not text gives the caller's default.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace qorn::support {

// Root key selector; only the low 7 bits are looked at.
enum TRegistryRoot : uint8_t {
  rkClassesRoot = 0,
  rkCurrentConfig = 1,
  rkCurrentUser = 2,
  rkDynData = 3,
  rkLocalMachine = 4,
  rkUsers = 5,
};

// Holds a root key (HKEY_CURRENT_USER until another is selected) and at most
// one open current key with the path it was opened under; closes the current
// key when destroyed. A key text beginning with a backslash is absolute
// (below the root); any other, the empty one included, is relative to the
// current key when one is open, else to the root.
class TqornRegistry {
 public:
  TqornRegistry() = default;
  TqornRegistry(const TqornRegistry&) = delete;
  TqornRegistry& operator=(const TqornRegistry&) = delete;
  ~TqornRegistry();

  platform::RegKey RootKey() const { return root_key_; }
  platform::RegKey CurrentKey() const { return current_key_; }
  const std::string& CurrentPath() const { return current_path_; }

  static bool IsRelative(const std::string& Key);
  // RegOpenKeyExA with KEY_READ (0x20019); the handle (0 on failure) is the
  // caller's to close.
  platform::RegKey OpenKeyHandle(const std::string& Key) const;
  bool KeyExists(const std::string& Key) const;
  // Makes Key the current key: opened with KEY_READ | KEY_WRITE (0x2001F), or
  // created with KEY_ALL_ACCESS (0xF003F) when `CanCreate` and it is
  // missing. On failure returns false and keeps the current key.
  bool OpenKey(const std::string& Key, bool CanCreate);
  void CloseKey();
  // The text of the current key's value `Name`: a string or expandable
  // string up to its first zero (not expanded); false for a missing value,
  // another type or a failed read.
  bool ReadString(const std::string& Name, std::string* text) const;
  bool ValueExists(const std::string& Name) const;

  // Sets the root per TRegistryRoot; other values leave it unchanged.
  friend void SelectRoot(TqornRegistry& Registry, uint8_t Root);

 private:
  platform::RegKey BaseKey(bool relative) const;

  platform::RegKey root_key_ = platform::kHkeyCurrentUser;
  platform::RegKey current_key_ = 0;
  std::string current_path_;
};

void SelectRoot(TqornRegistry& Registry, uint8_t Root);

// The text of value `ValueName` of `Key` under `Root`, or `Default` when the
// key cannot be opened for reading and writing, the value is missing or is
// not a string.
std::string ReadRegistryString(uint8_t Root, const std::string& Key, const std::string& ValueName,
                               const std::string& Default);

}  // namespace qorn::support
