// The platform's primitives on their own: the digests against the FIPS 180
// examples, and malformed keys and signatures, which fail the check rather
// than the call. The signature checks against published DNSSEC examples are
// in dns/signature_test.cc. Runs on both builds.
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnhook::platform {
namespace {

std::string HexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

TEST(CryptoTest, DigestsOfAbc) {
  const struct {
    DigestKind kind;
    const char* hex;
  } kCases[] = {
      {DigestKind::kSHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestKind::kSHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestKind::kSHA384,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
       "34c825a7"},
      {DigestKind::kSHA512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
       "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const auto& c : kCases) {
    Result<std::string> digest = Digest(c.kind, "abc");
    ASSERT_TRUE(digest.ok()) << digest.error().message();
    EXPECT_EQ(HexOf(*digest), c.hex);
  }
}

TEST(CryptoTest, MalformedKeysAndSignaturesFailTheCheck) {
  // The key's parts as strings of their own: PublicKey only views them.
  const struct {
    const char* label;
    SignatureKind kind;
    std::string modulus, exponent, point, signature;
  } kCases[] = {
      {"empty modulus", SignatureKind::kRSASHA256, "", "\x01\x00\x01", "", std::string(64, 'x')},
      {"signature longer than the modulus", SignatureKind::kRSASHA256, std::string(64, '\xC1'),
       "\x03", "", std::string(65, 'x')},
      {"point off the curve", SignatureKind::kECDSAP256SHA256, "", "", std::string(64, '\x01'),
       std::string(64, '\x01')},
      {"short point", SignatureKind::kECDSAP256SHA256, "", "", "\x04", std::string(64, '\x01')},
      {"short signature", SignatureKind::kECDSAP384SHA384, "", "", std::string(96, '\x02'),
       std::string(64, '\x01')},
  };
  for (const auto& c : kCases) {
    Result<bool> verified =
        VerifySignature(c.kind, {c.modulus, c.exponent, c.point}, "data", c.signature);
    ASSERT_TRUE(verified.ok()) << c.label << ": " << verified.error().message();
    EXPECT_FALSE(*verified) << c.label;
  }
}

// CNG has no Edwards curves: there the check is an error, not a failure.
TEST(CryptoTest, AKindThisBuildLacksIsAnErrorNotAFailedCheck) {
  for (SignatureKind kind : {SignatureKind::kEd25519, SignatureKind::kEd448}) {
    const std::string point(32, '\x05');
    Result<bool> verified = VerifySignature(kind, {"", "", point}, "data", std::string(64, 'x'));
    if (CanVerify(kind)) {
      ASSERT_TRUE(verified.ok()) << verified.error().message();
      EXPECT_FALSE(*verified);
    } else {
      EXPECT_FALSE(verified.ok());
    }
  }
}

}  // namespace
}  // namespace tarnhook::platform
