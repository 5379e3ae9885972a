// The probe over a scripted fake network: the query sent, when TCP follows
// UDP, and which answers count as served.
#include "dns/probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dns/dnssec_records.h"
#include "testing/fake_dns.h"
#include "testing/signed_zone.h"

namespace tarnhook::dns {
namespace {

using platform::Transport;
using testing::FakeNetwork;
using testing::Framed;
using testing::Hex;
using testing::Reply;
using testing::ReplyFunc;
using testing::ReplySpec;
namespace signed_zone = testing::signed_zone;

// The spec is captured by value, so the returned function stays usable after the caller's
// temporary is gone. Every call builds the reply from the query it is given.
ReplyFunc UdpReply(ReplySpec spec) {
  return [spec](const std::string& q) { return std::vector<std::string>{Reply(q, spec)}; };
}

ReplyFunc TcpReply(ReplySpec spec) {
  // A DNS message over TCP starts with a two-byte length. It is cut off before the reply is built
  // from the query, and Framed puts a new one in front of the reply.
  return [spec](const std::string& framed) {
    return std::vector<std::string>{Framed(Reply(framed.substr(2), spec))};
  };
}

// A UDP datagram with the query's ID, the given flags and a broken body.
ReplyFunc UdpBroken(const char* flags_hex) {
  return [flags_hex](const std::string& q) {
    // The ID, flags and four counts (one question, one answer, zero, zero) make a complete 12-byte
    // header. The single byte ff after it cannot be a whole question, so flags such as TC stay
    // readable while decoding the body fails.
    return std::vector<std::string>{q.substr(0, 2) + Hex(flags_hex) +
                                    Hex("00 01 00 01 00 00 00 00 ff")};
  };
}

// GoogleTest builds a new fixture for each test, so the network log and the ID count start empty.
// Within one test they add up over several probes, which is why some tests index the second entry.
class ProbeTest : public ::testing::Test {
 protected:
  FakeNetwork net_;
  int ids_drawn_ = 0;

  // The fixed ID makes the query bytes predictable, so tests can compare whole messages. The ID
  // function holds a pointer to the fixture, so the result must not outlive it.
  ProbeDeps Deps() {
    return ProbeDeps{net_.dialer(), [this]() -> Result<uint16_t> {
                       ++ids_drawn_;
                       return uint16_t{0xA55A};
                     }};
  }
  ProbeResult Ask(const std::string& ns = "ns1.example.org.",
                  const std::string& domain = "example.org", const std::string& value = "token") {
    return NameserverHasChallenge(ns, domain, value, Deps());
  }
  bool Probe(const std::string& ns = "ns1.example.org.",
             const std::string& domain = "example.org", const std::string& value = "token") {
    return Ask(ns, domain, value).served;
  }
};

TEST_F(ProbeTest, SendsTheQueryToPort53AndMatchesTheValue) {
  // The braces are, from outside in, the reply spec, its list of TXT records, and the strings of
  // one record.
  net_.udp = UdpReply({{{"token"}}});
  EXPECT_TRUE(Probe("ns1.example.org.", "Example.ORG."));
  ASSERT_EQ(net_.resolved.size(), 1u);
  EXPECT_EQ(net_.resolved[0], std::make_pair(std::string("ns1.example.org."), std::string("53")));
  // Comparing the whole list also proves that exactly one datagram was sent. The domain went in as
  // "Example.ORG." and must give the same bytes as the lower-case name with one trailing dot.
  EXPECT_EQ(net_.udp_sent,
            std::vector<std::string>{*BuildTXTQuery(0xA55A, "_acme-challenge.example.org.")});
  EXPECT_EQ(ids_drawn_, 1);
}

TEST_F(ProbeTest, KeepsAPortThatIsGiven) {
  net_.udp = UdpReply({{{"token"}}});
  EXPECT_TRUE(Probe("127.0.0.1:5353"));
  EXPECT_TRUE(Probe("[::1]:53"));
  ASSERT_EQ(net_.resolved.size(), 2u);
  EXPECT_EQ(net_.resolved[0].second, "5353");
  // The brackets around an IPv6 address only separate it from the port, so they must be gone by
  // the time the host is resolved.
  EXPECT_EQ(net_.resolved[1].first, "::1");
}

TEST_F(ProbeTest, TruncatedUdpAnswerCountsOnlyTcp) {
  net_.udp = UdpReply({{{"token"}}, 0x8780});  // TC set, value present
  net_.tcp = TcpReply({{{"other"}}});
  // The token was in the truncated UDP answer, yet the result is false: once TC is set, that
  // answer's records are ignored in favour of TCP's.
  EXPECT_FALSE(Probe());
  net_.tcp = TcpReply({{{"token"}}});
  EXPECT_TRUE(Probe());
  // Both transports carry the identical message, ID included.
  ASSERT_EQ(net_.tcp_sent.size(), 2u);
  EXPECT_EQ(net_.tcp_sent[1], Framed(net_.udp_sent[1]));
  // Two probes used four exchanges but drew two IDs, since the TCP attempt reuses the query
  // already built for UDP.
  EXPECT_EQ(ids_drawn_, 2);
}

TEST_F(ProbeTest, WhenTcpIsTried) {
  struct Case {
    const char* what;
    // A null function stands for a transport that refuses.
    ReplyFunc udp;
    bool tcp_dialed;
    bool result;
  } cases[] = {
      {"NXDOMAIN: no TCP, the answer section counts", UdpReply({{{"token"}}, 0x8583}), false,
       true},
      {"no UDP answer", [](const std::string&) { return std::vector<std::string>{}; }, true,
       true},
      {"UDP refused", nullptr, true, true},
      {"short datagram", [](const std::string&) { return std::vector<std::string>{"abc"}; }, true,
       true},
      {"undecodable without TC", UdpBroken("81 80"), false, false},
      {"undecodable with TC", UdpBroken("83 80"), true, true},
      {"only another ID", UdpReply({{{"token"}}, 0x8580, 1}), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new network per case keeps the dial count from carrying over from the row before.
    FakeNetwork net;
    net.udp = c.udp;
    // TCP would serve the token in every row. The one row that expects false, undecodable without
    // TC, therefore shows that the bad answer was final and TCP was not consulted.
    net.tcp = TcpReply({{{"token"}}});
    bool served = NameserverHasChallenge(
                      "ns1.example.org.", "example.org", "token",
                      ProbeDeps{net.dialer(), [] { return Result<uint16_t>(uint16_t{7}); }})
                      .served;
    EXPECT_EQ(net.DialCount(Transport::kTcp) == 1, c.tcp_dialed);
    // NXDOMAIN carries the value here, and the answer section is all that counts.
    EXPECT_EQ(served, c.result);
  }
}

TEST_F(ProbeTest, WrongIDDatagramIsSkippedForTheRightOne) {
  net_.udp = [](const std::string& q) {
    // Both datagrams answer the same query, in this order. The non-zero third field gives the
    // first one a different ID, so its matching value must not count, and the second one decides.
    return std::vector<std::string>{Reply(q, {{{"token"}}, 0x8580, 3}), Reply(q, {{{"old"}}})};
  };
  EXPECT_FALSE(Probe());
  net_.udp = [](const std::string& q) {
    return std::vector<std::string>{Reply(q, {{{"old"}}, 0x8580, 3}), Reply(q, {{{"token"}}})};
  };
  EXPECT_TRUE(Probe());
  // A stray datagram is no reason for TCP as long as the right one follows on UDP.
  EXPECT_EQ(net_.DialCount(Transport::kTcp), 0);
}

TEST_F(ProbeTest, MatchesTheWholeFirstFieldExactly) {
  struct Case {
    const char* what;
    // The outer list holds the records, the inner one the strings of a single record. Strings are
    // compared as if joined by a space: "tok" and "en" match "tok en", not "token".
    std::vector<std::vector<std::string>> txt;
    // Compared with the escaped text form of the record. The three bytes a"b match the four
    // characters a\"b, and the raw form does not match.
    const char* value;
    bool match;
  } cases[] = {
      {"exact", {{"token"}}, "token", true},
      {"split strings", {{"tok", "en"}}, "token", false},
      {"split strings, spaced value", {{"tok", "en"}}, "tok en", true},
      {"letter case", {{"Token"}}, "token", false},
      {"prefix", {{"token2"}}, "token", false},
      {"many records, one matches", {{"old-1"}, {"old-2"}, {"token"}}, "token", true},
      {"many records, none matches", {{"old-1"}, {"old-2"}}, "token", false},
      {"escaped byte", {{"a\"b"}}, "a\\\"b", true},
      {"raw quote does not match", {{"a\"b"}}, "a\"b", false},
      {"no records", {}, "token", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    net_.udp = UdpReply({c.txt});
    EXPECT_EQ(Probe("ns1.example.org.", "example.org", c.value), c.match);
  }
}

TEST_F(ProbeTest, FailuresBeforeSendingAreFalse) {
  // The network would serve the token, so a false result below can only come from a failure before
  // the exchange.
  net_.udp = UdpReply({{{"token"}}});
  EXPECT_FALSE(Probe("ns1.example.org.", "a..example.org"));           // empty label
  // DNS allows at most 63 bytes in a label, so 64 is the smallest length that fails.
  EXPECT_FALSE(Probe("ns1.example.org.", std::string(64, 'a') + ".org"));  // label too long
  EXPECT_FALSE(Probe("::1"));                                          // no port
  EXPECT_TRUE(net_.resolved.empty());
  ProbeResult r = NameserverHasChallenge(
      "ns1.example.org.", "example.org", "token",
      ProbeDeps{net_.dialer(), [] { return Result<uint16_t>(Error("no entropy")); }});
  EXPECT_FALSE(r.served);
  EXPECT_EQ(r.failure.kind, FailureKind::kNoQuery);
  EXPECT_EQ(r.failure.detail, "query ID: no entropy");
  // The ID is needed to build the query, so its failure ends the probe before the nameserver is
  // even resolved.
  EXPECT_TRUE(net_.resolved.empty());
}

TEST_F(ProbeTest, TheFailureOfTheExchangeThatCountsTravelsUp) {
  struct Case {
    const char* what;
    ReplyFunc udp, tcp;
    FailureKind kind;
    // True in just one row: UDP gave a truncated answer and the TCP exchange after it failed. When
    // TCP does answer, its own outcome is reported and this stays false.
    bool udp_answered;
  } cases[] = {
      {"served", UdpReply({{{"token"}}}), nullptr, FailureKind::kNone, false},
      {"UDP says REFUSED: no TCP", UdpReply({{}, 0x8105}), nullptr, FailureKind::kErrorCode,
       false},
      {"both refuse", nullptr, nullptr, FailureKind::kRefused, false},
      {"truncated, then TCP refuses", UdpReply({{}, 0x8780}), nullptr, FailureKind::kRefused,
       true},
      {"truncated, then TCP has other values", UdpReply({{{"token"}}, 0x8780}),
       TcpReply({{{"old"}}}), FailureKind::kOtherValues, false},
      {"TCP answers with another ID", nullptr, TcpReply({{{"token"}}, 0x8580, 1}),
       FailureKind::kWrongID, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both transports are set again for each row because the fixture's network is shared by the
    // loop.
    net_.udp = c.udp;
    net_.tcp = c.tcp;
    ProbeResult r = Ask();
    EXPECT_EQ(r.served, c.kind == FailureKind::kNone);
    EXPECT_EQ(r.failure.kind, c.kind);
    EXPECT_EQ(r.failure.udp_answered, c.udp_answered);
    if (c.kind != FailureKind::kNone) {
      EXPECT_EQ(r.failure.qname, "_acme-challenge.example.org.");
    }
  }
  net_.udp = UdpReply({{{"token"}}});
  ProbeResult bad = Ask("ns1.example.org.", "a..example.org");
  EXPECT_EQ(bad.failure.kind, FailureKind::kBadName);
  EXPECT_NE(bad.failure.detail.find("empty label"), std::string::npos) << bad.failure.detail;
}

TEST_F(ProbeTest, LargeTcpAnswerIsReadWhole) {
  net_.udp = UdpReply({{}, 0x8780});
  // About 60 KiB: far beyond a UDP buffer, within one TCP message.
  std::vector<std::vector<std::string>> records(230, {std::string(255, 'x')});
  // The matching record comes last, so a reader that stopped early would miss it. The 230 records
  // before it carry 256 bytes of data each, 58,880 in all, and the message must stay within the
  // 65,535 that a two-byte length can express.
  records.push_back({"token"});
  net_.tcp = TcpReply({records});
  EXPECT_TRUE(Probe());
}

// In a signed zone (testing/signed_zone.h): the queries carry the DO bit, the
// served value counts only with its signature, and the DNSKEY set is asked
// of the nameserver once it is trusted, again while it is not.
class SignedProbeTest : public ::testing::Test {
 protected:
  static std::string Record(uint16_t type, const char* rdata_hex) {
    // A compression pointer to offset 12, just past the header, where the question name starts.
    // The record is thus owned by whatever name was asked.
    std::string out = Hex("c0 0c");
    testing::PutU16(out, type);
    out += Hex("00 01 00 00 00 01");
    const std::string rdata = Hex(rdata_hex);
    // The length counts the decoded bytes, not the hex digits.
    testing::PutU16(out, static_cast<unsigned>(rdata.size()));
    return out + rdata;
  }
  static uint16_t QueryType(const std::string& q) {
    // Counts back from the end: 11 bytes of OPT record without options, then four of type and
    // class. For example.test. the query has 12 + 14 + 4 + 11 = 41 bytes, so the type is at 26,
    // right after the name. A query without that OPT record would be misread.
    const size_t at = q.size() - 11 - 4;
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended where char
    // is signed.
    return static_cast<uint16_t>(static_cast<unsigned char>(q[at]) << 8 |
                                 static_cast<unsigned char>(q[at + 1]));
  }

  // A null txt_sig serves the value without a signature. The pointers are kept, not the text, so
  // they must outlive the handler, as the constants passed here do.
  void Serve(const char* txt_sig, const char* dnskey = signed_zone::kDNSKEY) {
    net_.udp = [txt_sig, dnskey](const std::string& q) {
      std::vector<std::string> records;
      if (QueryType(q) == kTypeDNSKEY) {
        // The signature stays the same whichever key is served.
        records = {Record(kTypeDNSKEY, dnskey), Record(kTypeRRSIG, signed_zone::kDNSKEYSig)};
        return std::vector<std::string>{testing::WithRecords(Reply(q, {}), records)};
      }
      if (txt_sig != nullptr) records.push_back(Record(kTypeRRSIG, txt_sig));
      return std::vector<std::string>{testing::WithRecords(Reply(q, {{{"v"}}}), records)};
    };
  }

  // The caller owns the key cache, so a test chooses whether trust gained in one probe is there
  // for the next.
  ProbeResult Ask(KeyCache& keys) {
    // The clock is pinned, so whether a signature is valid or expired does not depend on the day
    // the test runs.
    ProbeDeps deps{net_.dialer(), [] { return Result<uint16_t>(uint16_t{0x0102}); },
                   [] { return signed_zone::kNow; }};
    return NameserverHasSignedChallenge("ns1.example.test.", "example.test", "v", ds_, keys,
                                        deps);
  }

  int Asked(uint16_t qtype) const {
    return static_cast<int>(std::count_if(net_.udp_sent.begin(), net_.udp_sent.end(),
                                          [&](const std::string& q) { return QueryType(q) == qtype; }));
  }

  FakeNetwork net_;
  // The starting point of trust: the DNSKEY set served by the nameserver has to fit this DS
  // record.
  DSSet ds_{"example.test.", "test.", {*DecodeDS(Hex(signed_zone::kDS))}};
};

TEST_F(SignedProbeTest, ServedWithItsSignatureAndTheKeysAskedOnce) {
  Serve(signed_zone::kTXTSig);
  KeyCache keys;
  EXPECT_TRUE(Ask(keys).served);
  EXPECT_TRUE(Ask(keys).served);
  ASSERT_EQ(net_.udp_sent.size(), 3u);  // TXT, DNSKEY, TXT
  EXPECT_EQ(net_.udp_sent[0],
            *BuildQuery(0x0102, "_acme-challenge.example.test.", kTypeTXT, true));
  EXPECT_EQ(net_.udp_sent[1], *BuildQuery(0x0102, "example.test.", kTypeDNSKEY, true));
  EXPECT_EQ(Asked(kTypeDNSKEY), 1);
}

TEST_F(SignedProbeTest, NotServedWithoutAValidSignature) {
  Serve(signed_zone::kTXTSigExpired);
  KeyCache keys;
  ProbeResult r = Ask(keys);
  EXPECT_FALSE(r.served);
  EXPECT_EQ(r.failure.kind, FailureKind::kExpired);
  EXPECT_EQ(r.failure.qname, "_acme-challenge.example.test.");
  EXPECT_EQ(r.failure.address, "ns1.example.test.");
  EXPECT_EQ(r.failure.zone, "example.test.");
  // The same cache is used again, so this probe fails for the missing signature alone.
  Serve(nullptr);
  EXPECT_EQ(Ask(keys).failure.kind, FailureKind::kUnsigned);
  EXPECT_EQ(Asked(kTypeDNSKEY), 1);  // the keys were trusted at the first
}

TEST_F(SignedProbeTest, KeysThatAreNotTrustedAreAskedForAgain) {
  // The key served does not fit the DS record, so the chain breaks although the value itself is
  // present.
  Serve(signed_zone::kTXTSig, signed_zone::kOtherDNSKEY);
  KeyCache keys;
  EXPECT_EQ(Ask(keys).failure.kind, FailureKind::kBrokenChain);
  EXPECT_EQ(Ask(keys).failure.kind, FailureKind::kBrokenChain);
  // A failed key check is not remembered, so a nameserver that later serves the right keys can
  // still pass.
  EXPECT_EQ(Asked(kTypeDNSKEY), 2);
}

TEST_F(SignedProbeTest, AValueNotThereIsClassifiedAsBeforeWithoutAskingForKeys) {
  // This reply has no signature either, yet the failure is about the value: the value is looked
  // for first, and signatures matter only once it is found.
  net_.udp = UdpReply({{{"old"}}});
  KeyCache keys;
  EXPECT_EQ(Ask(keys).failure.kind, FailureKind::kOtherValues);
  EXPECT_EQ(Asked(kTypeDNSKEY), 0);
}

TEST_F(SignedProbeTest, InAnUnsignedZoneTheProbeIsAsBefore) {
  net_.udp = UdpReply({{{"v"}}});
  // An empty DS set means the zone is known to be unsigned, so no clock is passed.
  ProbeFunc probe = NewZoneProbe(ZoneSigning::Known({}), ProbeDeps{net_.dialer(), [] {
                                   return Result<uint16_t>(uint16_t{0x0102});
                                 }});
  EXPECT_TRUE(probe("ns1.example.test.", "example.test", "v").served);
  // Byte for byte the plain TXT query, and the only one sent, so no keys were asked for.
  EXPECT_EQ(net_.udp_sent,
            std::vector<std::string>{*BuildTXTQuery(0x0102, "_acme-challenge.example.test.")});
}

}  // namespace
}  // namespace tarnhook::dns
