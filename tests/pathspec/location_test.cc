#include "pathspec/location.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "errors/library_errors.h"
#include "pathspec/install.h"
#include "pathspec/path_specifier.h"
#include "pathspec/pathspec_module.h"
#include "testing/reg_fixture.h"

namespace qorn::pathspec {
namespace {

// Keeps the specifier module initialized for the length of a test, on top of the registry fixture.
class LocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ApplyRegistryFixture();
    InitializePathSpecModule();
  }
  void TearDown() override {
    FinalizePathSpecModule();
    testing_support::ResetRegistryFixture();
  }
};

TEST_F(LocationTest, ExpandsTheNamedSpecifierAndAppendsTheRest) {
  TInstall install(nullptr);
  install.SourceDir = "D:\\Setup\\";
  install.MainInstallDir = "C:\\Velmora\\";
  TInstallObject object(nullptr);
  struct Case {
    const char* location;
    const char* path;
  };
  // Names match without regard to case, as PSMAININSTALL shows. An empty rest adds nothing, so
  // "psInstallSource\" gives D:\Setup without a backslash.
  const Case cases[] = {
      {"psProgramFiles\\Velmora XQV", "D:\\Program Files\\Velmora XQV"},
      {"psWindow", "C:\\WINDOWS"},
      {"psSystem\\drivers\\etc", "C:\\WINDOWS\\system32\\drivers\\etc"},
      {"PSMAININSTALL\\bin", "C:\\Velmora\\bin"},
      {"psMainArchiveFile", "D:\\Setup\\files.1"},
      {"psInstallSource\\", "D:\\Setup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(ExpandLocation(c.location, &object), c.path);
  }
  // The instances made for the lookup are gone again.
  EXPECT_EQ(PathSpecifiers()->Count(), 0);
}

TEST_F(LocationTest, TellsWhatTheSpecifierAloneGave) {
  struct Case {
    const char* location;
    const char* specifier_path;
    const char* path;
  };
  // No IDE is installed in the fixture: psBorlandLib names no folder, and
  // the rest alone would be a relative path.
  const Case cases[] = {
      {"psProgramFiles\\Velmora XQV", "D:\\Program Files", "D:\\Program Files\\Velmora XQV"},
      {"psWindow", "C:\\WINDOWS", "C:\\WINDOWS"},
      {"psBorlandLib\\Foo", "", "Foo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    // Starts with a text no row expects, so an output left unwritten is noticed, above all in the
    // row where it must become empty.
    std::string specifier_path = "stale";
    EXPECT_EQ(ExpandLocation(c.location, nullptr, &specifier_path), c.path);
    EXPECT_EQ(specifier_path, c.specifier_path);
  }
}

// The traits table and the registered built-in classes name the same
// specifiers: a class added without its row would pass every check unknown.
TEST_F(LocationTest, EveryRegisteredSpecifierHasItsTraits) {
  const TPathSpecifierClassList* classes = PathSpecifierClasses();
  ASSERT_NE(classes, nullptr);
  // Adding or removing a built-in class changes this count and calls for a matching change in the
  // traits table.
  ASSERT_EQ(classes->Count(), 15);
  for (int i = 0; i < classes->Count(); ++i) {
    std::unique_ptr<TCustomPathSpecifier> specifier(CreatePathSpecifier(classes->Items(i), nullptr));
    SCOPED_TRACE(specifier->SpecifierName);
    EXPECT_TRUE(TraitsOfSpecifier(specifier->SpecifierName).known);
  }
  struct Case {
    const char* name;
    bool known, install_object, per_user, other_program;
  };
  // An unknown or empty name has its other flags false as well, so callers must look at known
  // before relying on them.
  const Case cases[] = {
      {"psProgramFiles", true, false, false, false}, {"PSWINDOW", true, false, false, false},
      {"psDesktopMenu", true, false, true, false},   {"psBorlandLib", true, false, true, true},
      {"psBDEDLL", true, false, false, true},        {"psMainInstall", true, true, false, false},
      {"psNowhere", false, false, false, false},     {"", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SpecifierTraits traits = TraitsOfSpecifier(c.name);
    EXPECT_EQ(traits.known, c.known);
    EXPECT_EQ(traits.needs_install_object, c.install_object);
    EXPECT_EQ(traits.per_user, c.per_user);
    EXPECT_EQ(traits.other_program, c.other_program);
  }
  EXPECT_EQ(SpecifierNameOf("psProgramFiles\\Velmora XQV"), "psProgramFiles");
  EXPECT_EQ(SpecifierNameOf("psWindow"), "psWindow");
}

// What the text of a location rules out as an update's target, on every
// machine: the updater and patchpack companion refuse through this check.
TEST(TargetLocationFault, RefusesDotPartsAndTheSystemsFoldersAlone) {
  struct Case {
    const char* location;
    const char* why;  // null: may be a target
  } cases[] = {
      {"psWindow", "is the Windows folder"},
      {"PSWINDOW\\", "is the Windows folder"},
      {"psWindow\\\\/", "is the Windows folder"},
      {"psSystem", "is the system folder"},
      {"psSystem\\", "is the system folder"},
      {"psProgramFiles\\..\\x", "has \".\" or \"..\" in it"},
      {"psProgramFiles\\x\\..", "has \".\" or \"..\" in it"},
      {"psProgramFiles\\.\\x", "has \".\" or \"..\" in it"},
      {"psProgramFiles\\x/../y", "has \".\" or \"..\" in it"},
      {"psWindow\\..", "has \".\" or \"..\" in it"},
      {"psWindow\\Velmora", nullptr},
      {"psSystem\\Velmora", nullptr},
      {"psProgramFiles", nullptr},
      {"psProgramFiles\\Velmora XQV\\", nullptr},
      {"psProgramFiles\\x..y\\...", nullptr},
      {"psWindows", nullptr},  // no specifier: refused elsewhere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    const std::optional<std::string> why = TargetLocationFault(c.location);
    if (c.why == nullptr) {
      EXPECT_FALSE(why.has_value()) << *why;
    } else {
      EXPECT_EQ(why.value_or("(accepted)"), c.why);
    }
  }
}

TEST_F(LocationTest, SpecifierErrorsComeThrough) {
  TInstallObject object(nullptr);
  object.SetName("Readme");
  try {
    ExpandLocation("psInstallSource\\x", &object);
    ADD_FAILURE() << "no exception";
  } catch (const errors::IEPathSpecifier& e) {
    EXPECT_EQ(e.Message(), "There is no TInstall component so the path specifier could not be expanded for Readme");
  }
  // The temporary specifier has to be released on the exception path too.
  EXPECT_EQ(PathSpecifiers()->Count(), 0);
}

TEST_F(LocationTest, UnknownNamesAreNotFound) {
  // The whole name must match: psWindows is not taken for psWindow, and a leading backslash leaves
  // an empty name.
  const char* const locations[] = {"psNowhere\\Velmora XQV", "", "\\psWindow", "Velmora XQV", "psWindows"};
  for (const char* location : locations) {
    SCOPED_TRACE(location);
    try {
      ExpandLocation(location, nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const errors::IEPathSpecifier& e) {
      EXPECT_EQ(e.Message(), "Could not find the path specifier");
    }
  }
  // Without the module there are no classes to search, and the lookup must throw instead of using
  // a null list. TearDown then finalizes a second time, so that has to be harmless.
  FinalizePathSpecModule();
  EXPECT_THROW(ExpandLocation("psWindow", nullptr), errors::IEPathSpecifier);
}

}  // namespace
}  // namespace qorn::pathspec
