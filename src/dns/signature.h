// The checks of one DNSSEC signature and of one DS: which algorithms and
// digests count, whether a signature is valid now, whether a DNSKEY is the
// one a DS names, and the cryptographic check of an RRSIG with its key (the
// primitives come from platform/crypto.h). Thread-safe.
#ifndef TARNHOOK_DNS_SIGNATURE_H_
#define TARNHOOK_DNS_SIGNATURE_H_

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "dns/dnssec_records.h"

namespace tarnhook::dns {

// The algorithms that validating resolvers check (those RFC 8624 says they
// MUST or are RECOMMENDED to): 5, 7, 8, 10, 13, 14, 15 and 16. A DS of
// another algorithm is ignored, as resolvers ignore it (RFC 6840, section
// 5.2).
bool KnownAlgorithm(uint8_t algorithm);
// SHA-1, SHA-256 and SHA-384 (DS digest types 1, 2 and 4).
bool KnownDigest(uint8_t digest_type);
// Whether this build checks signatures of a known algorithm
// cryptographically; the others are judged by presence, key and dates alone.
bool VerifiedHere(uint8_t algorithm);

// The clock skew allowed at both ends of a signature's validity, in seconds.
inline constexpr int64_t kClockSkew = 300;

// An RRSIG time field as seconds since 1970: the time nearest `now` that the
// field stands for (RFC 4034, section 3.1.5: modulo 2^32).
int64_t SignatureTime(uint32_t field, int64_t now);

enum class Validity { kValid, kExpired, kNotYetValid };

// Whether `sig` is valid at `now` (seconds since 1970), with kClockSkew at
// both ends. A signature that expires before its inception has expired.
Validity CheckValidity(const RRSIG& sig, int64_t now);

// Whether the DNSKEY with record data `dnskey_rdata` at `owner_wire` is the
// key `ds` names: key tag, algorithm and digest (RFC 4034, section 5.1.4).
bool DSMatches(const DS& ds, std::string_view owner_wire, std::string_view dnskey_rdata);

// Whether `sig`'s signature over `signed_data` (dns/canonical.h) verifies
// with `key`. False for a key or a signature that is malformed, or of
// another algorithm than `sig`'s; an error when this build cannot make the
// check (the system's words).
Result<bool> VerifySignature(const RRSIG& sig, const DNSKEY& key, std::string_view signed_data);

}  // namespace tarnhook::dns

#endif  // TARNHOOK_DNS_SIGNATURE_H_
