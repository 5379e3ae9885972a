// The leading challenge label: stripped or warned about, and nothing else touched.
#include "holma/challenge_prefix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/capture_debug.h"

namespace tarnhook::holma {
namespace {

using testing::CaptureDebugFunc;

// The label includes its final dot: "_acme-challenge" alone stays as it is, while
// "_acme-challenge." becomes an empty domain and is still reported. One call removes one label, so
// a doubled prefix keeps its second. The removal line names the shortened domain, the warning the
// full one.
TEST(HandleChallengePrefixTest, StripsOrWarnsAboutOneLeadingLabel) {
  struct Case {
    const char* domain;
    bool strip;
    const char* result;
    // The line is compared in full. The "%s.org" case checks that the domain is printed as an
    // argument and not read as a format.
    const char* line;  // nullptr: nothing printed
  } cases[] = {
      {"example.org", true, "example.org", nullptr},
      {"_acme-challenge", true, "_acme-challenge", nullptr},
      {"_ACME-CHALLENGE.example.org", true, "_ACME-CHALLENGE.example.org", nullptr},
      {"x._acme-challenge.example.org", true, "x._acme-challenge.example.org", nullptr},
      {"", true, "", nullptr},
      {"_acme-challenge.example.org", true, "example.org",
       "💥 Removed prefix »_acme-challenge.« from domain »example.org«. Please fix the way "
       "you're calling tarnhook if possible."},
      {"_acme-challenge._acme-challenge.example.org", true, "_acme-challenge.example.org",
       "💥 Removed prefix »_acme-challenge.« from domain »_acme-challenge.example.org«. Please "
       "fix the way you're calling tarnhook if possible."},
      {"_acme-challenge.", true, "",
       "💥 Removed prefix »_acme-challenge.« from domain »«. Please fix the way you're calling "
       "tarnhook if possible."},
      {"_acme-challenge.%s.org", true, "%s.org",
       "💥 Removed prefix »_acme-challenge.« from domain »%s.org«. Please fix the way you're "
       "calling tarnhook if possible."},
      {"_acme-challenge.example.org", false, "_acme-challenge.example.org",
       "⁉️ Domain »_acme-challenge.example.org« has prefix »_acme-challenge.«. Please check "
       "the way you're calling tarnhook."},
      {"example.org", false, "example.org", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + (c.strip ? " strip" : " keep"));
    // A fresh list for each case, so that no line carries over from the one before.
    std::vector<std::string> lines;
    EXPECT_EQ(HandleChallengePrefix(c.domain, c.strip, CaptureDebugFunc(&lines)), c.result);
    std::vector<std::string> want;
    // Without an expected line the list stays empty, and the comparison then requires that nothing
    // was printed.
    if (c.line) want.push_back(c.line);
    EXPECT_EQ(lines, want);
  }
}

}  // namespace
}  // namespace tarnhook::holma
