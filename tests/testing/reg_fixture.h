// The registry fixture shared by the registry, folder and path specifier
// tests: REGEDIT4 text applied to the registry model natively and to the
// real registry under Windows (see platform/registry.h).
#pragma once

#include <string_view>

namespace qorn::testing_support {

// Test keys below HKEY_CURRENT_USER\Software\QornTest and
// HKEY_LOCAL_MACHINE\Software\QornTest (one of them readable only), and the
// user's shell folders and the program folders with the gaps and odd values
// the lookups must survive.
extern const char kRegistryFixture[];

// Applies `text`; a failure throws std::runtime_error naming what failed.
void ApplyRegistryText(std::string_view text);

// Resets the model and applies kRegistryFixture; sets the Windows directory
// to C:\WINDOWS, the system directory to C:\WINDOWS\system32 and the current
// directory to D:\work. Undone by ResetRegistryFixture.
void ApplyRegistryFixture();
void ResetRegistryFixture();

}  // namespace qorn::testing_support
