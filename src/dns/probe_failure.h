// Why a probe did not find the challenge: the kinds of failure with the
// facts that tell them apart, the classification of the exchange that
// counts, and the line the propagation wait prints for it. Pure functions;
// thread-safe.
#ifndef TARNHOOK_DNS_PROBE_FAILURE_H_
#define TARNHOOK_DNS_PROBE_FAILURE_H_

#include <cstddef>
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

// The line that says why, for `nameserver` of `domain`: "👎 [<domain>]
// Nameserver »<nameserver>« ..." and what an administrator can do. Text from
// a server is cut and escaped; nothing of it is used as a template.
std::string FailureLine(const ProbeFailure& failure, std::string_view domain,
                        std::string_view nameserver);

}  // namespace tarnhook::dns

#endif  // TARNHOOK_DNS_PROBE_FAILURE_H_
