// The escapes of Quote and QuoteRune. What counts as printable leaves out,
// besides the controls, the code points that would hide or reorder text on a
// terminal: format characters, line separators, byte order marks.
#include "base/quote.h"

#include "base/utf8.h"

namespace tarnhook {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool IsPrintable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c < 0xA0) return false;  // C1 controls
  if (c == 0xAD) return false;              // soft hyphen
  if (c >= 0xD800 && c < 0xE000) return false;
  if (c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) return false;
  if (c == 0x2028 || c == 0x2029) return false;
  if (c >= 0x200B && c <= 0x200F) return false;
  if (c >= 0x202A && c <= 0x202E) return false;
  if (c >= 0x2060 && c <= 0x2064) return false;
  return c <= 0x10FFFF;
}

void AppendHex(std::string& out, char32_t v, int digits) {
  for (int i = digits - 1; i >= 0; i--) out.push_back(kHex[(v >> (4 * i)) & 0xF]);
}

void AppendEscapedRune(std::string& out, char32_t c, char quote) {
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out.push_back('\\');
    out.push_back(quote);
  } else if (IsPrintable(c)) {
    AppendUtf8(out, c);
  } else if (c < 0x80) {
    out += "\\x";
    AppendHex(out, c, 2);
  } else if (c < 0x10000) {
    out += "\\u";
    AppendHex(out, c, 4);
  } else {
    out += "\\U";
    AppendHex(out, c, 8);
  }
}

}  // namespace

std::string QuoteRune(char32_t c) {
  std::string out = "'";
  if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
  AppendEscapedRune(out, c, '\'');
  out.push_back('\'');
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    size_t n = DecodeUtf8(text.substr(i), &c);
    if (n == 0) {  // an invalid byte
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[i]), 2);
      i++;
      continue;
    }
    AppendEscapedRune(out, c, '"');
    i += n;
  }
  out.push_back('"');
  return out;
}

}  // namespace tarnhook
