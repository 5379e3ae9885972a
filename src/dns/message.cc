// Every read from a message goes through Reader, which checks the bounds
// first; names follow at most kMaxPointers compression pointers and may not
// grow past 255 bytes, so a hostile message can neither over-read nor loop.
#include "dns/message.h"

#include <cstdio>

#include "base/format.h"

namespace tarnhook::dns {
namespace {

constexpr size_t kMaxNameWire = 255;
constexpr size_t kMaxLabel = 63;
constexpr int kMaxPointers = 64;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "\DDD", the escape of a byte in presentation form.
void AppendDecimalEscape(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\%03u", static_cast<unsigned>(c));
  out += buf;
}

// A dot at `i` separates labels when the run of backslashes before it is even.
bool IsSeparator(std::string_view name, size_t i) {
  if (name[i] != '.') return false;
  size_t backslashes = 0;
  while (backslashes < i && name[i - 1 - backslashes] == '\\') ++backslashes;
  return backslashes % 2 == 0;
}

void AppendUint16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

class Reader {
 public:
  explicit Reader(std::string_view wire) : wire_(wire) {}

  size_t size() const { return wire_.size(); }
  bool Has(size_t pos, size_t n) const { return pos <= wire_.size() && n <= wire_.size() - pos; }
  uint8_t U8(size_t pos) const { return static_cast<uint8_t>(wire_[pos]); }
  uint16_t U16(size_t pos) const { return static_cast<uint16_t>(U8(pos) << 8 | U8(pos + 1)); }
  uint32_t U32(size_t pos) const { return static_cast<uint32_t>(U16(pos)) << 16 | U16(pos + 2); }
  std::string_view Bytes(size_t pos, size_t n) const { return wire_.substr(pos, n); }

 private:
  std::string_view wire_;
};

// Presentation form of one label of a decoded name.
void AppendLabelText(std::string& out, std::string_view label) {
  for (char ch : label) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '.': case '\\': case '"': case '(': case ')': case ';': case '@': case '$':
        out.push_back('\\');
        out.push_back(ch);
        break;
      default:
        if (c <= 0x20 || c >= 0x7F) {
          AppendDecimalEscape(out, c);
        } else {
          out.push_back(ch);
        }
    }
  }
}

// Decodes the name at `pos` into absolute presentation text, and into wire
// form without compression when `wire` is given; *end is the offset after
// the name where it starts (before any pointer it follows). Pointers only
// when `pointers_allowed`.
Status ReadName(const Reader& r, size_t pos, std::string* text, size_t* end,
                bool pointers_allowed = true, std::string* wire = nullptr) {
  text->clear();
  if (wire != nullptr) wire->clear();
  size_t wire_length = 1;  // the final zero octet
  int pointers = 0;
  bool jumped = false;
  for (;;) {
    if (!r.Has(pos, 1)) return Error("dns: name runs past the end of the message");
    uint8_t length = r.U8(pos);
    if ((length & 0xC0) == 0xC0) {
      if (!pointers_allowed) return Error("dns: compression pointer in a name that may have none");
      if (!r.Has(pos, 2)) return Error("dns: compression pointer runs past the end");
      if (++pointers > kMaxPointers) return Error("dns: too many compression pointers");
      if (!jumped) *end = pos + 2;
      jumped = true;
      pos = r.U16(pos) & 0x3FFF;
      continue;
    }
    if ((length & 0xC0) != 0) return Error("dns: unsupported label type");
    if (length == 0) {
      if (!jumped) *end = pos + 1;
      if (text->empty()) text->push_back('.');  // the root
      if (wire != nullptr) wire->push_back('\0');
      return Status::Ok();
    }
    wire_length += 1 + length;
    if (wire_length > kMaxNameWire) return Error("dns: name longer than 255 bytes");
    if (!r.Has(pos + 1, length)) return Error("dns: label runs past the end of the message");
    AppendLabelText(*text, r.Bytes(pos + 1, length));
    if (wire != nullptr) *wire += r.Bytes(pos, 1 + length);
    text->push_back('.');
    pos += 1 + length;
  }
}

Status SkipName(const Reader& r, size_t pos, size_t* end) {
  std::string ignored;
  return ReadName(r, pos, &ignored, end);
}

std::string AddressText4(std::string_view b) {
  auto u = [&](int i) { return static_cast<int>(static_cast<unsigned char>(b[i])); };
  return Sprintf("%d.%d.%d.%d", u(0), u(1), u(2), u(3));
}

// RFC 5952 text: lower-case hex, the longest run of two or more zero groups
// (the first of equal runs) written as "::".
std::string AddressText6(std::string_view b) {
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) {
    groups[i] = static_cast<uint16_t>(static_cast<unsigned char>(b[2 * i]) << 8 |
                                      static_cast<unsigned char>(b[2 * i + 1]));
  }
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len && j - i >= 2) { best_start = i; best_len = j - i; }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
  return out;
}

Status ReadStringsText(const Reader& r, size_t pos, size_t end, std::string* text) {
  bool first = true;
  while (pos < end) {
    size_t length = r.U8(pos);
    if (length > end - pos - 1) return Error("dns: character string runs past its record");
    if (!first) text->push_back(' ');
    first = false;
    *text += CharacterStringText(r.Bytes(pos + 1, length));
    pos += 1 + length;
  }
  return Status::Ok();
}

// The rdata name at `pos` must end within the record.
Status ReadRdataName(const Reader& r, size_t pos, size_t end, std::string* text) {
  size_t after = 0;
  if (Status s = ReadName(r, pos, text, &after); !s) return s;
  if (after > end) return Error("dns: name runs past its record");
  return Status::Ok();
}

Status ReadFirstField(const Reader& r, ResourceRecord* rr, size_t pos, size_t length) {
  const size_t end = pos + length;
  rr->has_data = length > 0;
  switch (rr->type) {
    case kTypeTXT:
    case kTypeSPF:
      rr->has_data = true;
      return ReadStringsText(r, pos, end, &rr->first_field);
    case kTypeA:
      if (length != 4) return Error("dns: A record with a bad length");
      rr->first_field = AddressText4(r.Bytes(pos, 4));
      return Status::Ok();
    case kTypeAAAA:
      if (length != 16) return Error("dns: AAAA record with a bad length");
      rr->first_field = AddressText6(r.Bytes(pos, 16));
      return Status::Ok();
    case kTypeNS:
    case kTypeCNAME:
    case kTypePTR:
      return ReadRdataName(r, pos, end, &rr->first_field);
    case kTypeMX: {
      if (length < 3) return Error("dns: MX record too short");
      std::string exchange;
      if (Status s = ReadRdataName(r, pos + 2, end, &exchange); !s) return s;
      rr->first_field = Sprintf("%d", r.U16(pos));
      return Status::Ok();
    }
    case kTypeSOA: {
      if (Status s = ReadRdataName(r, pos, end, &rr->first_field); !s) return s;
      // The serial follows the two names; a record cut short keeps none. A
      // whole one keeps its data with the names expanded, as it is signed.
      size_t after_mname = 0, after_rname = 0;
      std::string ignored, mname, rname;
      if (ReadName(r, pos, &ignored, &after_mname, true, &mname) &&
          ReadName(r, after_mname, &ignored, &after_rname, true, &rname) &&
          after_rname + 20 <= end) {
        rr->serial = r.U32(after_rname);
        rr->rdata = mname + rname + std::string(r.Bytes(after_rname, end - after_rname));
      }
      return Status::Ok();
    }
    default:
      // RFC 3597 form of data we do not interpret.
      rr->first_field = Sprintf("\\# %d", length);
      if (length > 0) rr->first_field.push_back(' ');
      for (size_t i = 0; i < length; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(r.U8(pos + i)));
        rr->first_field += hex;
      }
      return Status::Ok();
  }
}

// Where one record's fields lie in the message.
struct RecordPlace {
  std::string name;
  uint16_t type = 0;
  size_t fields = 0;  // offset of TYPE
  size_t rdata = 0;   // offset of the record data
  uint16_t rdlength = 0;
};

// The record at *pos, checked to lie within the message; *pos moves past it.
Status PlaceRecord(const Reader& r, size_t* pos, RecordPlace* place) {
  size_t p = 0;
  if (Status s = ReadName(r, *pos, &place->name, &p); !s) return s;
  if (!r.Has(p, 10)) return Error("dns: record header runs past the end of the message");
  place->type = r.U16(p);
  place->fields = p;
  place->rdata = p + 10;
  place->rdlength = r.U16(p + 8);
  if (!r.Has(place->rdata, place->rdlength)) {
    return Error("dns: record data runs past the end of the message");
  }
  *pos = place->rdata + place->rdlength;
  return Status::Ok();
}

// One answer record at *pos, with the text of its first field.
Status ReadRecord(const Reader& r, size_t* pos, ResourceRecord* rr) {
  RecordPlace place;
  if (Status s = PlaceRecord(r, pos, &place); !s) return s;
  rr->name = std::move(place.name);
  rr->type = place.type;
  rr->rclass = r.U16(place.fields + 2);
  rr->ttl = r.U32(place.fields + 4);
  rr->rdata = std::string(r.Bytes(place.rdata, place.rdlength));
  return ReadFirstField(r, rr, place.rdata, place.rdlength);
}

// One record of the authority or additional section: only its structure
// must hold. What the probe's reasons use is taken where it can be read: the
// host names of NS records (a referral's) and the OPT record's upper bits of
// the response code.
Status ReadOtherRecord(const Reader& r, size_t* pos, bool authority, Message* m) {
  RecordPlace place;
  if (Status s = PlaceRecord(r, pos, &place); !s) return s;
  if (authority) {
    ResourceRecord rr;
    rr.name = place.name;
    rr.type = place.type;
    rr.rclass = r.U16(place.fields + 2);
    rr.ttl = r.U32(place.fields + 4);
    rr.has_data = place.rdlength > 0;
    rr.rdata = std::string(r.Bytes(place.rdata, place.rdlength));
    m->authority.push_back(std::move(rr));
  }
  std::string host;
  if (authority && place.type == kTypeNS &&
      ReadRdataName(r, place.rdata, place.rdata + place.rdlength, &host)) {
    m->authority_ns.push_back(std::move(host));
  }
  if (!authority && place.type == kTypeOPT) m->extended_rcode = r.U8(place.fields + 4);
  return Status::Ok();
}

}  // namespace

bool IsAbsolute(std::string_view name) {
  return !name.empty() && IsSeparator(name, name.size() - 1);
}

std::vector<std::string> SplitLabels(std::string_view name) {
  std::vector<std::string> labels;
  if (name.empty() || name == ".") return labels;
  size_t start = 0;
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    if (IsSeparator(name, i)) {
      labels.emplace_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  size_t end = IsAbsolute(name) ? name.size() - 1 : name.size();
  labels.emplace_back(name.substr(start, end - start));
  return labels;
}

std::string CanonicalName(std::string_view name) {
  std::string out(name);
  if (!IsAbsolute(out)) out.push_back('.');
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Result<std::string> EncodeName(std::string_view name) {
  if (!IsAbsolute(name)) return Error(Sprintf("dns: name %q is not absolute", name));
  if (name == ".") return std::string(1, '\0');
  std::string wire, label;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '.') {
      if (label.empty()) return Error(Sprintf("dns: empty label in %q", name));
      if (label.size() > kMaxLabel) {
        return Error(Sprintf("dns: label longer than 63 bytes in %q", name));
      }
      wire.push_back(static_cast<char>(label.size()));
      wire += label;
      label.clear();
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= name.size()) return Error(Sprintf("dns: bad escape in %q", name));
      if (IsDigit(name[i + 1])) {
        if (i + 3 >= name.size() || !IsDigit(name[i + 2]) || !IsDigit(name[i + 3])) {
          return Error(Sprintf("dns: bad escape in %q", name));
        }
        int v = (name[i + 1] - '0') * 100 + (name[i + 2] - '0') * 10 + (name[i + 3] - '0');
        if (v > 255) return Error(Sprintf("dns: bad escape in %q", name));
        c = static_cast<char>(v);
        i += 3;
      } else {
        c = name[++i];
      }
    }
    label.push_back(c);
  }
  wire.push_back('\0');
  if (wire.size() > kMaxNameWire) {
    return Error(Sprintf("dns: name longer than 255 bytes: %q", name));
  }
  return wire;
}

Result<std::string> BuildQuery(uint16_t id, std::string_view qname, uint16_t qtype,
                               bool dnssec_ok) {
  Result<std::string> name = EncodeName(qname);
  if (!name) return name.error();
  std::string out;
  AppendUint16(out, id);
  AppendUint16(out, 0x0100);  // flags: RD
  AppendUint16(out, 1);       // QDCOUNT
  AppendUint16(out, 0);       // ANCOUNT
  AppendUint16(out, 0);       // NSCOUNT
  AppendUint16(out, 1);       // ARCOUNT: the OPT record
  out += *name;
  AppendUint16(out, qtype);
  AppendUint16(out, kClassIN);
  out.push_back('\0');                                   // OPT owner: the root
  AppendUint16(out, kTypeOPT);
  AppendUint16(out, static_cast<uint16_t>(kUDPPayloadSize));  // class: payload size
  AppendUint16(out, 0);                          // TTL: extended RCODE 0, version 0,
  AppendUint16(out, dnssec_ok ? 0x8000 : 0);     // DO, Z 0
  AppendUint16(out, 0);                          // RDLENGTH: no options
  return out;
}

Result<std::string> BuildTXTQuery(uint16_t id, std::string_view qname) {
  return BuildQuery(id, qname, kTypeTXT, false);
}

Result<Header> DecodeHeader(std::string_view wire) {
  Reader r(wire);
  if (!r.Has(0, kHeaderSize)) return Error("dns: message shorter than its header");
  Header h;
  h.id = r.U16(0);
  h.flags = r.U16(2);
  h.qdcount = r.U16(4);
  h.ancount = r.U16(6);
  h.nscount = r.U16(8);
  h.arcount = r.U16(10);
  return h;
}

Result<Message> DecodeMessage(std::string_view wire) {
  Result<Header> header = DecodeHeader(wire);
  if (!header) return header.error();
  Reader r(wire);
  Message m;
  m.header = *header;
  size_t pos = kHeaderSize;
  for (int i = 0; i < m.header.qdcount; ++i) {
    if (Status s = SkipName(r, pos, &pos); !s) return s.error();
    if (!r.Has(pos, 4)) return Error("dns: question runs past the end of the message");
    pos += 4;
  }
  for (int i = 0; i < m.header.ancount; ++i) {
    ResourceRecord rr;
    if (Status s = ReadRecord(r, &pos, &rr); !s) return s.error();
    m.answers.push_back(std::move(rr));
  }
  for (int i = 0; i < m.header.nscount + m.header.arcount; ++i) {
    const bool authority = i < m.header.nscount;
    if (Status s = ReadOtherRecord(r, &pos, authority, &m); !s) return s.error();
  }
  return m;
}

Result<std::pair<std::string, size_t>> ReadUncompressedName(std::string_view wire, size_t pos) {
  Reader r(wire);
  std::string text;
  size_t end = 0;
  if (Status s = ReadName(r, pos, &text, &end, false); !s) return s.error();
  return std::make_pair(std::move(text), end);
}

std::string CharacterStringText(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c > 0x7E) {
      AppendDecimalEscape(out, c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace tarnhook::dns
