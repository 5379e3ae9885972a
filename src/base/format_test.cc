#include "format.h"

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

TEST(FormatTest, ArgumentsAreNeverTemplates) {
  EXPECT_EQ(Sprintf("%s", "%d %s %%"), "%d %s %%");
}

TEST(FormatTest, QuoteEscapes) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\a\b\f\v", "\"\\n\\r\\t\\a\\b\\f\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"µ»«✨", "\"µ»«✨\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Quote(c.in), c.out);
  }
}

}  // namespace
}  // namespace tarnhook
