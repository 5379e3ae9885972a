// Nameserver discovery and the direct TXT probe. Both fold every failure
// into their result; nothing here prints. The domain-prefix handling and the
// propagation wait declared beside them live in their own files.
#include "dns_utils.h"

#include <string>

#include "dns/message.h"
#include "dns_probe.h"
#include "platform/random.h"
#include "platform/resolver.h"

namespace tarnhook {
namespace {

constexpr std::string_view kChallengeLabel = "_acme-challenge.";

bool HasChallenge(const dns::Message& response, const std::string& challenge) {
  for (const dns::ResourceRecord& rr : response.answers) {
    if (rr.has_data && rr.first_field == challenge) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> NameserverCandidates(std::string_view domain) {
  const std::vector<std::string> labels = dns::SplitLabels(domain);
  std::vector<std::string> candidates;
  for (size_t i = 0; i < labels.size(); ++i) {
    std::string joined;
    for (size_t j = i; j < labels.size(); ++j) {
      if (j > i) joined.push_back('.');
      joined += labels[j];
    }
    std::string candidate = dns::CanonicalName(joined);
    if (candidate == ".") continue;  // an empty last label: never ask the root
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

Result<std::vector<std::string>> NameserversForFQDNWith(std::string_view domain,
                                                        const NSLookupFunc& lookup) {
  for (const std::string& candidate : NameserverCandidates(domain)) {
    Result<std::vector<std::string>> hosts = lookup(candidate);
    if (hosts && !hosts->empty()) return hosts;
  }
  return Error("unable to find nameserver for domain");
}

Result<std::vector<std::string>> NameserversForFQDN(std::string_view domain) {
  return NameserversForFQDNWith(domain, platform::LookupNS);
}

Result<uint16_t> SecureRandomID() {
  unsigned char bytes[2];
  if (Status s = platform::SecureRandomBytes(bytes, sizeof bytes); !s) return s.error();
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::string ChallengeQueryName(std::string_view domain) {
  std::string name(kChallengeLabel);
  name += domain;
  return dns::CanonicalName(name);
}

bool NameserverHasChallengeWith(const ProbeDeps& deps, const std::string& nameserver,
                                const std::string& domain, const std::string& challenge) {
  const std::string address = dns::NameserverAddress(nameserver);
  Result<uint16_t> id = deps.new_id();
  if (!id) return false;
  Result<std::string> query = dns::BuildTXTQuery(*id, ChallengeQueryName(domain));
  if (!query) return false;
  dns::ExchangeResult r =
      dns::Exchange(deps.dial, platform::Transport::kUdp, address, *query, *id);
  if (!r.response || r.response->header.truncated()) {
    // The same message, ID included, over TCP; only its outcome counts.
    r = dns::Exchange(deps.dial, platform::Transport::kTcp, address, *query, *id);
  }
  if (r.error || !r.response) return false;
  return HasChallenge(*r.response, challenge);
}

bool NameserverHasChallenge(const std::string& nameserver, const std::string& domain,
                            const std::string& challenge) {
  const ProbeDeps deps{dns::SystemDialer(false), SecureRandomID};
  return NameserverHasChallengeWith(deps, nameserver, domain, challenge);
}

std::function<bool(const std::string&, const std::string&, const std::string&)>
NewNameserverProbe() {
  // The look-up thread starts now, not when the checker's first probe is due
  // together with those of all the other checkers.
  ProbeDeps deps{dns::SystemDialer(true), SecureRandomID};
  return [deps](const std::string& nameserver, const std::string& domain,
                const std::string& challenge) {
    return NameserverHasChallengeWith(deps, nameserver, domain, challenge);
  };
}

}  // namespace tarnhook
