// UTF-8 to UTF-16 and back on the UTF-8 helpers of src/base: what they reject
// becomes U+FFFD here too.
#include "platform/portable/utf16.h"

#include "base/utf8.h"

namespace tarnhook::platform {
namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

}  // namespace

std::string Utf16ToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); i++) {
    const char16_t c = wide[i];
    if (IsHighSurrogate(c) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
      const char32_t hi = c - 0xD800, lo = wide[i + 1] - 0xDC00;
      AppendUtf8(out, 0x10000 + ((hi << 10) | lo));
      i++;
    } else {
      // AppendUtf8 turns a surrogate that has no partner into U+FFFD.
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t c;
    size_t n = DecodeUtf8(utf8, &c);
    if (n == 0) {
      c = 0xFFFD;
      n = 1;
    }
    utf8.remove_prefix(n);
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return out;
}

}  // namespace tarnhook::platform
