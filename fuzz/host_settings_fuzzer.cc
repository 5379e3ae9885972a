// Fuzz target of the host's settings.json reader: any bytes give a
// Script.Timeout of 1 to 2147483647 seconds, none, or an error with one of the
// reader's texts; blanking trailing commas changes only commas, to blanks.
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "host/settings_json.h"

namespace {

constexpr std::string_view kErrorPrefixes[] = {
    "parse error at ",
    "number overflow parsing ",
    "invalid character NUL at byte ",
    "the settings are not a JSON object",
    "Script is ",
    "Script.Timeout is ",
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string blanked = tarnhook::host::BlankTrailingCommas(bytes);
  Check(blanked.size() == bytes.size());
  for (size_t i = 0; i < size; i++) {
    Check(blanked[i] == bytes[i] || (bytes[i] == ',' && blanked[i] == ' '));
  }

  tarnhook::Result<std::optional<tarnhook::Duration>> timeout =
      tarnhook::host::ReadScriptTimeout(bytes);
  if (timeout.ok()) {
    if (*timeout) {
      Check(**timeout >= std::chrono::seconds(1) && **timeout <= std::chrono::seconds(2147483647));
    }
    return 0;
  }
  const std::string& message = timeout.error().message();
  bool known = false;
  for (std::string_view prefix : kErrorPrefixes) known = known || message.starts_with(prefix);
  Check(known);
  return 0;
}
