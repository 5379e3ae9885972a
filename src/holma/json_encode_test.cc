// The JSON encoder: its escape table, output that parses back to the same
// text, and string arrays.
#include "holma/json_encode.h"

#include <gtest/gtest.h>

#include "holma/json_value.h"

namespace tarnhook::holma {
namespace {

// Compares the encoder's output byte for byte with literal JSON, then sends it through ParseJson
// to show that a reader gets the text back. The table and the round trip both use JsonString,
// which returns a new string. The array test calls AppendJsonStringArray on a buffer that it
// clears between calls.
TEST(JsonEncodeTest, EscapesByTheTable) {
  struct Case {
    const char* name;
    // A std::string rather than a C string, so that the case of control characters can hold a NUL
    // byte: its length 4 is given explicitly.
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "abc", R"("abc")"},
      {"empty", "", R"("")"},
      {"quote", "a\"b", R"("a\"b")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls", std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"html", "<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"slash and delete stay", "a/b\x7f", "\"a/b\x7f\""},
      {"line and paragraph separators", "x\u2028y\u2029z", R"("x\u2028y\u2029z")"},
      {"other non-ASCII stays", "ä€😀\u2027\u202a", "\"ä€😀\u2027\u202a\""},
      {"replacement char stays", "\uFFFD", "\"\uFFFD\""},
      {"lone continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"truncated sequence: one per byte", "\xE2\x82", R"("\ufffd\ufffd")"},
      {"overlong form", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"invalid byte before valid", "\xFF\xC3\xA4", "\"\\ufffd\xC3\xA4\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonString(c.text), c.json);
  }
}

TEST(JsonEncodeTest, OutputParsesBackToValidText) {
  // The byte 0xFF is not valid UTF-8, so it is the one part that comes back changed, as U+FFFD.
  const std::string text = std::string("<&>\"\\/\x01\x7f\u2028") + "\xFF" + "ok";
  Result<JsonValue> parsed = ParseJson(JsonString(text));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(parsed->as_string(), std::string("<&>\"\\/\x01\x7f\u2028\uFFFDok"));
}

TEST(JsonEncodeTest, StringArrays) {
  std::string out;
  AppendJsonStringArray(out, {});
  EXPECT_EQ(out, "[]");
  // The function appends, so without this the next result would start with the "[]" from above.
  out.clear();
  AppendJsonStringArray(out, {"a", "<b>"});
  EXPECT_EQ(out, R"(["a","\u003cb\u003e"])");
}

}  // namespace
}  // namespace tarnhook::holma
