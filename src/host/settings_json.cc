// ReadScriptTimeout on nlohmann's SAX parser (comments skipped by the
// parser, trailing commas blanked beforehand), following only the path
// Script.Timeout: the rest of the file is parsed and passed over.
#include "host/settings_json.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>
#include <exception>
#include <utility>
#include <variant>
#include <vector>

#include "base/format.h"
#include "base/quote.h"

namespace tarnhook::host {
namespace {

using json = nlohmann::json;

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The length of the comment at `text[i]`, or 0 when none begins there. An
// unclosed comment runs to the end (the parser then says what is wrong).
size_t CommentLength(std::string_view text, size_t i) {
  if (text.substr(i, 2) == "//") {
    const size_t end = text.find('\n', i);
    return (end == std::string_view::npos ? text.size() : end) - i;
  }
  if (text.substr(i, 2) == "/*") {
    const size_t end = text.find("*/", i + 2);
    return (end == std::string_view::npos ? text.size() : end + 2) - i;
  }
  return 0;
}

// Where the value that a key stands for sits on the path Script.Timeout.
enum class Role { kRoot, kScript, kTimeout, kOther };

// The SAX events, with a stack of the open objects and arrays. The outcome is
// the last thing said of Script.Timeout: absent, a time-out, or what is
// wrong with it.
class TimeoutFinder {
 public:
  using Outcome = std::variant<std::monostate, Duration, std::string>;

  bool null() { return Value(Kind::kNull, "null"); }
  bool boolean(bool b) { return Value(Kind::kOther, b ? "true" : "false"); }
  bool number_integer(json::number_integer_t n) { return Integer(n, std::to_string(n)); }
  bool number_unsigned(json::number_unsigned_t n) {
    return n > static_cast<uint64_t>(INT64_MAX) ? Value(Kind::kOther, std::to_string(n))
                                                : Integer(static_cast<int64_t>(n), std::to_string(n));
  }
  bool number_float(json::number_float_t, const json::string_t& text) {
    return Value(Kind::kOther, text);
  }
  bool string(json::string_t& s) { return Value(Kind::kOther, Quote(s)); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(size_t) {
    const Role role = TakeRole();
    if (role == Role::kScript) outcome_ = std::monostate();  // a new section replaces the last
    if (role == Role::kTimeout) Wrong(role, "a section");
    frames_.push_back({role, true, {}});
    return true;
  }
  bool key(json::string_t& k) {
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(size_t) {
    const Role role = TakeRole();
    if (role == Role::kRoot) return NotAnObject();
    if (role == Role::kScript || role == Role::kTimeout) Wrong(role, "an array");
    frames_.push_back({Role::kOther, false, {}});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    std::string text = ex.what();
    if (const size_t end = text.find("] "); !text.empty() && text[0] == '[' && end != text.npos) {
      text.erase(0, end + 2);
    }
    error_ = std::move(text);
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }
  const Outcome& outcome() const { return outcome_; }

 private:
  enum class Kind { kNull, kOther };
  struct Frame {
    Role role;
    bool object;
    std::string key;
  };

  // The role of the value that comes now, from the key before it.
  Role TakeRole() {
    if (frames_.empty()) return Role::kRoot;
    Frame& top = frames_.back();
    if (!top.object) return Role::kOther;
    const std::string key = std::exchange(top.key, {});
    if (top.role == Role::kRoot && SameName(key, "Script")) return Role::kScript;
    if (top.role == Role::kScript && SameName(key, "Timeout")) return Role::kTimeout;
    return Role::kOther;
  }

  bool Integer(int64_t n, const std::string& text) {
    const Role role = TakeRole();
    if (role == Role::kRoot) return NotAnObject();
    if (role == Role::kTimeout && n >= 1 && n <= INT32_MAX) {
      outcome_ = Duration(std::chrono::seconds(n));
    } else {
      Wrong(role, text);
    }
    return true;
  }

  bool Value(Kind kind, const std::string& text) {
    const Role role = TakeRole();
    if (role == Role::kRoot) return NotAnObject();
    if (kind == Kind::kNull && (role == Role::kScript || role == Role::kTimeout)) {
      outcome_ = std::monostate();  // null: the host's default
    } else {
      Wrong(role, text);
    }
    return true;
  }

  void Wrong(Role role, const std::string& text) {
    if (role == Role::kScript) outcome_ = Sprintf("Script is %s, not a section", text);
    if (role == Role::kTimeout) {
      outcome_ = Sprintf("Script.Timeout is %s, not a whole number of seconds from 1 to %d", text,
                         INT32_MAX);
    }
  }

  bool NotAnObject() {
    error_ = "the settings are not a JSON object";
    return false;
  }

  std::vector<Frame> frames_;
  Outcome outcome_;
  std::optional<std::string> error_;
};

}  // namespace

std::string BlankTrailingCommas(std::string_view json) {
  std::string out(json);
  std::optional<size_t> comma;  // the last comma outside strings, until a value follows
  for (size_t i = 0; i < json.size(); i++) {
    const char c = json[i];
    if (c == '"') {
      comma.reset();
      for (i++; i < json.size() && json[i] != '"'; i++) {
        if (json[i] == '\\') i++;  // the escaped character, a quote too
      }
    } else if (const size_t n = CommentLength(json, i); n > 0) {
      i += n - 1;
    } else if (c == ',') {
      comma = i;
    } else if (c == '}' || c == ']') {
      if (comma) out[*comma] = ' ';
      comma.reset();
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      comma.reset();
    }
  }
  return out;
}

Result<std::optional<Duration>> ReadScriptTimeout(std::string_view text) {
  // nlohmann's lexer takes a NUL byte for the end of the input.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return Error(Sprintf("invalid character NUL at byte %d", nul));
  }
  const std::string blanked = BlankTrailingCommas(text);
  TimeoutFinder finder;
  bool ok = false;
  try {
    ok = json::sax_parse(blanked.begin(), blanked.end(), &finder, json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/true);
  } catch (const std::exception& e) {
    return Error(Sprintf("%s", e.what()));
  }
  if (!ok) return Error(finder.error().value_or("invalid JSON"));
  const TimeoutFinder::Outcome& outcome = finder.outcome();
  if (const std::string* wrong = std::get_if<std::string>(&outcome)) return Error(*wrong);
  if (const Duration* timeout = std::get_if<Duration>(&outcome)) {
    return std::optional<Duration>(*timeout);
  }
  return std::optional<Duration>();
}

}  // namespace tarnhook::host
