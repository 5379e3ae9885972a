// The classification of a probe's failure as a table of exchange outcomes,
// the names of the response codes, and the line of each kind.
#include "dns/probe_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnhook::dns {
namespace {

using How = Unanswered::How;

// In canonical form, lower case with the final dot, as ClassifyExchange asks of its `qname`.
constexpr const char* kQName = "_acme-challenge.example.test.";

// Builds a record as if it had been decoded from a message. `first` is the field the
// classification reads: the text of a TXT record or the target of a CNAME.
ResourceRecord Record(std::string name, uint16_t type, std::string first) {
  ResourceRecord rr;
  rr.name = std::move(name);
  rr.type = type;
  rr.rclass = kClassIN;
  rr.first_field = std::move(first);
  rr.has_data = true;
  return rr;
}

// A TXT record at the challenge name itself, which is where the tests want their values.
ResourceRecord Txt(std::string value) { return Record(kQName, kTypeTXT, std::move(value)); }

// A response from 192.0.2.1 with the header flags `flags` (QR AA: 0x8400).
ExchangeResult Answer(unsigned flags, std::vector<ResourceRecord> answers = {},
                      std::vector<std::string> authority_ns = {}, uint8_t extended_rcode = 0) {
  ExchangeResult r;
  Message m;
  // The low four bits are the response code: 0x8403 is QR and AA with NXDOMAIN, 0x8005 is QR
  // without AA and with REFUSED, and 0x8000 is NOERROR without AA.
  m.header.flags = static_cast<uint16_t>(flags);
  m.answers = std::move(answers);
  m.authority_ns = std::move(authority_ns);
  // Stands for the bits that EDNS adds above the header's four, so 1 here with 0 in the header
  // reads as 16.
  m.extended_rcode = extended_rcode;
  r.response = std::move(m);
  r.responder = "192.0.2.1";
  return r;
}

// Leaves `response` unset, as for an exchange that gave nothing to read. An empty `responder`
// suits the failures where no server answered, while a bad answer or a wrong ID names the server
// it came from.
ExchangeResult Failure(ExchangeFailure failure, std::string error, std::string responder = "") {
  ExchangeResult r;
  r.failure = failure;
  r.error = Error(std::move(error));
  r.responder = std::move(responder);
  return r;
}

// The error text is there to be ignored: for silence the classification takes its facts from
// `unanswered`, and the rows below expect an empty `detail`.
ExchangeResult NoAnswer(std::vector<Unanswered> tried) {
  ExchangeResult r = Failure(ExchangeFailure::kNoAnswer, "dial tcp ns:53: no answer");
  r.unanswered = std::move(tried);
  return r;
}

// The rows follow the order of the checks in the classification. Several combine two causes to pin
// down which one wins: a SERVFAIL with a CNAME must be the error code, and a CNAME without the AA
// flag must still be the CNAME.
TEST(ProbeFailureTest, ClassifiesTheExchangeThatCounts) {
  struct Case {
    const char* what;
    ExchangeResult counted;
    FailureKind kind;
    // `address` is empty in the rows where no server answered. `detail` is expected as it stands
    // after escaping, so the escape byte in "no such host" comes out as the four characters \x1b.
    std::string address, detail;
    // This field and those after it have defaults, so a row states them only where its kind fills
    // them. The BADVERS row expects 16, made of extended bits 1 and header bits 0.
    int code = 0;
    // The number of TXT records and not of all answers: the "other values" row has four answers,
    // one of them an A record, and expects 3.
    size_t count = 0;
    // At most two are kept, in the order of the answer, so "old-3" is counted but absent here. A
    // value of 70 bytes keeps its first 64 and a note about the 6 left out.
    std::vector<std::string> values = {};
  } cases[] = {
      {"no such host", Failure(ExchangeFailure::kNoAddress, "lookup ns9.: no such\x1b host"),
       FailureKind::kUnresolved, "", "lookup ns9.: no such\\x1b host"},
      {"silent and refused",
       NoAnswer({{"192.0.2.9", How::kRefused, ""}, {"2001:db8::1", How::kSilent, ""}}),
       FailureKind::kNoAnswer, "", ""},
      {"all refused", NoAnswer({{"192.0.2.9", How::kRefused, ""}}), FailureKind::kRefused, "", ""},
      {"unreachable",
       NoAnswer({{"2001:db8::1", How::kFailed, "connect: Network is unreachable"},
                 {"192.0.2.9", How::kRefused, ""}}),
       FailureKind::kUnreachable, "", ""},
      {"undecodable",
       Failure(ExchangeFailure::kBadAnswer, "dns: too many compression pointers", "192.0.2.1"),
       FailureKind::kBadAnswer, "192.0.2.1", "dns: too many compression pointers"},
      {"another ID over TCP",
       Failure(ExchangeFailure::kWrongID, "dns: answer with ID 1 to the query with ID 2",
               "192.0.2.1"),
       FailureKind::kWrongID, "192.0.2.1", ""},
      {"REFUSED", Answer(0x8005), FailureKind::kErrorCode, "192.0.2.1", "", 5},
      {"NXDOMAIN with AA", Answer(0x8403), FailureKind::kErrorCode, "192.0.2.1", "", 3},
      {"the code before a CNAME", Answer(0x8402, {Record(kQName, kTypeCNAME, "t.example.")}),
       FailureKind::kErrorCode, "192.0.2.1", "", 2},
      {"BADVERS: EDNS bits", Answer(0x8400, {}, {}, 1), FailureKind::kErrorCode, "192.0.2.1", "",
       16},
      {"CNAME at the name, other case",
       Answer(0x8400, {Record("_ACME-challenge.Example.test.", kTypeCNAME,
                              "x.dns-validation.example."),
                       Txt("elsewhere")}),
       FailureKind::kCNAME, "192.0.2.1", "x.dns-validation.example."},
      {"CNAME without AA", Answer(0x8000, {Record(kQName, kTypeCNAME, "x.example.")}),
       FailureKind::kCNAME, "192.0.2.1", "x.example."},
      {"a CNAME of another name does not count",
       Answer(0x8400, {Record("other.example.test.", kTypeCNAME, "x.example.")}),
       FailureKind::kNoTXT, "192.0.2.1", ""},
      {"a referral", Answer(0x8000, {}, {"ns1.parent.test.", "ns2.parent.test."}),
       FailureKind::kNotAuthoritative, "192.0.2.1", "ns1.parent.test."},
      {"an answer without AA", Answer(0x8000, {Txt("old")}), FailureKind::kNotAuthoritative,
       "192.0.2.1", ""},
      {"other values",
       Answer(0x8400,
              {Txt("old-1"), Record(kQName, kTypeA, "192.0.2.7"), Txt("old-2"), Txt("old-3")}),
       FailureKind::kOtherValues,
       "192.0.2.1",
       "",
       0,
       3,
       {"old-1", "old-2"}},
      {"a long value is cut",
       Answer(0x8400, {Txt(std::string(70, 'x'))}),
       FailureKind::kOtherValues,
       "192.0.2.1",
       "",
       0,
       1,
       {std::string(64, 'x') + "… (6 more bytes left out)"}},
      {"no records", Answer(0x8400), FailureKind::kNoTXT, "192.0.2.1", ""},
      {"only other types", Answer(0x8400, {Record(kQName, kTypeA, "192.0.2.7")}),
       FailureKind::kNoTXT, "192.0.2.1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The flag about UDP is false throughout, since it matters for silence alone. The wording test
    // below covers the case where it is true.
    const ProbeFailure f = ClassifyExchange(c.counted, false, kQName);
    EXPECT_EQ(f.kind, c.kind);
    // Checked for each row because the name is set before the kind is decided, so it has to be
    // there even when no server answered.
    EXPECT_EQ(f.qname, kQName);
    EXPECT_EQ(f.address, c.address);
    EXPECT_EQ(f.detail, c.detail);
    // Compared in all rows, also where 0 is expected, so that a fact of one kind leaking into
    // another is caught. The lists of silent or refusing addresses are not compared here but show
    // in the lines tested below.
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.count, c.count);
    EXPECT_EQ(f.values, c.values);
  }
}

// Guards the property the propagation wait relies on to say a steady cause once: operator== covers
// all fields, so whatever varies between attempts must not reach the struct.
TEST(ProbeFailureTest, SameCauseGivesAnEqualFailure) {
  // The order in which the resolver gave the addresses does not matter.
  const ExchangeResult a =
      NoAnswer({{"192.0.2.2", How::kSilent, ""}, {"192.0.2.1", How::kSilent, ""}});
  // The same two silent addresses in reverse order, as a resolver that rotates its answers would
  // give them.
  const ExchangeResult b =
      NoAnswer({{"192.0.2.1", How::kSilent, ""}, {"192.0.2.2", How::kSilent, ""}});
  // Holds only because the list is sorted during classification; vectors compare element by
  // element, and these two inputs differ in order.
  EXPECT_EQ(ClassifyExchange(a, false, kQName), ClassifyExchange(b, false, kQName));
  // Another value, another cause.
  EXPECT_NE(ClassifyExchange(Answer(0x8400, {Txt("a")}), false, kQName),
            ClassifyExchange(Answer(0x8400, {Txt("b")}), false, kQName));
  // The IDs of a wrong-ID answer are not facts.
  EXPECT_EQ(
      ClassifyExchange(Failure(ExchangeFailure::kWrongID, "ID 1", "192.0.2.1"), false, kQName),
      ClassifyExchange(Failure(ExchangeFailure::kWrongID, "ID 2", "192.0.2.1"), false, kQName));
}

// The codes beyond the plain names sit at the edges: 12 and 15 bound the gap without names, 23 is
// the last entry of the table, 24 lies one past it, and 4095 is the largest code that twelve bits
// can hold.
TEST(ProbeFailureTest, NamesResponseCodesByTheirMnemonics) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {
      {0, "NOERROR"},    {1, "FORMERR"},    {2, "SERVFAIL"},      {3, "NXDOMAIN"},  {4, "NOTIMP"},
      {5, "REFUSED"},    {6, "YXDOMAIN"},   {7, "YXRRSET"},       {8, "NXRRSET"},   {9, "NOTAUTH"},
      {10, "NOTZONE"},   {11, "DSOTYPENI"}, {12, "RCODE 12"},     {15, "RCODE 15"}, {16, "BADVERS"},
      {23, "BADCOOKIE"}, {24, "RCODE 24"},  {4095, "RCODE 4095"},
  };
  for (const Case& c : cases) EXPECT_EQ(RcodeName(c.code), c.name);
}

// Compares whole lines, so a change to any wording or punctuation in probe_failure.cc has to be
// made here as well. Most failures go through ClassifyExchange first, which tests the facts and
// the line together.
TEST(ProbeFailureTest, LinesNameTheNameserverTheFactsAndWhatToDo) {
  // `udp_answered` defaults to false, meaning that neither transport brought a reply. The row
  // about TCP after UDP passes true.
  auto classified = [](const ExchangeResult& r, bool udp_answered = false) {
    return ClassifyExchange(r, udp_answered, kQName);
  };
  // ClassifyExchange leaves `asked` at UDP then TCP, so a check of one transport sets it on the
  // finished failure, as is done here.
  auto asked_alone = [&](ProbeFailure::Asked asked, std::vector<Unanswered> tried) {
    ProbeFailure f = classified(NoAnswer(std::move(tried)));
    f.asked = asked;
    return f;
  };
  // Filled in by hand because ClassifyExchange never gives kBadName: a name that cannot be encoded
  // leads to no exchange that it could classify.
  ProbeFailure bad_name;
  bad_name.kind = FailureKind::kBadName;
  bad_name.detail = "dns: empty label in \"_acme-challenge.a..test.\"";
  const std::string p = "👎 [example.test] Nameserver »ns3.example.test.« ";
  struct Case {
    const char* what;
    ProbeFailure failure;
    // In the row with silent, refused and unreachable addresses, the silent ones come first, then
    // the refusal, then the failure with its error in brackets. The plural "these addresses"
    // stands for the two silent ones.
    std::string line;
  } cases[] = {
      {"bad name", bad_name,
       p + "cannot be asked: the challenge name cannot be put into a DNS query (dns: empty label "
           "in \"_acme-challenge.a..test.\"); check the domain"},
      {"unresolved",
       classified(Failure(ExchangeFailure::kNoAddress,
                          "lookup ns3.example.test.: Name or service not known")),
       p + "cannot be asked: its host name does not resolve (lookup ns3.example.test.: Name or "
           "service not known); check its address records (A, AAAA) and the system's resolver"},
      {"silent", classified(NoAnswer({{"192.0.2.1", How::kSilent, ""}})),
       p + "does not answer: no reply from 192.0.2.1 over UDP nor TCP on port 53; allow UDP and "
           "TCP port 53 outbound to that address"},
      {"silent, refused and unreachable",
       classified(NoAnswer({{"192.0.2.1", How::kSilent, ""},
                            {"192.0.2.2", How::kSilent, ""},
                            {"192.0.2.9", How::kRefused, ""},
                            {"2001:db8::1", How::kFailed, "connect: Network is unreachable"}})),
       p + "does not answer: no reply from 192.0.2.1, 192.0.2.2 over UDP nor TCP on port 53; "
           "192.0.2.9 refused the connection; 2001:db8::1 (connect: Network is unreachable) "
           "cannot be reached; allow UDP and TCP port 53 outbound to these addresses"},
      {"silent over TCP after UDP", classified(NoAnswer({{"192.0.2.1", How::kSilent, ""}}), true),
       p + "does not answer over TCP: no reply from 192.0.2.1 on port 53 after a truncated or "
           "unusable answer over UDP; allow TCP port 53 outbound to that address"},
      {"silent over UDP alone",
       asked_alone(ProbeFailure::Asked::kUdp,
                   {{"192.0.2.1", How::kSilent, ""}, {"192.0.2.9", How::kRefused, ""}}),
       p + "does not answer over UDP: no reply from 192.0.2.1 on port 53; 192.0.2.9 refused the "
           "connection; allow UDP port 53 outbound to that address"},
      {"silent over TCP alone",
       asked_alone(ProbeFailure::Asked::kTcp, {{"192.0.2.1", How::kSilent, ""}}),
       p + "does not answer over TCP: no reply from 192.0.2.1 on port 53; allow TCP port 53 "
           "outbound to that address"},
      {"refused", classified(NoAnswer({{"192.0.2.9", How::kRefused, ""}})),
       p + "refuses the connection on port 53 at 192.0.2.9; check that its DNS server runs there "
           "and its address records (A, AAAA)"},
      {"unreachable",
       classified(NoAnswer({{"2001:db8::1", How::kFailed, "connect: Network is unreachable"}})),
       p + "cannot be reached: 2001:db8::1 (connect: Network is unreachable); check the route "
           "and the firewall to that address"},
      {"REFUSED", classified(Answer(0x8005)),
       p + "(at 192.0.2.1) answers REFUSED: it does not serve the zone; check the domain's NS "
           "records at its parent and the zone on that server"},
      {"SERVFAIL", classified(Answer(0x8002)),
       p + "(at 192.0.2.1) answers SERVFAIL: it cannot serve the zone now; check that server's "
           "log (a zone that does not load, an expired secondary zone, a DNSSEC failure)"},
      {"NXDOMAIN", classified(Answer(0x8403)),
       p + "(at 192.0.2.1) answers NXDOMAIN: the challenge name does not exist there (yet); a "
           "secondary gets the record from the primary by zone transfer: if this stays, check "
           "the transfers (NOTIFY, IXFR, AXFR) to that server"},
      {"NOTAUTH", classified(Answer(0x8009)),
       p + "(at 192.0.2.1) answers NOTAUTH: it is not authoritative for the zone; check the "
           "domain's NS records at its parent and the zone on that server"},
      {"YXDOMAIN", classified(Answer(0x8006)),
       p + "(at 192.0.2.1) answers YXDOMAIN: an error code this query does not expect; check "
           "that server's configuration and log"},
      {"referral", classified(Answer(0x8000, {}, {"ns1.parent.test."})),
       p + "(at 192.0.2.1) is not authoritative for the zone: it refers to »ns1.parent.test.«; a "
           "lame delegation: check the domain's NS records at its parent and the zone on that "
           "server"},
      {"no AA", classified(Answer(0x8000)),
       p + "(at 192.0.2.1) is not authoritative for the zone: its answer has no AA flag; a lame "
           "delegation: check the domain's NS records at its parent and the zone on that server"},
      {"CNAME", classified(Answer(0x8400, {Record(kQName, kTypeCNAME, "x.acme-dns.test.")})),
       p + "(at 192.0.2.1) has a CNAME at _acme-challenge.example.test. to »x.acme-dns.test.«: the "
           "certificate authority follows it and looks for the value there, while the record is "
           "made at _acme-challenge.example.test.; remove the CNAME, or publish the value at its "
           "target"},
      {"one other value", classified(Answer(0x8400, {Txt("old\\\"1\\009")})),
       p + "(at 192.0.2.1) serves 1 TXT record at _acme-challenge.example.test., none with this "
           "value: »old\\\"1\\009«; values of earlier runs or of the certificate's other names are "
           "normal, but if this one does not come, that server does not get the zone's changes"},
      {"three other values", classified(Answer(0x8400, {Txt("a"), Txt("b"), Txt("c")})),
       p + "(at 192.0.2.1) serves 3 TXT records at _acme-challenge.example.test., none with this "
           "value: »a«, »b« and 1 more; values of earlier runs or of the certificate's other "
           "names are normal, but if this one does not come, that server does not get the "
           "zone's changes"},
      {"no TXT", classified(Answer(0x8400)),
       p + "(at 192.0.2.1) has no TXT record at _acme-challenge.example.test. (NOERROR, empty "
           "answer); if none comes, that server does not get the zone's changes"},
      {"bad answer",
       classified(Failure(ExchangeFailure::kBadAnswer, "dns: datagram shorter than a header",
                          "192.0.2.1")),
       p + "(at 192.0.2.1) sent no usable answer (dns: datagram shorter than a header); a broken "
           "server, or a firewall that alters DNS on the way"},
      {"wrong ID", classified(Failure(ExchangeFailure::kWrongID, "", "192.0.2.1")),
       p + "(at 192.0.2.1) answered over TCP with another message ID; a broken server, or a "
           "firewall that alters DNS on the way"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The domain is given without a final dot and the nameserver with one, and both must appear
    // just as they were passed.
    EXPECT_EQ(FailureLine(c.failure, "example.test", "ns3.example.test."), c.line);
  }
}

// The reasons of a served value that a validating resolver would not take:
// what failed, the facts (key, algorithm, time, DS and DNSKEY keys), and the
// SERVFAIL that follows.
TEST(ProbeFailureTest, SignedLinesNameTheKeyTheTimeAndTheSERVFAIL) {
  // Built by hand, since ClassifyExchange gives none of these kinds. Fields are filled whatever
  // the kind, so a line that showed a fact not belonging to it would fail the comparison.
  auto signed_failure = [](FailureKind kind, std::string rrset = "TXT") {
    ProbeFailure f;
    f.kind = kind;
    f.qname = kQName;
    f.address = "192.0.2.1";
    f.zone = "example.test.";
    f.parent = "test.";
    // Picks the subject of the sentence: "TXT" gives the value at the challenge name, "DNSKEY" the
    // key set and "SOA" the SOA record of the zone. For kUnsigned, "DNSKEY" also switches to a
    // text of its own.
    f.rrset = std::move(rrset);
    f.key_tag = 30199;
    f.algorithm = 13;
    // This is 20454 days of 86400 seconds with nothing left over, hence midnight. It serves as the
    // expiry in some rows and as the start of validity in another.
    f.when = 1767225600;  // 2026-01-01 00:00:00 UTC
    // The DS names key 30199, which is not in the DNSKEY set below, so the broken chain row shows
    // two lists that really do not match.
    f.ds_keys = {"30199 (ECDSAP256SHA256)"};
    f.dnskeys = {"26990 (ECDSAP256SHA256)", "4711 (ED25519)"};
    return f;
  };
  const std::string p = "👎 [example.test] Nameserver »ns3.example.test.« (at 192.0.2.1) ";
  // Follows the prefix in the rows about the TXT value. Rows about the DNSKEY set or the SOA
  // record write out their own subject.
  const std::string v = "serves the value at _acme-challenge.example.test. ";
  // The text for a fault in one RRset. The unsigned DNSKEY set and the broken chain spell out the
  // longer form, which speaks of every name in the zone.
  const std::string servfail =
      "validating resolvers answer SERVFAIL, and so the certificate authority fails";
  // A signer other than the zone, which adds " of »example.org.«" after the key. The plain
  // "unknown key" row leaves `detail` empty and must not show that part.
  ProbeFailure foreign = signed_failure(FailureKind::kUnknownKey);
  foreign.detail = "example.org.";
  // Here `detail` holds the system's words on why the signature cannot be checked, and the line
  // puts them in brackets.
  ProbeFailure unsupported = signed_failure(FailureKind::kUnsupported);
  unsupported.detail = "CNG has no Edwards curves";
  // Keeps `qname`, so the line says that the value is served but the key set is not.
  ProbeFailure no_keys = signed_failure(FailureKind::kNoKeys, "DNSKEY");
  no_keys.detail = "it answers SERVFAIL to the DNSKEY query";
  // As a check of the zone asks for the keys, with no value at hand.
  ProbeFailure no_keys_at_all = no_keys;
  // An empty name is what makes the line drop "the value at ..., but" and say just that no DNSKEY
  // set is served.
  no_keys_at_all.qname.clear();
  const struct {
    const char* what;
    ProbeFailure failure;
    std::string line;
  } kCases[] = {
      {"unsigned", signed_failure(FailureKind::kUnsigned),
       p + v + "without a signature, while example.test. is signed: " + servfail +
           "; that server has not signed the record yet (a signer that has not signed the zone "
           "anew, a secondary with an old copy): if this stays, check the signer and that "
           "server's copy of the zone"},
      {"SOA record unsigned", signed_failure(FailureKind::kUnsigned, "SOA"),
       p + "serves the SOA record of example.test. without a signature, while example.test. is "
           "signed: " + servfail +
           "; that server has not signed the record yet (a signer that has not signed the zone "
           "anew, a secondary with an old copy): if this stays, check the signer and that "
           "server's copy of the zone"},
      {"SOA record expired", signed_failure(FailureKind::kExpired, "SOA"),
       p + "serves the SOA record of example.test. with a signature that expired at 2026-01-01 "
           "00:00:00 UTC (key 30199, ECDSAP256SHA256): " + servfail + "; the zone must be signed "
           "anew: check the signer, and that server's copy of the zone"},
      {"DNSKEY set unsigned", signed_failure(FailureKind::kUnsigned, "DNSKEY"),
       p + "serves the DNSKEY set of example.test. without a signature by a key that a DS at "
           "test. names (DS 30199 (ECDSAP256SHA256)): validating resolvers answer SERVFAIL for "
           "every name in the zone, and so the certificate authority fails; a broken chain of "
           "trust: the fix is in the signer (sign the DNSKEY set with that key) or at the "
           "parent (the DS of the key that signs it)"},
      {"expired", signed_failure(FailureKind::kExpired),
       p + v + "with a signature that expired at 2026-01-01 00:00:00 UTC (key 30199, "
           "ECDSAP256SHA256): " + servfail + "; the zone must be signed anew: check the signer, "
           "and that server's copy of the zone"},
      {"DNSKEY set not yet valid", signed_failure(FailureKind::kNotYetValid, "DNSKEY"),
       p + "serves the DNSKEY set of example.test. with a signature that is valid only from "
           "2026-01-01 00:00:00 UTC (key 30199, ECDSAP256SHA256): until then " + servfail +
           "; check the signer's clock, and this machine's"},
      {"unknown key", signed_failure(FailureKind::kUnknownKey),
       p + v + "signed by key 30199 (ECDSAP256SHA256), which the DNSKEY set of example.test. "
           "lacks: " + servfail + "; publish that key in the DNSKEY set, or sign with a key in it"},
      {"another signer", foreign,
       p + v + "signed by key 30199 (ECDSAP256SHA256) of »example.org.«, which the DNSKEY set "
           "of example.test. lacks: " + servfail +
           "; publish that key in the DNSKEY set, or sign with a key in it"},
      {"bad signature", signed_failure(FailureKind::kBadSignature),
       p + v + "with a signature that does not verify (key 30199, ECDSAP256SHA256): " + servfail +
           "; the data or its signature changed after signing: sign the zone anew, and check "
           "what alters DNS on the way"},
      {"unsupported", unsupported,
       p + v + "signed with ECDSAP256SHA256 (key 30199), which this build cannot check (CNG has "
           "no Edwards curves): it does not count as served, since validating resolvers answer "
           "SERVFAIL unless the signature is valid"},
      {"broken chain", signed_failure(FailureKind::kBrokenChain, "DNSKEY"),
       p + "serves a DNSKEY set of example.test. (keys 26990 (ECDSAP256SHA256), 4711 (ED25519)) "
           "that matches none of the DS records at its parent test. (DS 30199 "
           "(ECDSAP256SHA256)): a broken chain of trust; validating resolvers answer SERVFAIL "
           "for every name in the zone, and so the certificate authority fails; the fix is at "
           "the parent (publish the DS of the current key-signing key) or in the signer (bring "
           "back the key that the DS names)"},
      {"no keys", no_keys,
       p + "serves the value at _acme-challenge.example.test., but no DNSKEY set of the signed "
           "zone example.test. (it answers SERVFAIL to the "
           "DNSKEY query): validating resolvers that ask it answer SERVFAIL, and so the "
           "certificate authority may fail; check that server's copy of the zone"},
      {"no keys, no value asked for", no_keys_at_all,
       p + "serves no DNSKEY set of the signed zone example.test. (it answers SERVFAIL to the "
           "DNSKEY query): validating resolvers that ask it answer SERVFAIL, and so the "
           "certificate authority may fail; check that server's copy of the zone"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // These kinds get to their text through the default branches of FailureLine and AnswerLine, so
    // the rows also check that neither takes one of them for its own.
    EXPECT_EQ(FailureLine(c.failure, "example.test", "ns3.example.test."), c.line);
  }
}

// A server chooses the text of its TXT records, so conversion specifiers in it must come out as
// plain characters and must not be taken as part of a format string.
TEST(ProbeFailureTest, ServerTextIsNeverATemplate) {
  // The value ends in a real line feed, which has to be escaped so that the message stays on one
  // line.
  const ProbeFailure f = ClassifyExchange(Answer(0x8400, {Txt("%s%d%n\n")}), false, kQName);
  // Looks for the whole quoted value: the specifiers unchanged, and the line feed turned into a
  // backslash and the letter n.
  EXPECT_NE(FailureLine(f, "example.test", "ns.").find("»%s%d%n\\n«"), std::string::npos);
}

}  // namespace
}  // namespace tarnhook::dns
