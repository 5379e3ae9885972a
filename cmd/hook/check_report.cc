// The lines of `check`, one per fact, each in its section's order. Failures
// of a nameserver keep the probe's reason lines (dns::FailureLine), with the
// mark of their weight here; so do the breaks of a signed zone's chain,
// every one of which makes validating resolvers answer SERVFAIL. Text from
// a server goes in cut and escaped as elsewhere; the token is never at hand.
#include "hook/check_report.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <utility>
#include <variant>

#include "base/challenge_label.h"
#include "base/format.h"
#include "base/server_text.h"
#include "dns/chain.h"
#include "dns/message.h"
#include "dns/probe.h"
#include "holma/api_error.h"
#include "host/host_limit.h"

namespace tarnhook::hook {
namespace {

// Reason() finds this mark at the start of a line and swaps it for the other. A mark is several
// bytes in UTF-8, so its length is taken from the constant and not assumed.
constexpr std::string_view kWarningMark = "👎";
constexpr std::string_view kProblemMark = "💀";
// As the probe shows a value of a server: a challenge value (43 bytes) whole.
constexpr size_t kMaxValueShown = 64;
// Further values are only counted, which keeps a line short however many records a name holds.
constexpr size_t kValuesShown = 2;
// What a run keeps free before the host stops it, beyond its wait, and the
// hosts' own Script.Timeout, as create counts them.
constexpr Duration kHostMargin = host::kEndMargin;
// Stands in for the host's limit in RehearsalFindings when that is not known.
constexpr Duration kDefaultHostLimit = host::kDefaultScriptTimeout;

// The severity and the mark in the text are set apart from each other: a fine line may begin with
// ✅ or ✨. Decide() counts severities alone, so a new line needs the helper that fits its mark.
Finding Fine(std::string line) { return {Severity::kFine, std::move(line)}; }
Finding Warning(std::string line) { return {Severity::kWarning, std::move(line)}; }
Finding Problem(std::string line) { return {Severity::kProblem, std::move(line)}; }

// A probe's reason line ("👎 ..."), with the mark of its weight here.
Finding Reason(Severity severity, std::string line) {
  // A warning keeps its line as it came. A line without the warning mark in front is left
  // unchanged too, so nothing but the mark is ever overwritten.
  if (severity == Severity::kProblem && line.starts_with(kWarningMark)) {
    line.replace(0, kWarningMark.size(), kProblemMark);
  }
  return {severity, std::move(line)};
}

std::string Plural(size_t n, std::string_view one, std::string_view more) {
  return Sprintf("%d %s", n, n == 1 ? one : more);
}

// "»a«, »b« and 3 more" of values in presentation form.
std::string ValuesShown(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size() && i < kValuesShown; ++i) {
    if (i > 0) out += ", ";
    out += "»" + CutAndEscape(values[i], kMaxValueShown) + "«";
  }
  // The test has to come before the subtraction, as sizes are unsigned: for one value, 1 - 2 would
  // wrap to a huge number. Two values get no tail, five get " and 3 more".
  if (values.size() > kValuesShown) out += Sprintf(" and %d more", values.size() - kValuesShown);
  return out;
}

// Tells options from environment variables by the leading "--" alone, so a source must carry its
// dashes to be named as an option.
std::string SourceWords(const std::string& source) {
  return source.starts_with("--") ? "the option " + source : "the variable " + source;
}

// Keeps a path with blanks one word in the commands that AddReaders prints for copying.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Reads both optionals without a test: the caller must have made sure that the file and its
// readers are set, as CredentialFindings does.
void AddReaders(const CredentialFacts& facts, std::vector<Finding>& out) {
  const std::string& file = *facts.file;
  const Result<platform::FileReaders>& readers = *facts.readers;
  // Not knowing the readers is a warning and not a problem, since it does not keep a renewal from
  // working. Nothing further can be said, so no advice follows.
  if (!readers.ok()) {
    out.push_back(
        Warning(Sprintf("👎 Unable to see who may read %s: %s", file, readers.error().message())));
    return;
  }
  // An empty mode means that there are no POSIX permission bits. It drops the words in brackets
  // here and selects icacls instead of chmod below.
  const std::string mode = readers->mode.empty() ? "" : " (mode " + readers->mode + ")";
  if (readers->others.empty()) {
    out.push_back(
        Fine(Sprintf("✅ Only its owner, SYSTEM and the administrators can read %s%s", file, mode)));
    return;
  }
  // The README's fix: on Windows the administrators and SYSTEM alone, on
  // POSIX the owner alone.
  const std::string fix =
      readers->mode.empty()
          ? Sprintf("icacls %s /inheritance:r /grant:r *S-1-5-32-544:F *S-1-5-18:F", Quoted(file))
          : Sprintf("chmod 600 %s", Quoted(file));
  out.push_back(
      Warning(Sprintf("👎 Others can read %s%s: %s; it holds the API token, so "
                      "restrict it: %s",
                      file, mode, Join(readers->others, ", "), fix)));
}

// --- The nameservers ---

// Serial arithmetic (RFC 1982): whether `a` is newer than `b`.
bool Newer(uint32_t a, uint32_t b) { return a != b && static_cast<uint32_t>(a - b) < 0x80000000u; }

// Compares two failures apart from the transport that was asked. The parameters are copies, so
// levelling `asked` leaves the caller's facts as they were.
bool SameCause(dns::ProbeFailure a, dns::ProbeFailure b) {
  a.asked = b.asked = dns::ProbeFailure::Asked::kUdpThenTcp;
  return a == b;
}

// One good answer, at any address and over either transport, is enough. ZoneFindings uses this
// both to weigh the failures at the other addresses and to decide whether the TXT records are
// reported. Without addresses it is false.
bool AnswersSOA(const dns::NameserverFacts& ns) {
  return std::any_of(ns.addresses.begin(), ns.addresses.end(),
                     [](const dns::AddressSOA& a) { return a.udp.ok || a.tcp.ok; });
}

// One serial stands for the whole nameserver: that of the first address with an answer, UDP before
// TCP. If the first address is silent and the second answers only over TCP with 7, the result is
// 7; with no answer at all there is none.
std::optional<uint32_t> SerialOf(const dns::NameserverFacts& ns) {
  for (const dns::AddressSOA& a : ns.addresses) {
    if (a.udp.ok) return a.udp.serial;
    if (a.tcp.ok) return a.tcp.serial;
  }
  return std::nullopt;
}

// The weight of a SOA failure. A nameserver that gives no answer at all
// would time out: a problem. One that answers at another address or over
// the other transport is reached, but a wrong answer over UDP is the one
// the probe takes from that address: a problem too; silence, a refused or a
// failed connection the probe moves past, and so does TCP, which it asks
// only after UDP.
Severity SOAWeight(const dns::ProbeFailure& f, platform::Transport transport, bool reached) {
  if (!reached) return Severity::kProblem;
  // For a nameserver that is reached elsewhere, a refused connection over UDP gives a warning, a
  // wrong answer over UDP a problem, and the same wrong answer over TCP a warning again.
  const bool unanswered = f.kind == dns::FailureKind::kNoAnswer ||
                          f.kind == dns::FailureKind::kRefused ||
                          f.kind == dns::FailureKind::kUnreachable;
  if (unanswered || transport == platform::Transport::kTcp) return Severity::kWarning;
  return Severity::kProblem;
}

std::string Answers(std::string_view domain, const dns::NameserverFacts& ns,
                    const dns::AddressSOA& a, std::string_view zone, std::string_view over,
                    uint32_t serial) {
  return Sprintf(
      "✅ [%s] Nameserver »%s« at %s answers for %s over %s, authoritatively, with "
      "SOA serial %d",
      domain, ns.nameserver, a.address, zone, over, serial);
}

// Adds one line when both transports tell the same story and two when they differ. `reached`
// speaks of the whole nameserver, so it must be worked out over all its addresses beforehand.
void AddAddress(std::string_view domain, const dns::NameserverFacts& ns, const dns::AddressSOA& a,
                std::string_view zone, bool reached, std::vector<Finding>& out) {
  const dns::SOAAnswer& udp = a.udp;
  const dns::SOAAnswer& tcp = a.tcp;
  // Two good answers with different serials do not match here. They fall through to the loop at
  // the end, which gives each transport its own line with its own serial.
  if (udp.ok && tcp.ok && udp.serial == tcp.serial) {
    out.push_back(Fine(Answers(domain, ns, a, zone, "UDP and TCP", udp.serial)));
    return;
  }
  if (!udp.ok && !tcp.ok) {
    dns::ProbeFailure both = udp.failure;
    // Has to come before the SameCause test: that one ignores `asked`, so it would match two
    // silences as well and print a line that speaks of UDP alone.
    if (udp.failure.kind == dns::FailureKind::kNoAnswer &&
        tcp.failure.kind == dns::FailureKind::kNoAnswer) {
      both.asked = dns::ProbeFailure::Asked::kUdpThenTcp;  // the probe's own line: neither answers
      out.push_back(Reason(SOAWeight(both, platform::Transport::kUdp, reached),
                           dns::FailureLine(both, domain, ns.nameserver)));
      return;
    }
    // One line for a cause that both share, with the weight of UDP, which is never the lighter of
    // the two: a reached nameserver's wrong answer is a problem over UDP but only a warning over
    // TCP.
    if (SameCause(udp.failure, tcp.failure)) {
      out.push_back(Reason(SOAWeight(udp.failure, platform::Transport::kUdp, reached),
                           dns::FailureLine(udp.failure, domain, ns.nameserver)));
      return;
    }
  }
  // What is left is mixed: one transport works and the other fails, both fail for different
  // reasons, or the serials differ. UDP comes first, in the order the probe asks.
  const std::pair<const dns::SOAAnswer*, platform::Transport> each[] = {
      {&udp, platform::Transport::kUdp}, {&tcp, platform::Transport::kTcp}};
  for (const auto& [answer, transport] : each) {
    const char* over = transport == platform::Transport::kUdp ? "UDP" : "TCP";
    if (answer->ok) {
      out.push_back(Fine(Answers(domain, ns, a, zone, over, answer->serial)));
    } else {
      out.push_back(Reason(SOAWeight(answer->failure, transport, reached),
                           dns::FailureLine(answer->failure, domain, ns.nameserver)));
    }
  }
}

// A signature that expires sooner than this is a warning: the renewal may
// come after it, and the signer has to sign anew before then.
constexpr std::chrono::seconds kExpiresSoon = std::chrono::days(3);

std::string KeysText(const dns::TrustedKeys& keys) {
  std::vector<std::string> names;
  for (const dns::DNSKEY& key : keys.keys)
    names.push_back(dns::KeyName(key.key_tag, key.algorithm));
  return Join(names, ", ");
}

// The chain of trust at one address of a signed zone: one line, that of the
// first link that breaks (with the wait's reason), or the whole chain with
// the expiry of its signatures.
void AddChain(std::string_view domain, const dns::NameserverFacts& ns, const dns::AddressSOA& a,
              const dns::DSSet& ds, std::vector<Finding>& out) {
  // An address without a judged chain adds no line, so its absence does not count as a break.
  if (!a.chain) return;
  const dns::AddressChain& chain = *a.chain;
  const dns::ProbeFailure* broken = std::get_if<dns::ProbeFailure>(&chain.keys);
  // The SOA proof is looked at only when the keys held, since it is the keys that sign it. The
  // first broken link is the one reported.
  if (broken == nullptr && chain.soa) broken = std::get_if<dns::ProbeFailure>(&*chain.soa);
  if (broken != nullptr) {
    out.push_back(Reason(Severity::kProblem, dns::FailureLine(*broken, domain, ns.nameserver)));
    return;
  }
  // The keys hold but there is no judgement on the SOA record, so neither a whole nor a broken
  // chain can be claimed.
  if (!chain.soa) return;
  // std::get throws when a variant holds another alternative. The returns above have ruled out a
  // failure in either one, so they must stay in front of these two lines.
  const dns::TrustedKeys& keys = std::get<dns::TrustedKeys>(chain.keys);
  const dns::Proof& soa = std::get<dns::Proof>(*chain.soa);
  // Carries no mark yet, because the expiry test below decides whether ✅ or 👎 goes in front.
  const std::string line = Sprintf(
      "[%s] Nameserver »%s« at %s serves the chain of trust of %s: its DNSKEY set (keys %s) is "
      "signed until %s by key %s, which a DS at %s names, and its SOA record until %s by key %s",
      domain, ns.nameserver, a.address, ds.zone, KeysText(keys),
      dns::UTCText(keys.proof.expiration), dns::KeyName(keys.proof.key_tag, keys.proof.algorithm),
      ds.parent, dns::UTCText(soa.expiration), dns::KeyName(soa.key_tag, soa.algorithm));
  std::vector<std::string> soon;
  // Counts from the moment the chain was judged, not from a clock read here, so the result depends
  // on the facts alone. All values are in seconds: for a judgement at 1000000 the bound is 1000000
  // + 259200 = 1259200, and a signature that expires exactly then is not yet a warning.
  const int64_t warn_from = chain.judged_at + kExpiresSoon.count();
  if (keys.proof.expiration < warn_from) soon.push_back("its DNSKEY set");
  if (soa.expiration < warn_from) soon.push_back("its SOA record");
  if (soon.empty()) {
    out.push_back(Fine("✅ " + line));
    return;
  }
  out.push_back(Warning(Sprintf(
      "👎 %s; %s in less than 3 days: the zone must be signed anew before then, or validating "
      "resolvers answer SERVFAIL, and so the certificate authority fails; check that the signer "
      "runs, and that server's copy of the zone",
      line,
      soon.size() == 1 ? "the signature on " + soon[0] + " expires"
                       : "the signatures on " + Join(soon, " and ") + " expire")));
}

// Compares one serial per nameserver. Those without any SOA answer are left out, as AddAddress or
// the unresolved line has named them, and if none has a serial no line is added.
void AddSerials(std::string_view domain, const dns::ZoneFacts& zone, std::vector<Finding>& out) {
  std::vector<std::pair<std::string, uint32_t>> serials;
  for (const dns::NameserverFacts& ns : zone.nameservers) {
    if (std::optional<uint32_t> s = SerialOf(ns)) serials.emplace_back(ns.nameserver, *s);
  }
  if (serials.empty()) return;
  // Starts with the first serial and moves on when a newer one is met. Newer() takes the
  // difference modulo 2^32, so 2 counts as newer than 4294967295 (the difference is 3), where a
  // plain comparison would choose the larger number.
  uint32_t newest = serials.front().second;
  for (const auto& [name, serial] : serials) {
    if (Newer(serial, newest)) newest = serial;
  }
  std::vector<std::string> at_newest, behind;
  for (const auto& [name, serial] : serials) {
    // With serials 5, 5 and 4 the first two names go to at_newest and the third becomes "NAME with
    // 4" in `behind`. A single nameserver agrees with itself and gives the fine line.
    if (serial == newest) {
      at_newest.push_back(name);
    } else {
      behind.push_back(Sprintf("%s with %d", name, serial));
    }
  }
  if (behind.empty()) {
    out.push_back(Fine(
        Sprintf("✅ [%s] The nameservers agree on SOA serial %d of %s", domain, newest, zone.zone)));
    return;
  }
  out.push_back(Warning(Sprintf(
      "👎 [%s] The nameservers do not agree on the SOA serial of %s: %d at %s; behind: %s; a "
      "server that stays behind does not get the zone's changes (check NOTIFY, IXFR and AXFR to "
      "it)",
      domain, zone.zone, newest, Join(at_newest, ", "), Join(behind, ", "))));
}

// An unset holma_txt means that HOLMA's records are not known, while an empty list means that it
// holds none. The two must not be mixed up: the first only reports what is served, the second
// turns each served value into a difference.
void AddServed(std::string_view domain, const dns::NameserverFacts& ns,
               const std::optional<std::vector<std::string>>& holma_txt,
               std::vector<Finding>& out) {
  const std::string qname = dns::ChallengeQueryName(domain);
  const dns::ServedTXT& served = ns.challenge;
  if (!served.answered) {
    out.push_back(
        Reason(Severity::kProblem, dns::FailureLine(served.failure, domain, ns.nameserver)));
    return;
  }
  const std::string records = Plural(served.values.size(), "TXT record", "TXT records");
  // Nothing to compare with, so whatever is served is merely stated, with a neutral mark and no
  // weight in the verdict.
  if (!holma_txt) {
    out.push_back(
        Fine(Sprintf("✨ [%s] Nameserver »%s« serves %s at %s%s", domain, ns.nameserver, records,
                     qname, served.values.empty() ? "" : ": " + ValuesShown(served.values))));
    return;
  }
  // Both sides are brought to presentation form before they are compared; the raw data with its
  // quotation marks would match nothing. The sets also drop duplicates and order, so neither
  // counts as a difference.
  std::set<std::string> in_holma;
  for (const std::string& data : *holma_txt) in_holma.insert(PresentedValue(data));
  const std::set<std::string> on_server(served.values.begin(), served.values.end());
  std::vector<std::string> not_in_holma, not_served;
  // If the server has a and b and HOLMA has b and c, then a is "not in HOLMA" and c is "not
  // served". Both directions are needed: a server that lags behind may still have a deleted value
  // or lack a new one.
  for (const std::string& v : served.values) {
    if (!in_holma.contains(v)) not_in_holma.push_back(v);
  }
  for (const std::string& v : in_holma) {
    if (!on_server.contains(v)) not_served.push_back(v);
  }
  if (not_in_holma.empty() && not_served.empty()) {
    out.push_back(Fine(served.values.empty()
                           ? Sprintf("✅ [%s] Nameserver »%s« serves no TXT record at %s, as HOLMA "
                                     "holds none",
                                     domain, ns.nameserver, qname)
                           : Sprintf("✅ [%s] Nameserver »%s« serves the %s at %s that HOLMA holds",
                                     domain, ns.nameserver, records, qname)));
    return;
  }
  // At least one of the two lists has an entry here, so the warning always names a difference.
  std::vector<std::string> parts;
  if (!not_in_holma.empty()) parts.push_back("not in HOLMA " + ValuesShown(not_in_holma));
  if (!not_served.empty()) parts.push_back("not served " + ValuesShown(not_served));
  out.push_back(Warning(Sprintf(
      "👎 [%s] Nameserver »%s« serves %s at %s, HOLMA holds %d: %s; if that stays, that server "
      "does not get the zone's changes",
      domain, ns.nameserver, records, qname, in_holma.size(), Join(parts, "; "))));
}

}  // namespace

// Makes HOLMA's data comparable with what a nameserver serves: one outer pair of quotation marks
// is removed and the rest is escaped as DNS text. Data of "abc" with its marks becomes abc. The
// size test keeps a lone mark from being taken for both ends of a pair.
std::string PresentedValue(std::string_view holma_data) {
  if (holma_data.size() >= 2 && holma_data.front() == '"' && holma_data.back() == '"') {
    holma_data = holma_data.substr(1, holma_data.size() - 2);
  }
  return dns::CharacterStringText(holma_data);
}

// A failure is the only line of its section, since without credentials there is no file or
// endpoint to describe. Its text is used unchanged and so must bring its own mark.
std::vector<Finding> CredentialFindings(const CredentialFacts& facts) {
  if (facts.failure) return {Problem(*facts.failure)};
  std::vector<Finding> out;
  if (facts.file) {
    out.push_back(Fine(Sprintf("✅ Credentials: the file %s, %s", *facts.file,
                               facts.config_source.empty()
                                   ? std::string("the first usable one of the search list")
                                   : "named by " + SourceWords(facts.config_source))));
    // The readers are known only for a file, and may be unset even then; both have to be present
    // before AddReaders is called.
    if (facts.readers) AddReaders(facts, out);
  } else {
    out.push_back(Fine(
        Sprintf("✅ Credentials: an API token given directly, by %s; no credentials file is read",
                facts.token_source.empty() ? std::string("an option or a variable")
                                           : SourceWords(facts.token_source))));
  }
  out.push_back(Fine(Sprintf("✅ Endpoint »%s«: base URI »%s«, API version »%s«", facts.endpoint,
                             facts.base_uri, facts.api_version)));
  return out;
}

// Follows the request outwards, and each stage presupposes the one before: the connection, the
// token, then the names. A failed look-up ends the section at its stage, while a route that fails
// is noted and the look-up's own result is still reported.
std::vector<Finding> ApiFindings(std::string_view domain, const ApiFacts& facts) {
  std::vector<Finding> out;
  if (facts.route.ok()) {
    out.push_back(Fine(Sprintf("✨ Route to HOLMA: %s", *facts.route)));
  } else {
    out.push_back(Problem(Sprintf("💀 Route to HOLMA: %s", facts.route.error().message())));
  }
  // Without a connection there is nothing to say about the certificate, the token or the names, so
  // this line is the last one.
  if (!facts.lookup.ok() && facts.lookup.error().kind() == holma::kTransportError) {
    out.push_back(Problem(Sprintf("💀 Unable to reach HOLMA at %s: %s", facts.base_uri,
                                  facts.lookup.error().message())));
    return out;
  }
  // Reached also when the look-up failed in some other way: such an error is taken as HOLMA's
  // reply, and a reply needs a connection that stood.
  out.push_back(
      Fine(Sprintf("✅ TLS connection to %s: the server's certificate is trusted and names the host",
                   facts.base_uri)));
  if (!facts.lookup.ok()) {
    const Error& e = facts.lookup.error();
    out.push_back(
        Problem(e.kind() == holma::kAuthorizationError
                    ? Sprintf("💀 HOLMA does not accept the API token: »%s«", e.message())
                    : Sprintf("💀 [%s] HOLMA refused the look-up: »%s«", domain, e.message())));
    return out;
  }
  out.push_back(Fine("✅ HOLMA accepts the API token: the look-up transaction went through"));
  out.push_back(Fine(Sprintf("✨ Round trip of the look-up: %s", facts.round_trip)));

  const holma::ChallengeNameState& state = *facts.lookup;
  const std::string challenge_name = ChallengeName(domain);
  // A refusal goes before the question whether the entry exists, because create would fail either
  // way. The lines on the challenge name and its records still follow.
  if (state.domain_refused) {
    out.push_back(
        Problem(Sprintf("💀 [%s] create would fail: %s", domain, state.domain_refused->message())));
  } else if (state.domain_type) {
    out.push_back(Fine(Sprintf("✅ [%s] HOLMA has the name entry %s (type »%s«)", domain, domain,
                               CutAndEscape(*state.domain_type, kMaxValueShown))));
  } else {
    out.push_back(Fine(
        Sprintf("✨ [%s] HOLMA has no name entry %s yet; create would make it", domain, domain)));
  }
  if (state.challenge_type) {
    out.push_back(
        Fine(Sprintf("✅ [%s] HOLMA has the name entry %s (type »%s«)", domain, challenge_name,
                     CutAndEscape(*state.challenge_type, kMaxValueShown))));
  } else {
    out.push_back(Fine(Sprintf("✨ [%s] HOLMA has no name entry %s yet; create would make it",
                               domain, challenge_name)));
  }
  if (state.txt.empty()) {
    out.push_back(Fine(Sprintf("✅ [%s] HOLMA holds no TXT record at %s", domain, challenge_name)));
  } else {
    std::vector<std::string> values;
    // The same form as in AddServed, so that a value reads alike in HOLMA's line and in a
    // nameserver's.
    for (const std::string& data : state.txt) values.push_back(PresentedValue(data));
    // A warning only: records left behind do not make the verdict a failure.
    out.push_back(Warning(Sprintf(
        "👎 [%s] HOLMA holds %s at %s, left from earlier runs: %s; \"tarnhook_win-acme delete %s "
        "xxx VALUE\" removes one",
        domain, Plural(values.size(), "TXT record", "TXT records"), challenge_name,
        ValuesShown(values), domain)));
  }
  return out;
}

// Five steps whose order is the order of the lines: the list of nameservers, the signing, every
// address with its chain, the serials compared, and last the TXT records served. When the zone
// itself cannot be looked up, that one problem replaces them all.
std::vector<Finding> ZoneFindings(std::string_view domain, const Result<dns::ZoneFacts>& zone,
                                  const std::optional<std::vector<std::string>>& holma_txt) {
  if (!zone.ok()) {
    return {Problem(Sprintf("💀 [%s] Error looking up nameserver for domain %s: %s", domain, domain,
                            zone.error().message()))};
  }
  std::vector<Finding> out;
  std::vector<std::string> hosts;
  for (const dns::NameserverFacts& ns : zone->nameservers) hosts.push_back(ns.nameserver);
  out.push_back(Fine(Sprintf("✅ [%s] has nameservers %s (the NS records of %s)", domain,
                             Join(hosts, ", "), zone->zone)));
  // Whether the zone is signed, in the wait's words.
  for (const std::string& line : zone->signing.lines) out.push_back(Fine(line));
  // Set when there is a DS to judge by; otherwise the addresses get no line on a chain.
  const std::optional<dns::DSSet>& ds = zone->signing.ds;
  for (const dns::NameserverFacts& ns : zone->nameservers) {
    // A name without addresses leaves nothing to ask, and it could not serve the challenge, hence
    // a problem. The other nameservers are still reported.
    if (ns.unresolved) {
      out.push_back(
          Reason(Severity::kProblem, dns::FailureLine(*ns.unresolved, domain, ns.nameserver)));
      continue;
    }
    // Taken over all addresses before any is reported, since the weight of a failure at the first
    // may depend on an answer at the last.
    const bool reached = AnswersSOA(ns);
    for (const dns::AddressSOA& a : ns.addresses) {
      AddAddress(domain, ns, a, zone->zone, reached, out);
      if (ds) AddChain(domain, ns, a, *ds, out);
    }
  }
  AddSerials(domain, *zone, out);
  // A second pass over the nameservers, so that the comparison of serials stands before the TXT
  // lines that a lagging server may explain.
  for (const dns::NameserverFacts& ns : zone->nameservers) {
    // A nameserver that does not answer for the zone has been named above.
    if (AnswersSOA(ns)) AddServed(domain, ns, holma_txt, out);
  }
  return out;
}

// Compares the longest time a run may wait with the time the host grants it. It never gives a
// problem: a limit that is too short makes create cut its wait, which need not fail.
std::vector<Finding> HostFindings(const HostFacts& facts, const dns::WaitOptions& wait) {
  // A negative --dns-wait-after counts as zero, so it cannot make the need look smaller than the
  // timeout.
  const Duration need = wait.timeout + std::max(wait.after, Duration::zero());
  if (facts.host.empty()) {
    return {Fine(Sprintf(
        "✨ Not run by win-acme or simple-acme: they stop a script after Script.Timeout (in %s, "
        "600s by default), which must leave a margin over --dns-wait-timeout plus "
        "--dns-wait-after, %s",
        facts.settings, need))};
  }
  if (!facts.script_timeout) {
    return {Warning(Sprintf("👎 Run by %s, whose Script.Timeout is not known (%s)", facts.host,
                            facts.settings))};
  }
  const Duration limit = *facts.script_timeout;
  // A need that fills the limit exactly, margin included, still fits.
  if (need + kHostMargin <= limit) {
    return {Fine(Sprintf(
        "✅ Run by %s, which stops a script after %s (Script.Timeout, %s): it leaves a margin "
        "over --dns-wait-timeout plus --dns-wait-after, %s",
        facts.host, limit, facts.settings, need))};
  }
  return {Warning(Sprintf(
      "👎 Run by %s, which stops a script after %s (Script.Timeout, %s): less than "
      "--dns-wait-timeout plus --dns-wait-after, %s, and a margin of %s, so create cuts its DNS "
      "wait short; raise Script.Timeout or lower --dns-wait-timeout",
      facts.host, limit, facts.settings, need, kHostMargin))};
}

// Turns the times measured in the rehearsal into advice on two settings: a --dns-wait-timeout with
// room to spare, and a host limit that holds it. `served` has an entry for each nameserver, with
// `after` unset where the value was not seen in time.
std::vector<Finding> RehearsalFindings(std::string_view domain,
                                       const std::vector<ServedAfter>& served,
                                       const dns::WaitOptions& wait, const HostFacts& host) {
  std::vector<Finding> out;
  // Points into `served`, which the caller keeps alive during the call. The strict comparison
  // below keeps the first nameserver when two are equally slow.
  const ServedAfter* slowest = nullptr;
  for (const ServedAfter& s : served) {
    if (!s.after) {
      out.push_back(Problem(Sprintf(
          "💀 [%s] Nameserver »%s« did not serve the test value within --dns-wait-timeout, %s",
          domain, s.nameserver, wait.timeout)));
    } else if (slowest == nullptr || *s.after > *slowest->after) {
      slowest = &s;
    }
  }
  // One nameserver without the value makes the slowest time unknown, so the problems stand alone
  // and no margin is suggested. With no entries at all the section is empty.
  if (!out.empty() || slowest == nullptr) return out;
  using std::chrono::minutes;
  // Three times the slowest, at least one minute, rounded up to whole minutes. 50s gives 150s and
  // so 3 minutes; 5s gives 15s, which the floor lifts to 1 minute.
  const Duration margin =
      std::chrono::ceil<minutes>(std::max<Duration>(3 * *slowest->after, minutes(1)));
  out.push_back(
      Fine(Sprintf("✅ [%s] Every nameserver served the test value, the slowest, »%s«, after %s; a "
                   "--dns-wait-timeout of %s leaves a margin over it",
                   domain, slowest->nameserver, *slowest->after, margin)));
  if (wait.timeout < margin) {
    out.push_back(Warning(
        Sprintf("👎 [%s] --dns-wait-timeout is %s, less than that margin", domain, wait.timeout)));
  }
  // Counts with the suggested timeout and not with the one set now, since the question is whether
  // the host leaves room for the advice just given.
  const Duration need = margin + std::max(wait.after, Duration::zero()) + kHostMargin;
  const Duration limit = host.script_timeout.value_or(kDefaultHostLimit);
  const std::string whose =
      host.host.empty() ? std::string("the default Script.Timeout of win-acme and simple-acme")
                        : host.host + "'s Script.Timeout";
  if (need <= limit) {
    out.push_back(Fine(Sprintf("✅ [%s] That, --dns-wait-after and a margin of %s fit into %s, %s",
                               domain, kHostMargin, whose, limit)));
  } else {
    // The suggestion is rounded up as well, so following it always covers the need: 601s becomes
    // 11 minutes.
    out.push_back(Warning(Sprintf(
        "👎 [%s] That, --dns-wait-after and a margin of %s do not fit into %s, %s; raise it to %s "
        "at least",
        domain, kHostMargin, whose, limit, std::chrono::ceil<minutes>(need))));
  }
  return out;
}

// Turns all findings into the last line and the exit status. A single problem makes the status 1;
// warnings are counted in the text but leave it at 0, so a script that calls the check is not
// stopped by them.
Verdict Decide(std::string_view domain, std::span<const Finding> findings) {
  const auto count = [&](Severity s) {
    return static_cast<size_t>(std::count_if(findings.begin(), findings.end(),
                                             [s](const Finding& f) { return f.severity == s; }));
  };
  const size_t problems = count(Severity::kProblem);
  const size_t warnings = count(Severity::kWarning);
  // Used beside problems only. One problem and one warning read "1 problem and 1 warning above";
  // without warnings the piece is empty and the sentence closes directly after the problems.
  const std::string and_warnings =
      warnings == 0 ? "" : Sprintf(" and %s", Plural(warnings, "warning", "warnings"));
  if (problems > 0) {
    return {1, Sprintf("💀 [%s] A renewal would fail: %s%s above", domain,
                       Plural(problems, "problem", "problems"), and_warnings)};
  }
  if (warnings > 0) {
    return {0, Sprintf("👍 [%s] A renewal would go through, with %s above", domain,
                       Plural(warnings, "warning", "warnings"))};
  }
  return {0, Sprintf("👍 [%s] A renewal would go through", domain)};
}

}  // namespace tarnhook::hook
