// printf-style message templates with the verbs the program's messages use:
// %s %v (text form), %d (decimal), %q (quoted), %f (six decimals), %w (an
// error's text), %% (a percent sign). Optional flags: "-", width, ".prec".
// Arguments are used in order; a missing one prints "%!v(MISSING)". Outside
// text is passed as an argument, never as the template.
#ifndef TARNHOOK_BASE_FORMAT_H_
#define TARNHOOK_BASE_FORMAT_H_

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace tarnhook {

// One Unicode code point; %q prints it in single quotes.
struct Rune {
  char32_t value;
};

// A borrowed argument: it must outlive the Format call (a full expression).
class FormatArg {
 public:
  FormatArg(std::string_view s) : v_(s) {}         // NOLINT
  FormatArg(const std::string& s) : v_(std::string_view(s)) {}  // NOLINT
  FormatArg(const char* s) : v_(std::string_view(s)) {}          // NOLINT
  FormatArg(bool b) : v_(b) {}                      // NOLINT
  FormatArg(int i) : v_(static_cast<int64_t>(i)) {}            // NOLINT
  FormatArg(long i) : v_(static_cast<int64_t>(i)) {}           // NOLINT
  FormatArg(long long i) : v_(static_cast<int64_t>(i)) {}      // NOLINT
  FormatArg(unsigned i) : v_(static_cast<uint64_t>(i)) {}      // NOLINT
  FormatArg(unsigned long i) : v_(static_cast<uint64_t>(i)) {}  // NOLINT
  FormatArg(unsigned long long i) : v_(static_cast<uint64_t>(i)) {}  // NOLINT
  FormatArg(double d) : v_(d) {}                    // NOLINT
  FormatArg(Duration d) : v_(d) {}                  // NOLINT
  FormatArg(const Error& e) : v_(&e) {}             // NOLINT
  FormatArg(Rune r) : v_(r) {}                      // NOLINT

  using Value = std::variant<std::string_view, bool, int64_t, uint64_t, double,
                             Duration, const Error*, Rune>;
  const Value& value() const { return v_; }

 private:
  Value v_;
};

// Formats `tmpl` with `args`.
std::string Format(std::string_view tmpl, std::span<const FormatArg> args);

template <typename... Args>
std::string Sprintf(std::string_view tmpl, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return Format(tmpl, {});
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return Format(tmpl, list);
  }
}

// `parts` with `separator` between each two: "a, b, c".
std::string Join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace tarnhook

#endif  // TARNHOOK_BASE_FORMAT_H_
