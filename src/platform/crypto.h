// The cryptography of the DNSSEC checks, from the platform: digests, and
// signature checks over raw key material as DNSSEC carries it. OpenSSL's
// libcrypto on POSIX (crypto_posix.cc), CNG (BCrypt) on Windows
// (crypto_windows.cc), which has no Edwards curves. Thread-safe.
#ifndef TARNHOOK_PLATFORM_CRYPTO_H_
#define TARNHOOK_PLATFORM_CRYPTO_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnhook::platform {

enum class DigestKind { kSHA1, kSHA256, kSHA384, kSHA512 };

// The digest of `data`.
Result<std::string> Digest(DigestKind kind, std::string_view data);

enum class SignatureKind {
  kRSASHA1,    // RSASSA-PKCS1-v1_5 with SHA-1
  kRSASHA256,  // ... with SHA-256
  kRSASHA512,  // ... with SHA-512
  kECDSAP256SHA256,
  kECDSAP384SHA384,
  kEd25519,
  kEd448,
};

// Whether this build checks signatures of `kind` at all.
bool CanVerify(SignatureKind kind);

// A public key. RSA: `modulus` and `exponent`, big-endian. ECDSA: `point`,
// the coordinates x and y, each as long as the curve's size. EdDSA: `point`,
// the encoded key.
struct PublicKey {
  std::string_view modulus;
  std::string_view exponent;
  std::string_view point;
};

// Whether `signature` signs `data` under `key`. RSA: the signature as long as
// the modulus (shorter ones are taken as with leading zeros); ECDSA: r and s,
// each as long as the curve's size; EdDSA: as encoded. False too for a key
// or a signature that is malformed. An error when this build cannot make the
// check (the system's words): an algorithm it lacks, or a failure of the
// system's cryptography itself.
Result<bool> VerifySignature(SignatureKind kind, const PublicKey& key, std::string_view data,
                             std::string_view signature);

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_CRYPTO_H_
