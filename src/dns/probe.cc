// One TXT query at the challenge name: over UDP, and again over TCP when UDP
// gives no usable answer or a truncated one; the value must equal a record's
// first character string byte for byte. Without it, the exchange that
// counts is classified (dns/probe_failure.h). In a signed zone the query
// carries the DO bit, and a served value must also pass the chain of trust
// (dns/chain.h), with the DNSKEY set asked of the same nameserver.
#include "dns/probe.h"

#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include "base/challenge_label.h"
#include "base/server_text.h"
#include "dns/exchange.h"
#include "dns/message.h"
#include "platform/random.h"

namespace tarnhook::dns {
namespace {

// The index of the first answer record whose first field is the challenge.
std::optional<size_t> Served(const Message& response, const std::string& challenge) {
  for (size_t i = 0; i < response.answers.size(); ++i) {
    const ResourceRecord& rr = response.answers[i];
    if (rr.has_data && rr.first_field == challenge) return i;
  }
  return std::nullopt;
}

ProbeResult NoQuery(FailureKind kind, std::string qname, const Error& why) {
  ProbeResult r;
  r.failure.kind = kind;
  r.failure.qname = std::move(qname);
  r.failure.detail = why.message();
  return r;
}

// The TXT query at the challenge name: the record with the value when one
// is served, else the failure.
struct Asked {
  ProbeResult result;
  AskResult exchange;
  std::optional<size_t> served;  // of the record in exchange.counted.response
};

Asked AskForChallenge(const std::string& nameserver, const std::string& qname,
                      const std::string& challenge, bool dnssec_ok, const ProbeDeps& deps) {
  Asked a;
  Result<uint16_t> id = deps.new_id();
  if (!id) {
    a.result = NoQuery(FailureKind::kNoQuery, qname, Error("query ID: " + id.error().message()));
    return a;
  }
  Result<std::string> query = BuildQuery(*id, qname, kTypeTXT, dnssec_ok);
  if (!query) {
    a.result = NoQuery(FailureKind::kBadName, qname, query.error());
    return a;
  }
  a.exchange = ExchangeWithFallback(*deps.dialer, NameserverAddress(nameserver), *query, *id);
  const ExchangeResult& r = a.exchange.counted;
  if (!r.error && r.response) a.served = Served(*r.response, challenge);
  a.result = a.served ? ProbeResult{true, {}}
                      : ProbeResult{false, ClassifyExchange(r, a.exchange.udp_answered, qname)};
  return a;
}

}  // namespace

Result<uint16_t> SecureRandomID() {
  unsigned char bytes[2];
  if (Status s = platform::SecureRandomBytes(bytes, sizeof bytes); !s) return s.error();
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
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
  return AskForChallenge(nameserver, ChallengeQueryName(domain), challenge, false, deps).result;
}

std::variant<TrustedKeys, ProbeFailure> FetchTrustedKeys(const std::string& nameserver,
                                                         const DSSet& ds, const ProbeDeps& deps) {
  ProbeFailure no_keys;
  no_keys.kind = FailureKind::kNoKeys;
  no_keys.zone = ds.zone;
  no_keys.parent = ds.parent;
  no_keys.rrset = "DNSKEY";
  Result<uint16_t> id = deps.new_id();
  Result<std::string> query =
      id ? BuildQuery(*id, ds.zone, kTypeDNSKEY, true) : Result<std::string>(id.error());
  if (!query) {
    no_keys.detail = "no DNSKEY query could be made: " + query.error().message();
    return no_keys;
  }
  AskResult r = ExchangeWithFallback(*deps.dialer, NameserverAddress(nameserver), *query, *id);
  if (r.counted.error || !r.counted.response) {
    no_keys.detail = "no usable answer to the DNSKEY query: " +
                     CutAndEscape(r.counted.error ? r.counted.error->message() : "none", 256);
    return no_keys;
  }
  return TrustKeys(*r.counted.response, ds, deps.unix_now());
}

ProbeResult NameserverHasSignedChallenge(const std::string& nameserver, const std::string& domain,
                                         const std::string& challenge, const DSSet& ds,
                                         KeyCache& keys, const ProbeDeps& deps) {
  const std::string qname = ChallengeQueryName(domain);
  Asked a = AskForChallenge(nameserver, qname, challenge, true, deps);
  if (!a.served) return a.result;
  // The value is there; whether a validating resolver takes it is the rest.
  auto failed = [&](ProbeFailure f) {
    f.qname = qname;
    f.address = a.exchange.counted.responder;
    return ProbeResult{false, std::move(f)};
  };
  if (!keys.trusted) {
    auto fetched = FetchTrustedKeys(nameserver, ds, deps);
    if (auto* why = std::get_if<ProbeFailure>(&fetched)) return failed(std::move(*why));
    keys.trusted = std::move(std::get<TrustedKeys>(fetched));
  }
  const Message& response = *a.exchange.counted.response;
  ProbeFailure f =
      JudgeServed(response, response.answers[*a.served], *keys.trusted, ds, deps.unix_now());
  if (f.kind == FailureKind::kNone) return ProbeResult{true, {}};
  return failed(std::move(f));
}

ProbeFunc NewZoneProbe(std::shared_ptr<ZoneSigning> signing, const ProbeDeps& deps) {
  auto keys = std::make_shared<KeyCache>();
  return [signing, deps, keys](const std::string& nameserver, const std::string& domain,
                               const std::string& challenge) {
    const std::optional<DSSet> ds = signing->Await();
    if (!ds) return NameserverHasChallenge(nameserver, domain, challenge, deps);
    return NameserverHasSignedChallenge(nameserver, domain, challenge, *ds, *keys, deps);
  };
}

ProbeFunc NewNameserverProbe(const ProbeDeps& deps) {
  return [deps](const std::string& nameserver, const std::string& domain,
                const std::string& challenge) {
    return NameserverHasChallenge(nameserver, domain, challenge, deps);
  };
}

}  // namespace tarnhook::dns
