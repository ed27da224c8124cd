// The registry as the support routines need it: open, create and close
// keys, read a value. Every call returns 0 or a Win32 error code (2 not
// found, 5 access denied, 6 bad handle) and never throws. On Windows the
// calls go to advapi32; on other systems to a registry model that tests
// fill from REGEDIT4 text (see regtext/reg_text.h). Key and value names compare
// without regard to ASCII letter case, as the system compares them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "regtext/reg_text.h"

namespace qorn::platform {

using RegKey = uintptr_t;

inline constexpr RegKey kHkeyClassesRoot = 0x80000000u;
inline constexpr RegKey kHkeyCurrentUser = 0x80000001u;
inline constexpr RegKey kHkeyLocalMachine = 0x80000002u;
inline constexpr RegKey kHkeyUsers = 0x80000003u;
inline constexpr RegKey kHkeyCurrentConfig = 0x80000005u;
inline constexpr RegKey kHkeyDynData = 0x80000006u;

// Value types.
using regtext::kRegBinary;
using regtext::kRegDword;
using regtext::kRegExpandSz;
using regtext::kRegSz;

inline constexpr uint32_t kKeyQueryValue = 0x0001;
inline constexpr uint32_t kKeyRead = 0x20019;
inline constexpr uint32_t kKeyWrite = 0x20006;
inline constexpr uint32_t kKeyAllAccess = 0xF003F;

// Names and text values are UTF-8 on every system; the Windows backend calls
// the wide (W) functions and converts.

// RegOpenKeyExW(base, sub_key, 0, access, key).
uint32_t RegistryOpenKey(RegKey base, const std::string& sub_key, uint32_t access, RegKey* key);
// RegCreateKeyExW(base, sub_key, 0, no class, REG_OPTION_NON_VOLATILE,
// access, no security attributes, key, no disposition).
uint32_t RegistryCreateKey(RegKey base, const std::string& sub_key, uint32_t access, RegKey* key);
uint32_t RegistryCloseKey(RegKey key);
// RegQueryValueExW: the value's type and all its bytes; a text value (REG_SZ,
// REG_EXPAND_SZ, REG_MULTI_SZ) as UTF-8, each string with its closing zero.
uint32_t RegistryQueryValue(RegKey key, const std::string& name, uint32_t* type, std::vector<uint8_t>* data);

// Applies REGEDIT4 text for tests: on Windows it is written to the real
// registry (keys marked ";@access=read" get a security descriptor that
// grants everyone KEY_READ only); on other systems it is merged into the
// model. Returns 0, or a Win32 code with `error` telling what failed (a
// parse error names the line).
uint32_t ApplyRegistryTextForTesting(std::string_view text, std::string* error);
// Empties the model (other systems); does nothing on Windows.
void ResetRegistryForTesting();

}  // namespace qorn::platform
