// NS look-ups with the Windows DNS client (DnsQuery): its servers, cache,
// time-outs and attempts apply. Calls are independent and thread-safe.
#include <winsock2.h>
#include <windows.h>
// After windows.h:
#include <windns.h>

#include <string>
#include <vector>

#include "platform/portable/host_name.h"
#include "platform/resolver.h"
#include "platform/util_windows.h"

namespace tarnhook::platform {
namespace {

Error LookupError(const std::string& name, DNS_STATUS status) {
  std::string why;
  switch (status) {
    case DNS_ERROR_RCODE_NAME_ERROR: why = "no such name"; break;
    case DNS_INFO_NO_RECORDS: why = "no NS records"; break;
    case DNS_ERROR_RCODE_SERVER_FAILURE:
    case ERROR_TIMEOUT: why = "temporary resolver failure"; break;
    default: why = "resolver failure: " + SystemErrorText(status); break;
  }
  return Error("lookup NS " + name + ": " + why);
}

// Owns the list that DnsQuery_W allocates, so that each return from LookupNS frees it, the one
// inside the loop included.
struct RecordListFree {
  PDNS_RECORDW list = nullptr;
  ~RecordListFree() {
    if (list != nullptr) DnsRecordListFree(reinterpret_cast<PDNS_RECORD>(list), DnsFreeRecordList);
  }
};

}  // namespace

Result<std::vector<std::string>> LookupNS(const std::string& absolute_name) {
  // c_str() ends at the first NUL, so a name with one inside would silently be looked up as a
  // shorter name.
  if (absolute_name.empty() || absolute_name.find('\0') != std::string::npos) {
    return LookupError(absolute_name, DNS_ERROR_INVALID_NAME);
  }
  RecordListFree records;
  // DnsQuery_W fills in wide records, but its prototype takes the generic record type, hence the
  // cast here and the one back when the list is freed.
  const DNS_STATUS status =
      DnsQuery_W(Widen(absolute_name).c_str(), DNS_TYPE_NS, DNS_QUERY_STANDARD, nullptr,
                 reinterpret_cast<PDNS_RECORD*>(&records.list), nullptr);
  if (status != ERROR_SUCCESS) return LookupError(absolute_name, status);
  std::vector<std::string> hosts;
  for (const DNS_RECORDW* r = records.list; r != nullptr; r = r->pNext) {
    // The list also holds the CNAMEs of an alias and the other sections.
    if (r->wType != DNS_TYPE_NS || r->Flags.S.Section != DnsSectionAnswer) continue;
    if (r->Data.NS.pNameHost == nullptr) continue;
    std::string host = Narrow(r->Data.NS.pNameHost);
    while (host.size() > 1 && host.back() == '.') host.pop_back();
    // One invalid name fails the whole look-up; it is not just left out of the result.
    if (!IsValidHostName(host)) {
      return Error("lookup NS " + absolute_name + ": invalid host name in answer");
    }
    // Trailing dots were stripped above, so a name of several labels gets exactly one back:
    // "ns1.example.org" becomes "ns1.example.org.", while a single label stays bare.
    if (host.find('.') != std::string::npos && host != ".") host.push_back('.');
    hosts.push_back(std::move(host));
  }
  // A successful query can still end here, for example when the answer holds nothing but CNAMEs.
  if (hosts.empty()) return LookupError(absolute_name, DNS_INFO_NO_RECORDS);
  return hosts;
}

}  // namespace tarnhook::platform
