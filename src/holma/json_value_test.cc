// The JSON reader: the generic values it builds, duplicate keys, what is not
// one JSON text, NUL bytes, and the limits on nesting and on values.
#include "holma/json_value.h"

#include <gtest/gtest.h>

namespace tarnhook::holma {
namespace {

TEST(ParseJsonTest, BuildsGenericValues) {
  Result<JsonValue> v = ParseJson(
      R"([{"s":"x","n":-3,"u":18446744073709551615,"f":3600.9,"t":true,"z":null,"a":[1,"b"]}])");
  ASSERT_TRUE(v.ok()) << v.error().message();
  ASSERT_TRUE(v->is_array());
  const JsonValue::Object& o = v->as_array().at(0).as_object();
  EXPECT_EQ(o.at("s").as_string(), "x");
  EXPECT_EQ(o.at("n").as_number(), -3.0);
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
    for (int i = 0; i < 1'000'000; i++) text += open == '[' ? "[" : "{\"k\":";
    Result<JsonValue> v = ParseJson(text);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message(), "JSON nested deeper than 512 levels");
  }
}

TEST(ParseJsonTest, RefusesMoreValuesThanTheLimit) {
  // Every value counts: scalars, arrays and objects, the outermost one too,
  // and members that a later duplicate key replaces; keys do not.
  struct Shape {
    const char* open;
    const char* item;
    size_t item_values;
    const char* filler;  // one value
    const char* close;
  } shapes[] = {
      {"[", "0", 1, "0", "]"},
      {"[", "[]", 1, "0", "]"},
      {"[", R"({"a":null})", 2, "0", "]"},
      {"[", R"([["x",true]])", 4, "0", "]"},
      {"{", R"("k":{})", 1, R"("k":0)", "}"},
  };
  auto text_of = [](const Shape& shape, size_t values) {
    std::string text = shape.open;
    size_t left = values - 1;
    for (bool first = true; left > 0; first = false) {
      if (!first) text += ',';
      const bool whole = left >= shape.item_values;
      text += whole ? shape.item : shape.filler;
      left -= whole ? shape.item_values : 1;
    }
    return text + shape.close;
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.item);
    Result<JsonValue> v = ParseJson(text_of(shape, kMaxJsonValues));
    ASSERT_TRUE(v.ok()) << v.error().message();
    v = ParseJson(text_of(shape, kMaxJsonValues + 1));
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message(), "JSON holds more than 10000 values");
  }
  // The count is checked as the text is read: past the limit, the rest of
  // the text is not looked at.
  Result<JsonValue> v = ParseJson(text_of(shapes[0], kMaxJsonValues + 1) + " trailing garbage");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message(), "JSON holds more than 10000 values");
}

}  // namespace
}  // namespace tarnhook::holma
