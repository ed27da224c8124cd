/*
 * Checks that a named instance lock has one holder at a time: a second take of the name is refused
 * until the first handle is released.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/last_error.h"

namespace qorn::platform {
namespace {

// The random number keeps the test off a lock that another run holds.
std::string UniqueName() { return "Qorn lock test " + std::to_string(std::random_device()()); }

TEST(InstanceLock, OnlyOneHolderAtATime) {
  const std::string name = UniqueName();
  Handle first = 0;
  ASSERT_EQ(TakeInstanceLock(name, &first), 0u);
  ASSERT_NE(first, 0u);
  Handle second = 0;
  EXPECT_EQ(TakeInstanceLock(name, &second), kErrorAlreadyExists);
  ReleaseInstanceLock(second);
  ReleaseInstanceLock(first);
  ASSERT_EQ(TakeInstanceLock(name, &second), 0u) << "free again once released";
  ReleaseInstanceLock(second);
}

}  // namespace
}  // namespace qorn::platform
