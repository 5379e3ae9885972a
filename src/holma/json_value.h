// Generic JSON values as the API's answers are decoded: objects become maps
// from text, arrays lists, numbers 64-bit floating point, null an absent value.
#ifndef TARNHOOK_HOLMA_JSON_VALUE_H_
#define TARNHOOK_HOLMA_JSON_VALUE_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace tarnhook::holma {

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue, std::less<>>;

  JsonValue() = default;  // null
  JsonValue(std::nullptr_t) {}                                  // NOLINT
  JsonValue(bool b) : v_(b) {}                                  // NOLINT
  JsonValue(double d) : v_(d) {}                                // NOLINT
  JsonValue(int i) : v_(static_cast<double>(i)) {}              // NOLINT
  JsonValue(std::string s) : v_(std::move(s)) {}                // NOLINT
  JsonValue(const char* s) : v_(std::string(s)) {}              // NOLINT
  JsonValue(Array a) : v_(std::move(a)) {}                      // NOLINT
  JsonValue(Object o) : v_(std::move(o)) {}                     // NOLINT

  bool is_null() const { return v_.index() == 0; }
  bool is_bool() const { return v_.index() == 1; }
  bool is_number() const { return v_.index() == 2; }
  bool is_string() const { return v_.index() == 3; }
  bool is_array() const { return v_.index() == 4; }
  bool is_object() const { return v_.index() == 5; }

  bool as_bool() const { return std::get<bool>(v_); }
  double as_number() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  // Moves the array out of an array value.
  Array TakeArray() && { return std::move(std::get<Array>(v_)); }

 private:
  std::variant<std::monostate, bool, double, std::string, Array, Object> v_;
};

// The most values a text may hold (every scalar, array and object counts,
// the outermost one too; keys do not). Each value becomes a node here and
// each element of a result list a record of several hundred bytes, so this
// bounds the memory an answer can take; the API's answers to this program's
// statements hold a few dozen values.
inline constexpr size_t kMaxJsonValues = 10'000;

// Parses JSON text (RFC 8259) into a JsonValue. Fails with the parser's words,
// and on nesting deeper than 512 levels or more than kMaxJsonValues values.
Result<JsonValue> ParseJson(std::string_view text);

}  // namespace tarnhook::holma

#endif  // TARNHOOK_HOLMA_JSON_VALUE_H_
