// The direct TXT probe: whether one nameserver, asked straight on port 53
// (UDP, then TCP), serves the challenge at the challenge name, and why not
// when it does not. Every failure counts as not served and is returned as a
// value; prints nothing. The dialer and the ID source can be handed in, so
// tests and tools can replace the network. Thread-safe when those are.
#ifndef TARNHOOK_DNS_PROBE_H_
#define TARNHOOK_DNS_PROBE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "dns/probe_failure.h"
#include "platform/socket.h"

namespace tarnhook::dns {

// Whether `nameserver` (asked directly, UDP then TCP) serves `challenge` at
// "_acme-challenge.<domain>", and why not. Thread-safe.
ProbeResult NameserverHasChallenge(const std::string& nameserver, const std::string& domain,
                                   const std::string& challenge);

// NameserverHasChallenge for the repeated probes of one checker: a host-name
// look-up that outlives the deadline of its exchange is awaited by the next
// exchange, of this probe or a later one, instead of a second look-up
// starting beside it. Its look-up thread starts at once and ends with the
// last copy of the function. One call at a time.
std::function<ProbeResult(const std::string& nameserver, const std::string& domain,
                          const std::string& challenge)>
NewNameserverProbe();

// A fresh query ID: two bytes of the secure random source, big-endian.
Result<uint16_t> SecureRandomID();

struct ProbeDeps {
  std::shared_ptr<platform::Dialer> dialer;
  std::function<Result<uint16_t>()> new_id;
};

// The canonical query name "_acme-challenge.<domain>".
std::string ChallengeQueryName(std::string_view domain);

// NameserverHasChallenge with the network and ID source of `deps`.
ProbeResult NameserverHasChallengeWith(const ProbeDeps& deps, const std::string& nameserver,
                                       const std::string& domain, const std::string& challenge);

}  // namespace tarnhook::dns

#endif  // TARNHOOK_DNS_PROBE_H_
