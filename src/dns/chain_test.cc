// The chain of trust over decoded answers: a DNSKEY set that a DS names and
// that signs itself, a TXT RRset signed by one of its keys, and each way in
// which either falls short, as a table of answers and the reason they give.
// The records are those of testing/signed_zone.h.
#include "dns/chain.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "testing/fake_dns.h"
#include "testing/signed_zone.h"

namespace tarnhook::dns {
namespace {

using testing::Hex;

using namespace testing::signed_zone;  // NOLINT: the fixtures

// Canonical, with the final dot: TrustKeys compares each record's canonical owner with the DS
// set's zone as it stands, so another spelling here would make it skip the DNSKEY records.
constexpr const char* kZone = "example.test.";
constexpr const char* kQname = "_acme-challenge.example.test.";

ResourceRecord Record(const char* name, uint16_t type, const std::string& rdata, uint32_t ttl) {
  ResourceRecord rr;
  rr.name = name;
  rr.type = type;
  rr.rclass = kClassIN;
  rr.ttl = ttl;
  rr.rdata = rdata;
  rr.has_data = !rdata.empty();
  if (type == kTypeTXT) rr.first_field = "v";
  return rr;
}

// 0x8400 sets the response and authoritative-answer bits; `rcode` is ORed into the low four bits,
// so it must stay within 0 to 15 to leave the other flags alone.
Message Answer(std::vector<ResourceRecord> answers, int rcode = 0) {
  Message m;
  m.header.flags = static_cast<uint16_t>(0x8400 | rcode);
  m.answers = std::move(answers);
  return m;
}

// The DNSKEY is answers[0] and its RRSIG, unless `sig` is null, answers[1]; the tests alter the
// records by these positions.
Message KeySet(const char* dnskey = kDNSKEY, const char* sig = kDNSKEYSig) {
  std::vector<ResourceRecord> rrs{Record(kZone, kTypeDNSKEY, Hex(dnskey), 3600)};
  if (sig != nullptr) rrs.push_back(Record(kZone, kTypeRRSIG, Hex(sig), 3600));
  return Answer(std::move(rrs));
}

Message Served(const char* sig) {
  std::vector<ResourceRecord> rrs{Record(kQname, kTypeTXT, Hex(kTXT), 1)};
  if (sig != nullptr) rrs.push_back(Record(kQname, kTypeRRSIG, Hex(sig), 1));
  return Answer(std::move(rrs));
}

DSSet Parent() { return DSSet{kZone, "test.", {*DecodeDS(Hex(kDS))}}; }

// Flips the lowest bit of the last byte. In RRSIG rdata the signature comes last, so the signer,
// key tag and dates stay intact and the attempt still gets as far as the signature check. `hex`
// must decode to at least one byte, as back() needs one.
std::string Changed(const char* hex) {
  std::string bytes = Hex(hex);
  bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
  return bytes;
}

TEST(ChainTest, AKeySetNamedByADSAndSignedByItIsTrusted) {
  auto keys = TrustKeys(KeySet(), Parent(), kNow);
  ASSERT_TRUE(std::holds_alternative<TrustedKeys>(keys)) << std::get<ProbeFailure>(keys).detail;
  ASSERT_EQ(std::get<TrustedKeys>(keys).keys.size(), 1u);
  EXPECT_EQ(std::get<TrustedKeys>(keys).keys[0].key_tag, kKeyTag);
  // The owner's case is no matter.
  Message upper = KeySet();
  // The signature still holds because the signed data is built from the DS set's zone, not from
  // the owner name as the records spell it.
  upper.answers[0].name = upper.answers[1].name = "EXAMPLE.test.";
  EXPECT_TRUE(std::holds_alternative<TrustedKeys>(TrustKeys(upper, Parent(), kNow)));
}

TEST(ChainTest, KeySetsThatAreNotTrusted) {
  Message tampered = KeySet();
  tampered.answers[1].rdata = Changed(kDNSKEYSig);
  Message refused = KeySet();
  // Rcode 5 with the records left in place: kNoKeys then shows that TrustKeys judges the rcode
  // before it looks at the answers.
  refused.header.flags = 0x8405;
  const struct {
    const char* label;
    Message response;
    int64_t now;
    FailureKind kind;
  } kCases[] = {
      {"no keys", Answer({}), kNow, FailureKind::kNoKeys},
      {"refused", refused, kNow, FailureKind::kNoKeys},
      {"another key", KeySet(kOtherDNSKEY, kOtherDNSKEYSig), kNow, FailureKind::kBrokenChain},
      {"unsigned", KeySet(kDNSKEY, nullptr), kNow, FailureKind::kUnsigned},
      {"expired", KeySet(), 1'900'000'000, FailureKind::kExpired},
      {"not yet valid", KeySet(), 1'600'000'000, FailureKind::kNotYetValid},
      {"tampered", tampered, kNow, FailureKind::kBadSignature},
  };
  // The kinds follow the order of the checks in TrustKeys: rcode, keys present, a DS match, then
  // the signature. The other key set carries a signature too, yet fails at the DS match, before
  // any signature is tried.
  for (const auto& c : kCases) {
    auto keys = TrustKeys(c.response, Parent(), c.now);
    ASSERT_TRUE(std::holds_alternative<ProbeFailure>(keys)) << c.label;
    const ProbeFailure& f = std::get<ProbeFailure>(keys);
    EXPECT_EQ(f.kind, c.kind) << c.label;
    EXPECT_EQ(f.rrset, "DNSKEY") << c.label;
    EXPECT_EQ(f.zone, kZone) << c.label;
    EXPECT_EQ(f.parent, "test.") << c.label;
  }
  // The two lists give both sides of the break: the parent's DS names tag 30199, while the zone
  // serves tag 26990.
  const ProbeFailure broken =
      std::get<ProbeFailure>(TrustKeys(KeySet(kOtherDNSKEY, kOtherDNSKEYSig), Parent(), kNow));
  EXPECT_EQ(broken.ds_keys, std::vector<std::string>{"30199 (ECDSAP256SHA256)"});
  EXPECT_EQ(broken.dnskeys, std::vector<std::string>{"26990 (ECDSAP256SHA256)"});
}

TEST(ChainTest, TheServedValueAndItsSignatures) {
  const TrustedKeys keys = std::get<TrustedKeys>(TrustKeys(KeySet(), Parent(), kNow));
  Message tampered = Served(kTXTSig);
  tampered.answers[1].rdata = Changed(kTXTSig);
  Message other_signer = Served(kTXTSig);
  other_signer.answers[1].rdata = Hex(kTXTSig);
  // RRSIG rdata has 18 fixed octets before the signer's name (2+1+1+4+4+4+2), and `example.test.`
  // takes 14 on the wire (1+7+1+4+1). The new name takes 13, so the rdata shrinks by one. The key
  // tag lies in the fixed part and survives, so kUnknownKey comes from the signer alone.
  other_signer.answers[1].rdata.replace(18, 14, *EncodeName("example.org."));
  // A good signature beside a stale one: the good one counts.
  Message both = Served(kTXTSigExpired);
  // The expired one is tried first and becomes the best failure so far; the loop goes on, and this
  // one, as it holds, is returned at once.
  both.answers.push_back(Record(kQname, kTypeRRSIG, Hex(kTXTSig), 1));
  const struct {
    const char* label;
    Message response;
    FailureKind kind;
    uint16_t key_tag;
    // The expiration for kExpired, the inception for kNotYetValid; the other kinds leave it 0.
    int64_t when;
  } kCases[] = {
      {"valid", Served(kTXTSig), FailureKind::kNone, 0, 0},
      {"valid beside an expired one", both, FailureKind::kNone, 0, 0},
      {"no signature", Served(nullptr), FailureKind::kUnsigned, 0, 0},
      {"expired", Served(kTXTSigExpired), FailureKind::kExpired, kKeyTag, 1'650'000'000},
      {"not yet valid", Served(kTXTSigFuture), FailureKind::kNotYetValid, kKeyTag, 1'760'000'000},
      {"key not in the set", Served(kTXTSigOtherKey), FailureKind::kUnknownKey, kOtherKeyTag, 0},
      {"tampered", tampered, FailureKind::kBadSignature, kKeyTag, 0},
      {"another signer", other_signer, FailureKind::kUnknownKey, kKeyTag, 0},
  };
  for (const auto& c : kCases) {
    const ProbeFailure f = JudgeServed(c.response, c.response.answers[0], keys, Parent(), kNow);
    EXPECT_EQ(f.kind, c.kind) << c.label;
    // Success is an empty ProbeFailure without the RRset's name, so the checks below apply to
    // failures alone.
    if (c.kind == FailureKind::kNone) continue;
    EXPECT_EQ(f.rrset, "TXT") << c.label;
    EXPECT_EQ(f.key_tag, c.key_tag) << c.label;
    EXPECT_EQ(f.when, c.when) << c.label;
  }
  // Two cases above end in kUnknownKey; the detail, set when the signer is not the zone, tells
  // this one from a key that is not in the set.
  EXPECT_EQ(JudgeServed(other_signer, other_signer.answers[0], keys, Parent(), kNow).detail,
            "example.org.");
}

TEST(ChainTest, TheFurthestSignatureGivesTheReason) {
  const TrustedKeys keys = std::get<TrustedKeys>(TrustKeys(KeySet(), Parent(), kNow));
  // An unknown key, then an expired signature of a known one: the dates are
  // what fails, in either order.
  for (bool reversed : {false, true}) {
    Message m = Served(kTXTSigOtherKey);
    m.answers.push_back(Record(kQname, kTypeRRSIG, Hex(kTXTSigExpired), 1));
    // The signatures alone trade places, as answers[0] must stay the TXT record that is judged.
    // Better() compares progress first, and kDates ranks above kKeyMissing, so an unknown key
    // tried second does not replace the expired one.
    if (reversed) std::swap(m.answers[1], m.answers[2]);
    EXPECT_EQ(JudgeServed(m, m.answers[0], keys, Parent(), kNow).kind, FailureKind::kExpired);
  }
}

// The signature that proves a SOA record, as a check of the zone reports
// it: of those valid now, the one that expires last, whatever their order.
TEST(ChainTest, TheProofOfARecordIsItsValidSignatureThatExpiresLast) {
  const DSSet apex{kZone, "test.", {*DecodeDS(Hex(kApexDS))}};
  auto trusted = TrustKeys(Answer({Record(kZone, kTypeDNSKEY, Hex(kApexDNSKEY), 3600),
                                   Record(kZone, kTypeRRSIG, Hex(kApexDNSKEYSig), 3600)}),
                           apex, kNow);
  ASSERT_TRUE(std::holds_alternative<TrustedKeys>(trusted));
  const TrustedKeys& keys = std::get<TrustedKeys>(trusted);
  EXPECT_EQ(keys.proof.key_tag, kApexKeyTag);
  EXPECT_EQ(keys.proof.algorithm, 13);
  EXPECT_EQ(keys.proof.expiration, 1'800'000'000);

  auto soa = [](std::vector<const char*> sigs) {
    std::vector<ResourceRecord> rrs{Record(kZone, kTypeSOA, Hex(kSOA), 3600)};
    for (const char* sig : sigs) rrs.push_back(Record(kZone, kTypeRRSIG, Hex(sig), 3600));
    return Answer(std::move(rrs));
  };
  const struct {
    const char* label;
    Message response;
    int64_t now;
    int64_t expiration;  // of the proof, or 0
    FailureKind kind;
  } kCases[] = {
      {"the later one first", soa({kSOASig, kSOASigSoon}), kNow, 1'800'000'000, FailureKind::kNone},
      {"the later one last", soa({kSOASigSoon, kSOASig}), kNow, 1'800'000'000, FailureKind::kNone},
      {"the soon one alone", soa({kSOASigSoon}), kNow, 1'750'100'000, FailureKind::kNone},
      {"the soon one past", soa({kSOASigSoon, kSOASig}), 1'760'000'000, 1'800'000'000,
       FailureKind::kNone},
      {"the soon one alone, past", soa({kSOASigSoon}), 1'760'000'000, 0, FailureKind::kExpired},
      {"none", soa({}), kNow, 0, FailureKind::kUnsigned},
      {"a signature over another type", soa({kTXTSigOtherKey}), kNow, 0, FailureKind::kUnsigned},
  };
  // The soon signature expires at 1'750'100'000. At 1'760'000'000 it is past, so the later one
  // gives the proof, or kExpired results when there is no other. The signature over a TXT RRset is
  // skipped by its covered type before its key is looked up, hence kUnsigned and not kUnknownKey.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    auto proof = ProveRRset(c.response, "Example.Test.", kTypeSOA, keys, apex, c.now);
    if (c.kind == FailureKind::kNone) {
      ASSERT_TRUE(std::holds_alternative<Proof>(proof))
          << static_cast<int>(std::get<ProbeFailure>(proof).kind);
      EXPECT_EQ(std::get<Proof>(proof).expiration, c.expiration);
      EXPECT_EQ(std::get<Proof>(proof).key_tag, kApexKeyTag);
    } else {
      ASSERT_TRUE(std::holds_alternative<ProbeFailure>(proof));
      EXPECT_EQ(std::get<ProbeFailure>(proof).kind, c.kind);
      EXPECT_EQ(std::get<ProbeFailure>(proof).rrset, "SOA");
      EXPECT_EQ(std::get<ProbeFailure>(proof).zone, kZone);
    }
  }
}

}  // namespace
}  // namespace tarnhook::dns
