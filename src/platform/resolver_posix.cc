// NS look-ups with the libc resolver. Each call has its own resolver state
// (res_ninit reads /etc/resolv.conf afresh), so calls are independent and
// thread-safe; the resolver's own time-outs and attempts apply.
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/portable/host_name.h"
#include "platform/resolver.h"

namespace tarnhook::platform {
namespace {

constexpr size_t kAnswerBufferSize = 65536;

Error LookupError(const std::string& name, int h_err) {
  const char* why = "resolver failure";
  switch (h_err) {
    case HOST_NOT_FOUND: why = "no such name"; break;
    case NO_DATA: why = "no NS records"; break;
    case TRY_AGAIN: why = "temporary resolver failure"; break;
    default: break;
  }
  return Error("lookup NS " + name + ": " + why);
}

Result<std::vector<std::string>> ParseNSAnswer(const std::string& name,
                                               const unsigned char* answer, int length) {
  ns_msg msg;
  if (ns_initparse(answer, length, &msg) < 0) return Error("lookup NS " + name + ": bad answer");
  std::vector<std::string> hosts;
  const int count = ns_msg_count(msg, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) < 0) return Error("lookup NS " + name + ": bad answer");
    if (ns_rr_type(rr) != ns_t_ns) continue;  // e.g. the CNAME of an alias
    char host[NS_MAXDNAME];
    if (ns_name_uncompress(ns_msg_base(msg), ns_msg_end(msg), ns_rr_rdata(rr), host,
                           sizeof host) < 0) {
      return Error("lookup NS " + name + ": bad host name in answer");
    }
    std::string text(host);
    if (!IsValidHostName(text)) {
      return Error("lookup NS " + name + ": invalid host name in answer");
    }
    if (text.find('.') != std::string::npos && text != ".") text.push_back('.');
    hosts.push_back(std::move(text));
  }
  if (hosts.empty()) return LookupError(name, NO_DATA);
  return hosts;
}

}  // namespace

Result<std::vector<std::string>> LookupNS(const std::string& absolute_name) {
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) {
    res_nclose(&state);
    return Error("lookup NS " + absolute_name + ": cannot initialise the resolver");
  }
  std::vector<unsigned char> answer(kAnswerBufferSize);
  const int length = res_nquery(&state, absolute_name.c_str(), ns_c_in, ns_t_ns, answer.data(),
                                static_cast<int>(answer.size()));
  const int h_err = state.res_h_errno;
  res_nclose(&state);
  if (length < 0) return LookupError(absolute_name, h_err);
  // A reply larger than the buffer reports its full length; parse what we hold.
  const int held = std::min(length, static_cast<int>(answer.size()));
  return ParseNSAnswer(absolute_name, answer.data(), held);
}

}  // namespace tarnhook::platform
