// Canonical names, the canonical order of an RRset's records and the signed
// data of an RRSIG, wildcards included (RFC 4034, section 6; RFC 4035,
// section 5.3.2).
#include "dns/canonical.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dns/message.h"
#include "testing/fake_dns.h"

namespace tarnhook::dns {
namespace {

using testing::Hex;

// Compares the canonical forms with bytes built by hand: names are encoded from text by Wire,
// record data comes from hex strings. The tests go from single names and record data up to
// SignedData, which combines both into the octets a signature covers. Wire dereferences the
// encoder's result unchecked, so it is only for names that can be encoded.
std::string Wire(const char* name) { return *EncodeName(name); }

TEST(CanonicalTest, NamesAreLoweredByLabel) {
  // A length octet of 0x41 ('A') is a length, not a letter.
  std::string wire = Wire("Www.EXAMPLE.net.");
  EXPECT_EQ(CanonicalWire(wire), Wire("www.example.net."));
  // Put together by hand because 65 octets exceed the 63 that DNS allows in a label. The zero
  // octet needs its explicit length, as a plain C string would end before it.
  std::string long_label = "\x41" + std::string(0x41, 'Q') + std::string("\0", 1);
  EXPECT_EQ(CanonicalWire(long_label), "\x41" + std::string(0x41, 'q') + std::string("\0", 1));
  EXPECT_EQ(CanonicalWire(Wire("a\\.B.c.")), Wire("a\\.b.c."));
}

// SOA data has both its names lowered, nothing after them; data without
// names stays as it is, letters and all.
TEST(CanonicalTest, RecordDataHasItsNamesLowered) {
  // Some of these octets equal capital letters, such as 4a (J), 58 (X) and 51 (Q), so lowering
  // that ran past the two names would corrupt the numbers.
  const std::string numbers = Hex("00 00 00 4a 00 00 0e 10 00 00 02 58 00 01 51 80 00 00 00 01");
  const std::string fields = Hex("4e 53 31 41");  // "NS1A" in the serial's place
  const struct {
    const char* what;
    uint16_t type;
    std::string rdata, canonical;
  } kCases[] = {
      {"SOA", kTypeSOA, Wire("NS1.Example.TEST.") + Wire("HostMaster.example.test.") + numbers,
       Wire("ns1.example.test.") + Wire("hostmaster.example.test.") + numbers},
      {"SOA with letters after its names", kTypeSOA, Wire("A.") + Wire("B.") + fields,
       Wire("a.") + Wire("b.") + fields},
      {"SOA at the root", kTypeSOA, Wire(".") + Wire(".") + numbers,
       Wire(".") + Wire(".") + numbers},
      {"SOA cut short", kTypeSOA, Hex("03 4e 53"), Hex("03 6e 73")},
      {"TXT", kTypeTXT, Hex("03 41 42 43"), Hex("03 41 42 43")},
      {"DNSKEY", kTypeDNSKEY, Hex("01 01 03 0d 41"), Hex("01 01 03 0d 41")},
  };
  // The cut-short SOA announces three octets but has two: those are lowered, and nothing is read
  // or added beyond the end.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CanonicalRdata(c.type, c.rdata), c.canonical);
  }
}

TEST(CanonicalTest, LabelsCountWithoutRootOrLeadingWildcard) {
  EXPECT_EQ(WireLabels(Wire(".")), 0);
  EXPECT_EQ(WireLabels(Wire("www.example.net.")), 3);
  EXPECT_EQ(WireLabels(Wire("*.example.net.")), 2);
  // Only a leading * is left out of the count; one further in is an ordinary label.
  EXPECT_EQ(WireLabels(Wire("a.*.example.net.")), 4);
}

TEST(CanonicalTest, RecordsSortAsOctetStringsWithoutDuplicates) {
  const std::vector<std::string> sorted = CanonicalOrder(
      {Hex("ff"), Hex("01 02"), Hex("01"), Hex("80"), Hex("01 02"), std::string()});
  // Octets compare as unsigned, so 80 and ff come last; as signed values they would sort before
  // 01.
  EXPECT_EQ(sorted, (std::vector<std::string>{std::string(), Hex("01"), Hex("01 02"), Hex("80"),
                                              Hex("ff")}));
}

TEST(CanonicalTest, SignedDataOfARRset) {
  RRSIG sig;
  // These octets are copied to the front of the signed data as they are. SignedData takes the
  // label count and TTL from the separate members, so those are set as well.
  sig.fields = Hex("0010 0d 03 00000e10 00000002 00000001 1234");
  sig.labels = 3;
  sig.original_ttl = 3600;
  sig.signer_wire = Wire("Example.Test.");
  Result<std::string> data =
      SignedData(sig, Wire("_ACME-challenge.example.test."), kTypeTXT, kClassIN,
                 {Hex("0162"), Hex("0161"), Hex("0162")});
  ASSERT_TRUE(data.ok());
  const std::string owner = Wire("_acme-challenge.example.test.");
  // Type 16 (TXT), class 1 (IN), the original TTL of 3600 and a data length of 2, repeated for
  // each record after its owner.
  const std::string tail = Hex("0010 0001 00000e10 0002");
  EXPECT_EQ(*data, sig.fields + Wire("example.test.") + owner + tail + Hex("0161") + owner +
                       tail + Hex("0162"));
}

TEST(CanonicalTest, AWildcardExpansionIsSignedAsTheWildcard) {
  RRSIG sig;
  sig.labels = 2;  // *.example.test.
  sig.original_ttl = 60;
  // The owner has four labels and the signature counts two, so a and b give way to a single *.
  // With fields and signer left empty, the output starts directly with that owner.
  Result<std::string> data =
      SignedData(sig, Wire("a.b.example.test."), kTypeTXT, kClassIN, {Hex("0161")});
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(*data, Wire("*.example.test.") + Hex("0010 0001 0000003c 0002 0161"));
  // With no labels counted, only the root octet of the owner remains behind the *: 01 2a 00.
  sig.labels = 0;  // the root's wildcard
  EXPECT_EQ(SignedData(sig, Wire("a.test."), kTypeTXT, kClassIN, {Hex("0161")})->substr(0, 3),
            Hex("012a00"));
  sig.labels = 5;  // more labels than the owner has
  EXPECT_FALSE(SignedData(sig, Wire("a.b.example.test."), kTypeTXT, kClassIN, {}).ok());
}

}  // namespace
}  // namespace tarnhook::dns
