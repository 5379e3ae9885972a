// HTTPS requests: libcurl on POSIX (https_posix.cc), WinHTTP on Windows
// (https_windows.cc). The server certificate is always verified against the
// system's trusted roots and the URL's host name; there is no way to turn
// that off. One Https keeps its connections for reuse between requests.
// Not thread-safe: one request at a time.
#ifndef TARNHOOK_PLATFORM_HTTPS_H_
#define TARNHOOK_PLATFORM_HTTPS_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "platform/portable/proxy_route.h"

namespace tarnhook::platform {

using namespace std::chrono_literals;

struct HttpsOptions {
  Duration connect_timeout = 30s;
  Duration keepalive_interval = 30s;
  Duration idle_timeout = 90s;
  Duration tls_handshake_timeout = 10s;
  // Connecting, sending, redirects and reading the whole body.
  Duration request_timeout = 60s;
  // A longer body ends the transfer with a read failure (HttpsResponse::body_error).
  size_t max_body_size = 16 << 20;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpsRequest {
  std::string method = "POST";
  std::string url;
  std::string body;
  // Sent with the first request and with every redirected one.
  std::vector<HttpHeader> headers;
  // Sent only while the request goes to `origin` ("host" or "host:port", as
  // in the URL): never after a redirect to another host or port.
  std::vector<HttpHeader> origin_headers;
  std::string origin;
  // Never shown in error texts, in none of the forms a server may echo it
  // (RedactToken): the API token.
  std::string secret;
};

struct HttpsResponse {
  int status = 0;
  std::string reason;  // the reason phrase, such as "Not Found"
  std::string body;    // what was read of the body
  // Set when the body could not be read to its end; `body` holds what came.
  std::optional<Error> body_error;
};

class Https {
 public:
  virtual ~Https() = default;
  // A transport failure (resolution, connection, TLS, time-out, too many
  // redirects) is an error whose text names the method and the URL.
  // Only https URLs are requested. Redirects (301, 302, 303, 307, 308 with a
  // Location) are followed up to 10 times, and only to https URLs: 301/302/303
  // turn a POST into a GET without a body, 307/308 repeat it; a redirect to
  // another scheme ends the request with an error. No cookies are kept.
  // Each hop takes the route ProxyRouteFor gives its URL; a transport failure
  // of a hop through a proxy ends with the route's words (ProxyRouteSuffix).
  virtual Result<HttpsResponse> Do(const HttpsRequest& request) = 0;
};

std::unique_ptr<Https> NewHttps(const HttpsOptions& options);

// The route a request to `url` takes: its proxy, if any, and where that came
// from (DescribeProxyRoute words it). HTTPS_PROXY (else https_proxy) unless
// NO_PROXY (else no_proxy) names the host; on Windows, when no proxy variable
// is set, the machine's WinHTTP setting with its bypass list, then automatic
// detection or the configuration script where the user's settings ask for
// it, NO_PROXY applying to both. Sends nothing to the URL's host; automatic
// detection may ask the network (DHCP, DNS, the script's server) as a request
// would. Errors: a URL that is not http(s), a proxy setting that cannot be
// used, named by where it came from. Thread-safe.
Result<ProxyRoute> ProxyRouteFor(std::string_view url);

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_HTTPS_H_
