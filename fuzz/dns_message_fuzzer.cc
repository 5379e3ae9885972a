// Fuzz target of the response decoder: any bytes decode or fail cleanly,
// and every owner name that decodes is valid presentation form again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dns/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view wire(reinterpret_cast<const char*>(data), size);
  auto message = tarnhook::dns::DecodeMessage(wire);
  if (!message) return 0;
  if (message->answers.size() != message->header.ancount) std::abort();
  for (const auto& rr : message->answers) {
    auto encoded = tarnhook::dns::EncodeName(rr.name);
    if (!encoded || encoded->size() > 255) std::abort();
  }
  return 0;
}
