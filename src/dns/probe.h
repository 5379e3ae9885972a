// The direct TXT probe: whether one nameserver, asked straight on port 53 (UDP,
// then TCP), serves the challenge at the challenge name. Every failure counts
// as not served; prints nothing. The dialer and the ID source can be handed in,
// so tests and tools can replace the network. Thread-safe when those are.
#ifndef TARNHOOK_DNS_PROBE_H_
#define TARNHOOK_DNS_PROBE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "dns/exchange.h"

namespace tarnhook {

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

// A fresh query ID: two bytes of the secure random source, big-endian.
Result<uint16_t> SecureRandomID();

struct ProbeDeps {
  dns::Dialer dial;
  std::function<Result<uint16_t>()> new_id;
};

// The canonical query name "_acme-challenge.<domain>".
std::string ChallengeQueryName(std::string_view domain);

// NameserverHasChallenge with the network and ID source of `deps`.
bool NameserverHasChallengeWith(const ProbeDeps& deps, const std::string& nameserver,
                                const std::string& domain, const std::string& challenge);

}  // namespace tarnhook

#endif  // TARNHOOK_DNS_PROBE_H_
