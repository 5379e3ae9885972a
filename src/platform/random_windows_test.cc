// The secure random source on Windows.
#include <gtest/gtest.h>

#include <string>

#include "platform/random.h"

namespace tarnhook::platform {
namespace {

TEST(RandomWindowsTest, FillsBuffers) {
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_TRUE(SecureRandomBytes(a, sizeof a).ok());
  ASSERT_TRUE(SecureRandomBytes(b, sizeof b).ok());
  // Two 32-byte draws from a working source are equal with probability 2^-256, so a match here or
  // with zeros points to unfilled buffers.
  EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
  EXPECT_NE(std::string(a, a + 32), std::string(32, '\0'));
}

}  // namespace
}  // namespace tarnhook::platform
