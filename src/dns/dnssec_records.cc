// Each decoder reads its record data front to back with bounds checks; the
// names in RRSIG and NSEC may not be compressed (RFC 4034, sections 3.1.7
// and 4.1.1), so they are read without pointers.
#include "dns/dnssec_records.h"

#include <utility>

#include "base/format.h"
#include "dns/message.h"

namespace tarnhook::dns {
namespace {

// Precondition for these three readers: the caller has already checked that the bytes exist, since
// b[pos] on a string_view is unchecked. The cast to uint8_t matters because char may be signed;
// without it a byte such as 0x80 could widen to a negative int and spoil the shifts and sums built
// on it.
uint8_t U8(std::string_view b, size_t pos) { return static_cast<uint8_t>(b[pos]); }
uint16_t U16(std::string_view b, size_t pos) {
  return static_cast<uint16_t>(U8(b, pos) << 8 | U8(b, pos + 1));
}
// Big-endian, as on the wire. The high half is widened before the shift: a uint16_t would promote
// to int, and a value from 0x8000 up shifted by 16 would overflow it.
uint32_t U32(std::string_view b, size_t pos) {
  return static_cast<uint32_t>(U16(b, pos)) << 16 | U16(b, pos + 2);
}

}  // namespace

// Four fixed bytes, then the key. A record of exactly four bytes is accepted and gives an empty
// public_key.
Result<DNSKEY> DecodeDNSKEY(std::string_view rdata) {
  if (rdata.size() < 4) return Error("dns: DNSKEY record too short");
  DNSKEY key;
  key.flags = U16(rdata, 0);
  key.protocol = U8(rdata, 2);
  key.algorithm = U8(rdata, 3);
  key.public_key = std::string(rdata.substr(4));
  // The tag covers the fixed fields as well as the key, so it is taken from rdata, not from
  // key.public_key.
  key.key_tag = KeyTag(rdata);
  return key;
}

Result<DS> DecodeDS(std::string_view rdata) {
  // Four fixed bytes plus at least one of digest. The digest's length is not compared with what
  // digest_type implies.
  if (rdata.size() < 5) return Error("dns: DS record too short");
  DS ds;
  ds.key_tag = U16(rdata, 0);
  ds.algorithm = U8(rdata, 2);
  ds.digest_type = U8(rdata, 3);
  ds.digest = std::string(rdata.substr(4));
  return ds;
}

Result<RRSIG> DecodeRRSIG(std::string_view rdata) {
  // 2+1+1+4+4+4+2 bytes, from the type covered to the key tag. The extra byte in the check below
  // is the shortest possible signer, the root name's single zero.
  constexpr size_t kFields = 18;
  if (rdata.size() < kFields + 1) return Error("dns: RRSIG record too short");
  RRSIG sig;
  sig.type_covered = U16(rdata, 0);
  sig.algorithm = U8(rdata, 2);
  sig.labels = U8(rdata, 3);
  sig.original_ttl = U32(rdata, 4);
  sig.expiration = U32(rdata, 8);
  sig.inception = U32(rdata, 12);
  sig.key_tag = U16(rdata, 16);
  sig.fields = std::string(rdata.substr(0, kFields));
  auto signer = ReadUncompressedName(rdata, kFields);
  if (!signer) return Error("dns: RRSIG signer: " + signer.error().message());
  sig.signer = std::move(signer->first);
  // signer->second is the offset in rdata just past the name, not the name's length, hence the
  // subtraction. The signature starts at that same offset.
  sig.signer_wire = std::string(rdata.substr(kFields, signer->second - kFields));
  sig.signature = std::string(rdata.substr(signer->second));
  if (sig.signature.empty()) return Error("dns: RRSIG record without a signature");
  return sig;
}

Result<NSEC> DecodeNSEC(std::string_view rdata) {
  auto next = ReadUncompressedName(rdata, 0);
  if (!next) return Error("dns: NSEC next name: " + next.error().message());
  // What follows the name is all bitmap; an empty remainder gives an empty type list, not an
  // error.
  auto types = DecodeTypeBitmap(rdata.substr(next->second));
  if (!types) return types.error();
  return NSEC{std::move(next->first), std::move(*types)};
}

Result<NSEC3> DecodeNSEC3(std::string_view rdata) {
  if (rdata.size() < 5) return Error("dns: NSEC3 record too short");
  NSEC3 n;
  n.hash_algorithm = U8(rdata, 0);
  n.flags = U8(rdata, 1);
  n.iterations = U16(rdata, 2);
  size_t pos = 4;
  const size_t salt_length = U8(rdata, pos++);
  // Lengths are compared with the bytes left after pos, which cannot wrap because pos never
  // exceeds the size here. The check comes before substr, which would silently shorten a salt that
  // is cut off.
  if (salt_length > rdata.size() - pos) return Error("dns: NSEC3 salt runs past its record");
  n.salt = std::string(rdata.substr(pos, salt_length));
  pos += salt_length;
  // The salt may end exactly at the end of the record, so the hash length byte needs its own check
  // before it is read.
  if (pos >= rdata.size()) return Error("dns: NSEC3 record without its next hash");
  const size_t hash_length = U8(rdata, pos++);
  if (hash_length == 0 || hash_length > rdata.size() - pos) {
    return Error("dns: NSEC3 next hash runs past its record");
  }
  n.next_hashed = std::string(rdata.substr(pos, hash_length));
  pos += hash_length;
  auto types = DecodeTypeBitmap(rdata.substr(pos));
  if (!types) return types.error();
  n.types = std::move(*types);
  return n;
}

uint16_t KeyTag(std::string_view rdata) {
  if (rdata.size() < 4) return 0;
  // Algorithm 1 does not use the checksum below. Seven bytes are the least that keep the last
  // three clear of the four fixed ones.
  if (U8(rdata, 3) == 1) {
    // RSA/MD5: the 16 bits before the last 8 of the modulus.
    return rdata.size() < 7 ? 0 : U16(rdata, rdata.size() - 3);
  }
  uint32_t ac = 0;
  // Sums the data as big-endian 16-bit words: even offsets are high bytes, odd offsets low ones,
  // and an odd last byte counts as a high byte. For the at most 65535 bytes of a DNS record the
  // sum fits in 32 bits.
  for (size_t i = 0; i < rdata.size(); ++i) ac += (i & 1) ? U8(rdata, i) : U8(rdata, i) << 8;
  // The carries are folded in once and a further carry is dropped: 0x2FFF2 becomes 0x2FFF4 and
  // gives 0xFFF4. Folding until no carry is left would change some tags.
  ac += (ac >> 16) & 0xFFFF;
  return static_cast<uint16_t>(ac & 0xFFFF);
}

Result<std::vector<uint16_t>> DecodeTypeBitmap(std::string_view bitmap) {
  std::vector<uint16_t> types;
  size_t pos = 0;
  // Below every window number, so that window 0 can come first.
  int last_window = -1;
  while (pos < bitmap.size()) {
    if (bitmap.size() - pos < 2) return Error("dns: type bitmap window runs past its record");
    const int window = U8(bitmap, pos);
    const size_t length = U8(bitmap, pos + 1);
    // Equal numbers fail too, so a window cannot repeat and the types come out strictly ascending,
    // without duplicates.
    if (window <= last_window) return Error("dns: type bitmap windows out of order");
    if (length == 0 || length > 32) return Error("dns: type bitmap window of a bad length");
    if (length > bitmap.size() - pos - 2) return Error("dns: type bitmap runs past its record");
    for (size_t i = 0; i < length; ++i) {
      const uint8_t bits = U8(bitmap, pos + 2 + i);
      for (int bit = 0; bit < 8; ++bit) {
        if (bits & (0x80 >> bit)) {
          // The top bit of a byte is its lowest type. Window 4 with 0x20 in byte 26 gives 4*256 +
          // 26*8 + 2 = 1234. As length is at most 32, i * 8 + bit stays below 256 and cannot spill
          // into the window's bits.
          types.push_back(static_cast<uint16_t>(window << 8 | (i * 8 + bit)));
        }
      }
    }
    last_window = window;
    pos += 2 + length;
  }
  return types;
}

std::string AlgorithmName(uint8_t algorithm) {
  switch (algorithm) {
    case 1: return "RSAMD5";
    case 3: return "DSA";
    case 5: return "RSASHA1";
    case 6: return "DSA-NSEC3-SHA1";
    case 7: return "RSASHA1-NSEC3-SHA1";
    case 8: return "RSASHA256";
    case 10: return "RSASHA512";
    case 12: return "ECC-GOST";
    case 13: return "ECDSAP256SHA256";
    case 14: return "ECDSAP384SHA384";
    case 15: return "ED25519";
    case 16: return "ED448";
    // Numbers without a case, such as 4 or 200, keep their value in the text.
    default: return Sprintf("algorithm %d", algorithm);
  }
}

std::string DigestName(uint8_t digest_type) {
  switch (digest_type) {
    case 1: return "SHA-1";
    case 2: return "SHA-256";
    case 3: return "GOST R 34.11-94";
    case 4: return "SHA-384";
    default: return Sprintf("digest type %d", digest_type);
  }
}

}  // namespace tarnhook::dns
