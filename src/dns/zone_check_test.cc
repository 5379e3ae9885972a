// The zone check: what counts as a SOA answer and as the values served at
// the challenge name, and that every exchange of every nameserver is under
// way at once, the facts kept in the order of discovery and resolver.
#include "dns/zone_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "testing/fake_dns.h"
#include "testing/signed_zone.h"

namespace tarnhook::dns {
namespace {

using platform::Transport;

// Both names end in a dot, the form in which the checks below compare and print them.
constexpr char kZone[] = "example.test.";
constexpr char kQName[] = "_acme-challenge.example.test.";

// Without `serial` an SOA record stands for one whose serial could not be read, as in the case
// "SOA cut short". The raw rdata and the TTL are left unset, so a test that verifies signatures
// has to fill them in itself.
ResourceRecord Record(std::string name, uint16_t type, std::string first,
                      std::optional<uint32_t> serial = std::nullopt) {
  ResourceRecord rr;
  rr.name = std::move(name);
  rr.type = type;
  rr.rclass = kClassIN;
  rr.first_field = std::move(first);
  rr.has_data = true;
  rr.serial = serial;
  return rr;
}

// An exchange answered by 192.0.2.1 with `flags` (QR, AA, RCODE) and `answers`.
ExchangeResult Answered(uint16_t flags, std::vector<ResourceRecord> answers = {}) {
  ExchangeResult r;
  r.responder = "192.0.2.1";
  Message m;
  // The flags word is taken as it stands: 0x8000 is QR, 0x0400 is AA and the low four bits are the
  // RCODE. So 0x8400 is an authoritative NOERROR, 0x8403 an authoritative NXDOMAIN, and 0x8005 a
  // REFUSED without AA.
  m.header.flags = flags;
  m.answers = std::move(answers);
  r.response = std::move(m);
  return r;
}

// No response is set here, only the failure and the one address that stayed silent, so a
// classifier has to take its result from the failure.
ExchangeResult Silent() {
  ExchangeResult r;
  r.failure = ExchangeFailure::kNoAnswer;
  r.error = Error("dial udp 192.0.2.1:53: no answer");
  r.unanswered = {{"192.0.2.1", Unanswered::How::kSilent, ""}};
  return r;
}

// The first row spells the zone "Example.TEST." and still matches, so names compare without regard
// to case. The refused row (0x8005) lacks AA as well, yet expects kErrorCode: the RCODE is judged
// before the authority.
TEST(ZoneCheckTest, ASOAAnswerCountsWhenAuthoritativeWithTheZonesSerial) {
  struct Case {
    const char* what;
    ExchangeResult exchange;
    bool ok;
    // Expected to be 0 wherever `ok` is false, even when the rejected record carried a serial, as
    // the 1 in "no AA" does.
    uint32_t serial;
    FailureKind kind;
  } cases[] = {
      {"authoritative", Answered(0x8400, {Record("Example.TEST.", kTypeSOA, "ns1.", 2024)}), true,
       2024, FailureKind::kNone},
      {"no AA", Answered(0x8000, {Record(kZone, kTypeSOA, "ns1.", 1)}), false, 0,
       FailureKind::kNotAuthoritative},
      {"refused", Answered(0x8005), false, 0, FailureKind::kErrorCode},
      {"no SOA in it", Answered(0x8400, {Record(kZone, kTypeTXT, "v")}), false, 0,
       FailureKind::kBadAnswer},
      {"SOA of another zone", Answered(0x8400, {Record("test.", kTypeSOA, "ns1.", 1)}), false, 0,
       FailureKind::kBadAnswer},
      {"SOA cut short", Answered(0x8400, {Record(kZone, kTypeSOA, "ns1.")}), false, 0,
       FailureKind::kBadAnswer},
      {"silent", Silent(), false, 0, FailureKind::kNoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SOAAnswer answer = ClassifySOA(c.exchange, kZone);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.serial, c.serial);
    EXPECT_EQ(answer.failure.kind, c.kind);
  }
  // The table compares only the kinds, so the wording is checked here, on an authoritative answer
  // with no records at all.
  EXPECT_EQ(ClassifySOA(Answered(0x8400), kZone).failure.detail,
            "no SOA record for example.test. in the answer");
}

// `answered` is not the same as having values: NXDOMAIN (0x8403) and an empty NOERROR (0x8400)
// both count as answered with an empty list. SERVFAIL (0x8402) fails although AA is set. In the
// CNAME row the TXT value "v" at the target is in the same answer and must still not be taken as
// served at the challenge name.
TEST(ZoneCheckTest, ValuesServedAtTheChallengeName) {
  auto asked = [](ExchangeResult r) { return AskResult{std::move(r), false}; };
  struct Case {
    const char* what;
    AskResult asked;
    bool answered;
    // Compared in the order of the answer: the 100 letters b come before "a", so sorting or
    // shortening the values would fail the first row.
    std::vector<std::string> values;
    FailureKind kind;
  } cases[] = {
      {"values, uncut and in order",
       asked(Answered(0x8400, {Record(kQName, kTypeTXT, std::string(100, 'b')),
                               Record(kQName, kTypeTXT, "a")})),
       true,
       {std::string(100, 'b'), "a"},
       FailureKind::kNone},
      {"none: the name does not exist", asked(Answered(0x8403)), true, {}, FailureKind::kNone},
      {"none: NOERROR", asked(Answered(0x8400)), true, {}, FailureKind::kNone},
      {"a CNAME",
       asked(Answered(0x8400, {Record(kQName, kTypeCNAME, "x.acme-dns.test."),
                               Record("x.acme-dns.test.", kTypeTXT, "v")})),
       false,
       {},
       FailureKind::kCNAME},
      {"no AA",
       asked(Answered(0x8000, {Record(kQName, kTypeTXT, "v")})),
       false,
       {},
       FailureKind::kNotAuthoritative},
      {"SERVFAIL", asked(Answered(0x8402)), false, {}, FailureKind::kErrorCode},
      {"silent", asked(Silent()), false, {}, FailureKind::kNoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServedTXT served = ClassifyServedTXT(c.asked, kQName);
    EXPECT_EQ(served.answered, c.answered);
    EXPECT_EQ(served.values, c.values);
    EXPECT_EQ(served.failure.kind, c.kind);
  }
}

// Stand-ins for the network that hold every call until `expected` calls
// have begun, or 5 s have passed: a check that asked one after the other
// would not see them all begin.
class Gate {
 public:
  explicit Gate(int expected) : expected_(expected) {}
  // False when the others did not come in time.
  bool Pass() {
    std::unique_lock<std::mutex> lock(mu_);
    // The count equals `expected_` for one caller only, the last one awaited, and that caller
    // wakes the others.
    if (++arrived_ == expected_) all_.notify_all();
    // The wait gives up `mu_` while it sleeps, so that further callers can count themselves in.
    // With 3 expected, calls 1 and 2 sleep and call 3 finds the condition true and returns at
    // once, as would a fourth. If the third never comes, the sleepers return false after 5 s.
    return all_.wait_for(lock, std::chrono::seconds(5), [this] { return arrived_ >= expected_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable all_;
  // Never reset, so a gate serves for one round: once it is open, it stays open.
  int arrived_ = 0;
  const int expected_;
};

TEST(ZoneCheckTest, AsksEveryAddressOfEveryNameserverAtOnce) {
  // The host "gone.example.test." is missing on purpose, so its look-up fails. The map is const,
  // so the look-ups may read it at the same time without a lock.
  const std::map<std::string, std::vector<std::string>> addresses = {
      {"ns1.example.test.", {"192.0.2.1", "2001:db8::1"}},
      {"ns2.example.test.", {"192.0.2.2"}},
  };
  // First the three look-ups and the three challenge queries, then the SOA
  // exchanges over UDP: ns1 at 2 addresses, ns2 at 1; TCP after each.
  Gate first(3 + 3), udp(2 + 1);
  // Guards `asked`, to which the SOA exchanges append while others are under way.
  std::mutex mu;
  std::vector<std::string> asked;
  ZoneCheckDeps deps;
  deps.discover = [](std::string_view domain) -> Result<ZoneNameservers> {
    // The expectations in these callbacks are EXPECT and not ASSERT, because a failing ASSERT
    // returns without a value and does not compile in a function that has to return one.
    EXPECT_EQ(domain, "www.example.test");
    return ZoneNameservers{kZone, {"ns1.example.test.", "gone.example.test.", "ns2.example.test."}};
  };
  deps.resolve = [&](const std::string& host, const std::string& port,
                     platform::Deadline) -> Result<std::vector<std::string>> {
    EXPECT_EQ(port, "53");
    // The gate comes before the search in the map, so the host that cannot be resolved still
    // counts among the six calls that must begin together.
    EXPECT_TRUE(first.Pass()) << host;
    auto it = addresses.find(host);
    if (it == addresses.end()) return Error("lookup " + host + ": no such host");
    return it->second;
  };
  // An unsigned zone: no DO bit, no DNSKEY query.
  deps.signing = [](const ZoneNameservers&, const std::string&) { return ZoneSigning::Known({}); };
  // In an unsigned zone no keys may be asked for, so the call itself is the failure; the empty
  // keys are returned only to satisfy the type.
  deps.trust_keys = [](const std::string& address, const DSSet&) {
    ADD_FAILURE() << "keys asked of " << address;
    return std::variant<TrustedKeys, ProbeFailure>(TrustedKeys{});
  };
  deps.ask_soa = [&](const std::string& address, const std::string& zone, Transport t,
                     bool dnssec_ok) {
    EXPECT_EQ(zone, kZone);
    EXPECT_FALSE(dnssec_ok) << address;
    // Only UDP passes the gate. TCP follows UDP at each address, so it cannot begin while that UDP
    // exchange is held, and a gate that counted both would run into its 5 s.
    if (t == Transport::kUdp) {
      EXPECT_TRUE(udp.Pass()) << address;
    }
    // Locked only after the gate: a call that held `mu` while waiting there would not hinder the
    // others from arriving, but a lock taken around both would let just one call in at a time.
    std::lock_guard<std::mutex> lock(mu);
    asked.push_back(address + (t == Transport::kUdp ? " udp" : " tcp"));
    SOAAnswer answer;
    answer.ok = true;
    answer.serial = static_cast<uint32_t>(address.size());
    return answer;
  };
  deps.ask_challenge = [&](const std::string& nameserver, const std::string& domain) {
    EXPECT_EQ(domain, "www.example.test");
    EXPECT_TRUE(first.Pass()) << nameserver;
    ServedTXT served;
    served.answered = true;
    // The value is the server's own name, so that an answer filed under the wrong nameserver would
    // show.
    served.values = {nameserver};
    return served;
  };

  Result<ZoneFacts> facts = CheckZone("www.example.test", deps);
  ASSERT_TRUE(facts.ok());
  EXPECT_EQ(facts->zone, kZone);
  // ASSERT, since the indexing below needs all three entries to be there.
  ASSERT_EQ(facts->nameservers.size(), 3u);
  const NameserverFacts& ns1 = facts->nameservers[0];
  EXPECT_EQ(ns1.nameserver, "ns1.example.test.");
  ASSERT_EQ(ns1.addresses.size(), 2u);
  EXPECT_EQ(ns1.addresses[0].address, "192.0.2.1");
  EXPECT_EQ(ns1.addresses[1].address, "2001:db8::1");
  // 16, the length of the address in brackets with its port, as the exchange was given it; the
  // facts themselves keep the bare address.
  EXPECT_EQ(ns1.addresses[1].udp.serial, std::string("[2001:db8::1]:53").size());
  EXPECT_EQ(ns1.challenge.values, std::vector<std::string>{"ns1.example.test."});
  // The nameserver without addresses keeps its place in the order of discovery, with the reason in
  // `unresolved`, and ns2 therefore stands at index 2.
  const NameserverFacts& gone = facts->nameservers[1];
  ASSERT_TRUE(gone.unresolved.has_value());
  EXPECT_EQ(gone.unresolved->kind, FailureKind::kUnresolved);
  EXPECT_TRUE(gone.addresses.empty());
  EXPECT_EQ(facts->nameservers[2].addresses.size(), 1u);
  // The calls append in no fixed order. After sorting, tcp comes before udp at each address, and
  // the bracketed address comes last, because '[' sorts after the digits.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"192.0.2.1:53 tcp", "192.0.2.1:53 udp",
                                             "192.0.2.2:53 tcp", "192.0.2.2:53 udp",
                                             "[2001:db8::1]:53 tcp", "[2001:db8::1]:53 udp"}));
  for (const NameserverFacts& ns : facts->nameservers) {
    for (const AddressSOA& a : ns.addresses) EXPECT_FALSE(a.chain.has_value()) << a.address;
  }
  EXPECT_FALSE(facts->signing.ds.has_value());
}

// In a signed zone every address is asked with the DO bit and for its keys,
// and its chain is judged from its keys and its SOA answer (UDP's, else
// TCP's); an address that does not answer for the zone has no chain.
TEST(ZoneCheckTest, InASignedZoneEachAddressServesAChain) {
  using namespace testing::signed_zone;  // NOLINT: the fixtures
  const DSSet ds{kZone, "test.", {*DecodeDS(testing::Hex(kApexDS))}};
  // Signatures are computed over the raw record data, so these records carry rdata and a TTL,
  // which Record leaves unset.
  auto record = [](uint16_t type, const char* hex) {
    ResourceRecord rr = Record(kZone, type, "");
    rr.rdata = testing::Hex(hex);
    rr.ttl = 3600;
    return rr;
  };
  // An authoritative SOA answer with the signature given. kSOASig and kSOASigSoon cover the same
  // SOA and differ in their expiration, which is how the test later tells which answer was judged.
  auto soa = [&](const char* sig) {
    SOAAnswer a;
    a.ok = true;
    a.serial = 1;
    Message m;
    m.header.flags = 0x8400;
    m.answers = {record(kTypeSOA, kSOA), record(kTypeRRSIG, sig)};
    a.response = std::move(m);
    return a;
  };
  SOAAnswer silent;
  silent.failure.kind = FailureKind::kNoAnswer;
  // Each pair holds the UDP answer, then the TCP one. Address .1 has both, so UDP's is to be
  // judged; .2 has only TCP's; .3 has neither and gets no chain; .4 answers well on both, but its
  // keys are refused further down.
  const std::map<std::string, std::pair<SOAAnswer, SOAAnswer>> answers = {
      {"192.0.2.1:53", {soa(kSOASig), soa(kSOASigSoon)}},
      {"192.0.2.2:53", {silent, soa(kSOASigSoon)}},
      {"192.0.2.3:53", {silent, silent}},
      {"192.0.2.4:53", {soa(kSOASig), soa(kSOASig)}},
  };
  Message key_set;
  key_set.header.flags = 0x8400;
  key_set.answers = {record(kTypeDNSKEY, kApexDNSKEY), record(kTypeRRSIG, kApexDNSKEYSig)};

  ZoneCheckDeps deps;
  deps.discover = [](std::string_view) -> Result<ZoneNameservers> {
    return ZoneNameservers{kZone, {"ns1.example.test.", "ns2.example.test."}};
  };
  deps.resolve = [](const std::string& host, const std::string&,
                    platform::Deadline) -> Result<std::vector<std::string>> {
    if (host == "ns1.example.test.") {
      return std::vector<std::string>{"192.0.2.1", "192.0.2.2", "192.0.2.3"};
    }
    return std::vector<std::string>{"192.0.2.4"};
  };
  deps.ask_challenge = [](const std::string&, const std::string&) {
    ServedTXT served;
    served.answered = true;
    return served;
  };
  deps.signing = [&](const ZoneNameservers&, const std::string&) {
    return ZoneSigning::Known({ds, {"✨ signed"}});
  };
  deps.ask_soa = [&](const std::string& address, const std::string&, Transport t, bool dnssec_ok) {
    EXPECT_TRUE(dnssec_ok) << address;
    const auto& both = answers.at(address);
    return t == Transport::kUdp ? both.first : both.second;
  };
  std::mutex mu;
  std::vector<std::string> keys_asked;
  deps.trust_keys = [&](const std::string& address,
                        const DSSet& asked) -> std::variant<TrustedKeys, ProbeFailure> {
    EXPECT_EQ(asked.zone, kZone);
    {
      // The braces end the lock before the keys are verified, so the addresses do not wait for one
      // another's signature checks.
      std::lock_guard<std::mutex> lock(mu);
      keys_asked.push_back(address);
    }
    // The failure is returned without an address; the check has to fill it in, as the last
    // expectations of this test show.
    if (address == "192.0.2.4:53") {
      ProbeFailure broken;
      broken.kind = FailureKind::kBrokenChain;
      return broken;
    }
    return TrustKeys(key_set, asked, kNow);
  };
  // The same fixed time that TrustKeys is given above, so the validity dates of the signatures do
  // not depend on the machine's clock.
  deps.unix_now = [] { return kNow; };

  Result<ZoneFacts> facts = CheckZone("example.test", deps);
  ASSERT_TRUE(facts.ok());
  EXPECT_EQ(facts->signing.lines, std::vector<std::string>{"✨ signed"});
  std::sort(keys_asked.begin(), keys_asked.end());
  // Address .3 is among them: the keys are asked for even where both SOA exchanges stay silent.
  EXPECT_EQ(keys_asked, (std::vector<std::string>{"192.0.2.1:53", "192.0.2.2:53", "192.0.2.3:53",
                                                  "192.0.2.4:53"}));
  const std::vector<AddressSOA>& ns1 = facts->nameservers[0].addresses;
  ASSERT_EQ(ns1.size(), 3u);
  const struct {
    const AddressSOA& address;
    // Tells the transports apart: 1'800'000'000 is the end of kSOASig, from UDP at .1, and
    // 1'750'100'000 that of kSOASigSoon, from TCP at .2.
    int64_t expiration;
  } kSigned[] = {{ns1[0], 1'800'000'000}, {ns1[1], 1'750'100'000}};
  for (const auto& c : kSigned) {
    SCOPED_TRACE(c.address.address);
    ASSERT_TRUE(c.address.chain.has_value());
    EXPECT_EQ(c.address.chain->judged_at, kNow);
    // Each variant is checked before std::get, which throws when it holds the other type.
    ASSERT_TRUE(std::holds_alternative<TrustedKeys>(c.address.chain->keys));
    EXPECT_EQ(std::get<TrustedKeys>(c.address.chain->keys).proof.key_tag, kApexKeyTag);
    ASSERT_TRUE(c.address.chain->soa.has_value());
    ASSERT_TRUE(std::holds_alternative<Proof>(*c.address.chain->soa));
    EXPECT_EQ(std::get<Proof>(*c.address.chain->soa).expiration, c.expiration);
  }
  // Address .3 gave a good key set, but without an SOA answer over either transport there is no
  // chain.
  EXPECT_FALSE(ns1[2].chain.has_value());
  const AddressSOA& broken = facts->nameservers[1].addresses.at(0);
  ASSERT_TRUE(broken.chain.has_value());
  ASSERT_TRUE(std::holds_alternative<ProbeFailure>(broken.chain->keys));
  // The bare address, without the port that trust_keys was called with.
  EXPECT_EQ(std::get<ProbeFailure>(broken.chain->keys).address, "192.0.2.4");
  // Both SOA answers of .4 are signed, but without trusted keys there is nothing to judge them by,
  // so the chain stops at the keys.
  EXPECT_FALSE(broken.chain->soa.has_value());
}

// Only `discover` is set, so the check must return its error, with the message unchanged, before
// it needs any other dependency.
TEST(ZoneCheckTest, FailsWithTheDiscoverysError) {
  ZoneCheckDeps deps;
  deps.discover = [](std::string_view) -> Result<ZoneNameservers> {
    return Error("unable to find nameserver for domain");
  };
  Result<ZoneFacts> facts = CheckZone("example.test", deps);
  ASSERT_FALSE(facts.ok());
  EXPECT_EQ(facts.error().message(), "unable to find nameserver for domain");
}

}  // namespace
}  // namespace tarnhook::dns
