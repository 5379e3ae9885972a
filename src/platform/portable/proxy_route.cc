// Proxy routes: the order of the sources, their words, and the WinHTTP forms
// of proxy and bypass lists as Windows documents them for WinHttpOpen and
// netsh winhttp.
#include "platform/portable/proxy_route.h"

#include <string>
#include <utility>
#include <vector>

#include "base/format.h"

namespace tarnhook::platform {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// The non-empty entries of a WinHTTP list: separated by semicolons or blanks.
std::vector<std::string_view> ListEntries(std::string_view list) {
  std::vector<std::string_view> entries;
  size_t i = 0;
  while (i < list.size()) {
    const size_t end = list.find_first_of("; \t\r\n", i);
    const std::string_view entry = list.substr(i, end == std::string_view::npos ? end : end - i);
    if (!entry.empty()) entries.push_back(entry);
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  return entries;
}

// `text` matches `pattern`, in which "*" stands for any run of characters
// (letter case already folded). Iterative, so a long pattern of stars costs
// no more than its length times the text's.
bool GlobMatches(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      p++;
      t++;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') p++;
  return p == pattern.size();
}

bool BypassEntryMatches(std::string_view entry, const HttpUrl& url) {
  const std::string lowered = Lower(entry);
  std::string_view e = lowered;
  if (e == "<local>") {
    return url.host.find('.') == std::string::npos && url.host.find(':') == std::string::npos;
  }
  if (const size_t sep = e.find("://"); sep != std::string_view::npos) {
    if (e.substr(0, sep) != url.scheme) return false;
    e.remove_prefix(sep + 3);
  }
  // The host pattern and the port pattern, if any: "[v6]:port", "host:port";
  // an IPv6 address without brackets has no port.
  std::string_view host = e, port;
  if (!e.empty() && e.front() == '[') {
    const size_t close = e.find(']');
    if (close == std::string_view::npos) return false;
    host = e.substr(1, close - 1);
    const std::string_view rest = e.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    if (!rest.empty()) port = rest.substr(1);
  } else if (const size_t colon = e.find(':');
             colon != std::string_view::npos && e.find(':', colon + 1) == std::string_view::npos) {
    host = e.substr(0, colon);
    port = e.substr(colon + 1);
  }
  if (!port.empty() && !GlobMatches(port, std::to_string(url.port))) return false;
  return !host.empty() && GlobMatches(host, Lower(url.host));
}

ProxyRoute DirectRoute(ProxySource source, std::string setting = std::string()) {
  ProxyRoute route;
  route.source = source;
  route.setting = std::move(setting);
  return route;
}

// The first of the two spellings of a variable that is set and not empty.
std::optional<std::pair<std::string, std::string>> EnvAny(const EnvGetter& env, const char* upper,
                                                          const char* lower) {
  for (const char* name : {upper, lower}) {
    if (std::optional<std::string> value = env(name); value && !value->empty()) {
      return std::make_pair(std::string(name), *std::move(value));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string ProxySourceText(const ProxyRoute& route) {
  switch (route.source) {
    case ProxySource::kEnvironment:
      return route.setting;
    case ProxySource::kWinHttp:
      return "the WinHTTP setting";
    case ProxySource::kAutomatic:
      if (!route.setting.empty()) return "the configuration script " + route.setting;
      return "automatic detection";
    case ProxySource::kNone:
      break;
  }
  return "no setting";
}

std::string DescribeProxyRoute(const ProxyRoute& route) {
  if (route.proxy) {
    const ProxySpec& p = *route.proxy;
    const std::string scheme = p.scheme == "http" ? "" : p.scheme + "://";
    return Sprintf("proxy %s%s:%d from %s", scheme, p.host, p.port, ProxySourceText(route));
  }
  switch (route.source) {
    case ProxySource::kEnvironment:
      return "direct: " + route.setting + " names the host";
    case ProxySource::kWinHttp:
      return "direct: the WinHTTP setting's bypass list names the host";
    case ProxySource::kAutomatic:
      return "direct: " + route.detail;
    case ProxySource::kNone:
      break;
  }
  return "direct: no proxy is set";
}

std::string ProxyRouteSuffix(const ProxyRoute& route) {
  if (!route.proxy) return std::string();
  return " (" + DescribeProxyRoute(route) + ")";
}

Result<ProxyRoute> ChooseProxyRoute(
    const HttpUrl& url, const EnvGetter& env,
    const std::function<Result<ProxyRoute>(const HttpUrl& url)>& system) {
  const auto proxy = EnvAny(env, "HTTPS_PROXY", "https_proxy");
  const auto no_proxy = EnvAny(env, "NO_PROXY", "no_proxy");
  const bool bypassed = no_proxy && NoProxyMatches(no_proxy->second, url.host);
  if (proxy) {
    if (bypassed) return DirectRoute(ProxySource::kEnvironment, no_proxy->first);
    Result<ProxySpec> spec = ParseProxy(proxy->second);
    if (!spec) return Error(Sprintf("%s (from %s)", spec.error().message(), proxy->first));
    ProxyRoute route = DirectRoute(ProxySource::kEnvironment, proxy->first);
    route.proxy = *std::move(spec);
    return route;
  }
  if (!system) return ProxyRoute();
  if (bypassed) return DirectRoute(ProxySource::kEnvironment, no_proxy->first);
  return system(url);
}

Result<std::optional<ProxySpec>> ProxyFromWinHttpList(std::string_view list,
                                                      std::string_view scheme) {
  std::optional<std::string_view> chosen, generic;
  for (std::string_view entry : ListEntries(list)) {
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (!generic) generic = entry;
    } else if (Lower(entry.substr(0, eq)) == Lower(scheme) && !chosen) {
      chosen = entry.substr(eq + 1);
    }
  }
  if (!chosen) chosen = generic;
  if (!chosen) return std::optional<ProxySpec>();
  Result<ProxySpec> spec = ParseProxy(*chosen, 80);
  if (!spec) return spec.error();
  return std::optional<ProxySpec>(*std::move(spec));
}

bool WinHttpBypassMatches(std::string_view bypass, const HttpUrl& url) {
  for (std::string_view entry : ListEntries(bypass)) {
    if (BypassEntryMatches(entry, url)) return true;
  }
  return false;
}

std::optional<ProxyAuthChoice> ChooseProxyAuth(unsigned offered, bool has_user) {
  for (ProxyAuthScheme scheme : {kProxyAuthNegotiate, kProxyAuthNtlm}) {
    if (offered & scheme) return ProxyAuthChoice{scheme, !has_user};
  }
  if (!has_user) return std::nullopt;
  for (ProxyAuthScheme scheme : {kProxyAuthDigest, kProxyAuthBasic}) {
    if (offered & scheme) return ProxyAuthChoice{scheme, false};
  }
  return std::nullopt;
}

}  // namespace tarnhook::platform
