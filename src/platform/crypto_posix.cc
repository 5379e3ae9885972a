// The DNSSEC primitives on OpenSSL 3's libcrypto: keys are built from their
// parts (EVP_PKEY_fromdata, EVP_PKEY_new_raw_public_key) and checked with
// one-shot EVP_DigestVerify; ECDSA's r|s becomes the DER form OpenSSL reads.
// A key OpenSSL will not build counts as malformed, not as missing support.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <string>

#include "platform/crypto.h"

namespace tarnhook::platform {
namespace {

// Free is a template argument, so the deleter holds no state and each alias below is tied at
// compile time to the one OpenSSL function that releases its type. unique_ptr does not call it for
// null, so a failed constructor call needs no special care.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// Nothing is copied: the pointer is good only as long as the bytes behind the view, and the view
// need not end in a NUL, so callers pass the size along.
const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The last error of OpenSSL's queue, as text; the queue is emptied.
std::string OpenSSLError(const char* what) {
  // ERR_get_error takes the oldest entry of this thread's queue. The rest is dropped so that a
  // later failure does not report it as its own.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + (code != 0 ? std::string(": ") + text : "");
}

// The EVP_MD objects belong to OpenSSL and are not freed by callers.
const EVP_MD* DigestOf(DigestKind kind) {
  switch (kind) {
    case DigestKind::kSHA1: return EVP_sha1();
    case DigestKind::kSHA256: return EVP_sha256();
    case DigestKind::kSHA384: return EVP_sha384();
    case DigestKind::kSHA512: return EVP_sha512();
  }
  return nullptr;
}

// A key from parameters (RSA's numbers, a curve's point); null when OpenSSL
// rejects them.
PKeyPtr KeyFromParams(const char* type, const OSSL_PARAM* params, bool* unsupported) {
  PKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  // Only this failure counts as a missing key type. The later ones return null with the flag
  // untouched, which VerifySignature reads as a malformed key.
  if (!ctx) {
    *unsupported = true;
    return nullptr;
  }
  // A raw pointer, since EVP_PKEY_fromdata writes the new key through its address; the PKeyPtr
  // returned below takes ownership.
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) !=
          1) {
    return nullptr;
  }
  return PKeyPtr(key);
}

PKeyPtr RSAKey(const PublicKey& k, bool* unsupported) {
  BnPtr n(BN_bin2bn(Bytes(k.modulus), static_cast<int>(k.modulus.size()), nullptr));
  BnPtr e(BN_bin2bn(Bytes(k.exponent), static_cast<int>(k.exponent.size()), nullptr));
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  // The builder keeps references to the pushed numbers until OSSL_PARAM_BLD_to_param, so n and e
  // must outlive that call.
  if (!n || !e || !bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return nullptr;
  }
  ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  return params ? KeyFromParams("RSA", params.get(), unsupported) : nullptr;
}

// The caller has already checked the length of the point: for P-256 its 64 bytes become 65 with
// the prefix. The builder refers to `encoded` without copying it, so the string must live until
// the parameters are made.
PKeyPtr ECKey(const char* group, std::string_view point, bool* unsupported) {
  std::string encoded = "\x04" + std::string(point);  // uncompressed: 04 | x | y
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!bld ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded.data(),
                                       encoded.size()) != 1) {
    return nullptr;
  }
  ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  return params ? KeyFromParams("EC", params.get(), unsupported) : nullptr;
}

// r|s, each `half` bytes, as DER; empty when it is not that long.
std::string ECDSADer(std::string_view rs, size_t half) {
  // For P-256 that is 64 bytes, for P-384 96. The check also keeps the substr and both reads below
  // in range.
  if (rs.size() != 2 * half) return "";
  EcdsaSigPtr sig(ECDSA_SIG_new());
  // Raw pointers, because ECDSA_SIG_set0 takes ownership of both when it succeeds. Until then they
  // are freed by hand, and BN_free accepts null.
  BIGNUM* r = BN_bin2bn(Bytes(rs), static_cast<int>(half), nullptr);
  BIGNUM* s = BN_bin2bn(Bytes(rs.substr(half)), static_cast<int>(half), nullptr);
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return "";
  }
  // Being null, it makes i2d_ECDSA_SIG allocate the buffer, which is released with OPENSSL_free
  // once copied.
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(sig.get(), &der);
  if (length <= 0) return "";
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return out;
}

}  // namespace

Result<std::string> Digest(DigestKind kind, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), md, &length, DigestOf(kind), nullptr) != 1) {
    return Error(OpenSSLError("digest"));
  }
  // Only `length` bytes of the buffer are filled, 32 for SHA-256.
  return std::string(reinterpret_cast<char*>(md), length);
}

bool CanVerify(SignatureKind) { return true; }

// Each case prepares the key, the digest and the signature in the form OpenSSL wants; the common
// part below then runs the check.
Result<bool> VerifySignature(SignatureKind kind, const PublicKey& key, std::string_view data,
                             std::string_view signature) {
  bool unsupported = false;
  PKeyPtr pkey;
  const EVP_MD* md = nullptr;  // none for EdDSA, which hashes itself
  // Both strings are declared outside the switch because `signature` is made to view one of them
  // and is read after it.
  std::string der;             // ECDSA's signature as OpenSSL reads it
  std::string padded;          // RSA's, as long as the modulus
  switch (kind) {
    case SignatureKind::kRSASHA1:
    case SignatureKind::kRSASHA256:
    case SignatureKind::kRSASHA512:
      md = DigestOf(kind == SignatureKind::kRSASHA1     ? DigestKind::kSHA1
                    : kind == SignatureKind::kRSASHA256 ? DigestKind::kSHA256
                                                        : DigestKind::kSHA512);
      pkey = RSAKey(key, &unsupported);
      if (pkey) {
        // OpenSSL reads a signature exactly as long as the modulus.
        const size_t size = static_cast<size_t>(EVP_PKEY_get_size(pkey.get()));
        if (signature.size() > size) return false;
        // With a modulus of 256 bytes, a signature of 255 gets one zero byte in front, which
        // leaves its big-endian value the same.
        padded = std::string(size - signature.size(), '\0') + std::string(signature);
        signature = padded;
      }
      break;
    case SignatureKind::kECDSAP256SHA256:
    case SignatureKind::kECDSAP384SHA384: {
      const bool p256 = kind == SignatureKind::kECDSAP256SHA256;
      const size_t size = p256 ? 32 : 48;
      md = DigestOf(p256 ? DigestKind::kSHA256 : DigestKind::kSHA384);
      if (key.point.size() != 2 * size) return false;
      pkey = ECKey(p256 ? "prime256v1" : "secp384r1", key.point, &unsupported);
      der = ECDSADer(signature, size);
      if (der.empty()) return false;
      signature = der;
      break;
    }
    case SignatureKind::kEd25519:
    case SignatureKind::kEd448:
      // OpenSSL returns null for a raw key of the wrong length, so no size check is needed here.
      pkey.reset(EVP_PKEY_new_raw_public_key(
          kind == SignatureKind::kEd25519 ? EVP_PKEY_ED25519 : EVP_PKEY_ED448, nullptr,
          Bytes(key.point), key.point.size()));
      break;
  }
  // Tested before the null key, since pkey is null in this case too and would otherwise pass for
  // malformed.
  if (unsupported) return Error(OpenSSLError("this OpenSSL has no such key type"));
  if (!pkey) {
    ERR_clear_error();
    return false;  // a malformed key
  }
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return Error(OpenSSLError("signature check"));
  // A refusal here says nothing about the signature, so it is an error and not false.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, pkey.get()) != 1) {
    return Error(OpenSSLError("signature check refused"));
  }
  // 1 means a match, 0 a mismatch, and other values a failure such as a signature that cannot be
  // decoded; all but 1 give false.
  const int verified =
      EVP_DigestVerify(ctx.get(), Bytes(signature), signature.size(), Bytes(data), data.size());
  // A failed check can leave entries in the queue, which the next OpenSSLError would pick up.
  ERR_clear_error();
  return verified == 1;
}

}  // namespace tarnhook::platform
