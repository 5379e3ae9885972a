// The DNS codec byte by byte: names and their escapes, the probe query, the
// answers it reads, and malformed messages read without an over-read.
#include "dns/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "testing/fake_dns.h"

namespace tarnhook::dns {
namespace {

using testing::Hex;

// Decodes `wire` from a heap block of exactly its size followed by a canary
// byte, so an over-read shows up under AddressSanitizer or as a wrong result.
Result<Message> DecodeBounded(const std::string& wire) {
  auto block = std::make_unique<char[]>(wire.size() + 1);
  std::memcpy(block.get(), wire.data(), wire.size());
  block[wire.size()] = '\x01';
  auto result = DecodeMessage(std::string_view(block.get(), wire.size()));
  EXPECT_EQ(block[wire.size()], '\x01');
  return result;
}

// Header of a response: ID 0x1234, QR AA RD, the given counts.
std::string ResponseHeader(int qd, int an, int ns = 0, int ar = 0, int flags = 0x8500) {
  std::string h = Hex("12 34");
  for (int v : {flags, qd, an, ns, ar}) {
    h.push_back(static_cast<char>(v >> 8));
    h.push_back(static_cast<char>(v & 0xFF));
  }
  return h;
}

// The question _acme-challenge.example.org. IN TXT, at offset 12.
const std::string kQuestion = Hex(
    "0f 5f 61 63 6d 65 2d 63 68 61 6c 6c 65 6e 67 65"  // _acme-challenge
    "07 65 78 61 6d 70 6c 65 03 6f 72 67 00"           // example org
    "00 10 00 01");                                    // TXT IN

// An answer record owned by the question name (pointer to 12).
std::string Answer(uint16_t type, const std::string& rdata) {
  std::string rr = Hex("c0 0c");
  rr.push_back(static_cast<char>(type >> 8));
  rr.push_back(static_cast<char>(type & 0xFF));
  rr += Hex("00 01 00 00 00 3c");  // IN, TTL 60
  rr.push_back(static_cast<char>(rdata.size() >> 8));
  rr.push_back(static_cast<char>(rdata.size() & 0xFF));
  return rr + rdata;
}

TEST(DnsNameTest, SplitsLabelsAtUnescapedDots) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;
  } cases[] = {
      {"", {}},
      {".", {}},
      {"example.org", {"example", "org"}},
      {"example.org.", {"example", "org"}},
      {"x\\.y.z", {"x\\.y", "z"}},
      {"x\\\\.y", {"x\\\\", "y"}},     // the backslash is escaped, the dot is not
      {"a\\.", {"a\\."}},              // not absolute: the escaped dot stays
      {".a", {"", "a"}},
      {"a..b", {"a", "", "b"}},
      {"a..", {"a", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitLabels(c.name), c.labels);
  }
}

TEST(DnsNameTest, CanonicalFormAddsOneDotAndLowersASCII) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Example.ORG", "example.org."},
      {"example.org.", "example.org."},
      {"x\\.Y", "x\\.y."},
      {"a\\.", "a\\.."},
      {"\xC3\x84.de", "\xC3\x84.de."},  // non-ASCII untouched
      {"", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CanonicalName(c.in), c.out);
  }
}

TEST(DnsNameTest, EncodesEscapesAndRejectsBadNames) {
  EXPECT_EQ(*EncodeName("."), Hex("00"));
  EXPECT_EQ(*EncodeName("a\\.b.c."), Hex("03 61 2e 62 01 63 00"));
  EXPECT_EQ(*EncodeName("\\065\\\\."), Hex("02 41 5c 00"));
  const std::string label63(63, 'a');
  EXPECT_TRUE(EncodeName(label63 + ".org.").ok());
  for (std::string bad : {std::string(64, 'a') + ".org.", std::string("a..b."),
                          std::string(".a."), std::string("a"), std::string("a\\256."),
                          std::string("a\\12."), std::string("a\\"), std::string("")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(EncodeName(bad).ok());
  }
  std::string long_name;
  for (int i = 0; i < 4; ++i) long_name += label63 + ".";  // 4 * 64 + 1 > 255
  EXPECT_FALSE(EncodeName(long_name).ok());
}

TEST(DnsQueryTest, BuildsTheProbeQueryByteForByte) {
  auto query = BuildTXTQuery(0xBEEF, "_acme-challenge.example.org.");
  ASSERT_TRUE(query.ok());
  EXPECT_EQ(*query, Hex("be ef 01 00 00 01 00 00 00 00 00 01") + kQuestion +
                        Hex("00 00 29 04 d0 00 00 00 00 00 00"));
  EXPECT_FALSE(BuildTXTQuery(1, "_acme-challenge..").ok());
  // Another type: the same bytes but the question's type (SOA, 6).
  std::string soa = *BuildTXTQuery(0xBEEF, "_acme-challenge.example.org.");
  soa[12 + kQuestion.size() - 3] = 6;
  EXPECT_EQ(*BuildQuery(0xBEEF, "_acme-challenge.example.org.", kTypeSOA, false), soa);
}

// The serial after the SOA's two names, compressed or not; a record cut
// short keeps its first field and no serial.
TEST(DnsDecodeTest, ReadsTheSerialOfWholeSOARecords) {
  struct Case {
    std::string rdata;
    std::optional<uint32_t> serial;
  } cases[] = {
      {Hex("c0 1c c0 1c 80 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05"),
       0x80000001},
      {Hex("02 6e 73 c0 1c 01 68 00 00 00 00 07 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05"),
       7},
      {Hex("c0 1c c0 1c 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00"), std::nullopt},
      {Hex("c0 1c"), std::nullopt},
  };
  for (const Case& c : cases) {
    auto m = DecodeBounded(ResponseHeader(1, 1) + kQuestion + Answer(kTypeSOA, c.rdata));
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(m->answers[0].serial, c.serial);
    EXPECT_FALSE(m->answers[0].first_field.empty());
  }
}

// A whole SOA record keeps its data with both names expanded (their case
// kept), as its signature covers it; one cut short keeps the data as sent.
TEST(DnsDecodeTest, ExpandsTheNamesInTheDataOfWholeSOARecords) {
  const std::string numbers = Hex("00 00 00 07 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05");
  const std::string example_org = Hex("07 65 78 61 6d 70 6c 65 03 6f 72 67 00");
  const struct {
    std::string rdata, expanded;
  } kCases[] = {
      {Hex("02 4e 53 c0 1c 01 48 c0 1c") + numbers,
       Hex("02 4e 53") + example_org + Hex("01 48") + example_org + numbers},
      {Hex("02 4e 53 c0 1c 01 48 c0 1c") + numbers + Hex("ff"),
       Hex("02 4e 53") + example_org + Hex("01 48") + example_org + numbers + Hex("ff")},
      {Hex("c0 1c c0 1c 00 00"), Hex("c0 1c c0 1c 00 00")},
  };
  for (const auto& c : kCases) {
    auto m = DecodeBounded(ResponseHeader(1, 1) + kQuestion + Answer(kTypeSOA, c.rdata));
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(m->answers[0].rdata, c.expanded);
  }
}

TEST(DnsDecodeTest, ReadsTxtAnswersWithCompressedOwners) {
  std::string wire = ResponseHeader(1, 2) + kQuestion + Answer(16, Hex("05 68 65 6c 6c 6f")) +
                     Answer(16, Hex("02 61 22 03 62 5c 09 00"));
  auto m = DecodeBounded(wire);
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->header.id, 0x1234);
  ASSERT_EQ(m->answers.size(), 2u);
  EXPECT_EQ(m->answers[0].name, "_acme-challenge.example.org.");
  EXPECT_EQ(m->answers[0].type, kTypeTXT);
  EXPECT_EQ(m->answers[0].ttl, 60u);
  EXPECT_EQ(m->answers[0].first_field, "hello");
  // Strings joined by single spaces, with \" \\ \DDD escapes; an empty one stays.
  EXPECT_EQ(m->answers[1].first_field, "a\\\" b\\\\\\009 ");
}

TEST(DnsDecodeTest, FirstFieldOfOtherTypes) {
  struct Case {
    uint16_t type;
    std::string rdata;
    const char* text;
  } cases[] = {
      {kTypeA, Hex("7f 00 00 02"), "127.0.0.2"},
      {kTypeAAAA, Hex("20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01"), "2001:db8::1"},
      {kTypeAAAA, Hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), "::"},
      {kTypeNS, Hex("03 6e 73 31 c0 1c"), "ns1.example.org."},  // pointer to "example"
      {kTypeCNAME, Hex("00"), "."},
      {kTypeMX, Hex("00 0a 02 6d 78 c0 1c"), "10"},
      {kTypeSOA, Hex("c0 1c c0 1c 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05"),
       "example.org."},
      {99, Hex("03 76 3d 31"), "v=1"},  // SPF reads like TXT
      {kTypeTXT, "", ""},
      {250, Hex("ab 01"), "\\# 2 ab01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto m = DecodeBounded(ResponseHeader(1, 1) + kQuestion + Answer(c.type, c.rdata));
    ASSERT_TRUE(m.ok()) << m.error().message();
    ASSERT_EQ(m->answers.size(), 1u);
    EXPECT_EQ(m->answers[0].first_field, c.text);
    EXPECT_TRUE(m->answers[0].has_data);
  }
}

TEST(DnsDecodeTest, NamesEscapeSpecialBytes) {
  // Owner "a.b" (one label with a dot) and "\001x", then the question.
  std::string wire = ResponseHeader(0, 2) + Hex("03 61 2e 62 00 00 01 00 01 00 00 00 00 00 04") +
                     Hex("7f 00 00 01") + Hex("02 01 40 00 00 01 00 01 00 00 00 00 00 04") +
                     Hex("7f 00 00 01");
  auto m = DecodeBounded(wire);
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->answers[0].name, "a\\.b.");
  EXPECT_EQ(m->answers[1].name, "\\001\\@.");
}

TEST(DnsDecodeTest, RejectsMalformedMessagesWithoutOverreading) {
  const std::string good = ResponseHeader(1, 1) + kQuestion + Answer(16, Hex("01 76"));
  ASSERT_TRUE(DecodeBounded(good).ok());
  // Every proper prefix of a good message is truncated somewhere.
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(DecodeBounded(good.substr(0, n)).ok());
  }
  struct Case {
    const char* what;
    std::string wire;
  } cases[] = {
      {"pointer to itself", ResponseHeader(1, 0) + Hex("c0 0c 00 10 00 01")},
      {"two pointers in a loop", ResponseHeader(2, 0) + Hex("c0 12 00 10 00 01 c0 0c 00 10 00 01")},
      {"label then pointer back to it", ResponseHeader(1, 0) + Hex("01 61 c0 0c 00 10 00 01")},
      {"pointer out of range", ResponseHeader(1, 0) + Hex("ff ff 00 10 00 01")},
      {"pointer just past the end", ResponseHeader(1, 0) + Hex("c0 12 00 10 00 01")},
      {"reserved label type", ResponseHeader(1, 0) + Hex("41 61 00 00 10 00 01")},
      {"label past the end", ResponseHeader(1, 0) + Hex("3f 61 62")},
      {"more answers than present", ResponseHeader(1, 3) + kQuestion + Answer(16, Hex("01 76"))},
      {"count of 65535", ResponseHeader(65535, 0) + kQuestion},
      {"rdlength past the end", ResponseHeader(1, 1) + kQuestion + Answer(16, "").substr(0, 10) +
                                    Hex("00 09 03 61")},
      {"string past its record", ResponseHeader(1, 1) + kQuestion +
                                     Answer(16, Hex("05 61 62")) + Hex("63 64 65")},
      {"A of 3 bytes", ResponseHeader(1, 1) + kQuestion + Answer(kTypeA, Hex("7f 00 01"))},
      {"NS name past its record", ResponseHeader(1, 1) + kQuestion +
                                      Answer(kTypeNS, Hex("03 6e 73")) + Hex("31 00")},
      {"bad authority record", ResponseHeader(1, 1, 1) + kQuestion + Answer(16, Hex("01 76")) +
                                   Hex("00 00 02 00 01")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(DecodeBounded(c.wire).ok());
  }
}

TEST(DnsDecodeTest, KeepsWhatTheReasonsNeedFromTheOtherSections) {
  // A referral without AA: two NS records in the authority section, the
  // second with a name that runs past its data; in the additional section an
  // A record of 3 bytes and an OPT record with the extended RCODE bits 1.
  // Only their structure has to hold, as before.
  const std::string wire =
      ResponseHeader(1, 0, 2, 2, 0x8100) + kQuestion +
      Hex("c0 1c 00 02 00 01 00 00 00 3c 00 06 03 6e 73 31 c0 1c") +  // NS ns1.example.org.
      Hex("c0 1c 00 02 00 01 00 00 00 3c 00 02 03 6e") +              // NS, cut short
      Hex("c0 1c 00 01 00 01 00 00 00 3c 00 03 7f 00 01") +           // A of 3 bytes
      Hex("00 00 29 04 d0 01 00 00 00 00 00");                        // OPT
  auto m = DecodeBounded(wire);
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_FALSE(m->header.authoritative());
  EXPECT_TRUE(m->answers.empty());
  EXPECT_EQ(m->authority_ns, std::vector<std::string>{"ns1.example.org."});
  EXPECT_EQ(m->header.rcode(), 0);
  EXPECT_EQ(m->rcode(), 16);  // BADVERS
  EXPECT_TRUE(DecodeBounded(ResponseHeader(0, 0, 0, 0, 0x8403))->header.authoritative());
}

TEST(DnsDecodeTest, RejectsNamesOver255Bytes) {
  // Five 63-byte labels at offset 12, the last pointing back to the first.
  std::string wire = ResponseHeader(1, 0);
  for (int i = 0; i < 4; ++i) wire += '\x3f' + std::string(63, 'a');
  wire += Hex("c0 0c 00 10 00 01");
  EXPECT_FALSE(DecodeBounded(wire).ok());
}

TEST(DnsDecodeTest, HeaderNeedsTwelveBytes) {
  EXPECT_FALSE(DecodeHeader(Hex("12 34 81 80 00 01 00 00 00 00 00")).ok());
  auto h = DecodeHeader(Hex("12 34 87 83 00 01 00 02 00 03 00 04"));
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->id, 0x1234);
  EXPECT_TRUE(h->truncated());
  EXPECT_EQ(h->rcode(), kRcodeNXDomain);
  EXPECT_EQ(h->ancount, 2);
  EXPECT_EQ(h->arcount, 4);
}

}  // namespace
}  // namespace tarnhook::dns
