// Nameserver discovery: the host names of the authoritative nameservers of a
// domain, through the system resolver or a handed-in NS look-up. Folds every
// failure into one fixed error; prints nothing. Thread-safe when the look-up is.
#ifndef TARNHOOK_DNS_DISCOVERY_H_
#define TARNHOOK_DNS_DISCOVERY_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarnhook::dns {

// NS host names at an absolute name.
using NSLookupFunc =
    std::function<Result<std::vector<std::string>>(const std::string& absolute_name)>;

// What the discovery reaches outside itself.
struct DiscoveryDeps {
  NSLookupFunc lookup_ns;

  // The system resolver (platform::LookupNS).
  static DiscoveryDeps Default();
};

// The nameservers found for a domain, and the name they were found at: the
// apex of the zone they serve (canonical).
struct ZoneNameservers {
  std::string apex;
  std::vector<std::string> hosts;
};

// The nameservers of `domain`, or of its nearest parent that has some, in
// the resolver's order, with that name. Thread-safe when `deps` is. Fails as
// NameserversForFQDN does.
Result<ZoneNameservers> ZoneNameserversForFQDN(
    std::string_view domain, const DiscoveryDeps& deps = DiscoveryDeps::Default());

// Host names of the nameservers of `domain`, or of its nearest parent that has
// some, in the resolver's order. Thread-safe when `deps` is, as Default() is.
// Fails with one fixed text, "unable to find nameserver for domain"; the
// look-ups' own errors are not kept.
Result<std::vector<std::string>> NameserversForFQDN(
    std::string_view domain, const DiscoveryDeps& deps = DiscoveryDeps::Default());

// The canonical names asked for the NS records of `domain`, in order: the
// domain itself, then each parent down to its last label; never the root.
std::vector<std::string> NameserverCandidates(std::string_view domain);

}  // namespace tarnhook::dns

#endif  // TARNHOOK_DNS_DISCOVERY_H_
