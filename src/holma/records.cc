// Decoding of one statement's result into records: exact key first, then a
// key equal with letter case ignored; strict conversions; every error
// collected, sorted and reported at once. The server values an error quotes
// go in as server text, and the report lists as many errors as fit in a few
// KiB.
#include "holma/records.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <variant>

#include "base/format.h"
#include "base/server_text.h"
#include "base/utf8.h"

namespace tarnhook::holma {
namespace {

// The errors of one decoding, and the token to hide in the values they quote.
struct Errors {
  std::string_view token;
  std::vector<std::string> list;
};

// The names of found values in messages.
const char* KindName(const JsonValue& v) {
  if (v.is_bool()) return "bool";
  if (v.is_number()) return "float64";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  if (v.is_object()) return "map";
  return "null";
}

// A found value in its plain default form: texts as they are, lists as
// "[a b]", maps as "map[k:v]" in key order.
void AppendValueText(std::string& out, const JsonValue& v) {
  if (v.is_bool()) {
    out += v.as_bool() ? "true" : "false";
  } else if (v.is_number()) {
    out += Sprintf("%v", v.as_number());
  } else if (v.is_string()) {
    out += v.as_string();
  } else if (v.is_array()) {
    out.push_back('[');
    for (size_t i = 0; i < v.as_array().size(); i++) {
      if (i > 0) out.push_back(' ');
      AppendValueText(out, v.as_array()[i]);
    }
    out.push_back(']');
  } else if (v.is_object()) {
    out += "map[";
    bool first = true;
    for (const auto& [key, item] : v.as_object()) {
      if (!first) out.push_back(' ');
      first = false;
      out += key;
      out.push_back(':');
      AppendValueText(out, item);
    }
    out.push_back(']');
  } else {
    out += "<nil>";
  }
}

void AddUnconvertible(Errors& errors, const std::string& path, const char* type,
                      const JsonValue& v) {
  std::string value;
  AppendValueText(value, v);
  errors.list.push_back(Sprintf("'%s' expected type '%s', got unconvertible type '%s', value: '%s'",
                                path, type, KindName(v), ServerText(value, errors.token)));
}

// `what` is "int" or "uint".
void AddOverflow(Errors& errors, const std::string& path, double number, const char* what) {
  errors.list.push_back(Sprintf("cannot parse '%s', %s overflows %s", path,
                                ServerText(Sprintf("%f", number), errors.token), what));
}

// Whether `key` equals the ASCII `field_key` under Unicode simple case
// folding. Only three code points outside ASCII fold onto ASCII letters:
// KELVIN SIGN onto k and LATIN SMALL LETTER LONG S onto s.
bool EqualFoldToAscii(std::string_view key, std::string_view field_key) {
  size_t i = 0;
  for (char want : field_key) {
    char32_t c;
    const size_t n = DecodeUtf8(key.substr(i), &c);
    if (n == 0) return false;
    i += n;
    const char32_t lower_want = (want >= 'A' && want <= 'Z') ? want - 'A' + 'a' : want;
    const char32_t lower_c = (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
    if (lower_c == lower_want) continue;
    if (lower_want == 'k' && c == 0x212A) continue;
    if (lower_want == 's' && c == 0x017F) continue;
    return false;
  }
  return i == key.size();
}

// The value for `field_key`: the exact key, else the first key in byte order
// that equals it with case ignored, else nullptr.
const JsonValue* LookUp(const JsonValue::Object& object, std::string_view field_key) {
  if (auto it = object.find(field_key); it != object.end()) return &it->second;
  for (const auto& [key, value] : object) {
    if (EqualFoldToAscii(key, field_key)) return &value;
  }
  return nullptr;
}

void Convert(const JsonValue& v, const std::string& path, std::string* out, Errors& errors) {
  if (v.is_string()) {
    *out = v.as_string();
  } else {
    AddUnconvertible(errors, path, "string", v);
  }
}

void Convert(const JsonValue& v, const std::string& path, bool* out, Errors& errors) {
  if (v.is_bool()) {
    *out = v.as_bool();
  } else {
    AddUnconvertible(errors, path, "bool", v);
  }
}

void Convert(const JsonValue& v, const std::string& path, int64_t* out, Errors& errors) {
  if (!v.is_number()) {
    AddUnconvertible(errors, path, "int64", v);
    return;
  }
  const double d = std::trunc(v.as_number());
  if (!(d >= -0x1p63 && d < 0x1p63)) {
    AddOverflow(errors, path, v.as_number(), "int");
    return;
  }
  *out = static_cast<int64_t>(d);
}

void Convert(const JsonValue& v, const std::string& path, uint64_t* out, Errors& errors) {
  if (!v.is_number()) {
    AddUnconvertible(errors, path, "uint64", v);
    return;
  }
  const double d = std::trunc(v.as_number());
  if (v.as_number() < 0 || !(d < 0x1p64)) {
    AddOverflow(errors, path, v.as_number(), "uint");
    return;
  }
  *out = static_cast<uint64_t>(d);
}

void Convert(const JsonValue& v, const std::string& path, std::vector<std::string>* out,
             Errors& errors) {
  if (!v.is_array()) {
    AddUnconvertible(errors, path, "[]string", v);
    return;
  }
  const JsonValue::Array& items = v.as_array();
  out->assign(items.size(), std::string());
  for (size_t j = 0; j < items.size(); j++) {
    if (!items[j].is_null()) Convert(items[j], Sprintf("%s[%d]", path, j), &(*out)[j], errors);
  }
}

template <typename Record>
using Member = std::variant<std::string Record::*, bool Record::*, int64_t Record::*,
                            uint64_t Record::*, std::vector<std::string> Record::*>;

template <typename Record>
struct Field {
  const char* key;
  Member<Record> member;
};

const Field<DnsFqdn> kDnsFqdnFields[] = {
    {"description", &DnsFqdn::description},
    {"gpk", &DnsFqdn::gpk},
    {"has_rr", &DnsFqdn::has_rr},
    {"is_dhcp", &DnsFqdn::is_dhcp},
    {"is_empty_nonterminal", &DnsFqdn::is_empty_nonterminal},
    {"is_host", &DnsFqdn::is_host},
    {"is_nonterminal", &DnsFqdn::is_nonterminal},
    {"is_own", &DnsFqdn::is_own},
    {"is_wildcard", &DnsFqdn::is_wildcard},
    {"label", &DnsFqdn::label},
    {"parent_value", &DnsFqdn::parent_value},
    {"rad_type", &DnsFqdn::rad_type},
    {"rr_chain_target_bcd_list", &DnsFqdn::rr_chain_target_bcd_list},
    {"rr_chain_target_is_own", &DnsFqdn::rr_chain_target_is_own},
    {"sub_fqdn_count", &DnsFqdn::sub_fqdn_count},
    {"type", &DnsFqdn::type},
    {"value", &DnsFqdn::value},
    {"value_idna", &DnsFqdn::value_idna},
    {"zone", &DnsFqdn::zone},
};

const Field<DnsRecord> kDnsRecordFields[] = {
    {"data", &DnsRecord::data},
    {"fqdn", &DnsRecord::fqdn},
    {"fqdn_description", &DnsRecord::fqdn_description},
    {"fqdn_type", &DnsRecord::fqdn_type},
    {"gpk", &DnsRecord::gpk},
    {"host_is_nws", &DnsRecord::host_is_nws},
    {"is_own", &DnsRecord::is_own},
    {"target_bcd_list", &DnsRecord::target_bcd_list},
    {"target_data_unref", &DnsRecord::target_data_unref},
    {"target_fqdn", &DnsRecord::target_fqdn},
    {"target_fqdn_type", &DnsRecord::target_fqdn_type},
    {"target_ipaddr", &DnsRecord::target_ipaddr},
    {"target_is_reverse_unique", &DnsRecord::target_is_reverse_unique},
    {"target_is_singleton", &DnsRecord::target_is_singleton},
    {"ttl", &DnsRecord::ttl},
    {"ttl_reset_date", &DnsRecord::ttl_reset_date},
    {"ttl_reset_days", &DnsRecord::ttl_reset_days},
    {"ttl_zone_default", &DnsRecord::ttl_zone_default},
    {"type", &DnsRecord::type},
    {"zone", &DnsRecord::zone},
};

template <typename Record, size_t N>
void DecodeElement(const JsonValue& element, const std::string& path,
                   const Field<Record> (&fields)[N], Record& record, Errors& errors) {
  if (element.is_null()) return;
  if (!element.is_object()) {
    errors.list.push_back(Sprintf("'%s' expected a map, got '%s'", path, KindName(element)));
    return;
  }
  for (const Field<Record>& field : fields) {
    const JsonValue* value = LookUp(element.as_object(), field.key);
    if (value == nullptr || value->is_null()) continue;
    const std::string field_path = Sprintf("%s.%s", path, field.key);
    std::visit([&](auto member) { Convert(*value, field_path, &(record.*member), errors); },
               field.member);
  }
}

// An error's own words and path take less than 256 bytes, so the first error
// always fits.
static_assert(kMaxDecodingText >= kMaxServerText + 256);

Error DecodingErrors(std::vector<std::string> errors) {
  std::sort(errors.begin(), errors.end());
  std::string text = Sprintf("%d error(s) decoding:\n", errors.size());
  size_t listed = 0;
  for (const std::string& e : errors) {
    if (text.size() + 3 + e.size() > kMaxDecodingText) break;
    text += "\n* ";
    text += e;
    listed++;
  }
  if (listed < errors.size()) text += Sprintf("\n… and %d more", errors.size() - listed);
  return Error(std::move(text));
}

template <typename Record, size_t N>
Result<std::vector<Record>> DecodeRecords(const JsonValue& result, const Field<Record> (&fields)[N],
                                          std::string_view token) {
  if (result.is_null()) return std::vector<Record>();
  if (!result.is_array()) {
    return Error(Sprintf("'': source data must be an array, got %s", KindName(result)));
  }
  const JsonValue::Array& elements = result.as_array();
  std::vector<Record> records(elements.size());
  Errors errors{token, {}};
  for (size_t i = 0; i < elements.size(); i++) {
    DecodeElement(elements[i], Sprintf("[%d]", i), fields, records[i], errors);
  }
  if (!errors.list.empty()) return DecodingErrors(std::move(errors.list));
  return records;
}

}  // namespace

Result<std::vector<DnsFqdn>> DecodeDnsFqdns(const JsonValue& result, std::string_view token) {
  return DecodeRecords(result, kDnsFqdnFields, token);
}

Result<std::vector<DnsRecord>> DecodeDnsRecords(const JsonValue& result, std::string_view token) {
  return DecodeRecords(result, kDnsRecordFields, token);
}

}  // namespace tarnhook::holma
