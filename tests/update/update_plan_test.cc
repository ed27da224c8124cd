#include "update/update_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/file.h"
#include "platform/system_folders.h"
#include "support/folders.h"
#include "support/path_text.h"
#include "update/target_location.h"
#include "update/update_errors.h"

namespace qorn::update {
namespace {

constexpr bool kWindows = platform::kPathSeparator == '\\';

std::string ResolveError(const std::string& location, const ExpandedLocation& expanded) {
  try {
    ResolveTarget(location, [&](const std::string&) { return expanded; });
  } catch (const EBadPackage& e) {
    return e.Message();
  }
  return "(no error)";
}

// A location must give one folder that an update can mean, whatever the
// machine and the current folder are.
TEST(UpdatePlanTest, TargetsThatNoUpdateCanMeanAreRefused) {
  const std::string windows = support::GetWindowsDir();
  const std::string system = support::GetSystemDir();
  struct Case {
    const char* name;
    std::string location;
    ExpandedLocation expanded;
    std::string error;  // empty: accepted
  };
  std::vector<Case> cases = {
      {"the specifier names nothing here",
       "psBorlandLib\\Foo",
       {"Foo", ""},
       "The target location psBorlandLib\\Foo cannot be used on this computer: psBorlandLib names no folder here (the "
       "program it refers to may not be installed)."},
      {"the specifier gives blanks",
       "psBorlandLib\\Foo",
       {"  \\Foo", "  "},
       "The target location psBorlandLib\\Foo cannot be used on this computer: psBorlandLib names no folder here (the "
       "program it refers to may not be installed)."},
      {"the Windows folder", "psWindow", {windows, windows}, "the Windows folder"},
      {"the Windows folder with a separator",
       "psWindow\\",
       {support::AddBackslash(windows), windows},
       "the Windows folder"},
      {"the system folder", "psSystem", {system, system}, "the system folder"},
      {"a folder of the Windows folder", "psWindow\\Velmora", {windows + "\\Velmora", windows}, ""},
      // The location's text alone is refused, whatever the expansion gives.
      {"the Windows folder by its specifier", "psWindow", {"Elsewhere", "Elsewhere"}, "is the Windows folder"},
      {"dots in the rest", "psProgramFiles\\..\\x", {"Elsewhere", "Elsewhere"}, "has \".\" or \"..\" in it"},
  };
  if (kWindows) {
    cases.push_back({"a drive root",
                     "psBDEDLL",
                     {"C:\\", "C:\\"},
                     "The target location psBDEDLL gives C:\\, the root of a drive."});
    cases.push_back({"a share's root",
                     "psBDEDLL",
                     {"\\\\server\\share\\", "\\\\server\\share\\"},
                     "The target location psBDEDLL gives \\\\server\\share\\, the root of a drive."});
    cases.push_back({"relative",
                     "psBDEDLL\\Velmora",
                     {"Borland\\Velmora", "Borland"},
                     "The target location psBDEDLL\\Velmora gives Borland\\Velmora, which is not a full path."});
    cases.push_back({"on the current drive",
                     "psBDEDLL",
                     {"\\Velmora", "\\Velmora"},
                     "The target location psBDEDLL gives \\Velmora, which is not a full path."});
    cases.push_back({"the current folder of a drive",
                     "psBDEDLL",
                     {"D:Velmora", "D:Velmora"},
                     "The target location psBDEDLL gives D:Velmora, which is not a full path."});
    cases.push_back({"dots",
                     "psProgramFiles\\..\\..\\Windows",
                     {"C:\\Program Files\\..\\..\\Windows", "C:\\Program Files"},
                     "The target location psProgramFiles\\..\\..\\Windows gives C:\\Program Files\\..\\..\\Windows, "
                     "which has \".\" or \"..\" in it."});
    cases.push_back({"a share", "psBDEDLL", {"\\\\server\\share\\Velmora", "\\\\server\\share\\Velmora"}, ""});
    std::string slashed = windows;  // Windows takes "/" for "\\" too
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    cases.push_back({"the Windows folder in forward slashes", "psBDEDLL", {slashed, slashed}, "the Windows folder"});
  } else {
    cases.push_back(
        {"the root", "psBDEDLL", {"\\", "\\"}, "The target location psBDEDLL gives /, the root of a drive."});
    cases.push_back(
        {"dots",
         "psProgramFiles\\..\\..\\etc",
         {"/opt/../../etc", "/opt"},
         "The target location psProgramFiles\\..\\..\\etc gives /opt/../../etc, which has \".\" or \"..\" in "
         "it."});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = ResolveError(c.location, c.expanded);
    if (c.error.empty()) {
      EXPECT_EQ(error, "(no error)");
    } else if (c.error.rfind("The target location", 0) == 0) {
      EXPECT_EQ(error, c.error);
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

TEST(UpdatePlanTest, TargetsResolveToFullPathsAndKnowTheirOwner) {
  const std::string program_files = kWindows ? "C:\\Program Files" : "/opt";
  const UpdateTarget machine = ResolveTarget("psProgramFiles\\Velmora XQV\\", [&](const std::string&) {
    return ExpandedLocation{program_files + "\\Velmora XQV\\", program_files};
  });
  EXPECT_EQ(machine.folder, program_files + platform::kPathSeparator + "Velmora XQV");
  EXPECT_FALSE(machine.per_user);
  const UpdateTarget user = ResolveTarget("PSDESKTOPMENU\\Velmora", [&](const std::string&) {
    return ExpandedLocation{program_files + "\\Velmora", program_files};
  });
  EXPECT_TRUE(user.per_user);
  if (!kWindows) {
    // Without drives, the host model's relative folders lie below the current
    // folder.
    std::string current;
    ASSERT_EQ(platform::CurrentDirectory(&current), 0u);
    const UpdateTarget relative = ResolveTarget("psProgramFiles\\Velmora XQV", [](const std::string&) {
      return ExpandedLocation{"Program Files\\Velmora XQV", "Program Files"};
    });
    EXPECT_EQ(relative.folder, current + "/Program Files/Velmora XQV");
  }
}

}  // namespace
}  // namespace qorn::update
