// The chain of trust a validating resolver follows in a signed zone: the DS
// records at the parent name the key-signing keys, one of which must sign
// the zone's DNSKEY set, one of whose keys must sign the answer (RFC 4035,
// section 5). Judges decoded answers against a DS set at a given time; pure
// functions, thread-safe.
#ifndef TARNHOOK_DNS_CHAIN_H_
#define TARNHOOK_DNS_CHAIN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dns/dnssec_records.h"
#include "dns/message.h"
#include "dns/probe_failure.h"

namespace tarnhook::dns {

// The DS records of a zone at its parent, those that count: of known
// algorithms and digest types (dns/signature.h).
struct DSSet {
  std::string zone;    // the zone apex, canonical
  std::string parent;  // the parent zone, canonical
  std::vector<DS> records;
};

// The signature that proves an RRset: of the valid ones, the one that
// expires last, since a validating resolver takes any of them.
struct Proof {
  uint16_t key_tag = 0;
  uint8_t algorithm = 0;
  int64_t expiration = 0;  // seconds since 1970
};

// A zone's DNSKEY set, signed by a key that a DS names: its zone keys, and
// the signature that proves the set.
struct TrustedKeys {
  std::vector<DNSKEY> keys;
  Proof proof;
};

// "<key tag> (<algorithm>)", as the reason lines list keys.
std::string KeyName(uint16_t key_tag, uint8_t algorithm);

// The DNSKEY set of `ds.zone` in `response` (the answer to a DNSKEY query)
// when a key that a DS of `ds` names signs it validly at `now` (seconds since
// 1970); else why not, as a failure without its address and query name:
// kNoKeys, kBrokenChain, or a signature kind about the "DNSKEY" RRset.
std::variant<TrustedKeys, ProbeFailure> TrustKeys(const Message& response, const DSSet& ds,
                                                  int64_t now);

// Whether the RRset of `served` (a record of `response`'s answer section)
// comes with a valid signature by one of `keys` at `now`: kind kNone, or why
// not (a signature kind about the "TXT" RRset). Algorithms this build does
// not check are judged by presence, key and dates alone.
ProbeFailure JudgeServed(const Message& response, const ResourceRecord& served,
                         const TrustedKeys& keys, const DSSet& ds, int64_t now);

// The signature that proves the RRset of `type` at `owner` in `response`'s
// answer section with one of `keys` at `now`, or why none does (a signature
// kind about the RRset, "SOA" for a SOA record). Algorithms this build does
// not check are judged as in JudgeServed.
std::variant<Proof, ProbeFailure> ProveRRset(const Message& response, std::string_view owner,
                                             uint16_t type, const TrustedKeys& keys,
                                             const DSSet& ds, int64_t now);

}  // namespace tarnhook::dns

#endif  // TARNHOOK_DNS_CHAIN_H_
