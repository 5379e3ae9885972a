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

namespace tarnhook {

// One FQDN as "dns.fqdn.list" returns it. Only `Type` is read further; the
// other fields are kept only so that a value of the wrong type in an answer
// fails the decoding.
struct DnsFqdn {
  std::string Description;
  std::string Gpk;
  bool HasRr = false;
  bool IsDhcp = false;
  bool IsEmptyNonterminal = false;
  bool IsHost = false;
  bool IsNonterminal = false;
  bool IsOwn = false;
  bool IsWildcard = false;
  std::string Label;
  std::string ParentValue;
  uint64_t RadType = 0;
  std::vector<std::string> RrChainTargetBcdList;
  bool RrChainTargetIsOwn = false;
  uint64_t SubFqdnCount = 0;
  std::string Type;
  std::string Value;
  std::string ValueIDNA;
  std::string Zone;
};

// One resource record as "dns.record.list" returns it. Only the number of
// records is used; the fields are kept only so that a value of the wrong type
// in an answer fails the decoding.
struct DnsRecord {
  std::string Data;
  std::string Fqdn;
  std::string FqdnDescription;
  std::string FqdnType;
  std::string Gpk;
  bool HostIsNws = false;
  bool IsOwn = false;
  std::vector<std::string> TargetBcdList;
  std::string TargetDataUnref;
  std::string TargetFqdn;
  std::string TargetFqdnType;
  std::string TargetIpaddr;
  bool TargetIsReverseUnique = false;
  bool TargetIsSingleton = false;
  int64_t TTL = 0;
  std::string TTLResetDate;
  std::string TTLResetDays;
  int64_t TTLZoneDefault = 0;
  std::string Type;
  std::string Zone;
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

}  // namespace tarnhook

#endif  // TARNHOOK_HOLMA_RECORDS_H_
