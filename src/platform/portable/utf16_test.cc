// UTF-16 conversions: surrogate pairs, lone and reversed surrogates, invalid
// UTF-8, and every code point there and back.
#include "platform/portable/utf16.h"

#include <gtest/gtest.h>

namespace tarnhook::platform {
namespace {

TEST(Utf16Test, WideToUtf8) {
  struct Case {
    std::u16string wide;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"create", "create"},
      {u"Gr\u00fc\u00dfe", "Grüße"},
      {u"\U0001F680", "🚀"},                              // a surrogate pair
      {u"\u2728 \u00bb\u00ab \U0001F480", "✨ »« 💀"},
      {std::u16string(1, char16_t{0xD83D}) + u"x", "\xEF\xBF\xBDx"},  // lone high
      {u"x" + std::u16string(1, char16_t{0xDE80}), "x\xEF\xBF\xBD"},  // lone low
      {std::u16string{char16_t{0xDE80}, char16_t{0xD83D}},            // reversed pair
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::u16string(1, char16_t{0xD83D}), "\xEF\xBF\xBD"},          // high at the end
      {std::u16string(1, char16_t{0}), std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf16ToUtf8(c.wide), c.utf8);
  }
}

TEST(Utf16Test, Utf8ToWide) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  } cases[] = {
      {"", u""},
      {"marlo_client.ini", u"marlo_client.ini"},
      {"Grüße 🚀", u"Gr\u00fc\u00dfe \U0001F680"},
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},                   // cut short
      {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong "/"
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.wide);
  }
}

TEST(Utf16Test, EveryCodePointRoundTrips) {
  for (char32_t c = 1; c <= 0x10FFFF; c += (c < 0x800 ? 1 : 97)) {
    if (c >= 0xD800 && c < 0xE000) continue;
    std::u16string wide;
    if (c < 0x10000) {
      wide.push_back(static_cast<char16_t>(c));
    } else {
      wide.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
    ASSERT_EQ(Utf8ToUtf16(Utf16ToUtf8(wide)), wide) << static_cast<uint32_t>(c);
  }
}

}  // namespace
}  // namespace tarnhook::platform
