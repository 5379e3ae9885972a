// The check both resolvers make on the host names of NS answers. Portable.
#ifndef TARNHOOK_PLATFORM_PORTABLE_HOST_NAME_H_
#define TARNHOOK_PLATFORM_PORTABLE_HOST_NAME_H_

#include <string_view>

namespace tarnhook::platform {

// A host name of letters, digits, hyphens and underscores, labels of 1 to 63
// bytes, none starting or ending with a hyphen, 253 bytes at most. `name`
// comes without its final dot; "." is the root.
bool IsValidHostName(std::string_view name);

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_PORTABLE_HOST_NAME_H_
