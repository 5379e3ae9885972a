// The records decoded from one statement's result: the FQDNs of
// "dns.fqdn.list" and the resource records of "dns.record.list".
#ifndef TARNHOOK_HOLMA_RECORDS_H_
#define TARNHOOK_HOLMA_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "holma/json_value.h"

namespace tarnhook::holma {

// One FQDN as "dns.fqdn.list" returns it. Only `type` is read further; the
// other fields are kept only so that a value of the wrong type in an answer
// fails the decoding.
struct DnsFqdn {
  std::string description;
  std::string gpk;
  bool has_rr = false;
  bool is_dhcp = false;
  bool is_empty_nonterminal = false;
  bool is_host = false;
  bool is_nonterminal = false;
  bool is_own = false;
  bool is_wildcard = false;
  std::string label;
  std::string parent_value;
  uint64_t rad_type = 0;
  std::vector<std::string> rr_chain_target_bcd_list;
  bool rr_chain_target_is_own = false;
  uint64_t sub_fqdn_count = 0;
  std::string type;
  std::string value;
  std::string value_idna;
  std::string zone;
};

// One resource record as "dns.record.list" returns it. Only the number of
// records is used; the fields are kept only so that a value of the wrong type
// in an answer fails the decoding.
struct DnsRecord {
  std::string data;
  std::string fqdn;
  std::string fqdn_description;
  std::string fqdn_type;
  std::string gpk;
  bool host_is_nws = false;
  bool is_own = false;
  std::vector<std::string> target_bcd_list;
  std::string target_data_unref;
  std::string target_fqdn;
  std::string target_fqdn_type;
  std::string target_ipaddr;
  bool target_is_reverse_unique = false;
  bool target_is_singleton = false;
  int64_t ttl = 0;
  std::string ttl_reset_date;
  std::string ttl_reset_days;
  int64_t ttl_zone_default = 0;
  std::string type;
  std::string zone;
};

// Decode one statement's result (a JSON array, or null for none) into records.
// All errors are reported in one text: their count, then the errors sorted,
// one a line, as long as the text stays within kMaxDecodingText bytes (which
// the first error always does), then a line "… and N more" for the rest. The
// server values an error quotes are shown as ServerText, with `token` hidden.
inline constexpr size_t kMaxDecodingText = 8192;
Result<std::vector<DnsFqdn>> DecodeDnsFqdns(const JsonValue& result, std::string_view token = {});
Result<std::vector<DnsRecord>> DecodeDnsRecords(const JsonValue& result,
                                                std::string_view token = {});

}  // namespace tarnhook::holma

#endif  // TARNHOOK_HOLMA_RECORDS_H_
