#include "pathspec/location.h"

#include <gtest/gtest.h>

#include "errors/library_errors.h"
#include "pathspec/install.h"
#include "pathspec/path_specifier.h"
#include "pathspec/pathspec_module.h"
#include "testing/reg_fixture.h"

namespace qorn::pathspec {
namespace {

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

TEST_F(LocationTest, SpecifierErrorsComeThrough) {
  TInstallObject object(nullptr);
  object.SetName("Readme");
  try {
    ExpandLocation("psInstallSource\\x", &object);
    ADD_FAILURE() << "no exception";
  } catch (const errors::IEPathSpecifier& e) {
    EXPECT_EQ(e.Message(), "There is no TInstall component so the path specifier could not be expanded for Readme");
  }
  EXPECT_EQ(PathSpecifiers()->Count(), 0);
}

TEST_F(LocationTest, UnknownNamesAreNotFound) {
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
  FinalizePathSpecModule();
  EXPECT_THROW(ExpandLocation("psWindow", nullptr), errors::IEPathSpecifier);
}

}  // namespace
}  // namespace qorn::pathspec
