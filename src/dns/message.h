// The DNS message codec of the TXT probe: names in presentation form, the
// probe query, and a bounds-checked decoder of responses. Pure functions,
// thread-safe; bad input gives an error, never an over-read.
#ifndef TARNHOOK_DNS_MESSAGE_H_
#define TARNHOOK_DNS_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tarnhook::dns {

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeNS = 2;
inline constexpr uint16_t kTypeCNAME = 5;
inline constexpr uint16_t kTypeSOA = 6;
inline constexpr uint16_t kTypePTR = 12;
inline constexpr uint16_t kTypeMX = 15;
inline constexpr uint16_t kTypeTXT = 16;
inline constexpr uint16_t kTypeAAAA = 28;
inline constexpr uint16_t kTypeOPT = 41;
inline constexpr uint16_t kTypeDS = 43;
inline constexpr uint16_t kTypeRRSIG = 46;
inline constexpr uint16_t kTypeNSEC = 47;
inline constexpr uint16_t kTypeDNSKEY = 48;
inline constexpr uint16_t kTypeNSEC3 = 50;
inline constexpr uint16_t kTypeSPF = 99;
inline constexpr uint16_t kClassIN = 1;
inline constexpr int kRcodeNoError = 0;
inline constexpr int kRcodeNXDomain = 3;
// The UDP payload size we advertise and the size of our UDP receive buffer.
inline constexpr size_t kUDPPayloadSize = 1232;
inline constexpr size_t kHeaderSize = 12;

// True when `name` is not empty and ends in a dot that is not escaped.
bool IsAbsolute(std::string_view name);

// The labels of a presentation-form name, escapes kept; "" and "." have none.
// A leading dot or two dots in a row give empty labels.
std::vector<std::string> SplitLabels(std::string_view name);

// The name with a final dot added unless it is absolute, A-Z lowered.
std::string CanonicalName(std::string_view name);

// Wire form of an absolute presentation-form name ("\." and "\DDD" escapes
// become label bytes). Fails for empty labels (other than the root), labels
// of 64 bytes or more, names over 255 bytes and malformed escapes.
Result<std::string> EncodeName(std::string_view absolute_name);

// A query: ID `id`, RD set, one IN question of `qtype` for `qname`
// (absolute), an EDNS(0) OPT record advertising kUDPPayloadSize, with the DO
// bit (DNSSEC OK: send the signatures) when `dnssec_ok` is set.
Result<std::string> BuildQuery(uint16_t id, std::string_view qname, uint16_t qtype,
                               bool dnssec_ok);

// The probe query: BuildQuery for TXT, without the DO bit.
Result<std::string> BuildTXTQuery(uint16_t id, std::string_view qname);

struct Header {
  uint16_t id = 0;
  uint16_t flags = 0;
  uint16_t qdcount = 0, ancount = 0, nscount = 0, arcount = 0;

  bool truncated() const { return (flags & 0x0200) != 0; }      // TC
  bool authoritative() const { return (flags & 0x0400) != 0; }  // AA
  int rcode() const { return flags & 0x000F; }
};

struct ResourceRecord {
  std::string name;  // absolute presentation form
  uint16_t type = 0;
  uint16_t rclass = 0;
  uint32_t ttl = 0;
  // Presentation text of the first data field (for TXT and SPF all strings
  // joined by spaces); has_data is false when the record has no data field.
  std::string first_field;
  bool has_data = false;
  // The record data as sent (names in it may be compressed; those of the
  // DNSSEC types and TXT never are), but that of a whole SOA record with its
  // two names expanded.
  std::string rdata;
  // SOA: the serial, when the data holds the whole record.
  std::optional<uint32_t> serial;
};

struct Message {
  Header header;
  std::vector<ResourceRecord> answers;
  // The authority section's records, without first-field texts.
  std::vector<ResourceRecord> authority;
  std::vector<std::string> authority_ns;  // host names of the authority section's NS records
  uint8_t extended_rcode = 0;             // the upper eight bits from an OPT record (EDNS)

  // The whole response code: with EDNS, twelve bits.
  int rcode() const { return extended_rcode << 4 | header.rcode(); }
};

// The header of a message; fails when `wire` is shorter than 12 bytes.
Result<Header> DecodeHeader(std::string_view wire);

// A whole message: header, questions, answers (with first-field texts),
// the authority section's records, and the structure of the additional
// section, from which the OPT record's response code bits are kept. Fails
// for anything truncated, out of range or looping.
Result<Message> DecodeMessage(std::string_view wire);

// The absolute presentation form of a wire-form name that holds no
// compression pointer, and the offset after it in `wire`; fails for one that
// runs past the end, is longer than 255 bytes or holds a pointer.
Result<std::pair<std::string, size_t>> ReadUncompressedName(std::string_view wire, size_t pos);

// Presentation form of one character string: \" \\ and \DDD for bytes
// outside 0x20..0x7E.
std::string CharacterStringText(std::string_view bytes);

}  // namespace tarnhook::dns

#endif  // TARNHOOK_DNS_MESSAGE_H_
