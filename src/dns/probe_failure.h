// Why a probe did not find the challenge: the kinds of failure with the
// facts that tell them apart, the classification of the exchange that
// counts, and the line the propagation wait prints for it. Pure functions;
// thread-safe.
#ifndef TARNHOOK_DNS_PROBE_FAILURE_H_
#define TARNHOOK_DNS_PROBE_FAILURE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dns/exchange.h"

namespace tarnhook::dns {

enum class FailureKind {
  kNone,              // the value is served
  kBadName,           // the challenge name cannot be encoded (`detail`)
  kNoQuery,           // no query could be made otherwise (`detail`)
  kUnresolved,        // the host name does not resolve (`detail`: the resolver's words)
  kNoAnswer,          // addresses stayed silent (`unanswered`)
  kRefused,           // every address refused, none silent (`unanswered`)
  kUnreachable,       // addresses failed otherwise, none silent (`unanswered`)
  kErrorCode,         // a DNS response code other than NOERROR (`code`)
  kNotAuthoritative,  // NOERROR without the AA flag (`detail`: a referral's first host)
  kCNAME,             // a CNAME at the challenge name (`detail`: its target)
  kOtherValues,       // TXT records, none with the value (`count`, `values`)
  kNoTXT,             // NOERROR and no TXT record
  kBadAnswer,         // an answer that cannot be used (`detail`)
  kWrongID,           // a TCP answer with another ID
  // The value is served in a signed zone (`zone`), but without the proof a
  // validating resolver needs; the signature kinds name the RRset they are
  // about (`rrset`: "TXT", "DNSKEY" for the key set, or "SOA" for the zone's
  // SOA record, as a check of the zone asks for it), and the signature's
  // `key_tag` and `algorithm`.
  kUnsigned,           // no signature (DNSKEY: none by a key a DS names, `ds_keys`)
  kExpired,            // a signature that expired at `when`
  kNotYetValid,        // a signature valid only from `when`
  kUnknownKey,         // signed by a key the DNSKEY set lacks (`detail`: a signer that is not the zone)
  kBadSignature,       // a signature that does not verify
  kUnsupported,        // a signature this build cannot check (`detail`: the system's words)
  kBrokenChain,        // the DNSKEY set (`dnskeys`) matches no DS at `parent` (`ds_keys`)
  kNoKeys,             // no DNSKEY set from that server (`detail`; `qname`: of the value)
};

// A failure and its facts, exactly those its line shows: two failures are
// equal when their lines are.
struct ProbeFailure {
  FailureKind kind = FailureKind::kNone;
  std::string qname;                        // the challenge name asked for, canonical
  std::string address;                      // the address whose answer counts
  std::vector<Unanswered> unanswered;       // sorted, so that a rotating resolver changes nothing
  bool udp_answered = false;                // no TCP answer, after a truncated or unusable UDP one
  int code = 0;                             // kErrorCode
  std::string detail;
  size_t count = 0;                 // kOtherValues: the TXT records
  std::vector<std::string> values;  // kOtherValues: the first two, in presentation form
  // The DNSSEC kinds.
  std::string zone;    // the signed zone, canonical
  std::string parent;  // the zone that holds its DS records
  std::string rrset;   // "TXT", "DNSKEY" or "SOA"
  uint16_t key_tag = 0;
  uint8_t algorithm = 0;
  int64_t when = 0;                  // seconds since 1970
  std::vector<std::string> ds_keys;  // "<key tag> (<algorithm>)" of the DS records
  std::vector<std::string> dnskeys;  // the same of the DNSKEY set's keys
  // kNoAnswer: the transports asked. The probe asks UDP, then TCP; a check
  // of one transport alone says which.
  enum class Asked { kUdpThenTcp, kUdp, kTcp } asked = Asked::kUdpThenTcp;
  bool operator==(const ProbeFailure&) const = default;
};

// What a probe says: whether the value is served, and why not.
struct ProbeResult {
  bool served = false;
  ProbeFailure failure;  // kind kNone when served
};

// The failure of a probe for `qname` (canonical) whose exchange that counts
// gave `counted` without the value; `udp_answered` when that is a TCP
// exchange after a UDP datagram.
ProbeFailure ClassifyExchange(const ExchangeResult& counted, bool udp_answered,
                              std::string_view qname);

// The mnemonic of a DNS response code ("NOERROR", "SERVFAIL", ...), or
// "RCODE <n>" for one without.
std::string RcodeName(int rcode);

// "2026-03-01 12:00:00 UTC" of seconds since 1970, as the lines write the
// times of signatures.
std::string UTCText(int64_t seconds);

// The line that says why, for `nameserver` of `domain`: "👎 [<domain>]
// Nameserver »<nameserver>« ..." and what an administrator can do. Text from
// a server is cut and escaped; nothing of it is used as a template.
std::string FailureLine(const ProbeFailure& failure, std::string_view domain,
                        std::string_view nameserver);

}  // namespace tarnhook::dns

#endif  // TARNHOOK_DNS_PROBE_FAILURE_H_
