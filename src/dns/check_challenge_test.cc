// Tests of CheckChallengeOnAllNS over the real discovery.
#include "dns/check_challenge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/capture_debug.h"

namespace tarnhook::dns {
namespace {

using std::chrono::seconds;
using testing::CaptureDebugFunc;

TEST(CheckChallengeOnAllNSTest, DiscoveryFailureIsReturned) {
  // The empty domain has no candidates, so no look-up is made, and nothing
  // is printed or waited for.
  std::vector<std::string> lines;
  const Status waited = CheckChallengeOnAllNS("v", "", {seconds(5), seconds(1), seconds(1)},
                                              CaptureDebugFunc(&lines));
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message(),
            "💀 [] Error looking up nameserver for domain : unable to find nameserver for domain");
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace tarnhook::dns
