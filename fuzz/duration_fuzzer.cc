// Fuzz target of durations. The input is a duration text, read as the command
// line reads it (the duration syntax) and as an environment variable is read
// (a bare number counts nanoseconds); its first eight bytes, when there are
// eight, are also a duration to print. Aborts when a printed form is not the
// shortest notation or does not read back to its value, when signs or groups
// do not add up as the syntax says, or when the settings registry reads an
// option's stored value or an environment text back differently.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "cli/flags.h"
#include "cli/settings.h"

namespace {

using tarnhook::Duration;
using tarnhook::ParseDuration;
using tarnhook::Result;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

uint64_t Magnitude(Duration d) {
  const int64_t n = d.count();
  return n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
}

// One number-and-unit group: digits and points, then everything up to the
// next digit or point.
struct Group {
  std::string_view number, unit;
};

std::vector<Group> Groups(std::string_view s) {
  std::vector<Group> groups;
  while (!s.empty()) {
    size_t i = 0;
    while (i < s.size() && (IsDigit(s[i]) || s[i] == '.')) i++;
    size_t j = i;
    while (j < s.size() && !IsDigit(s[j]) && s[j] != '.') j++;
    groups.push_back({s.substr(0, i), s.substr(i, j - i)});
    s.remove_prefix(j);
  }
  return groups;
}

// The printed notation: "0s"; below one second one group in ns, µs or ms
// whose integer part is 1 to 999; else s, m s or h m s groups, minutes and
// seconds below 60, the first group at least 1, and only the seconds with a
// fraction. No leading zeros, no trailing zeros in a fraction.
void CheckPrintedForm(std::string_view text, Duration d) {
  if (d.count() == 0) return Check(text == "0s");
  Check(text.starts_with('-') == (d.count() < 0));
  if (d.count() < 0) text.remove_prefix(1);
  const std::vector<Group> groups = Groups(text);
  std::string units;
  for (size_t k = 0; k < groups.size(); k++) {
    const std::string_view unit = groups[k].unit;
    std::string_view whole = groups[k].number, fraction;
    if (size_t dot = whole.find('.'); dot != std::string_view::npos) {
      fraction = whole.substr(dot + 1);
      whole = whole.substr(0, dot);
      Check(k + 1 == groups.size() && !fraction.empty());
      Check(AllDigits(fraction) && fraction.back() != '0');
    }
    const size_t max_fraction = unit == "s" ? 9 : unit == "ms" ? 6 : unit == "\xC2\xB5s" ? 3 : 0;
    Check(fraction.size() <= max_fraction);
    Check(!whole.empty() && AllDigits(whole) && whole.size() <= 19);
    Check(whole.size() == 1 || whole[0] != '0');
    const uint64_t value = std::stoull(std::string(whole));
    if (k == 0) Check(value >= 1 && (unit == "h" || value <= 999));
    if (unit == "s" || unit == "m") Check(value < 60);
    units += std::string(unit) + "/";
  }
  if (Magnitude(d) < 1'000'000'000) {
    Check(units == "ns/" || units == "\xC2\xB5s/" || units == "ms/");
  } else {
    Check(units == "s/" || units == "m/s/" || units == "h/m/s/");
  }
}

// Print, then read back: the same value.
void CheckPrinted(Duration d) {
  const std::string text = tarnhook::FormatDuration(d);
  CheckPrintedForm(text, d);
  Result<Duration> back = ParseDuration(text);
  Check(back.ok() && *back == d);
}

// The value the groups give one by one: each read alone with a "-" (whose
// range reaches 2^63), the magnitudes added, the sign applied, the range
// checked. nullopt where the whole text must fail.
std::optional<Duration> SumOfGroups(std::string_view text) {
  bool neg = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return Duration(0);
  if (text.empty()) return std::nullopt;
  unsigned __int128 sum = 0;
  for (const Group& g : Groups(text)) {
    if (g.unit.empty()) return std::nullopt;  // a unit is needed but for the lone "0"
    Result<Duration> part = ParseDuration("-" + std::string(g.number) + std::string(g.unit));
    if (!part.ok()) return std::nullopt;
    sum += Magnitude(*part);
  }
  const unsigned __int128 limit = (unsigned __int128)1 << 63;
  if (sum > limit || (!neg && sum == limit)) return std::nullopt;
  const uint64_t m = static_cast<uint64_t>(sum);
  return Duration(static_cast<int64_t>(neg ? 0 - m : m));
}

void CheckError(const tarnhook::Error& error) {
  const std::string& m = error.message();
  Check(m.starts_with("time: invalid duration \"") ||
        m.starts_with("time: missing unit in duration \"") ||
        m.starts_with("time: unknown unit \""));
}

void CheckSigns(std::string_view text, const Result<Duration>& parsed) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return;
  Result<Duration> minus = ParseDuration("-" + std::string(text));
  Result<Duration> plus = ParseDuration("+" + std::string(text));
  Check(plus.ok() == parsed.ok() && (!plus.ok() || *plus == *parsed));
  if (parsed.ok()) Check(minus.ok() && *minus == -*parsed);
  if (minus.ok() && minus->count() != INT64_MIN) Check(parsed.ok() && *parsed == -*minus);
}

// The registry's two readings: an option value stored by the command-line
// parser (key "d", in normal form) and the environment text (key "e").
void CheckRegistry(std::string_view text, const Result<Duration>& parsed) {
  tarnhook::cli::Flag flag;
  flag.kind = tarnhook::cli::ValueKind::kDuration;
  const bool set = flag.Set(text).ok();
  Check(set == parsed.ok());

  tarnhook::cli::Settings settings(
      {.env = [&text](std::string_view name) -> std::optional<std::string> {
        if (name == "TARNHOOK_E") return std::string(text);
        return std::nullopt;
      }});
  tarnhook::cli::Settings::OptionBinding option;
  option.kind = tarnhook::cli::ValueKind::kDuration;
  option.default_text = "0s";
  option.given = [&flag] { return flag.changed; };
  option.value = [&flag] { return flag.value; };
  settings.BindOption("d", std::move(option));
  settings.SetAutomaticEnv(true, "tarnhook");

  if (set) Check(flag.DurationValue() == *parsed && settings.GetDuration("d") == *parsed);

  const Duration from_env = settings.GetDuration("e");
  if (text.empty()) return Check(from_env.count() == 0);  // an empty variable is absent
  if (parsed.ok()) return Check(from_env == *parsed);
  // Otherwise the text as nanoseconds, or zero when it cannot be read.
  Result<Duration> as_ns = ParseDuration(std::string(text) + "ns");
  Check(from_env.count() == 0 || (as_ns.ok() && from_env == *as_ns));
  std::string_view digits = text;
  if (digits[0] == '-' || digits[0] == '+') digits.remove_prefix(1);
  if (!digits.empty() && AllDigits(digits) && as_ns.ok()) Check(from_env == *as_ns);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Result<Duration> parsed = ParseDuration(text);
  if (parsed.ok()) {
    CheckPrinted(*parsed);
  } else {
    CheckError(parsed.error());
  }
  const std::optional<Duration> sum = SumOfGroups(text);
  Check(sum.has_value() == parsed.ok() && (!sum || *sum == *parsed));
  CheckSigns(text, parsed);
  CheckRegistry(text, parsed);

  if (size >= sizeof(int64_t)) {
    int64_t ns;
    std::memcpy(&ns, data, sizeof ns);
    CheckPrinted(Duration(ns));
  }
  return 0;
}
