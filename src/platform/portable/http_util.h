// URL and proxy rules of the HTTPS transports, kept apart from WinHTTP and
// libcurl so that they can be tested anywhere: http(s) URL parts, redirect
// targets, HTTPS_PROXY values and NO_PROXY matching (the rules libcurl
// applies on Linux). Pure functions; thread-safe.
#ifndef TARNHOOK_PLATFORM_PORTABLE_HTTP_UTIL_H_
#define TARNHOOK_PLATFORM_PORTABLE_HTTP_UTIL_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnhook::platform {

struct HttpUrl {
  std::string scheme;      // "http" or "https", lower case
  std::string host;        // lower case; an IPv6 address without brackets
  int port = 0;            // the scheme's port when the URL names none
  std::string path_query;  // "/" when empty; the fragment is dropped
  bool operator==(const HttpUrl&) const = default;
};

// Parses an absolute http or https URL; nullopt for anything else (other
// schemes, no host, a bad port, blanks or control characters).
std::optional<HttpUrl> ParseHttpUrl(std::string_view url);

// The URL `ref` (a Location header's value) names, seen from `base`, with
// dot segments removed and blanks and non-ASCII bytes percent-encoded.
// nullopt when the result is not an http or https URL.
std::optional<std::string> ResolveReference(std::string_view base, std::string_view ref);

// True when `host` is exempt from the proxy by `no_proxy`: "*", or a list of
// names (matching the name itself and its subdomains, a leading dot
// optional), IP addresses and IPv4 ranges ("10.0.0.0/8"), separated by commas.
bool NoProxyMatches(std::string_view no_proxy, std::string_view host);

struct ProxySpec {
  std::string scheme = "http";  // how the proxy is spoken to, lower case
  std::string host;             // as WinHTTP takes it: an IPv6 address in brackets
  int port = 0;
  std::string user, password;  // percent-decoded; empty when not given
  bool operator==(const ProxySpec&) const = default;
};

// An HTTPS_PROXY value: "host:port", "scheme://[user:password@]host[:port]"
// with one of the schemes libcurl speaks (http, https, socks4, socks4a,
// socks5, socks5h; WinHTTP speaks http alone). Without a port the proxy
// listens on `default_port`, or when that is 0 on libcurl's: 443 for https,
// 1080 for the others. Other schemes are errors.
Result<ProxySpec> ParseProxy(std::string_view value, int default_port = 0);

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_PORTABLE_HTTP_UTIL_H_
