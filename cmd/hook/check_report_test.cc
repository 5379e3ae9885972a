// The verdict of check over the facts of each section: which facts would
// make a renewal fail (exit status 1), which only warn, and the rehearsal's
// margin.
#include "hook/check_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "holma/api_error.h"

namespace tarnhook::hook {
namespace {

using namespace std::chrono_literals;
using platform::Transport;

constexpr char kDomain[] = "example.test";

// Both nameservers of the healthy zone get the default serial 7, so neither lags until a case
// hands one of them another number.
dns::SOAAnswer Good(uint32_t serial = 7) {
  dns::SOAAnswer a;
  a.ok = true;
  a.serial = serial;
  return a;
}

// Leaves `ok` at its default and records why the query failed. The failure's address is fixed,
// whatever address the answer is later attached to; the cases built on this count severities and
// look at the marks, not at the address in the text.
dns::SOAAnswer Bad(dns::FailureKind kind) {
  dns::SOAAnswer a;
  a.failure.kind = kind;
  a.failure.address = "192.0.2.1";
  // A timeout is described by the list of addresses that stayed silent, so this kind alone needs
  // an entry there.
  if (kind == dns::FailureKind::kNoAnswer) a.failure.unanswered = {{"192.0.2.1", {}, ""}};
  return a;
}

// UDP and TCP are kept as separate answers so that a case can shut one transport and leave the
// other working.
dns::AddressSOA At(std::string address, dns::SOAAnswer udp, dns::SOAAnswer tcp) {
  dns::AddressSOA a;
  a.address = std::move(address);
  a.udp = std::move(udp);
  a.tcp = std::move(tcp);
  return a;
}

// Signatures judged at kNow, in seconds since 1970.
constexpr int64_t kNow = 1'750'000'000;
constexpr int64_t kDay = 86'400;

// A chain whose DNSKEY set (key 30199) and SOA record (key 4711) are signed
// until kNow plus `keys_left` and `soa_left` seconds.
dns::AddressChain Chain(int64_t keys_left, int64_t soa_left) {
  // The first key (30199) is the one the DS names and signs the DNSKEY set; the second (4711)
  // signs the SOA record. Both tags appear in the expected text of the chain test, so they must
  // change together with it.
  dns::TrustedKeys keys;
  keys.keys.resize(2);
  keys.keys[0].key_tag = 30199;
  keys.keys[1].key_tag = 4711;
  keys.keys[0].algorithm = keys.keys[1].algorithm = 13;
  keys.proof = {30199, 13, kNow + keys_left};
  // The last member is the time the chain was judged at. Handing over kNow instead of reading the
  // clock keeps "days left" the same on every run.
  return {keys, dns::Proof{4711, 13, kNow + soa_left}, kNow};
}

// The failure of a link of the chain, as the probe gives it.
dns::ProbeFailure Broken(dns::FailureKind kind, std::string rrset) {
  // Fills in the details for several kinds of failure at once, so one helper serves broken,
  // unsigned and expired links; `kind` tells them apart, and `rrset` says which link is meant.
  dns::ProbeFailure f;
  f.kind = kind;
  f.address = "192.0.2.2";
  f.zone = "example.test.";
  f.parent = "test.";
  f.rrset = std::move(rrset);
  f.key_tag = 4711;
  f.algorithm = 13;
  // One day before kNow, so that an expired signature lies in the past.
  f.when = kNow - kDay;
  f.ds_keys = {"30199 (ECDSAP256SHA256)"};
  f.dnskeys = {"4711 (ECDSAP256SHA256)"};
  return f;
}

dns::NameserverFacts Nameserver(std::string name, std::vector<dns::AddressSOA> addresses) {
  dns::NameserverFacts ns;
  ns.nameserver = std::move(name);
  ns.addresses = std::move(addresses);
  // Answered with no values: the challenge name was asked for and holds nothing, as it should
  // before a renewal.
  ns.challenge.answered = true;
  return ns;
}

// A domain that a renewal would find as it needs it.
struct Facts {
  CredentialFacts credentials;
  ApiFacts api;
  Result<dns::ZoneFacts> zone = dns::ZoneFacts{};
  HostFacts host;
  dns::WaitOptions wait;
  std::vector<ServedAfter> rehearsal;

  // The baseline must yield no problem and no warning, since every case changes a fresh copy and
  // counts only what its change adds. `api.lookup` keeps its default, a successful look-up with no
  // TXT values and no refusal; `host.host` stays empty, which means run by hand.
  Facts() {
    credentials.file = "/etc/tarnhook/marlo_client.ini";
    // No other readers, with the mode as text beside the empty list.
    credentials.readers = platform::FileReaders{{}, "0600"};
    credentials.endpoint = "prod";
    credentials.base_uri = "holma.example.test";
    credentials.api_version = "3.2";
    api.base_uri = "holma.example.test";
    api.route = std::string("direct: no proxy is set");
    zone = dns::ZoneFacts{"example.test.",
                          {Nameserver("ns1.example.test.", {At("192.0.2.1", Good(), Good())}),
                           Nameserver("ns2.example.test.", {At("192.0.2.2", Good(), Good())})},
                          {}};
    host.settings = "settings.json beside wacs.exe";
    // Together with the 10 s of settling time below, a renewal may take 310 s. The host limit
    // cases are chosen around that sum.
    wait.timeout = 5min;
    wait.after = 10s;
  }

  // Reaches into `zone`, so it must not be called once a case has replaced the zone with an error.
  dns::NameserverFacts& ns(size_t i) { return zone->nameservers[i]; }

  // The zone signed, and every address serving its chain with signatures
  // that hold for another 30 days.
  void Sign() {
    // The DS names key 30199, the one that signs the DNSKEY set in Chain(), so the chain holds
    // from the parent down.
    zone->signing.ds = dns::DSSet{"example.test.", "test.", {dns::DS{30199, 13, 2, "digest"}}};
    zone->signing.lines = {
        "✨ [example.test] example.test. is signed: its parent test. has DS 30199 "
        "(ECDSAP256SHA256, SHA-256); a nameserver counts only once it serves the value with a "
        "valid signature"};
    for (dns::NameserverFacts& n : zone->nameservers) {
      // Only addresses present at this moment get a chain. A nameserver or address added after
      // Sign() needs its own.
      for (dns::AddressSOA& a : n.addresses) a.chain = Chain(30 * kDay, 30 * kDay);
    }
  }
  // Gives the chain at the first address of nameserver `i`. It dereferences an optional that
  // Sign() fills, so Sign() has to run first.
  dns::AddressChain& chain(size_t i) { return *zone->nameservers[i].addresses[0].chain; }

  // Collects the findings of all sections in one list, as Decide() needs them. A failed look-up is
  // passed to ZoneFindings as nullopt, not as an empty list: empty would claim that HOLMA holds no
  // values.
  std::vector<Finding> All() const {
    std::vector<Finding> out;
    auto add = [&out](std::vector<Finding> more) {
      out.insert(out.end(), more.begin(), more.end());
    };
    add(CredentialFindings(credentials));
    add(ApiFindings(kDomain, api));
    add(ZoneFindings(kDomain, zone,
                     api.lookup.ok() ? std::optional(api.lookup->txt) : std::nullopt));
    add(HostFindings(host, wait));
    // An empty list stands for no rehearsal having been run, so it must add no line at all.
    if (!rehearsal.empty()) add(RehearsalFindings(kDomain, rehearsal, wait, host));
    return out;
  }
};

// Each row alters one aspect of the healthy facts. The numbers after the change are the exit
// status, then the problems, then the warnings, so "1, 2, 0" means failure with two problems.
TEST(CheckVerdictTest, WhatFailsARenewalAndWhatOnlyWarns) {
  struct Case {
    const char* what;
    std::function<void(Facts&)> change;
    int status;
    int problems, warnings;
  } cases[] = {
      {"as a renewal needs it", [](Facts&) {}, 0, 0, 0},
      // Credentials.
      {"no credentials",
       [](Facts& f) {
         // Cleared first because a failure leaves the other credential facts unset; otherwise the
         // baseline's file and readers would remain beside it.
         f.credentials = {};
         f.credentials.failure = "💀 Unable to find a suitable config file";
       },
       1, 1, 0},
      {"a file others can read",
       [](Facts& f) {
         f.credentials.readers = platform::FileReaders{{"Everyone"}, ""};
       },
       0, 0, 1},
      {"a file whose readers cannot be seen",
       [](Facts& f) { f.credentials.readers = Error("stat x: denied"); }, 0, 0, 1},
      // The API.
      {"a proxy that cannot be used", [](Facts& f) { f.api.route = Error("invalid proxy port"); },
       1, 1, 0},
      {"nothing answers", [](Facts& f) { f.api.lookup = Error("refused", holma::kTransportError); },
       1, 1, 0},
      {"a wrong token",
       [](Facts& f) { f.api.lookup = Error("bad token", holma::kAuthorizationError); }, 1, 1, 0},
      {"a refused look-up",
       [](Facts& f) { f.api.lookup = Error("oops", holma::kInternalServerError); }, 1, 1, 0},
      {"a domain entry create refuses",
       [](Facts& f) { f.api.lookup->domain_refused = Error("FQDN is non-terminal"); }, 1, 1, 0},
      {"values left from earlier runs, served alike",
       [](Facts& f) {
         // HOLMA's values carry quotes and the nameservers' do not, yet they count as equal. The
         // single warning is for the leftovers themselves, not one per value or nameserver.
         f.api.lookup->txt = {"\"old-1\"", "\"old-2\""};
         for (dns::NameserverFacts& ns : f.zone->nameservers)
           ns.challenge.values = {"old-1", "old-2"};
       },
       0, 0, 1},
      // The nameservers.
      {"no nameservers", [](Facts& f) { f.zone = Error("unable to find nameserver for domain"); },
       1, 1, 0},
      {"a host name without addresses",
       [](Facts& f) {
         f.ns(1).addresses.clear();
         f.ns(1).unresolved = dns::ProbeFailure{};
         f.ns(1).unresolved->kind = dns::FailureKind::kUnresolved;
       },
       1, 1, 0},
      {"a silent nameserver",
       [](Facts& f) {
         f.ns(1).addresses = {
             At("192.0.2.2", Bad(dns::FailureKind::kNoAnswer), Bad(dns::FailureKind::kNoAnswer))};
       },
       1, 1, 0},
      {"a silent IPv6 address beside an answering one",
       [](Facts& f) {
         // The kind of failure decides here: an unreachable extra address costs a warning, while
         // in the next case one that replies with an error code costs a problem, though ns2 has a
         // working address both times.
         f.ns(1).addresses.push_back(At("2001:db8::2", Bad(dns::FailureKind::kUnreachable),
                                        Bad(dns::FailureKind::kUnreachable)));
       },
       0, 0, 1},
      {"a refusing address beside an answering one",
       [](Facts& f) {
         f.ns(1).addresses.push_back(
             At("192.0.2.3", Bad(dns::FailureKind::kErrorCode), Bad(dns::FailureKind::kErrorCode)));
       },
       1, 1, 0},
      {"TCP shut, UDP answering",
       [](Facts& f) { f.ns(1).addresses[0].tcp = Bad(dns::FailureKind::kNoAnswer); }, 0, 0, 1},
      {"a lame nameserver",
       [](Facts& f) {
         f.ns(1).addresses[0] = At("192.0.2.2", Bad(dns::FailureKind::kNotAuthoritative),
                                   Bad(dns::FailureKind::kNotAuthoritative));
       },
       1, 1, 0},
      {"a lagging serial",
       [](Facts& f) { f.ns(1).addresses[0].udp = f.ns(1).addresses[0].tcp = Good(6); }, 0, 0, 1},
      {"a serial past the wrap is the newer",
       [](Facts& f) { f.ns(0).addresses[0].udp = f.ns(0).addresses[0].tcp = Good(0xFFFFFFF0u); }, 0,
       0, 1},
      {"a CNAME at the challenge name",
       [](Facts& f) {
         for (dns::NameserverFacts& ns : f.zone->nameservers) {
           // The failure describes a name that was not answered, so the flag from Nameserver() is
           // taken back. Both servers are changed, which gives two problems.
           ns.challenge.answered = false;
           ns.challenge.failure.kind = dns::FailureKind::kCNAME;
         }
       },
       1, 2, 0},
      {"values served that HOLMA does not hold",
       [](Facts& f) { f.ns(0).challenge.values = {"other"}; }, 0, 0, 1},
      // A signed zone.
      {"a signed zone, its chain whole at every address", [](Facts& f) { f.Sign(); }, 0, 0, 0},
      {"a SOA signature that expires within 3 days",
       [](Facts& f) {
         f.Sign();
         f.chain(1).soa = dns::Proof{4711, 13, kNow + 2 * kDay};
       },
       0, 0, 1},
      {"both signatures of one address expire within 3 days: one line",
       [](Facts& f) {
         f.Sign();
         // The DNSKEY signature is one second short of three days and the SOA signature has one
         // day left; the address still gets one warning, not two.
         f.chain(0) = Chain(3 * kDay - 1, kDay);
       },
       0, 0, 1},
      {"signatures that hold for 3 days more",
       [](Facts& f) {
         f.Sign();
         // Exactly three days left is still fine: the warning needs strictly less.
         f.chain(0) = Chain(3 * kDay, 3 * kDay);
       },
       0, 0, 0},
      {"a DNSKEY set that matches no DS, on every nameserver",
       [](Facts& f) {
         f.Sign();
         f.chain(0).keys = f.chain(1).keys = Broken(dns::FailureKind::kBrokenChain, "DNSKEY");
       },
       1, 2, 0},
      {"a DNSKEY set without a signature",
       [](Facts& f) {
         f.Sign();
         f.chain(1).keys = Broken(dns::FailureKind::kUnsigned, "DNSKEY");
       },
       1, 1, 0},
      {"an expired SOA signature",
       [](Facts& f) {
         f.Sign();
         f.chain(1).soa = Broken(dns::FailureKind::kExpired, "SOA");
       },
       1, 1, 0},
      {"an island: keys without a DS",
       [](Facts& f) {
         // Neither a DS set nor chains are set, so there is nothing to validate and the line is
         // for information only.
         f.zone->signing.lines = {"✨ [example.test] example.test. has a DNSKEY set but no DS"};
       },
       0, 0, 0},
      // The host.
      {"a host limit too short",
       [](Facts& f) {
         f.host.host = "wacs.exe";
         // 300 s is less than the 310 s a renewal may take; the 360 s of the next case is enough.
         f.host.script_timeout = 5min;
       },
       0, 0, 1},
      {"a host limit that fits",
       [](Facts& f) {
         f.host.host = "wacs.exe";
         f.host.script_timeout = 6min;
       },
       0, 0, 0},
      {"a host limit not known", [](Facts& f) { f.host.host = "wacs.exe"; }, 0, 0, 1},
      // The rehearsal.
      {"a rehearsal that every nameserver served",
       [](Facts& f) {
         // Three times 40 s is 2 minutes, which fits both the 5 minute time-out and the 600 s
         // assumed when run by hand.
         f.rehearsal = {{"ns1.example.test.", 2s}, {"ns2.example.test.", 40s}};
       },
       0, 0, 0},
      {"a rehearsal a nameserver did not serve",
       [](Facts& f) {
         f.rehearsal = {{"ns1.example.test.", 2s}, {"ns2.example.test.", std::nullopt}};
       },
       1, 1, 0},
      {"a rehearsal too slow for the time-out and the host",
       [](Facts& f) {
         // Three times 200 s is 10 minutes. That exceeds the 5 minute time-out, and with 10 s of
         // settling time it comes to 610 s, over the assumed 600 s: two warnings.
         f.rehearsal = {{"ns1.example.test.", 200s}};
       },
       0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for every row, so no change leaks into the next one.
    Facts facts;
    c.change(facts);
    const std::vector<Finding> findings = facts.All();
    int problems = 0, warnings = 0;
    for (const Finding& f : findings) {
      // Each finding's mark says its weight.
      if (f.severity == Severity::kProblem) {
        ++problems;
        EXPECT_TRUE(f.line.starts_with("💀 ")) << f.line;
      } else if (f.severity == Severity::kWarning) {
        ++warnings;
        EXPECT_TRUE(f.line.starts_with("👎 ")) << f.line;
      } else {
        EXPECT_TRUE(f.line.starts_with("✅ ") || f.line.starts_with("✨ ")) << f.line;
      }
    }
    EXPECT_EQ(problems, c.problems);
    EXPECT_EQ(warnings, c.warnings);
    const Verdict verdict = Decide(kDomain, findings);
    EXPECT_EQ(verdict.status, c.status) << verdict.line;
    EXPECT_TRUE(verdict.line.starts_with(c.status == 0 ? "👍 [example.test] " : "💀 [example.test] "))
        << verdict.line;
  }
}

// Each address of a signed zone gets one line: its chain with the expiry
// of its signatures, or the wait's reason for the link that breaks.
TEST(CheckVerdictTest, TheChainOfTrustAtEachAddress) {
  Facts facts;
  facts.Sign();
  // One server for each outcome: ns1 keeps its 30 days, ns2 gets a SOA signature with 2 days left,
  // and ns3 below has a broken link.
  facts.chain(1) = Chain(30 * kDay, 2 * kDay);
  dns::NameserverFacts& ns3 = facts.zone->nameservers.emplace_back(
      Nameserver("ns3.example.test.", {At("192.0.2.3", Good(), Good())}));
  ns3.addresses[0].chain = Chain(30 * kDay, 30 * kDay);
  ns3.addresses[0].chain->soa = Broken(dns::FailureKind::kExpired, "SOA");
  std::vector<std::string> chains;
  // Passing nullopt leaves the TXT values out of the comparison. The filter then keeps the line on
  // the signed zone and the chain lines, and drops those on plain answers.
  for (const Finding& f : ZoneFindings(kDomain, facts.zone, std::nullopt)) {
    if (f.line.find("chain of trust") != std::string::npos ||
        f.line.find("signature") != std::string::npos) {
      chains.push_back(f.line);
    }
  }
  // kNow is 2025-06-15 15:06:40 UTC, so 30 days later is 2025-07-15 at the same time of day.
  const std::string whole =
      "[example.test] Nameserver »ns1.example.test.« at 192.0.2.1 serves the chain of trust of "
      "example.test.: its DNSKEY set (keys 30199 (ECDSAP256SHA256), 4711 (ECDSAP256SHA256)) is "
      "signed until 2025-07-15 15:06:40 UTC by key 30199 (ECDSAP256SHA256), which a DS at test. "
      "names, and its SOA record until 2025-07-15 15:06:40 UTC by key 4711 (ECDSAP256SHA256)";
  std::string soon = whole;
  soon.replace(soon.find("ns1"), 3, "ns2");
  soon.replace(soon.find("192.0.2.1"), 9, "192.0.2.2");
  // The search runs from the end because the date occurs twice: the last one belongs to the SOA
  // record, and the DNSKEY date before it must stay.
  soon.replace(soon.rfind("2025-07-15"), 10, "2025-06-17");
  EXPECT_EQ(chains, (std::vector<std::string>{
                        "✨ [example.test] example.test. is signed: its parent test. has DS 30199 "
                        "(ECDSAP256SHA256, SHA-256); a nameserver counts only once it serves the "
                        "value with a valid signature",
                        "✅ " + whole,
                        "👎 " + soon +
                            "; the signature on its SOA record expires in less than 3 days: the "
                            "zone must be signed anew before then, or validating resolvers "
                            "answer SERVFAIL, and so the certificate authority fails; check that "
                            "the signer runs, and that server's copy of the zone",
                        "💀" + dns::FailureLine(Broken(dns::FailureKind::kExpired, "SOA"), kDomain,
                                               "ns3.example.test.")
                                  .substr(std::string("👎").size()),
                    }));
}

// Fine findings are not mentioned, a count of zero is left out, and one is written in the
// singular. Without any findings the verdict is good.
TEST(CheckVerdictTest, TheVerdictCountsWhatIsAbove) {
  const Finding fine{Severity::kFine, "✅ x"}, warning{Severity::kWarning, "👎 x"},
      problem{Severity::kProblem, "💀 x"};
  struct Case {
    std::vector<Finding> findings;
    const char* line;
  } cases[] = {
      {{}, "👍 [example.test] A renewal would go through"},
      {{fine, warning}, "👍 [example.test] A renewal would go through, with 1 warning above"},
      {{warning, warning}, "👍 [example.test] A renewal would go through, with 2 warnings above"},
      {{problem}, "💀 [example.test] A renewal would fail: 1 problem above"},
      {{problem, warning, problem},
       "💀 [example.test] A renewal would fail: 2 problems and 1 warning above"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decide(kDomain, c.findings).line, c.line);
}

// Three times the slowest, one minute at least, in whole minutes.
TEST(CheckVerdictTest, TheRehearsalsMarginOverTheSlowest) {
  struct Case {
    Duration slowest;
    // Worked through: 2.5 s gives 7.5 s, raised to the minimum; 20 s gives exactly one minute and
    // is not rounded further; 30 s gives 90 s, rounded up to 2 minutes; 190 s gives 570 s, rounded
    // up to 10.
    const char* margin;
  } cases[] = {{2500ms, "1m0s"}, {20s, "1m0s"}, {30s, "2m0s"}, {190s, "10m0s"}};
  dns::WaitOptions wait;
  for (const Case& c : cases) {
    const std::vector<Finding> findings =
        RehearsalFindings(kDomain, {{"ns1.example.test.", c.slowest}}, wait, HostFacts{});
    // Must stop the test here, since the next check reads the first element.
    ASSERT_FALSE(findings.empty());
    EXPECT_NE(findings[0].line.find(std::string("a --dns-wait-timeout of ") + c.margin + " leaves"),
              std::string::npos)
        << findings[0].line;
  }
}

TEST(CheckVerdictTest, HOLMAValuesInTheFormTheNameserversShow) {
  EXPECT_EQ(PresentedValue("\"abc\""), "abc");
  // Only the outer quotes are taken off. What is inside is literal: the backslash and the inner
  // quote are each escaped, and the tab becomes its decimal code, \009.
  EXPECT_EQ(PresentedValue("\"a\\\"b\tc\""), "a\\\\\\\"b\\009c");
  EXPECT_EQ(PresentedValue("bare"), "bare");
  // A lone quote is not a pair around a value, so it is kept as content and escaped.
  EXPECT_EQ(PresentedValue("\""), "\\\"");
}

}  // namespace
}  // namespace tarnhook::hook
