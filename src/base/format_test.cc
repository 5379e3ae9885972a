// Message templates: each verb on each kind of argument, the flags, the marks
// of malformed templates, and arguments that are never read as templates.
#include "base/format.h"

#include <gtest/gtest.h>

namespace tarnhook {
namespace {

using namespace std::chrono_literals;

TEST(FormatTest, Verbs) {
  Error err("boom %s");
  EXPECT_EQ(Sprintf("✨ [%s] %s", "a.example", "Creating domain record"),
            "✨ [a.example] Creating domain record");
  EXPECT_EQ(Sprintf("accepts %d arg(s), received %d", 3, 4), "accepts 3 arg(s), received 4");
  EXPECT_EQ(Sprintf("(%s < %s)", Duration(30), Duration(5s)), "(30ns < 5s)");
  EXPECT_EQ(Sprintf("API error: »%s«", err), "API error: »boom %s«");
  EXPECT_EQ(Sprintf("%f overflows uint", -1.0), "-1.000000 overflows uint");
  EXPECT_EQ(Sprintf("value: '%v'", 3600.9), "value: '3600.9'");
  EXPECT_EQ(Sprintf("%v %v", true, 7), "true 7");
  EXPECT_EQ(Sprintf("100%%"), "100%");
  EXPECT_EQ(Sprintf("%-6s|%4s|", "ab", "c"), "ab    |   c|");
  EXPECT_EQ(Sprintf("%q in -%s", Rune{'x'}, "xyz"), "'x' in -xyz");
  EXPECT_EQ(Sprintf("%s and %s", "one"), "one and %!s(MISSING)");
  EXPECT_EQ(Sprintf("%s", "a", "b"), "a%!(EXTRA)");
}

// The flags between '%' and the verb, and templates that break off or name
// an unknown verb.
TEST(FormatTest, FlagsAndMalformedVerbs) {
  struct Case {
    std::string out, want;
  } cases[] = {
      {Sprintf("[%5s]", "µ»"), "[   µ»]"},  // the width counts code points
      {Sprintf("[%-3s]", "abcd"), "[abcd]"},
      {Sprintf("[%--4d]", 7), "[7   ]"},
      {Sprintf("[%.2s|%.0s|%.9s]", "abc", "abc", "abc"), "[ab||abc]"},
      {Sprintf("%.2f %.f %8.3f", 2.0 / 3, 2.5, -1.5), "0.67 2   -1.500"},
      {Sprintf("%6.1f", 7), "   7.0"},
      {Sprintf("%z and %s", "x"), "%!z(BADVERB) and x"},
      {Sprintf("%5z"), "%!z(BADVERB)"},
      {Sprintf("tail %"), "tail %!(NOVERB)"},
      {Sprintf("tail %-10.", "x"), "tail %!(NOVERB)%!(EXTRA)"},
      {Sprintf("%3%|%d"), "%|%!d(MISSING)"},
      // Width digits are read up to four; a fifth is taken as the verb.
      {std::to_string(Sprintf("%9999s", "x").size()), "9999"},
      {Sprintf("%99999s|", "x"), "%!9(BADVERB)s|%!(EXTRA)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.out, c.want);
  }
}

TEST(FormatTest, ArgumentsAreNeverTemplates) {
  EXPECT_EQ(Sprintf("%s", "%d %s %%"), "%d %s %%");
}

TEST(FormatTest, JoinPutsTheSeparatorBetweenParts) {
  EXPECT_EQ(Join({}, ", "), "");
  EXPECT_EQ(Join({"a"}, ", "), "a");
  EXPECT_EQ(Join({"a", "", "c"}, "; "), "a; ; c");
}

}  // namespace
}  // namespace tarnhook
