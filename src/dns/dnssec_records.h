// The records of DNSSEC (RFC 4034, RFC 5155): DNSKEY, DS, RRSIG, NSEC and
// NSEC3 decoded from their record data, the key tag of a DNSKEY, and the
// mnemonics of the algorithm and digest numbers. Pure functions; bad data
// gives an error, never an over-read.
#ifndef TARNHOOK_DNS_DNSSEC_RECORDS_H_
#define TARNHOOK_DNS_DNSSEC_RECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarnhook::dns {

struct DNSKEY {
  uint16_t flags = 0;
  uint8_t protocol = 0;
  uint8_t algorithm = 0;
  std::string public_key;
  uint16_t key_tag = 0;  // of the whole record data (RFC 4034, appendix B)

  bool zone_key() const { return (flags & 0x0100) != 0; }  // bit 7
  bool sep() const { return (flags & 0x0001) != 0; }       // bit 15: a key-signing key
};

struct DS {
  uint16_t key_tag = 0;
  uint8_t algorithm = 0;
  uint8_t digest_type = 0;
  std::string digest;
};

struct RRSIG {
  uint16_t type_covered = 0;
  uint8_t algorithm = 0;
  uint8_t labels = 0;
  uint32_t original_ttl = 0;
  uint32_t expiration = 0;  // seconds since 1970, modulo 2^32 (RFC 1982 arithmetic)
  uint32_t inception = 0;
  uint16_t key_tag = 0;
  std::string signer;       // absolute presentation form
  std::string signer_wire;  // as sent
  std::string signature;
  std::string fields;  // the 18 bytes from the type covered to the key tag, as sent
};

struct NSEC {
  std::string next;  // absolute presentation form
  std::vector<uint16_t> types;
};

struct NSEC3 {
  uint8_t hash_algorithm = 0;
  uint8_t flags = 0;
  uint16_t iterations = 0;
  std::string salt;
  std::string next_hashed;  // the raw hash of the next owner
  std::vector<uint16_t> types;

  bool opt_out() const { return (flags & 0x01) != 0; }
};

Result<DNSKEY> DecodeDNSKEY(std::string_view rdata);
Result<DS> DecodeDS(std::string_view rdata);
Result<RRSIG> DecodeRRSIG(std::string_view rdata);
Result<NSEC> DecodeNSEC(std::string_view rdata);
Result<NSEC3> DecodeNSEC3(std::string_view rdata);

// The key tag of DNSKEY record data (RFC 4034, appendix B), algorithm 1's
// included; 0 for data too short to be a DNSKEY.
uint16_t KeyTag(std::string_view dnskey_rdata);

// The types of a type bitmap (RFC 4034, section 4.1.2), in order; fails for
// windows out of order, empty, or longer than 32 bytes.
Result<std::vector<uint16_t>> DecodeTypeBitmap(std::string_view bitmap);

// "ECDSAP256SHA256" and the like (the IANA mnemonic), or "algorithm <n>".
std::string AlgorithmName(uint8_t algorithm);
// "SHA-256" and the like, or "digest type <n>".
std::string DigestName(uint8_t digest_type);

}  // namespace tarnhook::dns

#endif  // TARNHOOK_DNS_DNSSEC_RECORDS_H_
