// The NS look-ups go from the domain up through its parents; the first
// candidate with any host names wins, and a failed look-up only moves on.
#include "dns/discovery.h"

#include <string>
#include <utility>

#include "dns/message.h"
#include "platform/resolver.h"

namespace tarnhook::dns {

std::vector<std::string> NameserverCandidates(std::string_view domain) {
  const std::vector<std::string> labels = SplitLabels(domain);
  std::vector<std::string> candidates;
  for (size_t i = 0; i < labels.size(); ++i) {
    std::string joined;
    for (size_t j = i; j < labels.size(); ++j) {
      if (j > i) joined.push_back('.');
      joined += labels[j];
    }
    std::string candidate = CanonicalName(joined);
    if (candidate == ".") continue;  // an empty last label: never ask the root
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

DiscoveryDeps DiscoveryDeps::Default() { return DiscoveryDeps{platform::LookupNS}; }

Result<ZoneNameservers> ZoneNameserversForFQDN(std::string_view domain,
                                               const DiscoveryDeps& deps) {
  for (const std::string& candidate : NameserverCandidates(domain)) {
    Result<std::vector<std::string>> hosts = deps.lookup_ns(candidate);
    if (hosts && !hosts->empty()) return ZoneNameservers{candidate, std::move(*hosts)};
  }
  return Error("unable to find nameserver for domain");
}

Result<std::vector<std::string>> NameserversForFQDN(std::string_view domain,
                                                    const DiscoveryDeps& deps) {
  Result<ZoneNameservers> zone = ZoneNameserversForFQDN(domain, deps);
  if (!zone) return zone.error();
  return std::move(zone->hosts);
}

}  // namespace tarnhook::dns
