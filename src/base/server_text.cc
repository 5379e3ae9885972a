// The token's forms are matched at each position of the text: byte by byte as
// it is, percent-encoded or JSON-escaped in any mix (the text positions each
// prefix of the token reaches are tracked), and the Base64 of its "Bearer"
// header at each of the three alignments. The rest is copied one character
// at a time, escaped where a log line needs it, up to the limit.
#include "base/server_text.h"

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"

namespace tarnhook {
namespace {

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `digits` hex digits at text[p], or -1.
int HexAt(std::string_view text, size_t p, size_t digits) {
  if (p + digits > text.size()) return -1;
  int value = 0;
  for (size_t i = 0; i < digits; i++) {
    const int h = HexValue(text[p + i]);
    if (h < 0) return -1;
    value = value * 16 + h;
  }
  return value;
}

// The byte of "%XX" at text[p], or -1.
int PercentByteAt(std::string_view text, size_t p) {
  if (p >= text.size() || text[p] != '%') return -1;
  return HexAt(text, p + 1, 2);
}

// The code unit of "\uXXXX" at text[p], or -1.
int JsonUnitAt(std::string_view text, size_t p) {
  if (p + 2 > text.size() || text[p] != '\\' || text[p + 1] != 'u') return -1;
  return HexAt(text, p + 2, 4);
}

// The letter of a JSON escape that stands for `c` ("\/" for "/"), or 0.
char ShortJsonEscape(char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return 0;
  }
}

// 6-bit value of a Base64 character of either alphabet, or -1.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// The Base64 characters that "Bearer <token>" determines when it starts
// `offset` bytes into a 3-byte group: those made of its bits alone, then
// the one that holds its last bits together with what follows.
struct Base64Form {
  std::vector<int> values;
  int last_value = 0;
  int last_mask = 0;  // 0: the form ends on a character boundary
};

Base64Form MakeBase64Form(std::string_view payload, size_t offset) {
  const size_t begin = offset * 8, end = begin + payload.size() * 8;
  auto bit = [&](size_t i) {
    const size_t k = i - begin;
    return (static_cast<unsigned char>(payload[k / 8]) >> (7 - k % 8)) & 1;
  };
  Base64Form form;
  size_t i = (begin + 5) / 6 * 6;
  for (; i + 6 <= end; i += 6) {
    int v = 0;
    for (size_t b = i; b < i + 6; b++) v = v * 2 + bit(b);
    form.values.push_back(v);
  }
  for (size_t b = i; b < end; b++) {
    const int shift = 5 - static_cast<int>(b - i);
    form.last_value |= bit(b) << shift;
    form.last_mask |= 1 << shift;
  }
  return form;
}

// Finds the forms of one token. Not thread-safe: it keeps scratch space.
class TokenForms {
 public:
  explicit TokenForms(std::string_view token)
      : token_(token), anywhere_(token.size() >= kTokenHiddenAnywhere) {
    if (token.empty()) return;
    const std::string payload = "Bearer " + std::string(token);
    for (size_t offset = 0; offset < 3; offset++) {
      base64_.push_back(MakeBase64Form(payload, offset));
    }
  }

  // The length of a form of the token that starts at text[p], or 0.
  size_t MatchAt(std::string_view text, size_t p) const {
    if (token_.empty()) return 0;
    return std::max(EncodedAt(text, p), Base64At(text, p));
  }

 private:
  // The token with each byte as it is or percent-encoded, and each character
  // as it is or JSON-escaped. reach_[i] holds the text positions up to which
  // the token's first i bytes have been read; a mix of forms is accepted.
  size_t EncodedAt(std::string_view text, size_t p) const {
    const char first = text[p];
    if (first != token_[0] && first != '%' && first != '\\') return 0;
    if (!anywhere_ && p > 0 && IsWordByte(text[p - 1])) return 0;
    const size_t n = token_.size();
    reach_.assign(n + 1, {});
    reach_[0].push_back(p);
    auto add = [this](size_t i, size_t q) {
      for (size_t have : reach_[i]) {
        if (have == q) return;
      }
      reach_[i].push_back(q);
    };
    for (size_t i = 0; i < n; i++) {
      const char b = token_[i];
      char32_t c = 0;
      const size_t len = DecodeUtf8(token_.substr(i), &c);
      for (size_t q : reach_[i]) {
        if (q >= text.size()) continue;
        if (text[q] == b) add(i + 1, q + 1);
        if (PercentByteAt(text, q) == static_cast<unsigned char>(b)) add(i + 1, q + 3);
        if (text[q] != '\\' || q + 1 >= text.size()) continue;
        if (const char e = ShortJsonEscape(b); e != 0 && text[q + 1] == e) add(i + 1, q + 2);
        if (len == 0) continue;
        if (c < 0x10000) {
          if (JsonUnitAt(text, q) == static_cast<int>(c)) add(i + len, q + 6);
        } else {
          const int high = 0xD800 + static_cast<int>((c - 0x10000) >> 10);
          const int low = 0xDC00 + static_cast<int>((c - 0x10000) & 0x3FF);
          if (JsonUnitAt(text, q) == high && JsonUnitAt(text, q + 6) == low) add(i + len, q + 12);
        }
      }
    }
    size_t best = 0;
    for (size_t end : reach_[n]) {
      if (!anywhere_ && end < text.size() && IsWordByte(text[end])) continue;
      best = std::max(best, end - p);
    }
    return best;
  }

  size_t Base64At(std::string_view text, size_t p) const {
    size_t best = 0;
    for (const Base64Form& form : base64_) {
      if (p + form.values.size() > text.size()) continue;
      size_t k = 0;
      while (k < form.values.size() && Base64Value(text[p + k]) == form.values[k]) k++;
      if (k < form.values.size()) continue;
      if (form.last_mask != 0 && p + k < text.size()) {
        const int v = Base64Value(text[p + k]);
        if (v >= 0 && (v & form.last_mask) == form.last_value) k++;
      }
      best = std::max(best, k);
    }
    return best;
  }

  std::string_view token_;
  bool anywhere_;
  std::vector<Base64Form> base64_;
  mutable std::vector<std::vector<size_t>> reach_;
};

// "\x1b", "\u2028": `digits` lower-case hex digits after the letter.
std::string HexEscape(char letter, char32_t value, int digits) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = {'\\', letter};
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 15];
  return out;
}

bool IsShownAsIs(char32_t c) {
  if (c < 0x20) return c == '\t';
  return c != 0x7F && !(c >= 0x80 && c <= 0x9F) && c != 0x2028 && c != 0x2029;
}

// Appends the character at text[p] as a message shows it and returns its
// length in `text`, unless that would make `out` longer than `limit`: then
// it appends nothing and returns 0.
size_t AppendShown(std::string& out, std::string_view text, size_t p, size_t limit) {
  char32_t c = 0;
  size_t n = DecodeUtf8(text.substr(p), &c);
  std::string escape;
  if (n == 0) {
    escape = HexEscape('x', static_cast<unsigned char>(text[p]), 2);
    n = 1;
  } else if (c == '\n') {
    escape = "\\n";
  } else if (c == '\r') {
    escape = "\\r";
  } else if (!IsShownAsIs(c)) {
    escape = c < 0x80 ? HexEscape('x', c, 2) : HexEscape('u', c, 4);
  }
  const size_t size = escape.empty() ? n : escape.size();
  if (out.size() + size > limit) return 0;
  if (escape.empty()) {
    out.append(text.substr(p, n));
  } else {
    out += escape;
  }
  return n;
}

// The token redacted, the rest shown as messages show it, cut after `limit`
// bytes with a note of what was left out.
std::string Shown(std::string_view text, std::string_view token, size_t limit) {
  const TokenForms forms(token);
  std::string out;
  size_t p = 0;
  while (p < text.size()) {
    if (const size_t n = forms.MatchAt(text, p)) {
      if (out.size() + kTokenMark.size() > limit) break;
      out += kTokenMark;
      p += n;
      continue;
    }
    const size_t n = AppendShown(out, text, p, limit);
    if (n == 0) break;
    p += n;
  }
  if (p < text.size()) {
    const size_t left = text.size() - p;
    out += Sprintf("… (%d more %s left out)", left, left == 1 ? "byte" : "bytes");
  }
  return out;
}

}  // namespace

std::string RedactToken(std::string_view text, std::string_view token) {
  const TokenForms forms(token);
  std::string out;
  size_t p = 0;
  while (p < text.size()) {
    if (const size_t n = forms.MatchAt(text, p)) {
      out += kTokenMark;
      p += n;
    } else {
      out.push_back(text[p++]);
    }
  }
  return out;
}

std::string CutAndEscape(std::string_view text) { return Shown(text, "", kMaxServerText); }

std::string CutAndEscape(std::string_view text, size_t max_bytes) {
  return Shown(text, "", max_bytes);
}

std::string ServerText(std::string_view text, std::string_view token) {
  return Shown(text, token, kMaxServerText);
}

}  // namespace tarnhook
