/*
 * Puts the registry and the system folder answers into a known state for a test and takes them out
 * again. Fixture text and a test's own text go through one function, which turns a nonzero result
 * into an exception, so setup cannot fail unnoticed. Applying begins with a reset, so it does not
 * build on what an earlier test applied.
 */
#include "testing/reg_fixture.h"

#include <stdexcept>
#include <string>

#include "platform/registry.h"
#include "platform/system_folders.h"

namespace qorn::testing_support {

// The keys with a leading minus are deleted first, so values from an earlier run do not survive.
// The shell folder key is not deleted; only the named values in it are removed or replaced.
const char kRegistryFixture[] = R"(REGEDIT4

[-HKEY_CURRENT_USER\Software\QornTest]
[-HKEY_LOCAL_MACHINE\Software\QornTest]

[HKEY_CURRENT_USER\Software\QornTest]
"Name"="Velmora"
"Trailing"="C:\\Velmora\\"
"Count"=dword:0000002a
"Blob"=hex:56,65,6c,\
  6d,6f,72,61,00
"Expand"=hex(2):25,54,45,4d,50,25,5c,78,00
"Embedded"=hex(1):61,62,00,63,64,00
@="the default"

[HKEY_CURRENT_USER\Software\QornTest\Sub]
"Name"="inner"

[HKEY_LOCAL_MACHINE\Software\QornTest\Writable]
"Name"="machine"

[HKEY_LOCAL_MACHINE\Software\QornTest\ReadOnly]
;@access=read
"Name"="locked"

[HKEY_CURRENT_USER\SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders]
"Start Menu"=-
"Programs"=-
"Desktop"="C:\\Users\\me\\Desktop\\"
"Startup"="C:\\Users\\me\\Startup\\\\"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion]
"ProgramFilesDir"=dword:00000001
"CommonFilesDir"="E:\\Common\\"
)";

void ApplyRegistryText(std::string_view text) {
  std::string error;
  const uint32_t result = platform::ApplyRegistryTextForTesting(text, &error);
  if (result != 0) throw std::runtime_error("registry fixture: " + error + " (" + std::to_string(result) + ")");
}

// The folders are set last, so a throw from the text leaves them untouched.
void ApplyRegistryFixture() {
  platform::ResetRegistryForTesting();
  ApplyRegistryText(kRegistryFixture);
  platform::SystemFoldersForTesting folders;
  folders.windows = std::optional<std::string>("C:\\WINDOWS");
  folders.system = std::optional<std::string>("C:\\WINDOWS\\system32");
  folders.current = "D:\\work";
  platform::SetSystemFoldersForTesting(folders);
}

void ResetRegistryFixture() {
  platform::ResetSystemFoldersForTesting();
  platform::ResetRegistryForTesting();
}

}  // namespace qorn::testing_support
