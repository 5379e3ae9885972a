// NS look-ups through the system resolver: the libc resolver on POSIX
// (res_nquery with a per-call state), DnsQuery on Windows. Thread-safe.
#ifndef TARNHOOK_PLATFORM_RESOLVER_H_
#define TARNHOOK_PLATFORM_RESOLVER_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace tarnhook::platform {

// Host names of the NS records at `absolute_name` ("example.org."), in the
// resolver's order; names of more than one label end in a dot. Fails for no
// such name, no NS records, an invalid host name in the answer, or a resolver
// failure.
Result<std::vector<std::string>> LookupNS(const std::string& absolute_name);

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_RESOLVER_H_
