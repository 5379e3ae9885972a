// The classification keeps only facts that stay the same while the cause
// does (no IDs, no times, addresses sorted), so that the wait can say a
// steady cause once. Its order goes from the most to the least telling: an
// error code, then a CNAME, then a missing AA flag, then what TXT records
// there are. The lines say what an administrator can do; server text in
// them is cut and escaped when it is classified.
#include "dns/probe_failure.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <utility>

#include "base/format.h"
#include "base/server_text.h"
#include "dns/chain.h"
#include "dns/dnssec_records.h"
#include "dns/message.h"

namespace tarnhook::dns {
namespace {

// The most bytes a line shows of one TXT value, and of a name or the
// resolver's words: a challenge value (43 bytes) fits whole.
constexpr size_t kMaxValueShown = 64;
// A domain name is at most 255 octets on the wire, so a name without escapes fits whole. The same
// limit cuts the error texts of silent or failed addresses in FromSilence.
constexpr size_t kMaxNameShown = 256;
// TXT records past these are still counted in FromResponse, and ValuesText turns the difference
// into "and N more".
constexpr size_t kValuesShown = 2;

// Folds ASCII letters alone and ignores the locale, as DNS does when it compares names. Other
// bytes pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares names byte for byte apart from ASCII case, so both must be written alike: "a.test" and
// "a.test." differ.
bool SameName(std::string_view a, std::string_view b) {
  // The sizes must be compared first. This form of std::equal reads as many bytes of `b` as `a`
  // has, and would run past the end of a shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

ProbeFailure Classified(ProbeFailure f, FailureKind kind) {
  f.kind = kind;
  return f;
}

// Each check returns at once, so the first that applies decides the kind. A SERVFAIL that also
// carries a CNAME is kErrorCode, and a CNAME in an answer without the AA flag is kCNAME.
ProbeFailure FromResponse(const Message& m, ProbeFailure f) {
  // The code takes in the EDNS bits above the header's four. With 0 in the header and 1 in the
  // extended part it is 16 (BADVERS), which the header alone would pass off as NOERROR.
  if (m.rcode() != kRcodeNoError) {
    f.code = m.rcode();
    return Classified(std::move(f), FailureKind::kErrorCode);
  }
  // A CNAME counts only at the name that was asked for, since one at another name says nothing
  // about where the value is looked up. Case is ignored because a server may write the name in its
  // own.
  for (const ResourceRecord& rr : m.answers) {
    if (rr.type == kTypeCNAME && SameName(rr.name, f.qname)) {
      f.detail = CutAndEscape(rr.first_field, kMaxNameShown);
      return Classified(std::move(f), FailureKind::kCNAME);
    }
  }
  if (!m.header.authoritative()) {
    // No answers but NS hosts in the authority section make a referral, and its first host goes
    // into `detail`. Otherwise `detail` stays empty, which AnswerLine takes as the sign to speak
    // of the missing AA flag.
    if (m.answers.empty() && !m.authority_ns.empty()) {
      f.detail = CutAndEscape(m.authority_ns.front(), kMaxNameShown);
    }
    return Classified(std::move(f), FailureKind::kNotAuthoritative);
  }
  for (const ResourceRecord& rr : m.answers) {
    if (rr.type != kTypeTXT) continue;
    // The increment is part of the condition so that each TXT record is counted, while only the
    // first two are stored. With three records the count goes 1, 2, 3, and the third fails the
    // test and leaves `values` at two.
    if (++f.count <= kValuesShown) f.values.push_back(CutAndEscape(rr.first_field, kMaxValueShown));
  }
  // Reading `f.count` beside std::move(f) gives the right number whichever argument is evaluated
  // first, because moving the struct merely copies a size_t.
  return Classified(std::move(f), f.count > 0 ? FailureKind::kOtherValues : FailureKind::kNoTXT);
}

// Takes the list by value because it is reordered and its error texts are rewritten before it
// moves into the failure.
ProbeFailure FromSilence(std::vector<Unanswered> tried, ProbeFailure f) {
  std::sort(tried.begin(), tried.end(), [](const Unanswered& a, const Unanswered& b) {
    return std::tie(a.how, a.address, a.error) < std::tie(b.how, b.address, b.error);
  });
  auto any = [&](Unanswered::How how) {
    return std::any_of(tried.begin(), tried.end(),
                       [&](const Unanswered& u) { return u.how == how; });
  };
  // One silent address outweighs the rest, and a failed one outweighs refusals: silent with
  // refused is kNoAnswer, failed with refused is kUnreachable. kRefused remains when no address
  // was silent or failed. An empty list counts as no answer. This must be settled before `tried`
  // is moved from below.
  const FailureKind kind = any(Unanswered::How::kSilent) || tried.empty() ? FailureKind::kNoAnswer
                           : any(Unanswered::How::kFailed) ? FailureKind::kUnreachable
                                                           : FailureKind::kRefused;
  // AddressesThat copies these texts into the line as they are, so they are cut and escaped here,
  // once, for all its callers.
  for (Unanswered& u : tried) u.error = CutAndEscape(u.error, kMaxNameShown);
  f.unanswered = std::move(tried);
  return Classified(std::move(f), kind);
}

// "a, b" of the addresses that failed in the way `how`.
std::string AddressesThat(const ProbeFailure& f, Unanswered::How how) {
  std::string out;
  for (const Unanswered& u : f.unanswered) {
    if (u.how != how) continue;
    if (!out.empty()) out += ", ";
    out += u.address;
    // A failed address carries its own reason, as in "2001:db8::1 (connect: Network is
    // unreachable)". For the silent and the refusing ones the sentence around the list says it.
    if (how == Unanswered::How::kFailed) out += " (" + u.error + ")";
  }
  return out;
}

size_t CountThat(const ProbeFailure& f, Unanswered::How how) {
  return std::count_if(f.unanswered.begin(), f.unanswered.end(),
                       [&](const Unanswered& u) { return u.how == how; });
}

// "; 192.0.2.9 refused the connection; 192.0.2.8 (connect: ...) cannot be
// reached" for the addresses that failed otherwise than `main`.
std::string OtherFailures(const ProbeFailure& f, Unanswered::How main) {
  // Each part brings its own leading "; ", so callers put the result straight after their text and
  // an empty string leaves no trace. Silent addresses are not listed, because FromSilence gives
  // the kinds with another `main` only when none was silent.
  std::string out;
  if (main != Unanswered::How::kRefused && CountThat(f, Unanswered::How::kRefused) > 0) {
    out += "; " + AddressesThat(f, Unanswered::How::kRefused) + " refused the connection";
  }
  if (main != Unanswered::How::kFailed && CountThat(f, Unanswered::How::kFailed) > 0) {
    out += "; " + AddressesThat(f, Unanswered::How::kFailed) + " cannot be reached";
  }
  return out;
}

std::string ThatOrThese(size_t n) { return n == 1 ? "that address" : "these addresses"; }

// The closing advice counts the silent addresses alone. Those that refused or failed are mentioned
// through OtherFailures but do not turn "that address" into the plural.
std::string NoAnswerLine(const ProbeFailure& f, std::string_view domain, std::string_view ns) {
  const Unanswered::How silent = Unanswered::How::kSilent;
  const std::string addresses = AddressesThat(f, silent);
  const std::string those = ThatOrThese(CountThat(f, silent));
  // A check of one transport is told first and does not look at `udp_answered`, so the line never
  // speaks of a transport that was not asked.
  if (f.asked != ProbeFailure::Asked::kUdpThenTcp) {
    const char* transport = f.asked == ProbeFailure::Asked::kUdp ? "UDP" : "TCP";
    return Sprintf(
        "👎 [%s] Nameserver »%s« does not answer over %s: no reply from %s on port 53%s; allow %s "
        "port 53 outbound to %s",
        domain, ns, transport, addresses, OtherFailures(f, silent), transport, those);
  }
  // UDP got through here, so the advice names TCP alone.
  if (f.udp_answered) {
    return Sprintf(
        "👎 [%s] Nameserver »%s« does not answer over TCP: no reply from %s on port 53 after a "
        "truncated or unusable answer over UDP%s; allow TCP port 53 outbound to %s",
        domain, ns, addresses, OtherFailures(f, silent), those);
  }
  return Sprintf(
      "👎 [%s] Nameserver »%s« does not answer: no reply from %s over UDP nor TCP on port 53%s; "
      "allow UDP and TCP port 53 outbound to %s",
      domain, ns, addresses, OtherFailures(f, silent), those);
}

// What an administrator can do about a response code.
std::string CodeAdvice(int code) {
  // The numbers are those RcodeName maps to names: 1 FORMERR, 2 SERVFAIL, 3 NXDOMAIN, 4 NOTIMP, 5
  // REFUSED, 9 NOTAUTH. Other codes, such as 6 (YXDOMAIN), get the general advice.
  switch (code) {
    case 1:
      return "it could not read the query; a server or a firewall that mishandles EDNS(0) "
             "queries";
    case 2:
      return "it cannot serve the zone now; check that server's log (a zone that does not "
             "load, an expired secondary zone, a DNSSEC failure)";
    case 3:
      return "the challenge name does not exist there (yet); a secondary gets the record from "
             "the primary by zone transfer: if this stays, check the transfers (NOTIFY, IXFR, "
             "AXFR) to that server";
    case 4:
      return "it does not implement this query; check that server's software";
    case 5:
      return "it does not serve the zone; check the domain's NS records at its parent and the "
             "zone on that server";
    case 9:
      return "it is not authoritative for the zone; check the domain's NS records at its "
             "parent and the zone on that server";
    default:
      return "an error code this query does not expect; check that server's configuration "
             "and log";
  }
}

// Needs values that FromResponse has already cut and escaped, since it only adds the quotes and
// commas.
std::string ValuesText(const ProbeFailure& f) {
  std::string out;
  for (const std::string& v : f.values) {
    if (!out.empty()) out += ", ";
    out += "»" + v + "«";
  }
  // Both sizes are unsigned, so the comparison also keeps the subtraction from wrapping. A count
  // of 3 with two values stored gives " and 1 more".
  if (f.count > f.values.size()) out += Sprintf(" and %d more", f.count - f.values.size());
  return out;
}

// The word "none" keeps brackets such as "(DS %s)" from ending up without content.
std::string Joined(const std::vector<std::string>& parts) {
  return parts.empty() ? "none" : Join(parts, ", ");
}

// What a signature is about: "the value at <qname>", "the DNSKEY set of
// <zone>" or "the SOA record of <zone>".
std::string Subject(const ProbeFailure& f) {
  // Whatever is neither of these two names, "TXT" included, is described as the value at the
  // challenge name.
  if (f.rrset == "DNSKEY") return "the DNSKEY set of " + f.zone;
  if (f.rrset == "SOA") return "the SOA record of " + f.zone;
  return "the value at " + f.qname;
}

// "key 12345, ECDSAP256SHA256"
std::string KeyText(const ProbeFailure& f) {
  return Sprintf("key %d, %s", f.key_tag, AlgorithmName(f.algorithm));
}

// For a fault in the signature of one RRset. The wider text below is for a break between the DS
// and the DNSKEY set, which makes all names of the zone fail.
constexpr std::string_view kCAFails =
    "validating resolvers answer SERVFAIL, and so the certificate authority fails";
constexpr std::string_view kZoneFails =
    "validating resolvers answer SERVFAIL for every name in the zone, and so the certificate "
    "authority fails";

// Reached through the default branches of FailureLine and then AnswerLine, so it receives whatever
// kind those two do not handle. A new FailureKind without a case in one of the three would be
// printed as kNoKeys.
std::string SignedLine(const ProbeFailure& f, std::string_view domain, std::string_view ns) {
  const std::string& at = f.address;
  switch (f.kind) {
    case FailureKind::kUnsigned:
      // A DNSKEY set is held to more than being signed: the signature must be by a key that a DS
      // at the parent names. The remedy therefore lies with the signer or the parent, not with a
      // stale copy as for other records.
      if (f.rrset == "DNSKEY") {
        return Sprintf(
            "👎 [%s] Nameserver »%s« (at %s) serves the DNSKEY set of %s without a signature by "
            "a key that a DS at %s names (DS %s): %s; a broken chain of trust: the fix is in the "
            "signer (sign the DNSKEY set with that key) or at the parent (the DS of the key that "
            "signs it)",
            domain, ns, at, f.zone, f.parent, Joined(f.ds_keys), kZoneFails);
      }
      return Sprintf(
          "👎 [%s] Nameserver »%s« (at %s) serves %s without a signature, while %s is signed: "
          "%s; that server has not signed the record yet (a signer that has not signed the zone "
          "anew, a secondary with an old copy): if this stays, check the signer and that "
          "server's copy of the zone",
          domain, ns, at, Subject(f), f.zone, kCAFails);
    case FailureKind::kExpired:
      return Sprintf(
          "👎 [%s] Nameserver »%s« (at %s) serves %s with a signature that expired at %s (%s): "
          "%s; the zone must be signed anew: check the signer, and that server's copy of the zone",
          domain, ns, at, Subject(f), UTCText(f.when), KeyText(f), kCAFails);
    case FailureKind::kNotYetValid:
      return Sprintf(
          "👎 [%s] Nameserver »%s« (at %s) serves %s with a signature that is valid only from %s "
          "(%s): until then %s; check the signer's clock, and this machine's",
          domain, ns, at, Subject(f), UTCText(f.when), KeyText(f), kCAFails);
    // `detail` is set when the signature names a signer other than the zone, and the key then
    // reads "30199 (ECDSAP256SHA256) of »example.org.«". When it is empty the phrase is dropped.
    case FailureKind::kUnknownKey:
      return Sprintf(
          "👎 [%s] Nameserver »%s« (at %s) serves %s signed by key %s%s, which the DNSKEY set of "
          "%s lacks: %s; publish that key in the DNSKEY set, or sign with a key in it",
          domain, ns, at, Subject(f), KeyName(f.key_tag, f.algorithm),
          f.detail.empty() ? std::string() : " of »" + f.detail + "«", f.zone, kCAFails);
    case FailureKind::kBadSignature:
      return Sprintf(
          "👎 [%s] Nameserver »%s« (at %s) serves %s with a signature that does not verify (%s): "
          "%s; the data or its signature changed after signing: sign the zone anew, and check "
          "what alters DNS on the way",
          domain, ns, at, Subject(f), KeyText(f), kCAFails);
    case FailureKind::kUnsupported:
      return Sprintf(
          "👎 [%s] Nameserver »%s« (at %s) serves %s signed with %s (key %d), which this build "
          "cannot check (%s): it does not count as served, since validating resolvers answer "
          "SERVFAIL unless the signature is valid",
          domain, ns, at, Subject(f), AlgorithmName(f.algorithm), f.key_tag, f.detail);
    // Shows both lists side by side so that an administrator can compare them, for instance keys
    // 26990 and 4711 against a DS for 30199.
    case FailureKind::kBrokenChain:
      return Sprintf(
          "👎 [%s] Nameserver »%s« (at %s) serves a DNSKEY set of %s (keys %s) that matches none "
          "of the DS records at its parent %s (DS %s): a broken chain of trust; %s; the fix is "
          "at the parent (publish the DS of the current key-signing key) or in the signer (bring "
          "back the key that the DS names)",
          domain, ns, at, f.zone, Joined(f.dnskeys), f.parent, Joined(f.ds_keys), kZoneFails);
    // With `qname` set the sentence runs "serves the value at ..., but no DNSKEY set". A check of
    // the zone alone leaves it empty, and the sentence shortens to "serves no DNSKEY set".
    default:  // kNoKeys
      return Sprintf(
          "👎 [%s] Nameserver »%s« (at %s) serves %sno DNSKEY set of the signed zone %s (%s): "
          "validating resolvers that ask it answer SERVFAIL, and so the certificate authority "
          "may fail; check that server's copy of the zone",
          domain, ns, at, f.qname.empty() ? std::string() : "the value at " + f.qname + ", but ",
          f.zone, f.detail);
  }
}

// Covers the kinds where a server did answer, so `address` is expected to be set. Kinds about
// DNSSEC are passed on.
std::string AnswerLine(const ProbeFailure& f, std::string_view domain, std::string_view ns) {
  const std::string& at = f.address;
  switch (f.kind) {
    case FailureKind::kErrorCode:
      return Sprintf("👎 [%s] Nameserver »%s« (at %s) answers %s: %s", domain, ns, at,
                     RcodeName(f.code), CodeAdvice(f.code));
    case FailureKind::kNotAuthoritative:
      return Sprintf(
          "👎 [%s] Nameserver »%s« (at %s) is not authoritative for the zone: %s; a lame "
          "delegation: check the domain's NS records at its parent and the zone on that server",
          domain, ns, at,
          f.detail.empty() ? std::string("its answer has no AA flag")
                           : "it refers to »" + f.detail + "«");
    case FailureKind::kCNAME:
      return Sprintf(
          "👎 [%s] Nameserver »%s« (at %s) has a CNAME at %s to »%s«: the certificate authority "
          "follows it and looks for the value there, while the record is made at %s; remove the "
          "CNAME, or publish the value at its target",
          domain, ns, at, f.qname, f.detail, f.qname);
    case FailureKind::kOtherValues:
      return Sprintf(
          "👎 [%s] Nameserver »%s« (at %s) serves %d TXT %s at %s, none with this value: %s; "
          "values of earlier runs or of the certificate's other names are normal, but if this "
          "one does not come, that server does not get the zone's changes",
          domain, ns, at, f.count, f.count == 1 ? "record" : "records", f.qname, ValuesText(f));
    case FailureKind::kNoTXT:
      return Sprintf(
          "👎 [%s] Nameserver »%s« (at %s) has no TXT record at %s (NOERROR, empty answer); if "
          "none comes, that server does not get the zone's changes",
          domain, ns, at, f.qname);
    case FailureKind::kBadAnswer:
      return Sprintf(
          "👎 [%s] Nameserver »%s« (at %s) sent no usable answer (%s); a broken server, or a "
          "firewall that alters DNS on the way",
          domain, ns, at, f.detail);
    // Neither ID is shown, since they would make each attempt look like a new cause.
    case FailureKind::kWrongID:
      return Sprintf(
          "👎 [%s] Nameserver »%s« (at %s) answered over TCP with another message ID; a broken "
          "server, or a firewall that alters DNS on the way",
          domain, ns, at);
    default:
      return SignedLine(f, domain, ns);
  }
}

}  // namespace

// Does not look for the expected value and never returns kNone. A response that did hold the value
// would come out as kOtherValues, so the caller has to rule that out first.
ProbeFailure ClassifyExchange(const ExchangeResult& counted, bool udp_answered,
                              std::string_view qname) {
  ProbeFailure f;
  f.qname = std::string(qname);
  // These two cases return before `address` is filled, because no single server's answer counts in
  // them.
  switch (counted.failure) {
    case ExchangeFailure::kNoAddress:
      f.detail = CutAndEscape(counted.error ? counted.error->message() : "", kMaxNameShown);
      return Classified(std::move(f), FailureKind::kUnresolved);
    case ExchangeFailure::kNoAnswer:
      // Recorded for this kind alone. In the others the flag would make two failures unequal
      // although their lines are the same.
      f.udp_answered = udp_answered;
      return FromSilence(counted.unanswered, std::move(f));
    default:
      break;
  }
  f.address = counted.responder;
  // The error's text, which may hold the two IDs, is left out of `detail` so that repeated
  // wrong-ID answers compare equal.
  if (counted.failure == ExchangeFailure::kWrongID) {
    return Classified(std::move(f), FailureKind::kWrongID);
  }
  // The test for an absent response also guards the dereference in the last line of this function.
  if (counted.failure == ExchangeFailure::kBadAnswer || !counted.response) {
    f.detail = counted.error ? counted.error->message() : "no answer";
    return Classified(std::move(f), FailureKind::kBadAnswer);
  }
  return FromResponse(*counted.response, std::move(f));
}

// The civil calendar from a day count: H. Hinnant's days_from_civil,
// inverted.
std::string UTCText(int64_t seconds) {
  // Division truncates toward zero, so times before 1970 need the correction below: -1 gives day 0
  // and rest -1, which becomes day -1 and rest 86399, that is 1969-12-31 23:59:59.
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Counts days from 0000-03-01 instead of 1970-01-01. With years that begin in March, the leap
  // day is the last day of its year and shifts no month.
  const int64_t z = days + 719468;
  // An era is 400 years or 146097 days. Subtracting 146096 first makes the division round down for
  // negative day counts too.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The year within the era, 0 to 399. The terms take out the leap days so that dividing by 365
  // comes out right. For 2026-01-01, day 20454, `z` is 739922, `era` 5 and `doe` 9437, which gives
  // (9437 - 6) / 365 = 25.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March as 0, where five months in a row have 153 days. In the same example
  // `doy` is 306, so `mp` is 1532 / 153 = 10, which is January, and `day` is 306 - 306 + 1 = 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February end a year that began in March, so they belong to the next calendar year:
  // 25 + 2000 + 1 = 2026.
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text;
}

std::string RcodeName(int rcode) {
  // The index is the code. The four null entries hold the places of 12 to 15, so that BADVERS
  // lands on 16; removing them would shift all later names.
  static const char* const kNames[] = {
      "NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN",  "NOTIMP",  "REFUSED", "YXDOMAIN", "YXRRSET",
      "NXRRSET", "NOTAUTH", "NOTZONE",  "DSOTYPENI", nullptr,   nullptr,   nullptr,    nullptr,
      "BADVERS", "BADKEY",  "BADTIME",  "BADMODE",   "BADNAME", "BADALG",  "BADTRUNC", "BADCOOKIE",
  };
  // The range is tested before the entry is read. Negative codes, codes past the table and the
  // null entries all fall through to the "RCODE" form.
  if (rcode >= 0 && rcode < static_cast<int>(std::size(kNames)) && kNames[rcode] != nullptr) {
    return kNames[rcode];
  }
  return Sprintf("RCODE %d", rcode);
}

std::string FailureLine(const ProbeFailure& f, std::string_view domain,
                        std::string_view nameserver) {
  const std::string_view ns = nameserver;
  switch (f.kind) {
    // A served value yields no line at all, so callers get an empty string here.
    case FailureKind::kNone:
      return "";
    case FailureKind::kBadName:
      return Sprintf(
          "👎 [%s] Nameserver »%s« cannot be asked: the challenge name cannot be put into a DNS "
          "query (%s); check the domain",
          domain, ns, f.detail);
    case FailureKind::kNoQuery:
      return Sprintf("👎 [%s] Nameserver »%s« cannot be asked: no query could be made (%s)", domain,
                     ns, f.detail);
    case FailureKind::kUnresolved:
      return Sprintf(
          "👎 [%s] Nameserver »%s« cannot be asked: its host name does not resolve (%s); check "
          "its address records (A, AAAA) and the system's resolver",
          domain, ns, f.detail);
    case FailureKind::kNoAnswer:
      return NoAnswerLine(f, domain, ns);
    // FromSilence gives this kind only when no address was silent or failed, so OtherFailures then
    // adds nothing.
    case FailureKind::kRefused:
      return Sprintf(
          "👎 [%s] Nameserver »%s« refuses the connection on port 53 at %s%s; check that its "
          "DNS server runs there and its address records (A, AAAA)",
          domain, ns, AddressesThat(f, Unanswered::How::kRefused),
          OtherFailures(f, Unanswered::How::kRefused));
    // Refusing addresses may stand beside the failed ones and are added by OtherFailures, but the
    // advice on route and firewall counts only the failed.
    case FailureKind::kUnreachable:
      return Sprintf(
          "👎 [%s] Nameserver »%s« cannot be reached: %s%s; check the route and the "
          "firewall to %s",
          domain, ns, AddressesThat(f, Unanswered::How::kFailed),
          OtherFailures(f, Unanswered::How::kFailed),
          ThatOrThese(CountThat(f, Unanswered::How::kFailed)));
    default:
      return AnswerLine(f, domain, ns);
  }
}

}  // namespace tarnhook::dns
