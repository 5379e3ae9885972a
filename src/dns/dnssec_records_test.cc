// The DNSSEC record decoders on the examples of RFC 4034 (the key tags of
// appendix B, the NSEC record of section 4.3) and on broken record data.
#include "dns/dnssec_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_dns.h"

namespace tarnhook::dns {
namespace {

using testing::Hex;

// Each row is checked twice, through KeyTag alone and through DecodeDNSKEY, so the two cannot
// drift apart.
TEST(DnssecRecordsTest, KeyTagsOfTheRFC4034Examples) {
  const struct {
    const char* rdata;
    uint16_t tag;
  } kCases[] = {
      // Section 2.3: example.com. DNSKEY 256 3 5 AQPSKmynfzW4...
      {"010003050103d22a6ca77f35b893206fd35e4c506d8378843709b97e041647e1bff43d8d64c649af"
       "1e371973c9e891fce3df519a8c840a63ee42a6d2ebddbb97035d215aa4e417b1fa45fa11a9741ea2"
       "098c1dfa5fb5feb332fd4bc8152089aef36ba644cce2413b3b72be18cbef8da253f4e93d2103866d"
       "9234a2e28df529a67d5468dbefe3",
       2642},
      // Section 5.4: dskey.example.com. DNSKEY 256 3 5 AQOeiiR0GOMY...
      {"0100030501039e8a247418e318903b215a848acfd5f37f026bd4062db26c774c690968d5d56df8bf"
       "da91e6f36d9a279888f41333357c5e6029990d10fdf5663062a512763326980a615ddbf17a05ddfc"
       "ce7e5fb3abcca05a31b0957452d4521e83870789063115bf97f6c308ccf57cdc9ce7fe10f6ed1bd0"
       "cc0660038c50dcdb0feb963c2f17",
       60485},
      // RSA/MD5 (algorithm 1) takes bits of the modulus instead.
      {"01000301" "0301000112345678", 0x3456},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(KeyTag(Hex(c.rdata)), c.tag);
    Result<DNSKEY> key = DecodeDNSKEY(Hex(c.rdata));
    // Must be an ASSERT: the lines below dereference key, which holds no record after a failure.
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key->key_tag, c.tag);
    // These expectations are shared by the rows because each starts with 0100 03: flags 256 set
    // the zone bit but not the lowest one, and the protocol is 3. A row for a key with flags 257
    // would need its own.
    EXPECT_TRUE(key->zone_key());
    EXPECT_FALSE(key->sep());
    EXPECT_EQ(key->protocol, 3);
  }
}

// The fixed fields fill offsets 0 to 17, the signer 18 to 30 and the signature the last nine
// bytes. Distinct values in the fields make a decoder that reads at a wrong offset show up.
TEST(DnssecRecordsTest, RRSIGFieldsAndSigner) {
  // RFC 5702, section 6.1.
  Result<RRSIG> sig = DecodeRRSIG(
      Hex("0001080300000e1070dbd880386d43802349076578616d706c65036e65740091108e1fabbb974406"));
  ASSERT_TRUE(sig.ok()) << sig.error().message();
  EXPECT_EQ(sig->type_covered, 1);
  EXPECT_EQ(sig->algorithm, 8);
  EXPECT_EQ(sig->labels, 3);
  EXPECT_EQ(sig->original_ttl, 3600u);
  EXPECT_EQ(sig->expiration, 1893456000u);  // 2030-01-01
  EXPECT_EQ(sig->inception, 946684800u);    // 2000-01-01
  EXPECT_EQ(sig->key_tag, 9033);
  EXPECT_EQ(sig->signer, "example.net.");
  // The wire form keeps the length bytes and the final zero, 13 bytes in all; the signature check
  // after it proves that the name ended at the right offset.
  EXPECT_EQ(sig->signer_wire, Hex("076578616d706c65036e657400"));
  EXPECT_EQ(sig->signature, Hex("91108e1fabbb974406"));
  EXPECT_EQ(sig->fields.size(), 18u);
}

// Two windows in one bitmap. In window 0, 0x40 in byte 0 is type 1, 0x01 in byte 1 is 15, and 0x03
// in byte 5 is 46 and 47. Window 4 has 27 bytes, of which only the last is set, giving 1234.
TEST(DnssecRecordsTest, NSECOfRFC4034Section4_3) {
  Result<NSEC> nsec = DecodeNSEC(
      Hex("04686f7374076578616d706c6503636f6d00" "0006400100000003"
          "041b000000000000000000000000000000000000000000000000000020"));
  ASSERT_TRUE(nsec.ok()) << nsec.error().message();
  EXPECT_EQ(nsec->next, "host.example.com.");
  EXPECT_EQ(nsec->types, (std::vector<uint16_t>{1, 15, 46, 47, 1234}));
}

// Salt and hash both carry a length byte (04, and 14 hex for 20), so a wrong step over either
// would garble the bitmap behind them. There 0x40 is type 1 and 0x02 in byte 5 is type 46.
TEST(DnssecRecordsTest, NSEC3) {
  // Hash 1, opt-out, 12 iterations, salt aabbccdd, a 20-byte hash, A RRSIG.
  Result<NSEC3> n = DecodeNSEC3(Hex("0101000c04aabbccdd14" "0102030405060708090a0b0c0d0e0f1011121314"
                                    "0006400000000002"));
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(n->hash_algorithm, 1);
  EXPECT_TRUE(n->opt_out());
  EXPECT_EQ(n->iterations, 12);
  EXPECT_EQ(n->salt, Hex("aabbccdd"));
  EXPECT_EQ(n->next_hashed.size(), 20u);
  EXPECT_EQ(n->types, (std::vector<uint16_t>{1, 46}));
}

TEST(DnssecRecordsTest, BrokenRecordDataIsAnError) {
  const struct {
    const char* label;
    // The decoders return different types, so each row wraps its outcome in a Result<bool>. The
    // lambdas capture nothing and therefore convert to this plain function pointer.
    Result<bool> (*decode)(std::string_view);
    const char* rdata;
  } kCases[] = {
      {"DNSKEY short", [](std::string_view d) { return Result<bool>(DecodeDNSKEY(d).ok()); },
       "010003"},
      {"DS short", [](std::string_view d) { return Result<bool>(DecodeDS(d).ok()); }, "00010d02"},
      {"RRSIG without signer", [](std::string_view d) { return Result<bool>(DecodeRRSIG(d).ok()); },
       "0001080300000e1070dbd880386d438023490765"},
      {"RRSIG with a compressed signer",
       [](std::string_view d) { return Result<bool>(DecodeRRSIG(d).ok()); },
       "0001080300000e1070dbd880386d43802349c00cff"},
      {"RRSIG without signature",
       [](std::string_view d) { return Result<bool>(DecodeRRSIG(d).ok()); },
       "0001080300000e1070dbd880386d4380234900"},
      {"NSEC bitmap out of order", [](std::string_view d) { return Result<bool>(DecodeNSEC(d).ok()); },
       "00" "01014000014000"},
      {"NSEC bitmap window of 33", [](std::string_view d) { return Result<bool>(DecodeNSEC(d).ok()); },
       "00" "0021"
       "000000000000000000000000000000000000000000000000000000000000000000"},
      {"NSEC bitmap cut", [](std::string_view d) { return Result<bool>(DecodeNSEC(d).ok()); },
       "00" "000240"},
      {"NSEC3 salt past its end",
       [](std::string_view d) { return Result<bool>(DecodeNSEC3(d).ok()); }, "0100000c09aabb"},
      {"NSEC3 empty hash", [](std::string_view d) { return Result<bool>(DecodeNSEC3(d).ok()); },
       "0100000c0000"},
  };
  // Most rows pass the first length check and fail deeper in. The RRSIG without a signer has 20
  // bytes, but its name announces a label of 7 with one byte left; the one without a signature
  // ends right after a root signer. The out-of-order bitmap goes from window 1 back to window 0.
  for (const auto& c : kCases) {
    Result<bool> ok = c.decode(Hex(c.rdata));
    // *ok is the decoder's own outcome, not whether the wrapper holds a value, which it does in
    // each row. The label tells which row failed.
    EXPECT_FALSE(*ok) << c.label;
  }
}

TEST(DnssecRecordsTest, Mnemonics) {
  EXPECT_EQ(AlgorithmName(13), "ECDSAP256SHA256");
  EXPECT_EQ(AlgorithmName(15), "ED25519");
  // 200 is above 127, so this also shows that the number is printed unsigned.
  EXPECT_EQ(AlgorithmName(200), "algorithm 200");
  EXPECT_EQ(DigestName(2), "SHA-256");
  EXPECT_EQ(DigestName(9), "digest type 9");
}

}  // namespace
}  // namespace tarnhook::dns
