// UTF-8 decoded and encoded by hand, so that every caller accepts exactly the
// same bytes: no overlong forms, no surrogates, nothing above U+10FFFF.
#include "base/utf8.h"

namespace tarnhook {

size_t DecodeUtf8(std::string_view s, char32_t* c) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    *c = b0;
    return 1;
  }
  size_t n;
  char32_t v;
  // The smallest value that needs n bytes. A lower result is an overlong form: C0 80 decodes to 0,
  // below 0x80, and is refused at the end.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, v = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, v = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, v = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Keeps s[i] in the loop inside the view; a sequence cut short is refused like a malformed one.
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; i++) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six low bits: E2 82 AC goes through 0x2 and 0x82 to 0x20AC.
    v = (v << 6) | (b & 0x3F);
  }
  // *c is written only after this check, so a failed decode leaves the caller's value untouched.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return 0;
  *c = v;
  return n;
}

void AppendUtf8(std::string& out, char32_t c) {
  // Replaced before the length is chosen, so a surrogate comes out as the three bytes EF BF BD.
  if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

size_t Utf8Length(std::string_view s) {
  size_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    size_t n = DecodeUtf8(s.substr(i), &c);
    // A failed decode still advances one byte; without that the loop would never end.
    i += n == 0 ? 1 : n;
    count++;
  }
  return count;
}

}  // namespace tarnhook
