// The discovery and the probe behind NameserversForFQDN and
// NameserverHasChallenge, with the NS look-up, the dialer and the ID source
// handed in, so tests and tools can replace the network. Thread-safe when
// the handed-in functions are.
#ifndef TARNHOOK_DNS_PROBE_H_
#define TARNHOOK_DNS_PROBE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dns/exchange.h"

namespace tarnhook {

// NS host names at an absolute name; platform::LookupNS in production.
using NSLookupFunc =
    std::function<Result<std::vector<std::string>>(const std::string& absolute_name)>;

// The canonical names asked for the NS records of `domain`, in order: the
// domain itself, then each parent down to its last label; never the root.
std::vector<std::string> NameserverCandidates(std::string_view domain);

// NameserversForFQDN with the look-up `lookup`.
Result<std::vector<std::string>> NameserversForFQDNWith(std::string_view domain,
                                                        const NSLookupFunc& lookup);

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
