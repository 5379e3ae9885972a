// Domain prefix handling, nameserver discovery and the direct TXT probe.
#ifndef TARNHOOK_DNS_UTILS_H_
#define TARNHOOK_DNS_UTILS_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug_printf.h"
#include "base/duration.h"
#include "base/error.h"

namespace tarnhook {

// Strips one leading "_acme-challenge." when `strip` is set (printing "💥 ..."),
// or warns about it ("⁉️ ..."); other domains come back unchanged, silently.
std::string HandleChallengePrefix(const std::string& domain, bool strip,
                                  const DebugPrintfFunc& debug);

// Host names of the nameservers of `domain`, or of its nearest parent that has
// some, in the resolver's order. Thread-safe. Fails with one fixed text,
// "unable to find nameserver for domain"; the look-ups' own errors are not kept.
Result<std::vector<std::string>> NameserversForFQDN(std::string_view domain);

// Whether `nameserver` (asked directly, UDP then TCP) serves `challenge` at
// "_acme-challenge.<domain>". Every failure is false. Thread-safe.
bool NameserverHasChallenge(const std::string& nameserver, const std::string& domain,
                            const std::string& challenge);

// NameserverHasChallenge for the repeated probes of one checker: a host-name
// look-up that outlives the deadline of its exchange is awaited by the next
// exchange, of this probe or a later one, instead of a second look-up
// starting beside it. Its look-up thread starts at once and ends with the
// last copy of the function. One call at a time.
std::function<bool(const std::string& nameserver, const std::string& domain,
                   const std::string& challenge)>
NewNameserverProbe();

}  // namespace tarnhook

#endif  // TARNHOOK_DNS_UTILS_H_
