// The encoder works byte by byte: ASCII through a fixed table of escapes,
// everything else decoded as UTF-8 so that an invalid byte can be replaced.
#include "holma/json_encode.h"

#include "base/utf8.h"

namespace tarnhook::holma {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, char32_t c) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexDigits[(c >> shift) & 0xF]);
}

// The escape of an ASCII byte, or nullptr when it stands for itself.
const char* AsciiEscape(unsigned char b) {
  switch (b) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: return nullptr;
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      i++;
      if (const char* escape = AsciiEscape(b)) {
        out += escape;
      } else if (b < 0x20 || b == '<' || b == '>' || b == '&') {
        AppendUnicodeEscape(out, b);
      } else {
        out.push_back(static_cast<char>(b));
      }
      continue;
    }
    char32_t c;
    const size_t n = DecodeUtf8(text.substr(i), &c);
    if (n == 0) {
      out += "\\ufffd";  // one replacement for each byte that is not UTF-8
      i++;
    } else if (c == 0x2028 || c == 0x2029) {
      AppendUnicodeEscape(out, c);
      i += n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  out.push_back('"');
}

void AppendJsonStringArray(std::string& out, const std::vector<std::string>& texts) {
  out.push_back('[');
  for (size_t i = 0; i < texts.size(); i++) {
    if (i > 0) out.push_back(',');
    AppendJsonString(out, texts[i]);
  }
  out.push_back(']');
}

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendJsonString(out, text);
  return out;
}

}  // namespace tarnhook::holma
