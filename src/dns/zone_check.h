// The nameservers of a domain as a renewal meets them, changing nothing: the
// discovery as create makes it, then, all at once, for every nameserver: the
// addresses of its host name and at each of them a SOA query for the zone
// over UDP, then over TCP, and beside those the TXT query at the challenge
// name that the probe sends. Beside them runs the wait's look-up of whether
// the zone is signed (dns/zone_signing.h), which the SOA queries await; in
// a signed zone they carry the DO bit, and each address is asked for the
// zone's DNSKEY set as the probe asks for it, so that the chain of trust
// each address serves can be judged. Each exchange keeps the probe's
// budgets (dns/exchange.h), so a silent address costs about what it costs a
// probe, whatever the number of servers. Failures are the probe's reason
// kinds (dns/probe_failure.h). Prints nothing; thread-safe when the deps
// are.
#ifndef TARNHOOK_DNS_ZONE_CHECK_H_
#define TARNHOOK_DNS_ZONE_CHECK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "dns/chain.h"
#include "dns/discovery.h"
#include "dns/exchange.h"
#include "dns/probe.h"
#include "dns/probe_failure.h"
#include "dns/zone_signing.h"
#include "platform/socket.h"

namespace tarnhook::dns {

// One SOA exchange with one address over one transport: the serial of an
// authoritative answer that holds the zone's SOA record, or why not.
struct SOAAnswer {
  bool ok = false;
  uint32_t serial = 0;
  ProbeFailure failure;  // kind kNone when ok
  // When ok and asked with the DO bit (a signed zone): the answer, whose
  // signatures the chain is judged by.
  std::optional<Message> response;
};

// The chain of trust of a signed zone as one address serves it: its DNSKEY
// set, trusted through a DS at the parent, and, once it is, the signature
// on its SOA record. Failures are the probe's, at this address.
struct AddressChain {
  std::variant<TrustedKeys, ProbeFailure> keys;
  std::optional<std::variant<Proof, ProbeFailure>> soa;  // when the keys are trusted
  int64_t judged_at = 0;                                 // seconds since 1970
};

// The SOA exchanges with one address of a nameserver.
struct AddressSOA {
  std::string address;  // "192.0.2.1", "2001:db8::1"
  SOAAnswer udp;
  SOAAnswer tcp;
  std::optional<AddressChain> chain;  // in a signed zone, when the address answers for it
};

// What a nameserver serves at the challenge name: an authoritative answer
// and its TXT values (none with NXDOMAIN), or why there is none that tells
// them (a CNAME there among the reasons).
struct ServedTXT {
  bool answered = false;
  std::vector<std::string> values;  // presentation form, in the answer's order, uncut
  ProbeFailure failure;             // kind kNone when answered
};

// Everything asked of one nameserver. Each fact is a member of its own, so
// that a report can say one line per fact.
struct NameserverFacts {
  std::string nameserver;                  // the host name, as discovery gave it
  std::optional<ProbeFailure> unresolved;  // its host name gives no address (kUnresolved)
  std::vector<AddressSOA> addresses;       // in the resolver's order
  ServedTXT challenge;
};

struct ZoneFacts {
  std::string zone;                          // where the NS records are (canonical)
  std::vector<NameserverFacts> nameservers;  // in discovery order
  ZoneSigningFound signing;                  // whether it is signed, and the lines that say so
};

// What the check reaches outside itself; every member is called from several
// threads at once.
struct ZoneCheckDeps {
  std::function<Result<ZoneNameservers>(std::string_view domain)> discover;
  // The addresses (as text) of a nameserver's host name, with the port asked.
  std::function<Result<std::vector<std::string>>(const std::string& host, const std::string& port,
                                                 platform::Deadline deadline)>
      resolve;
  // One SOA exchange: `address` is "host:port" ("[v6]:port"); with the DO
  // bit when `dnssec_ok`.
  std::function<SOAAnswer(const std::string& address, const std::string& zone,
                          platform::Transport transport, bool dnssec_ok)>
      ask_soa;
  std::function<ServedTXT(const std::string& nameserver, const std::string& domain)> ask_challenge;
  // Starts the look-up of whether the zone is signed, once the nameservers
  // are known.
  std::function<std::shared_ptr<ZoneSigning>(const ZoneNameservers& zone,
                                             const std::string& domain)>
      signing;
  // In a signed zone: the DNSKEY set at `address` ("host:port"), trusted
  // (FetchTrustedKeys).
  std::function<std::variant<TrustedKeys, ProbeFailure>(const std::string& address,
                                                        const DSSet& ds)>
      trust_keys;
  std::function<int64_t()> unix_now;  // the time signatures are valid at

  // ZoneNameserversForFQDN; a dialer of its own for every look-up and exchange
  // (the system's resolver and sockets); SecureRandomID for every query;
  // ZoneSigning with the wait's deps; the system's clock.
  static ZoneCheckDeps Default();
};

// The facts of the zone of `domain`; fails with the discovery's error.
Result<ZoneFacts> CheckZone(std::string_view domain,
                            const ZoneCheckDeps& deps = ZoneCheckDeps::Default());

// The facts of one SOA exchange for `zone` (canonical), and of the TXT
// exchanges at the challenge name `qname` (canonical).
SOAAnswer ClassifySOA(const ExchangeResult& exchange, std::string_view zone);
ServedTXT ClassifyServedTXT(const AskResult& asked, std::string_view qname);

// The chain at the address of `soa` in the zone of `ds` at `now`: the
// DNSKEY set as `keys` found it, then the signature on the SOA record of
// its answer over UDP (over TCP when UDP gave none).
AddressChain JudgeChain(std::variant<TrustedKeys, ProbeFailure> keys, const AddressSOA& soa,
                        const DSSet& ds, int64_t now);

}  // namespace tarnhook::dns

#endif  // TARNHOOK_DNS_ZONE_CHECK_H_
