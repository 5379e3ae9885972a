// The DNSSEC primitives on CNG: BCryptHash for the digests, public-key blobs
// (BCRYPT_RSAPUBLIC_BLOB, BCRYPT_ECCPUBLIC_BLOB) imported and checked with
// BCryptVerifySignature over the digest. CNG has no Edwards curves, so
// Ed25519 and Ed448 are not checked on this build. A key CNG will not import
// counts as malformed.
#include <windows.h>
// After windows.h:
#include <bcrypt.h>

#include <cstdio>
#include <string>

#include "platform/crypto.h"

namespace tarnhook::platform {
namespace {

// Digest hashes in one call, through a provider opened for that call. VerifySignature derives a
// digest, an algorithm and a key blob from the signature kind, gets the hash from Digest, imports
// the blob and has CNG compare signature and hash. Its answer has three forms: true, false for a
// key or signature that does not hold up, and an Error when the check could not be made. Nothing
// is kept between calls: provider and key handles belong to local objects, whose destructors
// release them.
constexpr NTSTATUS kSuccess = 0;  // STATUS_SUCCESS
// What CNG says of a check it cannot make, as against one that fails.
constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0xC0000002);
// VerifySignature turns these two statuses into an Error; false would claim that a check took
// place.
constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BB);

// The status is padded to eight hex digits, as in 0xc00000bb. snprintf cuts text that does not fit
// in 96 bytes, and the status stands at the end, so `what` must stay short.
std::string StatusText(const char* what, NTSTATUS status) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed with status 0x%08lx", what,
                static_cast<unsigned long>(status));
  return text;
}

// An algorithm provider, closed with it.
class Provider {
 public:
  // A constructor has no return value, so the status is kept: test ok() before using get().
  explicit Provider(LPCWSTR id) {
    status_ = BCryptOpenAlgorithmProvider(&handle_, id, nullptr, 0);
  }
  ~Provider() {
    if (status_ == kSuccess) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  // A copy would close the same handle a second time.
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  bool ok() const { return status_ == kSuccess; }
  NTSTATUS status() const { return status_; }
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
  NTSTATUS status_ = kSuccess;
};

// Destroys the key that Import put into it; a handle still null is left alone. VerifySignature
// declares it after the provider, so the key goes first, while its provider is still open.
class Key {
 public:
  ~Key() {
    if (handle_ != nullptr) BCryptDestroyKey(handle_);
  }
  // For one import per object: a second would overwrite the first handle without destroying it.
  BCRYPT_KEY_HANDLE* out() { return &handle_; }
  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

LPCWSTR DigestAlgorithm(DigestKind kind) {
  switch (kind) {
    case DigestKind::kSHA1: return BCRYPT_SHA1_ALGORITHM;
    case DigestKind::kSHA256: return BCRYPT_SHA256_ALGORITHM;
    case DigestKind::kSHA384: return BCRYPT_SHA384_ALGORITHM;
    case DigestKind::kSHA512: return BCRYPT_SHA512_ALGORITHM;
  }
  // A value outside the cases counts as SHA-256 here and in DigestSize alike, so that name and
  // length still agree.
  return BCRYPT_SHA256_ALGORITHM;
}

// In bytes: SHA-1 has 160 bits, so 20. Digest passes this length to BCryptHash, so it must fit the
// algorithm that DigestAlgorithm names for the same kind.
size_t DigestSize(DigestKind kind) {
  switch (kind) {
    case DigestKind::kSHA1: return 20;
    case DigestKind::kSHA256: return 32;
    case DigestKind::kSHA384: return 48;
    case DigestKind::kSHA512: return 64;
  }
  return 32;
}

// CNG declares even its input buffers as non-const, hence the cast. Digest also passes its output
// through here, which is allowed because that string is not const itself.
PUCHAR Bytes(std::string_view s) {
  return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data()));
}

// The numbers are big-endian, so zeros in front do not change the value but would count in the
// lengths: 00 C1 05 becomes C1 05, and a number of zeros alone becomes empty.
std::string_view WithoutLeadingZeros(std::string_view number) {
  while (!number.empty() && number.front() == '\0') number.remove_prefix(1);
  return number;
}

// Imports `blob` of `type` with `provider`; false when CNG rejects it.
bool Import(const Provider& provider, LPCWSTR type, const std::string& blob, Key* key) {
  return BCryptImportKeyPair(provider.get(), nullptr, type, key->out(), Bytes(blob),
                             static_cast<ULONG>(blob.size()), 0) == kSuccess;
}

// The order is fixed: header, exponent, modulus. The header's lengths tell CNG where each part
// ends; a 64-byte modulus gives BitLength 512 and cbModulus 64.
std::string RSABlob(const PublicKey& k) {
  const std::string_view n = WithoutLeadingZeros(k.modulus);
  const std::string_view e = WithoutLeadingZeros(k.exponent);
  // Zeroed because the prime lengths are not set below, and a public key has no primes.
  BCRYPT_RSAKEY_BLOB header{};
  header.Magic = BCRYPT_RSAPUBLIC_MAGIC;
  header.BitLength = static_cast<ULONG>(n.size() * 8);
  header.cbPublicExp = static_cast<ULONG>(e.size());
  header.cbModulus = static_cast<ULONG>(n.size());
  std::string blob(reinterpret_cast<const char*>(&header), sizeof header);
  blob.append(e);
  blob.append(n);
  return blob;
}

// The point is X followed by Y, so 64 bytes give a cbKey of 32. VerifySignature lets only points
// of 64 or 96 bytes get here.
std::string ECBlob(ULONG magic, std::string_view point) {
  BCRYPT_ECCKEY_BLOB header{};
  header.dwMagic = magic;
  header.cbKey = static_cast<ULONG>(point.size() / 2);
  std::string blob(reinterpret_cast<const char*>(&header), sizeof header);
  blob.append(point);
  return blob;
}

}  // namespace

Result<std::string> Digest(DigestKind kind, std::string_view data) {
  Provider provider(DigestAlgorithm(kind));
  if (!provider.ok()) return Error(StatusText("BCryptOpenAlgorithmProvider", provider.status()));
  std::string out(DigestSize(kind), '\0');
  // Without a secret (nullptr, 0) this is a plain hash, not an HMAC. `out` already has its full
  // length, since BCryptHash fills the buffer and cannot grow it.
  const NTSTATUS status =
      BCryptHash(provider.get(), nullptr, 0, Bytes(data), static_cast<ULONG>(data.size()),
                 Bytes(out), static_cast<ULONG>(out.size()));
  if (status != kSuccess) return Error(StatusText("BCryptHash", status));
  return out;
}

bool CanVerify(SignatureKind kind) {
  return kind != SignatureKind::kEd25519 && kind != SignatureKind::kEd448;
}

Result<bool> VerifySignature(SignatureKind kind, const PublicKey& key, std::string_view data,
                             std::string_view signature) {
  // Has to precede the switch, whose default would treat an Edwards kind as P-384.
  if (!CanVerify(kind)) return Error("CNG has no Edwards curves");
  DigestKind digest = DigestKind::kSHA256;
  LPCWSTR algorithm = BCRYPT_RSA_ALGORITHM;
  std::string blob;
  LPCWSTR blob_type = BCRYPT_RSAPUBLIC_BLOB;
  // Declared outside the switch because `signature` becomes a view of it and is read again after
  // the switch.
  std::string padded;  // RSA: the signature as long as the modulus
  bool rsa = true;
  switch (kind) {
    case SignatureKind::kRSASHA1:
    case SignatureKind::kRSASHA256:
    case SignatureKind::kRSASHA512: {
      digest = kind == SignatureKind::kRSASHA1     ? DigestKind::kSHA1
               : kind == SignatureKind::kRSASHA256 ? DigestKind::kSHA256
                                                   : DigestKind::kSHA512;
      blob = RSABlob(key);
      const size_t size = WithoutLeadingZeros(key.modulus).size();
      if (size == 0 || signature.size() > size) return false;
      // CNG wants a signature exactly as long as the modulus. One that lost its leading zeros gets
      // them back: 62 bytes under a 64-byte modulus are preceded by two.
      padded = std::string(size - signature.size(), '\0') + std::string(signature);
      signature = padded;
      break;
    }
    default: {  // ECDSA
      const bool p256 = kind == SignatureKind::kECDSAP256SHA256;
      const size_t size = p256 ? 32 : 48;
      // P-256 needs 64 bytes each for point and signature, P-384 96 each.
      if (key.point.size() != 2 * size || signature.size() != 2 * size) return false;
      digest = p256 ? DigestKind::kSHA256 : DigestKind::kSHA384;
      algorithm = p256 ? BCRYPT_ECDSA_P256_ALGORITHM : BCRYPT_ECDSA_P384_ALGORITHM;
      blob = ECBlob(p256 ? BCRYPT_ECDSA_PUBLIC_P256_MAGIC : BCRYPT_ECDSA_PUBLIC_P384_MAGIC,
                    key.point);
      blob_type = BCRYPT_ECCPUBLIC_BLOB;
      rsa = false;
      break;
    }
  }
  Result<std::string> hash = Digest(digest, data);
  if (!hash) return hash.error();
  Provider provider(algorithm);
  if (!provider.ok()) return Error(StatusText("BCryptOpenAlgorithmProvider", provider.status()));
  Key handle;
  if (!Import(provider, blob_type, blob, &handle)) return false;  // a malformed key
  // PKCS #1 padding contains the name of the hash, so it must be the one used above. ECDSA has no
  // padding and passes null and 0 instead.
  BCRYPT_PKCS1_PADDING_INFO padding{DigestAlgorithm(digest)};
  const NTSTATUS status = BCryptVerifySignature(
      handle.get(), rsa ? &padding : nullptr, Bytes(*hash), static_cast<ULONG>(hash->size()),
      Bytes(signature), static_cast<ULONG>(signature.size()), rsa ? BCRYPT_PAD_PKCS1 : 0);
  if (status == kNotImplemented || status == kNotSupported) {
    return Error(StatusText("BCryptVerifySignature", status));
  }
  return status == kSuccess;
}

}  // namespace tarnhook::platform
