#include "base/overwrite_type.h"

#include <gtest/gtest.h>

namespace qorn::base {
namespace {

TEST(OverwriteTypeTest, NamesCoverTheFiveModesAFileOrCommandLineMayName) {
  const std::pair<const char*, TOverwriteType> names[] = {{"always", owAlways},
                                                          {"never", owNever},
                                                          {"version", owVersion},
                                                          {"date", owDate},
                                                          {"versiondate", owVersionDate}};
  for (const auto& [name, mode] : names) {
    TOverwriteType parsed = owAsk;
    EXPECT_TRUE(ParseOverwriteName(name, &parsed)) << name;
    EXPECT_EQ(parsed, mode);
    EXPECT_EQ(OverwriteName(mode), name);
    EXPECT_TRUE(IsNamedOverwriteMode(mode));
  }
  TOverwriteType parsed = owAlways;
  EXPECT_FALSE(ParseOverwriteName("ask", &parsed)) << "asking needs a user";
  EXPECT_FALSE(ParseOverwriteName("Always", &parsed));
  EXPECT_EQ(parsed, owAlways);
  EXPECT_EQ(OverwriteName(owAsk), "ask");
  EXPECT_EQ(OverwriteName(static_cast<TOverwriteType>(9)), "unknown");
  EXPECT_FALSE(IsNamedOverwriteMode(owAsk));
  EXPECT_FALSE(IsNamedOverwriteMode(-1));
}

}  // namespace
}  // namespace qorn::base
