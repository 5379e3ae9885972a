// The check both resolvers make on the host names of NS answers. Portable.
#ifndef TARNHOOK_PLATFORM_HOST_NAME_H_
#define TARNHOOK_PLATFORM_HOST_NAME_H_

#include <string_view>

namespace tarnhook::platform {

// A host name of letters, digits, hyphens and underscores, labels of 1 to 63
// bytes, none starting or ending with a hyphen, 253 bytes at most. `name`
// comes without its final dot; "." is the root.
inline bool IsValidHostName(std::string_view name) {
  if (name == ".") return true;
  if (name.empty() || name.size() > 253) return false;
  size_t label = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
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

#endif  // TARNHOOK_PLATFORM_HOST_NAME_H_
