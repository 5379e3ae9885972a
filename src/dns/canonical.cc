// The signed data is the RRSIG's fields with its signer lowered, then each
// record of the RRset in canonical order with the owner lowered and the
// RRSIG's original TTL.
#include "dns/canonical.h"

#include <algorithm>
#include <utility>

#include "dns/message.h"

namespace tarnhook::dns {
namespace {

void AppendU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

void AppendU32(std::string& out, uint32_t v) {
  AppendU16(out, static_cast<uint16_t>(v >> 16));
  AppendU16(out, static_cast<uint16_t>(v & 0xFFFF));
}

// The offsets of the labels of a well-formed name, root excluded.
std::vector<size_t> LabelOffsets(std::string_view wire) {
  std::vector<size_t> offsets;
  for (size_t pos = 0; pos < wire.size() && wire[pos] != '\0';
       pos += 1 + static_cast<unsigned char>(wire[pos])) {
    offsets.push_back(pos);
  }
  return offsets;
}

// The offset after a name's final zero octet (the data's end, at most).
size_t NameEnd(std::string_view wire) {
  size_t pos = 0;
  while (pos < wire.size() && wire[pos] != '\0') pos += 1 + static_cast<unsigned char>(wire[pos]);
  return std::min(pos + 1, wire.size());
}

}  // namespace

std::string CanonicalWire(std::string_view wire) {
  std::string out(wire);
  size_t pos = 0;
  while (pos < out.size() && out[pos] != '\0') {
    const size_t length = static_cast<unsigned char>(out[pos]);
    for (size_t i = pos + 1; i <= pos + length && i < out.size(); ++i) {
      if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
    }
    pos += 1 + length;
  }
  return out;
}

int WireLabels(std::string_view wire) {
  const std::vector<size_t> offsets = LabelOffsets(wire);
  int labels = static_cast<int>(offsets.size());
  if (labels > 0 && wire.substr(0, 2) == std::string_view("\x01*", 2)) --labels;
  return labels;
}

std::string CanonicalRdata(uint16_t type, std::string_view rdata) {
  if (type != kTypeSOA) return std::string(rdata);
  // MNAME, then RNAME: CanonicalWire lowers the first name and keeps the rest.
  const std::string mname_lowered = CanonicalWire(rdata);
  const size_t rname = NameEnd(mname_lowered);
  return mname_lowered.substr(0, rname) +
         CanonicalWire(std::string_view(mname_lowered).substr(rname));
}

std::vector<std::string> CanonicalOrder(std::vector<std::string> rdatas) {
  // std::string compares as unsigned char: the canonical order.
  std::sort(rdatas.begin(), rdatas.end());
  rdatas.erase(std::unique(rdatas.begin(), rdatas.end()), rdatas.end());
  return rdatas;
}

Result<std::string> SignedData(const RRSIG& sig, std::string_view owner_wire, uint16_t type,
                               uint16_t rclass, std::vector<std::string> rdatas) {
  if (owner_wire.empty()) return Error("dns: RRset without an owner");
  std::string owner = CanonicalWire(owner_wire);
  const std::vector<size_t> offsets = LabelOffsets(owner);
  const int labels = WireLabels(owner);
  if (sig.labels > labels) return Error("dns: RRSIG counts more labels than its owner has");
  if (sig.labels < labels) {
    // The expansion of a wildcard: signed as "*." and the last `labels` labels.
    const size_t suffix = sig.labels == 0 ? owner.size() - 1 : offsets[offsets.size() - sig.labels];
    owner = std::string("\x01*", 2) + owner.substr(suffix);
  }
  std::string out = sig.fields;
  out += CanonicalWire(sig.signer_wire);
  for (const std::string& rdata : CanonicalOrder(std::move(rdatas))) {
    out += owner;
    AppendU16(out, type);
    AppendU16(out, rclass);
    AppendU32(out, sig.original_ttl);
    AppendU16(out, static_cast<uint16_t>(rdata.size()));
    out += rdata;
  }
  return out;
}

}  // namespace tarnhook::dns
