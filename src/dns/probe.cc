// One TXT query at the challenge name: over UDP, and again over TCP when UDP
// gives no usable answer or a truncated one; the value must equal a record's
// first character string byte for byte.
#include "dns/probe.h"

#include <string>

#include "base/challenge_label.h"
#include "dns/message.h"
#include "platform/random.h"

namespace tarnhook {
namespace {

bool HasChallenge(const dns::Message& response, const std::string& challenge) {
  for (const dns::ResourceRecord& rr : response.answers) {
    if (rr.has_data && rr.first_field == challenge) return true;
  }
  return false;
}

}  // namespace

Result<uint16_t> SecureRandomID() {
  unsigned char bytes[2];
  if (Status s = platform::SecureRandomBytes(bytes, sizeof bytes); !s) return s.error();
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::string ChallengeQueryName(std::string_view domain) {
  return dns::CanonicalName(ChallengeName(domain));
}

bool NameserverHasChallengeWith(const ProbeDeps& deps, const std::string& nameserver,
                                const std::string& domain, const std::string& challenge) {
  const std::string address = dns::NameserverAddress(nameserver);
  Result<uint16_t> id = deps.new_id();
  if (!id) return false;
  Result<std::string> query = dns::BuildTXTQuery(*id, ChallengeQueryName(domain));
  if (!query) return false;
  dns::ExchangeResult r = dns::Exchange(deps.dial, platform::Transport::kUdp, address, *query, *id);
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
