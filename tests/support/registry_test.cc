/*
 * Checks reading strings from the registry, both through the single call ReadRegistryString and
 * through a TqornRegistry object that keeps a current key. The fixture fills the registry before
 * each test and resets it afterwards, so keys made by one test do not reach the next. The object
 * tests depend on the order of their calls, since a relative key is opened below the one opened
 * before it.
 */
#include "support/registry.h"

#include <gtest/gtest.h>

#include "testing/reg_fixture.h"

namespace qorn::support {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::ApplyRegistryFixture(); }
  void TearDown() override { testing_support::ResetRegistryFixture(); }
};

// The same cases run on the registry model and, under Windows, on the real
// registry filled from the same fixture.
TEST_F(RegistryTest, ReadRegistryString) {
  struct Case {
    const char* name;
    uint8_t root;
    const char* key;
    const char* value;
    const char* result;
  };
  // Anything that is not a readable string gives the caller's default: a number, binary data, a
  // missing value, a missing key or a key that cannot be opened. The root rows show that bit 0x80
  // is masked off before the root is chosen, and that an unknown number such as 9 leaves the
  // current user's root in place.
  const Case cases[] = {
      {"absolute key", rkCurrentUser, "\\Software\\QornTest", "Name", "Velmora"},
      {"relative key", rkCurrentUser, "Software\\QornTest", "Name", "Velmora"},
      {"names without regard to case", rkCurrentUser, "\\software\\qorntest", "NAME", "Velmora"},
      {"unnamed value", rkCurrentUser, "\\Software\\QornTest", "", "the default"},
      {"trailing backslash kept", rkCurrentUser, "\\Software\\QornTest", "Trailing", "C:\\Velmora\\"},
      {"expandable string not expanded", rkCurrentUser, "\\Software\\QornTest", "Expand", "%TEMP%\\x"},
      {"text up to the first zero", rkCurrentUser, "\\Software\\QornTest", "Embedded", "ab"},
      {"number gives the default", rkCurrentUser, "\\Software\\QornTest", "Count", "default"},
      {"binary gives the default", rkCurrentUser, "\\Software\\QornTest", "Blob", "default"},
      {"missing value", rkCurrentUser, "\\Software\\QornTest", "Nothing", "default"},
      {"missing key", rkCurrentUser, "\\Software\\QornTest\\Nothing", "Name", "default"},
      {"subkey", rkCurrentUser, "\\Software\\QornTest\\Sub", "Name", "inner"},
      {"machine key", rkLocalMachine, "\\Software\\QornTest\\Writable", "Name", "machine"},
      {"only the low 7 bits of the root", rkLocalMachine | 0x80, "\\Software\\QornTest\\Writable", "Name", "machine"},
      {"unknown root keeps the user's", 9, "\\Software\\QornTest", "Name", "Velmora"},
      {"readable but not writable", rkLocalMachine, "\\Software\\QornTest\\ReadOnly", "Name", "default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadRegistryString(c.root, c.key, c.value, "default"), c.result);
  }
}

// OpenKey needs more access than KeyExists and OpenKeyHandle do, so one key can exist, give a
// handle and still fail to open.
TEST_F(RegistryTest, ReadOnlyKeyExistsButDoesNotOpen) {
  TqornRegistry registry;
  SelectRoot(registry, rkLocalMachine);
  EXPECT_TRUE(registry.KeyExists("\\Software\\QornTest\\ReadOnly"));
  EXPECT_FALSE(registry.OpenKey("\\Software\\QornTest\\ReadOnly", false));
  // The failed open leaves no current key behind.
  EXPECT_EQ(registry.CurrentKey(), 0u);
  const platform::RegKey handle = registry.OpenKeyHandle("\\Software\\QornTest\\ReadOnly");
  ASSERT_NE(handle, 0u);
  // The handle was returned to the caller, so the test closes it itself; 0 means success.
  EXPECT_EQ(platform::RegistryCloseKey(handle), 0u);
}

TEST_F(RegistryTest, OpenKeyTracksTheCurrentPath) {
  TqornRegistry registry;
  // A new object starts at the current user's root without a call to SelectRoot.
  EXPECT_EQ(registry.RootKey(), platform::kHkeyCurrentUser);
  ASSERT_TRUE(registry.OpenKey("\\Software\\QornTest", false));
  // The leading backslash only marks the key as absolute and is not kept in the path.
  EXPECT_EQ(registry.CurrentPath(), "Software\\QornTest");
  // Relative to the current key.
  ASSERT_TRUE(registry.OpenKey("Sub", false));
  EXPECT_EQ(registry.CurrentPath(), "Software\\QornTest\\Sub");
  std::string text;
  EXPECT_TRUE(registry.ReadString("Name", &text));
  EXPECT_EQ(text, "inner");
  // A failure keeps the current key.
  EXPECT_FALSE(registry.OpenKey("Missing", false));
  // The path must still name the key that is really open, or later relative reads would not match
  // it.
  EXPECT_EQ(registry.CurrentPath(), "Software\\QornTest\\Sub");
  EXPECT_TRUE(registry.ValueExists("Name"));
  // Created when allowed; found afterwards.
  ASSERT_TRUE(registry.OpenKey("\\Software\\QornTest\\Made", true));
  EXPECT_EQ(registry.CurrentPath(), "Software\\QornTest\\Made");
  EXPECT_TRUE(registry.KeyExists("\\Software\\QornTest\\Made"));
  // The empty key text reopens the current key itself.
  ASSERT_TRUE(registry.OpenKey("", true));
  // A relative key is joined to the current path with a backslash, so the empty text leaves one at
  // the end.
  EXPECT_EQ(registry.CurrentPath(), "Software\\QornTest\\Made\\");
  ASSERT_TRUE(registry.OpenKey("\\Software", false));
  // An absolute key replaces the whole path instead of extending it.
  EXPECT_EQ(registry.CurrentPath(), "Software");
  // The empty text counts as relative, which is why opening it above stayed at the current key.
  EXPECT_TRUE(TqornRegistry::IsRelative(""));
  EXPECT_TRUE(TqornRegistry::IsRelative("a\\b"));
  EXPECT_FALSE(TqornRegistry::IsRelative("\\a"));
}

}  // namespace
}  // namespace qorn::support
