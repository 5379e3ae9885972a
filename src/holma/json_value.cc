// ParseJson on top of nlohmann's SAX parser, with limits on nesting and on
// the number of values, and no raw NUL byte anywhere in the text.
#include "holma/json_value.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <utility>

#include "base/format.h"

namespace tarnhook::holma {
namespace {

// Deeper nesting is refused: values are destroyed recursively, and no
// answer of the API comes near this.
constexpr size_t kMaxJsonDepth = 512;

// Builds a JsonValue from nlohmann's SAX events with an explicit stack, so
// that neither the parser nor the builder recurses on the input's nesting.
class Builder {
 public:
  using json = nlohmann::json;

  bool null() { return Scalar(JsonValue()); }
  bool boolean(bool b) { return Scalar(JsonValue(b)); }
  bool number_integer(json::number_integer_t n) {
    return Scalar(JsonValue(static_cast<double>(n)));
  }
  bool number_unsigned(json::number_unsigned_t n) {
    return Scalar(JsonValue(static_cast<double>(n)));
  }
  bool number_float(json::number_float_t n, const json::string_t&) { return Scalar(JsonValue(n)); }
  bool string(json::string_t& s) { return Scalar(JsonValue(std::move(s))); }
  bool binary(json::binary_t&) { return Fail("binary values are not JSON"); }
  bool start_object(size_t) { return Push(false); }
  bool key(json::string_t& k) {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(size_t) { return Push(true); }
  bool end_array() { return Close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    return Fail(StripExceptionPrefix(ex.what()));
  }

  bool has_root() const { return has_root_; }
  JsonValue TakeRoot() { return std::move(root_); }
  const std::optional<std::string>& error() const { return error_; }

 private:
  // An array or an object under construction.
  struct Frame {
    JsonValue::Array array;
    JsonValue::Object object;
    bool is_array;
    std::string key;
  };

  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  static std::string StripExceptionPrefix(std::string text) {
    if (!text.empty() && text[0] == '[') {
      const size_t end = text.find("] ");
      if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
  }

  bool Fail(std::string message) {
    if (!error_) error_ = std::move(message);
    return false;
  }

  // Counts one more value; false (and parsing stops) past the limit, before
  // the value is stored.
  bool Count() {
    if (++values_ <= kMaxJsonValues) return true;
    return Fail(Sprintf("JSON holds more than %d values", kMaxJsonValues));
  }

  bool Scalar(JsonValue v) { return Count() && Add(std::move(v)); }

  bool Push(bool is_array) {
    if (!Count()) return false;
    if (stack_.size() >= kMaxJsonDepth) {
      return Fail(Sprintf("JSON nested deeper than %d levels", static_cast<int>(kMaxJsonDepth)));
    }
    stack_.push_back(Frame{{}, {}, is_array, {}});
    return true;
  }

  bool Close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (frame.is_array) return Add(JsonValue(std::move(frame.array)));
    return Add(JsonValue(std::move(frame.object)));
  }

  bool Add(JsonValue v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      has_root_ = true;
    } else if (Frame& top = stack_.back(); top.is_array) {
      top.array.push_back(std::move(v));
    } else {
      top.object.insert_or_assign(std::move(top.key), std::move(v));  // the last duplicate wins
    }
    return true;
  }

  std::vector<Frame> stack_;
  JsonValue root_;
  bool has_root_ = false;
  size_t values_ = 0;
  std::optional<std::string> error_;
};

}  // namespace

Result<JsonValue> ParseJson(std::string_view text) {
  // nlohmann's lexer takes a NUL byte for the end of the input, which would
  // let "[]\0anything" through; JSON allows no raw NUL anywhere.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return Error(Sprintf("invalid character NUL at byte %d", nul));
  }
  Builder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                   nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    return Error(Sprintf("%s", e.what()));
  }
  if (!ok || !builder.has_root()) {
    return Error(builder.error().value_or("invalid JSON"));
  }
  return builder.TakeRoot();
}

}  // namespace tarnhook::holma
