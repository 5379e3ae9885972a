// Server text in messages: the token hidden in every form a server may echo,
// short tokens only as whole words, the escapes, and the cut with its note.
#include "base/server_text.h"

#include <gtest/gtest.h>

namespace tarnhook {
namespace {

// A long token with characters that JSON, percent-encoding and Base64 write
// in forms of their own.
constexpr char kToken[] = "tK/9+z_Q=~~?>ab";

TEST(RedactTokenTest, LongTokenInEveryForm) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"got Bearer tK/9+z_Q=~~?>ab!", "got Bearer [token]!"},
      {"tK/9+z_Q=~~?>ab", "[token]"},
      {"inside_tK/9+z_Q=~~?>abword", "inside_[token]word"},
      {"tK/9+z_Q=~~?>abtK/9+z_Q=~~?>ab", "[token][token]"},
      // JSON string escapes, as encoders write them, and every character escaped.
      {R"({"error":"token tK\/9+z_Q=~~?\u003eab"})", R"({"error":"token [token]"})"},
      {R"(\u0074\u004b\u002f\u0039\u002b\u007a\u005f\u0051\u003d\u007e\u007e\u003f\u003e)"
       R"(\u0061\u0062)",
       "[token]"},
      {R"(tK\u002F9\u002Bz_Q=~~?>ab)", "[token]"},
      // Percent-encoding: the usual URL form in both cases, and every byte.
      {"?t=tK%2F9%2Bz_Q%3D~~%3F%3Eab&x", "?t=[token]&x"},
      {"?t=tK%2f9%2bz_Q%3d~~%3f%3eab&x", "?t=[token]&x"},
      {"%74%4B%2F%39%2B%7A%5F%51%3D%7E%7E%3F%3E%61%62", "[token]"},
      {R"(tK%2F9\u002bz_Q%3d~~?>ab)", "[token]"},
      // Base64 of "Bearer <token>", standard and URL alphabet, alone and
      // inside longer Base64 text at each offset of a 3-byte group.
      {"QmVhcmVyIHRLLzkrel9RPX5+Pz5hYg==", "[token]=="},
      {"QmVhcmVyIHRLLzkrel9RPX5-Pz5hYg==", "[token]=="},
      {"QXU6IEJlYXJlciB0Sy85K3pfUT1+fj8+YWINCg==", "QXU6IE[token]NCg=="},
      {"WC1BdXRoOiBCZWFyZXIgdEsvOSt6X1E9fn4_PmFiDQo=", "WC1BdXRoOiB[token]DQo="},
      // Near misses stay.
      {"tK/9+z_Q=~~?>aB tK/9+z_Q=~~?>a", "tK/9+z_Q=~~?>aB tK/9+z_Q=~~?>a"},
      {"tK%252F9%2Bz_Q%3D~~%3F%3Eab", "tK%252F9%2Bz_Q%3D~~%3F%3Eab"},
      {"tK%2G9+z_Q=~~?>ab tK\\u002g9", "tK%2G9+z_Q=~~?>ab tK\\u002g9"},
      {"QmVhcmVyIHRLLzkrel9RPX5+Pz54Yg==", "QmVhcmVyIHRLLzkrel9RPX5+Pz54Yg=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RedactToken(c.text, kToken), c.want);
  }
}

TEST(RedactTokenTest, ShortTokensOnlyAsWholeWords) {
  struct Case {
    const char* token;
    const char* text;
    const char* want;
  } cases[] = {
      {"a", "invalid token a", "invalid token [token]"},
      {"a", "a bad auth, a.", "[token] bad auth, [token]."},
      {"a", R"({"token":"a","t":"\u0061"})", R"({"token":"[token]","t":"[token]"})"},
      {"a", "t=%61&u=%41", "t=[token]&u=%41"},
      {"a", "ab a_b a1 _a 9a", "ab a_b a1 _a 9a"},
      {"a", "QmVhcmVyIGE=", "[token]="},  // Base64 of "Bearer a"
      {"Zq7", "Zq7x xZq7 Zq7-Zq7", "Zq7x xZq7 [token]-[token]"},
      {"Zq7", "Zq%37x Zq%37", "Zq%37x [token]"},
      {"1234567", "a1234567 1234567", "a1234567 [token]"},
      {"12345678", "a12345678b", "a[token]b"},
      {"", "anything at all", "anything at all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.token) + " in " + c.text);
    EXPECT_EQ(RedactToken(c.text, c.token), c.want);
  }
}

TEST(RedactTokenTest, NonASCIITokensInJSONEscapes) {
  struct Case {
    const char* token;
    const char* text;
    const char* want;
  } cases[] = {
      {"pässwort-123", "x p\\u00e4sswort-123 y", "x [token] y"},
      {"pässwort-123", "x p%C3%A4sswort-123 y", "x [token] y"},
      {"pässwort-123", "x p%C3\\u00e4sswort-123 y", "x p%C3\\u00e4sswort-123 y"},
      {"key-\U0001F511-0123", "key-\\ud83d\\udd11-0123", "[token]"},
      {"key-\U0001F511-0123", "key-\\ud83d-0123", "key-\\ud83d-0123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RedactToken(c.text, c.token), c.want);
  }
}

TEST(CutAndEscapeTest, EscapesWhatWouldBreakALogLine) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", ""},
      {"statement 2: bad %s %d%% »x« <&> \\n", "statement 2: bad %s %d%% »x« <&> \\n"},
      {"tab\tstays; äöü € 🔑", "tab\tstays; äöü € 🔑"},
      {"line\nbreak\r\n", "line\\nbreak\\r\\n"},
      {std::string("\0\x1b[2J\x07\x7f", 7), "\\x00\\x1b[2J\\x07\\x7f"},
      // Invalid UTF-8: stray, truncated, overlong, surrogate.
      {"\xff\xfe \xc3( \xc0\xaf \xed\xa0\x80", "\\xff\\xfe \\xc3( \\xc0\\xaf \\xed\\xa0\\x80"},
      // C1 controls (a terminal may act on U+009B) and the Unicode line breaks.
      {"\xc2\x85\xc2\x9b\xe2\x80\xa8\xe2\x80\xa9\xc2\xa0", "\\u0085\\u009b\\u2028\\u2029\xc2\xa0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(CutAndEscape(c.text), c.want);
  }
}

TEST(CutAndEscapeTest, CutsAfterTheLimitAndCountsWhatWasLeftOut) {
  const std::string x(kMaxServerText, 'x');
  const std::string all_but(kMaxServerText - 1, 'x');
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {x, x},
      {x + "y", x + "… (1 more byte left out)"},
      {x + std::string(16 << 20, 'y'), x + "… (16777216 more bytes left out)"},
      // A character, or an escape, that does not fit whole is left out whole.
      {all_but + "é!", all_but + "… (3 more bytes left out)"},
      {all_but.substr(1) + "\n", all_but.substr(1) + "\\n"},
      {all_but.substr(2) + "\x01", all_but.substr(2) + "… (1 more byte left out)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(CutAndEscape(c.text), c.want);
  }
}

TEST(CutAndEscapeTest, TakesAShorterLimitForAValueInALine) {
  EXPECT_EQ(CutAndEscape("abcdef", 6), "abcdef");
  EXPECT_EQ(CutAndEscape("abcdefg", 6), "abcdef… (1 more byte left out)");
  EXPECT_EQ(CutAndEscape("abcd\n", 5), "abcd… (1 more byte left out)");
  EXPECT_EQ(CutAndEscape("a\x1b", 6), "a\\x1b");
}

TEST(ServerTextTest, RedactsBeforeItCuts) {
  const std::string token = kToken;
  const size_t fits = kMaxServerText - kTokenMark.size();
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"a\nb Bearer " + token + "\x1b", "a\\nb Bearer [token]\\x1b"},
      {"QmVhcmVyIHRLLzkrel9RPX5+Pz5hYg==\n", "[token]==\\n"},
      {std::string(fits, 'x') + token, std::string(fits, 'x') + "[token]"},
      // The token across the limit: left out whole, not cut in two.
      {std::string(fits + 1, 'x') + token + "y",
       std::string(fits + 1, 'x') + "… (16 more bytes left out)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ServerText(c.text, token), c.want);
  }
}

}  // namespace
}  // namespace tarnhook
