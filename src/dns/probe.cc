// One TXT query at the challenge name: over UDP, and again over TCP when UDP
// gives no usable answer or a truncated one; the value must equal a record's
// first character string byte for byte. Without it, the exchange that
// counts is classified (dns/probe_failure.h).
#include "dns/probe.h"

#include <string>
#include <utility>

#include "base/challenge_label.h"
#include "dns/exchange.h"
#include "dns/message.h"
#include "platform/random.h"

namespace tarnhook::dns {
namespace {

bool HasChallenge(const Message& response, const std::string& challenge) {
  for (const ResourceRecord& rr : response.answers) {
    if (rr.has_data && rr.first_field == challenge) return true;
  }
  return false;
}

ProbeResult NoQuery(FailureKind kind, std::string qname, const Error& why) {
  ProbeResult r;
  r.failure.kind = kind;
  r.failure.qname = std::move(qname);
  r.failure.detail = why.message();
  return r;
}

}  // namespace

Result<uint16_t> SecureRandomID() {
  unsigned char bytes[2];
  if (Status s = platform::SecureRandomBytes(bytes, sizeof bytes); !s) return s.error();
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::string ChallengeQueryName(std::string_view domain) {
  return CanonicalName(ChallengeName(domain));
}

ProbeDeps ProbeDeps::Default() { return ProbeDeps{platform::NewDialer(false), SecureRandomID}; }

ProbeDeps ProbeDeps::DefaultForChecker() {
  return ProbeDeps{platform::NewDialer(true), SecureRandomID};
}

ProbeResult NameserverHasChallenge(const std::string& nameserver, const std::string& domain,
                                   const std::string& challenge, const ProbeDeps& deps) {
  const std::string address = NameserverAddress(nameserver);
  const std::string qname = ChallengeQueryName(domain);
  Result<uint16_t> id = deps.new_id();
  if (!id) return NoQuery(FailureKind::kNoQuery, qname, Error("query ID: " + id.error().message()));
  Result<std::string> query = BuildTXTQuery(*id, qname);
  if (!query) return NoQuery(FailureKind::kBadName, qname, query.error());
  const AskResult asked = ExchangeWithFallback(*deps.dialer, address, *query, *id);
  const ExchangeResult& r = asked.counted;
  if (!r.error && r.response && HasChallenge(*r.response, challenge)) return ProbeResult{true, {}};
  return ProbeResult{false, ClassifyExchange(r, asked.udp_answered, qname)};
}

ProbeFunc NewNameserverProbe(const ProbeDeps& deps) {
  return [deps](const std::string& nameserver, const std::string& domain,
                const std::string& challenge) {
    return NameserverHasChallenge(nameserver, domain, challenge, deps);
  };
}

}  // namespace tarnhook::dns
