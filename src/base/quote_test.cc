// Quote and QuoteRune: what each escapes, and how invalid input shows.
#include "base/quote.h"

#include <gtest/gtest.h>

namespace tarnhook {
namespace {

TEST(QuoteTest, Escapes) {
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
    // EXPECT_EQ lets the loop go on after a mismatch, so the trace tells which row failed.
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Quote(c.in), c.out);
  }
}

// Of the two quotes only the enclosing one is escaped. 0xD800 and 0x110000 become U+FFFD first,
// which is printable and so comes out as ef bf bd.
TEST(QuoteTest, RuneEscapes) {
  struct Case {
    char32_t in;
    const char* out;
  } cases[] = {
      {'x', "'x'"},
      {'\'', "'\\''"},
      {'"', "'\"'"},
      {'\n', "'\\n'"},
      {0x7F, "'\\x7f'"},
      {0xB5, "'µ'"},
      {0x2028, "'\\u2028'"},
      {0xFEFF, "'\\ufeff'"},
      {0xD800, "'\xef\xbf\xbd'"},
      {0x110000, "'\xef\xbf\xbd'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(QuoteRune(c.in), c.out);
  }
}

}  // namespace
}  // namespace tarnhook
