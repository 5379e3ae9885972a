// The proxy a request goes through and where it came from: the proxy
// variables both transports read, the forms of the WinHTTP proxy settings
// (proxy lists, bypass lists), the words that name a route in failures, and
// the answer to a proxy that asks for authentication. Pure functions;
// thread-safe.
#ifndef TARNHOOK_PLATFORM_PORTABLE_PROXY_ROUTE_H_
#define TARNHOOK_PLATFORM_PORTABLE_PROXY_ROUTE_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/portable/http_util.h"

namespace tarnhook::platform {

// Where the proxy of a request comes from.
enum class ProxySource {
  kNone,         // nothing names a proxy: straight to the server
  kEnvironment,  // a variable: HTTPS_PROXY or https_proxy, or NO_PROXY / no_proxy naming the host
  kWinHttp,      // the machine's WinHTTP setting (netsh winhttp set proxy) and its bypass list
  kAutomatic,    // automatic detection (WPAD), or the configuration script the user's settings name
};

struct ProxyRoute {
  std::optional<ProxySpec> proxy;  // nullopt: straight to the server
  ProxySource source = ProxySource::kNone;
  // kEnvironment: the variable that decided. kAutomatic: the configuration
  // script's URL, when the settings name one rather than asking for detection.
  std::string setting;
  // kAutomatic without a proxy: why there is none, in a few words.
  std::string detail;
};

// The route in words, never with credentials:
//   "proxy 127.0.0.1:3128 from HTTPS_PROXY", "proxy p:8080 from the WinHTTP setting",
//   "proxy p:8080 from automatic detection",
//   "proxy p:8080 from the configuration script http://wpad/proxy.pac",
//   "direct: no proxy is set", "direct: NO_PROXY names the host",
//   "direct: the WinHTTP setting's bypass list names the host",
//   "direct: " followed by the detail of an automatic route.
std::string DescribeProxyRoute(const ProxyRoute& route);

// Where the route's proxy came from, as failures name it: "HTTPS_PROXY",
// "the WinHTTP setting", "automatic detection", "the configuration script
// http://wpad/proxy.pac"; "no setting" for kNone.
std::string ProxySourceText(const ProxyRoute& route);

// What a transport failure of a request through a proxy ends with, so that
// it names the proxy and where it came from: " (proxy 127.0.0.1:3128 from
// HTTPS_PROXY)". Empty for a direct route: those failures read as before.
std::string ProxyRouteSuffix(const ProxyRoute& route);

using EnvGetter = std::function<std::optional<std::string>(std::string_view name)>;

// The route of a request to `url`: HTTPS_PROXY (else https_proxy) unless
// NO_PROXY (else no_proxy) names the host; empty variables count as unset.
// When no proxy variable is set, `system` (the machine's settings, none on
// Linux) decides the hosts NO_PROXY does not name; without `system` the
// request goes straight to the server. A proxy variable that cannot be used
// is an error that names the variable, never its value: "invalid proxy port
// (from HTTPS_PROXY)".
Result<ProxyRoute> ChooseProxyRoute(
    const HttpUrl& url, const EnvGetter& env,
    const std::function<Result<ProxyRoute>(const HttpUrl& url)>& system = nullptr);

// The proxy for `scheme` URLs in a WinHTTP proxy list: entries
// "[scheme=][http://]host[:port]" separated by semicolons or blanks; the
// first entry for that scheme, else the first without one. Without a port a
// proxy listens on 80, as WinHTTP has it. nullopt when no entry applies.
Result<std::optional<ProxySpec>> ProxyFromWinHttpList(std::string_view list,
                                                      std::string_view scheme);

// True when a WinHTTP bypass list names `host`: "<local>" names every host
// without a dot; other entries are host names or addresses, "*" standing for
// any run of characters, compared without regard to case, optionally with
// the URL's scheme before them and its port after. Entries are separated by
// semicolons or blanks.
bool WinHttpBypassMatches(std::string_view bypass, const HttpUrl& url);

// The authentication schemes a proxy offers in its 407 answer, as bits.
enum ProxyAuthScheme : unsigned {
  kProxyAuthBasic = 1,
  kProxyAuthDigest = 2,
  kProxyAuthNtlm = 4,
  kProxyAuthNegotiate = 8,
};

struct ProxyAuthChoice {
  ProxyAuthScheme scheme;
  // The process's own logon (the machine account under SYSTEM) rather than
  // the user name and password of the proxy URL.
  bool own_credentials;
};

// How to answer a proxy that asks for one of `offered`: with the user name
// and password of the proxy URL (`has_user`), the strongest scheme offered;
// without them Negotiate, else NTLM, with the process's own logon. nullopt
// when there is no answer: Basic or Digest without a user name.
std::optional<ProxyAuthChoice> ChooseProxyAuth(unsigned offered, bool has_user);

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_PORTABLE_PROXY_ROUTE_H_
