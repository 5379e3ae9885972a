// The canonical form of names and RRsets (RFC 4034, section 6), and the data
// that an RRSIG signs (RFC 4034, section 3.1.8.1; RFC 4035, section 5.3.2).
// Names here are in wire form without compression. Pure functions.
#ifndef TARNHOOK_DNS_CANONICAL_H_
#define TARNHOOK_DNS_CANONICAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dns/dnssec_records.h"

namespace tarnhook::dns {

// `wire` with the letters A to Z of its labels lowered; the length octets
// stay. Expects a well-formed name; stops at its end.
std::string CanonicalWire(std::string_view wire);

// The labels of a well-formed wire-form name, the root and a leading "*" not
// counted (the Labels field of an RRSIG).
int WireLabels(std::string_view wire);

// The data of a record of `type` in canonical form (RFC 4034, section 6.2):
// for SOA, whose names must come expanded (as Decode gives them), with both
// names lowered; for the types without names in their data, as it is.
std::string CanonicalRdata(uint16_t type, std::string_view rdata);

// The canonical order of record data within an RRset: as unsigned octet
// strings, a prefix first; duplicates dropped.
std::vector<std::string> CanonicalOrder(std::vector<std::string> rdatas);

// The data `sig` signs over the RRset of `type` in class `rclass` at
// `owner_wire`, with the records' data `rdatas` in canonical form
// (CanonicalRdata). An owner with more labels than `sig` counts is a
// wildcard's expansion and is signed as that wildcard; fails when `sig`
// counts more labels than the owner has.
Result<std::string> SignedData(const RRSIG& sig, std::string_view owner_wire, uint16_t type,
                               uint16_t rclass, std::vector<std::string> rdatas);

}  // namespace tarnhook::dns

#endif  // TARNHOOK_DNS_CANONICAL_H_
