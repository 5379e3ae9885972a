// Fuzz target of what a HOLMA answer goes through: JSON parsing, decoding of
// every result into both record kinds, and the string encoder's round trip
// (valid UTF-8 must come back unchanged).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "holma/client.h"
#include "holma/json_encode.h"
#include "holma/json_value.h"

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

void DecodeAll(const tarnhook::JsonValue& answer) {
  (void)tarnhook::DecodeDnsFqdns(answer);
  (void)tarnhook::DecodeDnsRecords(answer);
  if (!answer.is_array()) return;
  for (const tarnhook::JsonValue& result : answer.as_array()) {
    (void)tarnhook::DecodeDnsFqdns(result);
    (void)tarnhook::DecodeDnsRecords(result);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tarnhook::Result<tarnhook::JsonValue> answer = tarnhook::ParseJson(text);
  if (answer.ok()) DecodeAll(*answer);

  tarnhook::Result<tarnhook::JsonValue> back = tarnhook::ParseJson(tarnhook::JsonString(text));
  if (!back.ok() || !back->is_string()) std::abort();
  if (IsValidUtf8(text) && back->as_string() != text) std::abort();
  return 0;
}
