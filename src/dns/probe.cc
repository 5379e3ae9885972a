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

ProbeFailure NoQuery(FailureKind kind, std::string qname, const Error& why) {
  ProbeFailure f;
  f.kind = kind;
  f.qname = std::move(qname);
  f.detail = why.message();
  return f;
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

ChallengeNameExchange AskChallengeName(const std::string& nameserver, const std::string& domain,
                                       const ProbeDeps& deps) {
  ChallengeNameExchange asked;
  asked.qname = ChallengeQueryName(domain);
  const std::string address = NameserverAddress(nameserver);
  Result<uint16_t> id = deps.new_id();
  if (!id) {
    asked.no_query =
        NoQuery(FailureKind::kNoQuery, asked.qname, Error("query ID: " + id.error().message()));
    return asked;
  }
  Result<std::string> query = BuildTXTQuery(*id, asked.qname);
  if (!query) {
    asked.no_query = NoQuery(FailureKind::kBadName, asked.qname, query.error());
    return asked;
  }
  platform::Dialer& dialer = *deps.dialer;
  ExchangeResult r = Exchange(dialer, platform::Transport::kUdp, address, *query, *id);
  if (!r.response || r.response->header.truncated()) {
    // The same message, ID included, over TCP; only its outcome counts.
    asked.udp_answered = !r.responder.empty();
    r = Exchange(dialer, platform::Transport::kTcp, address, *query, *id);
  }
  asked.counted = std::move(r);
  return asked;
}

ProbeResult NameserverHasChallenge(const std::string& nameserver, const std::string& domain,
                                   const std::string& challenge, const ProbeDeps& deps) {
  ChallengeNameExchange asked = AskChallengeName(nameserver, domain, deps);
  if (asked.no_query) return ProbeResult{false, std::move(*asked.no_query)};
  const ExchangeResult& r = asked.counted;
  if (!r.error && r.response && HasChallenge(*r.response, challenge)) return ProbeResult{true, {}};
  return ProbeResult{false, ClassifyExchange(r, asked.udp_answered, asked.qname)};
}

ProbeFunc NewNameserverProbe(const ProbeDeps& deps) {
  return [deps](const std::string& nameserver, const std::string& domain,
                const std::string& challenge) {
    return NameserverHasChallenge(nameserver, domain, challenge, deps);
  };
}

}  // namespace tarnhook::dns
