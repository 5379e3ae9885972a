/*
 * Feeds literal texts to ParseJson and checks the Result that comes back: a JsonValue tree walked
 * through its as_* accessors, or an error message. The tests share no state and can run in any
 * order. An ASSERT on ok() comes before the value or error is used, since it leaves the test at
 * once where an EXPECT would go on.
 */
#include "json_value.h"

#include <gtest/gtest.h>

namespace tarnhook {
namespace {

TEST(ParseJsonTest, BuildsGenericValues) {
  Result<JsonValue> v = ParseJson(
      R"([{"s":"x","n":-3,"u":18446744073709551615,"f":3600.9,"t":true,"z":null,"a":[1,"b"]}])");
  ASSERT_TRUE(v.ok()) << v.error().message();
  ASSERT_TRUE(v->is_array());
  const JsonValue::Object& o = v->as_array().at(0).as_object();
  EXPECT_EQ(o.at("s").as_string(), "x");
  EXPECT_EQ(o.at("n").as_number(), -3.0);
  // 2^64 - 1 has no exact double; the parsed value and this literal both round to 2^64, so they
  // compare equal.
  EXPECT_EQ(o.at("u").as_number(), 18446744073709551615.0);
  EXPECT_EQ(o.at("f").as_number(), 3600.9);
  EXPECT_TRUE(o.at("t").as_bool());
  EXPECT_TRUE(o.at("z").is_null());
  EXPECT_EQ(o.at("a").as_array().size(), 2u);
}

TEST(ParseJsonTest, LastDuplicateKeyWins) {
  Result<JsonValue> v = ParseJson(R"({"k":1,"k":2})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->as_object().at("k").as_number(), 2.0);
}

TEST(ParseJsonTest, RejectsWhatIsNotOneJsonText) {
  // "[1e999999]" is well-formed but lies outside the range of a double.
  const char* cases[] = {
      "", " ", "[", "[1,]", "[] []", "[]x", "{\"a\"}", "nul", "'x'", "[1e999999]",
      "\"\xff\"",  // invalid UTF-8 inside a string
      "[\"\\ud800\"]",  // lone surrogate escape
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    Result<JsonValue> v = ParseJson(text);
    ASSERT_FALSE(v.ok());
    EXPECT_FALSE(v.error().message().empty());
    EXPECT_EQ(v.error().message().find("[json.exception"), std::string::npos);
  }
}

TEST(ParseJsonTest, NulBytesAreNotTheEnd) {
  // The explicit lengths keep the NULs: "[]\0garbage" is 2 + 1 + 7 = 10 bytes.
  for (std::string text : {std::string("[]\0garbage", 10), std::string("[\"a\0\"]", 6),
                           std::string("\0", 1)}) {
    Result<JsonValue> v = ParseJson(text);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message().rfind("invalid character NUL at byte ", 0), 0u);
  }
}

TEST(ParseJsonTest, RefusesDeepNestingWithoutRecursing) {
  EXPECT_TRUE(ParseJson(std::string(500, '[') + std::string(500, ']')).ok());
  for (char open : {'[', '{'}) {
    std::string text;
    // No level is closed, so the depth error must come before one about truncated input.
    for (int i = 0; i < 1'000'000; i++) text += open == '[' ? "[" : "{\"k\":";
    Result<JsonValue> v = ParseJson(text);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message(), "JSON nested deeper than 512 levels");
  }
}

}  // namespace
}  // namespace tarnhook
