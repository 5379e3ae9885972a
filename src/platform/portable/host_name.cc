// IsValidHostName, one pass over the bytes, labels counted as they end.
#include "platform/portable/host_name.h"

namespace tarnhook::platform {

// Accepts or rejects a name in one scan that also visits the position past the end, so the last
// label gets the same checks as one followed by a dot.
bool IsValidHostName(std::string_view name) {
  if (name == ".") return true;
  if (name.empty() || name.size() > 253) return false;
  size_t label = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      // label is tested first, so name[i - 1] isn't read at i = 0.
      if (label == 0 || label > 63 || name[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    const char c = name[i];
    const bool host_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!host_char || (label == 0 && c == '-')) return false;
    ++label;
  }
  return true;
}

}  // namespace tarnhook::platform
