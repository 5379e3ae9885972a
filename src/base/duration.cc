// Durations printed and read by hand: printed right to left into a small
// buffer, read group by group in unsigned 64-bit nanoseconds, each step
// checked before it could overflow.
#include "base/duration.h"

#include <string>

#include "base/quote.h"

namespace tarnhook {
namespace {

// Writes v/10^prec with the fraction's trailing zeros dropped (and the point,
// when nothing is left of it) in front of buf[w], returning the new start.
int FormatFraction(char* buf, int w, uint64_t v, int prec, uint64_t* rest) {
  bool print = false;
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  *rest = v;
  return w;
}

int FormatInt(char* buf, int w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string FormatDuration(Duration d) {
  char buf[32];
  int w = sizeof buf;
  const int64_t ns = d.count();
  uint64_t u = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  const bool neg = ns < 0;
  if (u < 1'000'000'000) {
    // Below one second: the largest of ns, µs, ms with an integer part >= 1.
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) {
      return "0s";
    } else if (u < 1'000) {
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      w -= 2;  // U+00B5 MICRO SIGN in UTF-8
      buf[w] = '\xC2';
      buf[w + 1] = '\xB5';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = FormatFraction(buf, w, u, prec, &u);
    w = FormatInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FormatFraction(buf, w, u, 9, &u);
    w = FormatInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

namespace {

constexpr uint64_t kMaxDuration = static_cast<uint64_t>(INT64_MAX);

struct Unit {
  std::string_view name;
  uint64_t ns;
};
constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1'000},
    {"\xC2\xB5s", 1'000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1'000},  // U+03BC Greek small letter mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
};

// Leading decimal digits of s as a number; false on overflow.
bool LeadingInt(std::string_view& s, uint64_t* x) {
  size_t i = 0;
  uint64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
    if (v > (UINT64_MAX - 9) / 10 || v * 10 + static_cast<uint64_t>(s[i] - '0') > (1ull << 63)) {
      return false;
    }
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
  }
  *x = v;
  s.remove_prefix(i);
  return true;
}

// Leading fraction digits; digits beyond precision are dropped.
void LeadingFraction(std::string_view& s, uint64_t* x, double* scale) {
  size_t i = 0;
  uint64_t v = 0;
  double sc = 1;
  bool overflow = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
    if (overflow) continue;
    if (v > (kMaxDuration) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = v * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > (1ull << 63)) {
      overflow = true;
      continue;
    }
    v = y;
    sc *= 10;
  }
  *x = v;
  *scale = sc;
  s.remove_prefix(i);
}

Error InvalidDuration(const std::string& orig) {
  return Error("time: invalid duration " + Quote(orig));
}

// Reads the unit at the front of `s`: everything up to the next digit or
// point. Its length in nanoseconds.
Result<uint64_t> ReadUnit(std::string_view& s, const std::string& orig) {
  size_t i = 0;
  while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) i++;
  if (i == 0) return Error("time: missing unit in duration " + Quote(orig));
  const std::string_view u = s.substr(0, i);
  s.remove_prefix(i);
  for (const Unit& c : kUnits) {
    if (c.name == u) return c.ns;
  }
  return Error("time: unknown unit " + Quote(std::string(u)) + " in duration " + Quote(orig));
}

// Reads one group at the front of `s`: a number, optionally with a fraction,
// and its unit. `*ns` is its value, at most 2^63.
Status ReadGroup(std::string_view& s, const std::string& orig, uint64_t* ns) {
  uint64_t v = 0, f = 0;
  double scale = 1;
  if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return InvalidDuration(orig);
  size_t before = s.size();
  if (!LeadingInt(s, &v)) return InvalidDuration(orig);
  bool pre = before != s.size();
  bool post = false;
  if (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
    size_t b = s.size();
    LeadingFraction(s, &f, &scale);
    post = b != s.size();
  }
  if (!pre && !post) return InvalidDuration(orig);
  const Result<uint64_t> unit = ReadUnit(s, orig);
  if (!unit) return unit.error();
  if (v > (1ull << 63) / *unit) return InvalidDuration(orig);
  v *= *unit;
  if (f > 0) {
    v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(*unit) / scale));
    if (v > (1ull << 63)) return InvalidDuration(orig);
  }
  *ns = v;
  return Status::Ok();
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  const std::string orig(text);
  std::string_view s = text;
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return InvalidDuration(orig);
  while (!s.empty()) {
    uint64_t v = 0;
    if (Status group = ReadGroup(s, orig, &v); !group) return group.error();
    // d is at most 2^63 here: the sum is checked before it can wrap to zero.
    if (v > (1ull << 63) - d) return InvalidDuration(orig);
    d += v;
  }
  if (neg) return Duration(static_cast<int64_t>(0 - d));
  if (d > kMaxDuration) return InvalidDuration(orig);
  return Duration(static_cast<int64_t>(d));
}

}  // namespace tarnhook
