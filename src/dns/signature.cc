// The algorithm numbers map onto the platform's signature kinds; an RSA key
// is split per RFC 3110 (exponent length, exponent, modulus), the others are
// passed as they come (RFC 6605, RFC 8080).
#include "dns/signature.h"

#include <optional>
#include <string>

#include "dns/canonical.h"
#include "platform/crypto.h"

namespace tarnhook::dns {
namespace {

using platform::SignatureKind;

// The one table the algorithm checks below share: nullopt makes KnownAlgorithm, VerifiedHere and
// VerifySignature all answer false. 5 and 7 are both RSA with SHA-1, so they share a kind.
std::optional<SignatureKind> KindOf(uint8_t algorithm) {
  switch (algorithm) {
    case 5:
    case 7: return SignatureKind::kRSASHA1;
    case 8: return SignatureKind::kRSASHA256;
    case 10: return SignatureKind::kRSASHA512;
    case 13: return SignatureKind::kECDSAP256SHA256;
    case 14: return SignatureKind::kECDSAP384SHA384;
    case 15: return SignatureKind::kEd25519;
    case 16: return SignatureKind::kEd448;
    default: return std::nullopt;
  }
}

// RFC 3110: one octet of exponent length, or a zero and two octets; then the
// exponent and the modulus. Empty parts when malformed.
platform::PublicKey RSAKey(std::string_view key) {
  platform::PublicKey out;
  if (key.empty()) return out;
  // The cast keeps an octet above 127 from turning negative where char is signed, which would
  // become a huge size_t.
  size_t length = static_cast<unsigned char>(key[0]);
  size_t pos = 1;
  if (length == 0) {
    if (key.size() < 3) return out;
    // High octet first: 0, 1, 1 gives 1 << 8 | 1 = 257, with the exponent starting at octet 3.
    length = static_cast<size_t>(static_cast<unsigned char>(key[1]) << 8 |
                                 static_cast<unsigned char>(key[2]));
    pos = 3;
  }
  // The size checks above keep pos within the key, so the subtraction cannot wrap. Using >= leaves
  // the modulus at least one octet.
  if (length == 0 || length >= key.size() - pos) return out;
  out.exponent = key.substr(pos, length);
  out.modulus = key.substr(pos + length);
  return out;
}

}  // namespace

bool KnownAlgorithm(uint8_t algorithm) { return KindOf(algorithm).has_value(); }

// A type added here needs its case in DSMatches too, or no DS of that type matches.
bool KnownDigest(uint8_t digest_type) {
  return digest_type == 1 || digest_type == 2 || digest_type == 4;
}

bool VerifiedHere(uint8_t algorithm) {
  const std::optional<SignatureKind> kind = KindOf(algorithm);
  return kind && platform::CanVerify(*kind);
}

int64_t SignatureTime(uint32_t field, int64_t now) {
  // The unsigned subtraction wraps and the cast makes it a signed distance. With now = 2^32 - 60
  // and field 30 it is 90, giving 2^32 + 30.
  const auto delta = static_cast<int32_t>(field - static_cast<uint32_t>(now));
  return now + delta;
}

Validity CheckValidity(const RRSIG& sig, int64_t now) {
  const int64_t inception = SignatureTime(sig.inception, now);
  const int64_t expiration = SignatureTime(sig.expiration, now);
  // Tested first, so a reversed window is kExpired even when its inception is still ahead. With
  // expiration 1000, 1300 is still valid and 1301 is not.
  if (expiration < inception || expiration + kClockSkew < now) return Validity::kExpired;
  if (inception - kClockSkew > now) return Validity::kNotYetValid;
  return Validity::kValid;
}

bool DSMatches(const DS& ds, std::string_view owner_wire, std::string_view dnskey_rdata) {
  // The size test must come first, since octet 3, the algorithm, is read below.
  if (dnskey_rdata.size() < 4 || KeyTag(dnskey_rdata) != ds.key_tag ||
      static_cast<unsigned char>(dnskey_rdata[3]) != ds.algorithm) {
    return false;
  }
  platform::DigestKind kind;
  switch (ds.digest_type) {
    case 1: kind = platform::DigestKind::kSHA1; break;
    case 2: kind = platform::DigestKind::kSHA256; break;
    case 4: kind = platform::DigestKind::kSHA384; break;
    default: return false;
  }
  // The owner is made canonical so that its letter case does not change the digest.
  Result<std::string> digest =
      platform::Digest(kind, CanonicalWire(owner_wire) + std::string(dnskey_rdata));
  return digest && *digest == ds.digest;
}

Result<bool> VerifySignature(const RRSIG& sig, const DNSKEY& key, std::string_view signed_data) {
  const std::optional<SignatureKind> kind = KindOf(sig.algorithm);
  if (!kind || key.algorithm != sig.algorithm || key.protocol != 3) return false;
  platform::PublicKey public_key;
  if (*kind == SignatureKind::kRSASHA1 || *kind == SignatureKind::kRSASHA256 ||
      *kind == SignatureKind::kRSASHA512) {
    public_key = RSAKey(key.public_key);
    // RSAKey sets both parts or neither, so the modulus alone tells a malformed key.
    if (public_key.modulus.empty()) return false;
  } else {
    public_key.point = key.public_key;
  }
  return platform::VerifySignature(*kind, public_key, signed_data, sig.signature);
}

}  // namespace tarnhook::dns
