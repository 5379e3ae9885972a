// Fuzz target of what a HOLMA answer goes through: JSON parsing, decoding of
// every result into both record kinds (an error text is bounded, valid UTF-8
// and breaks lines only where its frame does), and the string encoder's round
// trip (valid UTF-8 must come back unchanged).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "holma/json_encode.h"
#include "holma/json_value.h"
#include "holma/records.h"

namespace {

bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    char32_t c;
    const size_t n = tarnhook::DecodeUtf8(s, &c);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

// The frame's line breaks come before "* " (an error) or "… and " (the
// count of those left out), or are the one after the count line.
template <typename T>
void Check(const tarnhook::Result<T>& decoded) {
  if (decoded.ok()) return;
  const std::string_view m = decoded.error().message();
  if (m.size() > tarnhook::holma::kMaxDecodingText + 64 || !IsValidUtf8(m)) std::abort();
  for (size_t i = 0; i < m.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(m[i]);
    if (c == '\n') {
      const std::string_view next = m.substr(i + 1);
      if (next.substr(0, 2) != "* " && next.substr(0, 7) != "\xe2\x80\xa6 and " &&
          m.find('\n') != i) {
        std::abort();
      }
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      std::abort();
    }
  }
}

void DecodeAll(const tarnhook::holma::JsonValue& answer) {
  Check(tarnhook::holma::DecodeDnsFqdns(answer));
  Check(tarnhook::holma::DecodeDnsRecords(answer));
  if (!answer.is_array()) return;
  for (const tarnhook::holma::JsonValue& result : answer.as_array()) {
    Check(tarnhook::holma::DecodeDnsFqdns(result));
    Check(tarnhook::holma::DecodeDnsRecords(result));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tarnhook::Result<tarnhook::holma::JsonValue> answer = tarnhook::holma::ParseJson(text);
  if (answer.ok()) DecodeAll(*answer);

  tarnhook::Result<tarnhook::holma::JsonValue> back =
      tarnhook::holma::ParseJson(tarnhook::holma::JsonString(text));
  if (!back.ok() || !back->is_string()) std::abort();
  if (IsValidUtf8(text) && back->as_string() != text) std::abort();
  return 0;
}
