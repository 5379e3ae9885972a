// The signature checks against the published DNSSEC examples (RFC 5702:
// RSASHA256 and RSASHA512; RFC 6605: ECDSAP256SHA256; RFC 8080: ED25519),
// each also with one bit of its data changed; ECDSAP384SHA384 and ED448 with
// the private keys those RFCs publish, RSASHA1 with a key of our own; the DS
// digests of RFC 4034, 6605 and 8080; and the validity window with its skew.
// Runs on both builds: an algorithm this build does not check is an error.
#include "dns/signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dns/canonical.h"
#include "dns/message.h"
#include "testing/dnssec_vectors.h"
#include "testing/fake_dns.h"

namespace tarnhook::dns {
namespace {

using testing::Hex;

using testing::dnssec_vectors::kVectors;
using testing::dnssec_vectors::Vector;

std::string SignedDataOf(const Vector& v, const RRSIG& sig, std::vector<std::string> rdatas) {
  Result<std::string> owner = EncodeName(v.owner);
  EXPECT_TRUE(owner.ok());
  Result<std::string> data = SignedData(sig, *owner, sig.type_covered, kClassIN, rdatas);
  EXPECT_TRUE(data.ok()) << data.error().message();
  return data.ok() ? *data : "";
}

TEST(SignatureTest, PublishedExamplesVerifyAndAChangedBitDoesNot) {
  for (const Vector& v : kVectors) {
    Result<DNSKEY> key = DecodeDNSKEY(Hex(v.dnskey));
    Result<RRSIG> sig = DecodeRRSIG(Hex(v.rrsig));
    ASSERT_TRUE(key.ok() && sig.ok()) << v.label;
    EXPECT_EQ(key->key_tag, sig->key_tag) << v.label;
    std::vector<std::string> rdatas;
    for (const char* rdata : v.rdatas) rdatas.push_back(Hex(rdata));
    std::vector<std::string> changed = rdatas;
    changed[0][0] = static_cast<char>(changed[0][0] ^ 0x01);
    for (const auto& [data, valid] : {std::pair{SignedDataOf(v, *sig, rdatas), true},
                                      std::pair{SignedDataOf(v, *sig, changed), false}}) {
      Result<bool> verified = VerifySignature(*sig, *key, data);
      if (!VerifiedHere(sig->algorithm)) {
        EXPECT_FALSE(verified.ok()) << v.label;
        continue;
      }
      ASSERT_TRUE(verified.ok()) << v.label << ": " << verified.error().message();
      EXPECT_EQ(*verified, valid) << v.label;
    }
  }
}

TEST(SignatureTest, AKeyOfAnotherAlgorithmOrProtocolDoesNotVerify) {
  const Vector& v = kVectors[2];  // ECDSAP256SHA256
  Result<DNSKEY> key = DecodeDNSKEY(Hex(v.dnskey));
  Result<RRSIG> sig = DecodeRRSIG(Hex(v.rrsig));
  ASSERT_TRUE(key.ok() && sig.ok());
  const std::string data = SignedDataOf(v, *sig, {Hex(v.rdatas[0])});
  DNSKEY other = *key;
  other.algorithm = 14;
  EXPECT_FALSE(*VerifySignature(*sig, other, data));
  other = *key;
  other.protocol = 2;
  EXPECT_FALSE(*VerifySignature(*sig, other, data));
  RRSIG unknown = *sig;
  unknown.algorithm = 12;  // ECC-GOST: not one we know
  EXPECT_FALSE(*VerifySignature(unknown, *key, data));
}

TEST(SignatureTest, DSDigests) {
  const struct {
    const char* label;
    const char* owner;
    const char* dnskey;
    const char* ds;
  } kCases[] = {
      // RFC 4034, section 5.4 (SHA-1).
      {"4034", "dskey.example.com.",
       "0100030501039e8a247418e318903b215a848acfd5f37f026bd4062db26c774c690968d5d56df8bf"
       "da91e6f36d9a279888f41333357c5e6029990d10fdf5663062a512763326980a615ddbf17a05ddfc"
       "ce7e5fb3abcca05a31b0957452d4521e83870789063115bf97f6c308ccf57cdc9ce7fe10f6ed1bd0"
       "cc0660038c50dcdb0feb963c2f17",
       "ec4505012bb183af5f22588179a53b0a98631fad1a292118"},
      // RFC 6605, section 6.1 (SHA-256), 6.2 (SHA-384); RFC 8080, section 6.1.
      {"6605-256", "example.net.", kVectors[2].dnskey,
       "d9600d02b4c8c1fe2e7477127b27115656ad6256f424625bf5c1e2770ce6d6e37df61d17"},
      {"6605-384", "example.net.", kVectors[5].dnskey,
       "2a130e0472d7b62976ce06438e9c0bf319013cf801f09ecc84b8d7e9495f27e305c6a9b0563a9b5f4d2884"
       "05c3008a946df983d6"},
      {"8080", "example.com.", kVectors[3].dnskey,
       "0e1d0f023aa5ab37efce57f737fc1627013fee07bdf241bd10f3b1964ab55c78e79a304b"},
  };
  for (const auto& c : kCases) {
    Result<DS> ds = DecodeDS(Hex(c.ds));
    ASSERT_TRUE(ds.ok()) << c.label;
    const std::string owner = *EncodeName(c.owner);
    const std::string key = Hex(c.dnskey);
    EXPECT_TRUE(DSMatches(*ds, owner, key)) << c.label;
    // The owner's case does not matter; its name, the key and the digest do.
    std::string upper = owner;
    upper[1] = static_cast<char>(upper[1] - 'a' + 'A');
    EXPECT_TRUE(DSMatches(*ds, upper, key)) << c.label;
    EXPECT_FALSE(DSMatches(*ds, *EncodeName("other.example."), key)) << c.label;
    DS changed = *ds;
    changed.digest.back() = static_cast<char>(changed.digest.back() ^ 1);
    EXPECT_FALSE(DSMatches(changed, owner, key)) << c.label;
    changed = *ds;
    changed.digest_type = 3;  // GOST: not one we know
    EXPECT_FALSE(DSMatches(changed, owner, key)) << c.label;
  }
}

TEST(SignatureTest, ValidityWindowWithSkew) {
  const int64_t now = 1'750'000'000;
  RRSIG sig;
  const struct {
    int64_t inception, expiration;
    Validity want;
  } kCases[] = {
      {now - 3600, now + 3600, Validity::kValid},
      {now - 3600, now - kClockSkew, Validity::kValid},       // within the skew
      {now - 3600, now - kClockSkew - 1, Validity::kExpired},
      {now + kClockSkew, now + 3600, Validity::kValid},
      {now + kClockSkew + 1, now + 3600, Validity::kNotYetValid},
      {now + 3600, now - 3600, Validity::kExpired},  // expires before its inception
  };
  for (const auto& c : kCases) {
    sig.inception = static_cast<uint32_t>(c.inception);
    sig.expiration = static_cast<uint32_t>(c.expiration);
    EXPECT_EQ(CheckValidity(sig, now), c.want) << c.inception - now << " " << c.expiration - now;
  }
}

TEST(SignatureTest, TimeFieldsWrapModulo2To32) {
  // 2106-02-07 06:28:16 UTC is 2^32 seconds after 1970: past it, the fields
  // start again at zero, and a time just after reads as the near future.
  const int64_t now = (int64_t{1} << 32) - 60;
  EXPECT_EQ(SignatureTime(30, now), (int64_t{1} << 32) + 30);
  EXPECT_EQ(SignatureTime(static_cast<uint32_t>(now - 100), now), now - 100);
}

TEST(SignatureTest, KnownAlgorithmsAndDigests) {
  for (int a : {5, 7, 8, 10, 13, 14, 15, 16}) EXPECT_TRUE(KnownAlgorithm(a)) << a;
  for (int a : {0, 1, 3, 6, 12, 17, 253}) EXPECT_FALSE(KnownAlgorithm(a)) << a;
  for (int d : {1, 2, 4}) EXPECT_TRUE(KnownDigest(d)) << d;
  for (int d : {0, 3, 5}) EXPECT_FALSE(KnownDigest(d)) << d;
  for (int a : {5, 7, 8, 10, 13, 14}) EXPECT_TRUE(VerifiedHere(a)) << a;
}

}  // namespace
}  // namespace tarnhook::dns
