// HTTPS over WinHTTP, synchronous. A session keeps the system's connection
// pool, so the requests of a run share one connection. Redirects are followed
// here rather than by WinHTTP, so that the origin headers go only to the
// origin. The whole-request budget is enforced by giving every WinHTTP call no
// more time than is left of it.
//
// The proxy is given to the session when it is opened: a proxy set on a
// request (WINHTTP_OPTION_PROXY) is not honoured everywhere. Whether a host
// goes through it is decided here (ProxyRouteFor), by the NO_PROXY rules the
// Linux transport follows, which WinHTTP's bypass list cannot express, and
// by the machine's settings (system_proxy_windows.cc); so there is one
// session for direct requests and one for proxied ones, each opened when a
// hop of a redirect chain first needs it. A proxy that asks for
// authentication gets an answer here too (AnswerProxy).
#include <windows.h>
// After windows.h:
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cwchar>

#include "base/format.h"
#include "platform/https.h"
#include "platform/portable/http_util.h"
#include "platform/portable/redirects.h"
#include "platform/process.h"
#include "platform/system_proxy_windows.h"
#include "platform/util_windows.h"

#ifndef WINHTTP_OPTION_TCP_KEEPALIVE
#define WINHTTP_OPTION_TCP_KEEPALIVE 152
#endif

namespace tarnhook::platform {
namespace {

using Clock = std::chrono::steady_clock;


struct InternetHandle {
  HINTERNET h = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  ~InternetHandle() { Reset(); }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  void Reset(HINTERNET handle = nullptr) {
    if (h != nullptr) WinHttpCloseHandle(h);
    h = handle;
  }
};

std::optional<std::string> NonEmptyEnv(std::string_view name) {
  std::optional<std::string> value = GetEnv(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// An IPv6 address without the brackets a proxy name has around it.
std::string Unbracketed(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// The route of a request to `url`: the proxy variables, then the machine's
// settings. WinHTTP speaks to a proxy in plain HTTP only.
Result<ProxyRoute> RouteFor(const HttpUrl& url, SystemProxy& system, Clock::time_point deadline) {
  Result<ProxyRoute> route = ChooseProxyRoute(
      url, NonEmptyEnv, [&](const HttpUrl& u) { return system.RouteFor(u, deadline); });
  if (route && route->proxy && route->proxy->scheme != "http") {
    return Error(Sprintf("proxy scheme \"%s\" is not supported (from %s)", route->proxy->scheme,
                         ProxySourceText(*route)));
  }
  return route;
}

std::string ProxyName(const ProxySpec& proxy) {
  return proxy.host + ":" + std::to_string(proxy.port);
}

// Gives the next WinHTTP call at most what is left of the budget; false when
// nothing is left. While a request is sent, reads belong to the TLS handshake,
// which has a limit of its own; implementations differ in which of the two
// receive time-outs they apply to it (Wine takes the receive-response one), so
// both are capped. The answer gets the whole of what is left.
bool SetTimeouts(HINTERNET request, const HttpsOptions& options, Clock::time_point deadline,
                 bool sending) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  auto cap = [&](Duration limit) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    return static_cast<int>(std::clamp<int64_t>(std::min(ms, left).count(), 1, INT32_MAX));
  };
  const int receive = sending ? cap(options.tls_handshake_timeout) : cap(left);
  WinHttpSetTimeouts(request, cap(options.connect_timeout), cap(options.connect_timeout), cap(left),
                     receive);
  DWORD response_ms = static_cast<DWORD>(receive);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms,
                   sizeof response_ms);
  return true;
}

// True once the request's connection has finished its TLS handshake.
bool HandshakeDone(HINTERNET request) {
  DWORD bits = 0, size = sizeof bits;
  return WinHttpQueryOption(request, WINHTTP_OPTION_SECURITY_KEY_BITNESS, &bits, &size) && bits > 0;
}

// What the status callback saw of one attempt to send a request.
struct RequestEvents {
  const HttpsOptions* options = nullptr;
  Clock::time_point deadline;
  bool secure = false;     // an https request
  DWORD secure_flags = 0;  // of a certificate failure
  // When a new connection (to the server or the proxy) was begun, and
  // whether it stands. Windows reports the connection as soon as TCP stands,
  // Wine only after the TLS handshake.
  std::optional<Clock::time_point> connecting_since;
  bool connected = false;
};

// The part of a certificate failure that a user can act on.
std::string SecureFailureText(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
    return "TLS certificate verification failed: certificate signed by unknown authority";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
    return "TLS certificate verification failed: certificate is not valid for this host name";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
    return "TLS certificate verification failed: certificate has expired or is not yet valid";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) {
    return "TLS certificate verification failed: certificate has been revoked";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) {
    return "TLS certificate verification failed: invalid certificate";
  }
  return "TLS handshake failed";
}

// What a transport failure means, in words that match the Linux transport's.
// Through a proxy, the names are resolved and the connection is made to the
// proxy, so those failures name the proxy.
std::string TransportErrorText(DWORD code, DWORD secure_flags, const HttpUrl& url,
                               const std::optional<ProxySpec>& proxy = std::nullopt) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      if (proxy) return "could not resolve proxy: " + Unbracketed(proxy->host);
      return "could not resolve host: " + url.host;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      if (proxy)
        return Sprintf("could not connect to %s port %d", Unbracketed(proxy->host), proxy->port);
      return Sprintf("could not connect to %s port %d", url.host, url.port);
    case ERROR_WINHTTP_CONNECTION_ERROR: return "connection reset or closed by the server";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return SecureFailureText(secure_flags);
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return SecureFailureText(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return SecureFailureText(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID);
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return SecureFailureText(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID);
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return SecureFailureText(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED);
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return SecureFailureText(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT);
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid response from the server";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return "the server sent headers that are too long";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "request cancelled";
    default: return SystemErrorText(code, L"winhttp.dll");
  }
}

void CALLBACK OnStatus(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID info,
                       DWORD size) {
  if (context == 0) return;
  auto* events = reinterpret_cast<RequestEvents*>(context);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr && size >= sizeof(DWORD)) {
        events->secure_flags = *static_cast<DWORD*>(info);
      }
      break;
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
      events->connecting_since = Clock::now();
      break;
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      events->connected = true;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      // Wine times the answer by the time-outs in force when the request goes
      // out, so the handshake limit is lifted here, once the handshake is done
      // (Windows may report this before the handshake; Perform lifts it again
      // before the answer).
      if (!events->secure || HandshakeDone(request)) {
        SetTimeouts(request, *events->options, events->deadline, false);
      }
      break;
    default:
      break;
  }
}

// The value of a response header, or empty.
std::wstring QueryHeader(HINTERNET request, DWORD query) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::wstring();
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::wstring();
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

// The settings of every request: no cookies and no redirects of WinHTTP's
// own, and the proxy's credentials from its URL.
void SetRequestPolicy(HINTERNET request, const std::optional<ProxySpec>& proxy) {
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  // The Windows user's own credentials are never offered to a server.
  DWORD autologon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof autologon);
  if (proxy && !proxy->user.empty()) {
    std::wstring user = Widen(proxy->user), password = Widen(proxy->password);
    WinHttpSetOption(request, WINHTTP_OPTION_PROXY_USERNAME, user.data(),
                     static_cast<DWORD>(user.size()));
    WinHttpSetOption(request, WINHTTP_OPTION_PROXY_PASSWORD, password.data(),
                     static_cast<DWORD>(password.size()));
  }
}

int StatusCode(HINTERNET request) {
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  return static_cast<int>(status);
}

// Sets the credentials for the scheme ChooseProxyAuth picks from those the
// proxy's 407 offers: the proxy URL's user name and password, or the
// process's own logon (null names), which WinHTTP gives to NTLM and
// Negotiate. False when there is no answer to give.
bool AnswerProxy(HINTERNET request, const ProxySpec& proxy) {
  DWORD supported = 0, first = 0, target = 0;
  if (!WinHttpQueryAuthSchemes(request, &supported, &first, &target) ||
      target != WINHTTP_AUTH_TARGET_PROXY) {
    return false;
  }
  constexpr std::pair<DWORD, ProxyAuthScheme> kSchemes[] = {
      {WINHTTP_AUTH_SCHEME_BASIC, kProxyAuthBasic},
      {WINHTTP_AUTH_SCHEME_DIGEST, kProxyAuthDigest},
      {WINHTTP_AUTH_SCHEME_NTLM, kProxyAuthNtlm},
      {WINHTTP_AUTH_SCHEME_NEGOTIATE, kProxyAuthNegotiate},
  };
  unsigned offered = 0;
  for (const auto& [bit, scheme] : kSchemes) {
    if (supported & bit) offered |= scheme;
  }
  const std::optional<ProxyAuthChoice> choice = ChooseProxyAuth(offered, !proxy.user.empty());
  if (!choice) return false;
  DWORD scheme = 0;
  for (const auto& [bit, ours] : kSchemes) {
    if (ours == choice->scheme) scheme = bit;
  }
  const std::wstring user = Widen(proxy.user), password = Widen(proxy.password);
  return WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme,
                               choice->own_credentials ? nullptr : user.c_str(),
                               choice->own_credentials ? nullptr : password.c_str(),
                               nullptr) != FALSE;
}

// The request's headers, and the origin headers only on a hop to the origin.
Status AddHeaders(HINTERNET request, const Hop& hop, const HttpsRequest& req) {
  std::string block;
  auto add = [&block](const HttpHeader& h) -> Status {
    // A line break in a header would start another header or the body.
    if (h.name.find_first_of(std::string_view("\r\n:\0", 4)) != std::string::npos ||
        h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Error("invalid header " + h.name);
    }
    block += h.name + ": " + h.value + "\r\n";
    return Status::Ok();
  };
  for (const HttpHeader& h : req.headers) {
    if (Status s = add(h); !s) return s;
  }
  if (hop.to_origin) {
    for (const HttpHeader& h : req.origin_headers) {
      if (Status s = add(h); !s) return s;
    }
  }
  if (!block.empty()) {
    const std::wstring wide = Widen(block);
    if (!WinHttpAddRequestHeaders(request, wide.c_str(), static_cast<DWORD>(wide.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD)) {
      return Error("the request headers cannot be set");
    }
  }
  return Status::Ok();
}

// Points the status callback of `request` at `events`.
void WatchEvents(HINTERNET request, RequestEvents* events) {
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(events);
  WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  WinHttpSetStatusCallback(request, OnStatus,
                           WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                               WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                               WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                           0);
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The status line of the answer, and in `*location` the target of a redirect:
// resolved against the hop's URL, or as sent when it names a scheme that is
// not followed.
void ReadHead(HINTERNET request, const Hop& hop, HttpsResponse* response, std::string* location) {
  response->status = StatusCode(request);
  response->reason = Narrow(QueryHeader(request, WINHTTP_QUERY_STATUS_TEXT));
  if (!IsRedirect(response->status)) return;
  const std::wstring target = QueryHeader(request, WINHTTP_QUERY_LOCATION);
  if (target.empty()) return;
  const std::string raw = Narrow(target);
  if (auto resolved = ResolveReference(hop.url, raw)) {
    *location = *resolved;
  } else if (const std::string scheme = UrlScheme(raw); !scheme.empty() && scheme != "https") {
    *location = raw;  // not followed: FollowRedirects names the scheme it refuses
  }
}

// One request of the chain that redirects may make of a call.
class WinHttps : public Https {
 public:
  explicit WinHttps(const HttpsOptions& options) : options_(options) {}
  Result<HttpsResponse> Do(const HttpsRequest& request) override;

 private:
  Result<HttpsResponse> Perform(const Hop& hop, const HttpsRequest& request,
                                Clock::time_point deadline, std::string* location);
  Result<HttpsResponse> PerformOn(const Hop& hop, const HttpsRequest& request,
                                  const HttpUrl& url, const std::optional<ProxySpec>& proxy,
                                  Clock::time_point deadline, std::string* location);
  HINTERNET Session(const std::optional<ProxySpec>& proxy);
  HINTERNET OpenSession(const std::optional<ProxySpec>& proxy);
  HINTERNET Connection(HINTERNET session, const HttpUrl& url);
  Result<HINTERNET> OpenRequest(const Hop& hop, const HttpUrl& url,
                                const std::optional<ProxySpec>& proxy);
  Status Send(HINTERNET request, const Hop& hop, const HttpsRequest& req,
              Clock::time_point deadline, const HttpUrl& url,
              const std::optional<ProxySpec>& proxy, RequestEvents& events);
  bool HandshakeTimedOut(DWORD code, const RequestEvents& events) const;
  void ReadBody(HINTERNET request, Clock::time_point deadline, const std::string& prefix,
                const HttpUrl& url, HttpsResponse* response);

  HttpsOptions options_;
  SystemProxy system_proxy_;
  InternetHandle direct_session_;
  InternetHandle proxy_session_;
  std::string proxy_session_name_;  // the proxy proxy_session_ was opened with
  // The connection handle of the last session, host and port, kept for the
  // next request. Declared after the sessions: it is closed before them.
  InternetHandle connection_;
  HINTERNET connection_session_ = nullptr;
  std::string connection_host_;
  int connection_port_ = 0;
};

// Opens a session that never takes a proxy from the system's or Internet
// Explorer's settings: either none, or the one given.
HINTERNET WinHttps::OpenSession(const std::optional<ProxySpec>& proxy) {
  const std::wstring name = proxy ? Widen(ProxyName(*proxy)) : std::wstring();
  HINTERNET session = proxy ? WinHttpOpen(L"WinHTTP tarnhook", WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                          name.c_str(), WINHTTP_NO_PROXY_BYPASS, 0)
                            : WinHttpOpen(L"WinHTTP tarnhook", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return nullptr;
  // TLS 1.2 or later; systems without TLS 1.3 refuse the combined flag.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  // HTTP/2 where the system offers it (ALPN); HTTP/1.1 otherwise.
  DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
  WinHttpSetOption(session, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
  // Keep-alive probes on the pooled connection (Windows 10 2004 and later).
  struct {
    ULONG onoff, keepalivetime, keepaliveinterval;
  } keepalive{1, static_cast<ULONG>(options_.keepalive_interval / std::chrono::milliseconds(1)),
              static_cast<ULONG>(options_.keepalive_interval / std::chrono::milliseconds(1))};
  WinHttpSetOption(session, WINHTTP_OPTION_TCP_KEEPALIVE, &keepalive, sizeof keepalive);
  return session;
}

// The session for a route, opened on first use; nullptr when it cannot be.
HINTERNET WinHttps::Session(const std::optional<ProxySpec>& proxy) {
  if (!proxy) {
    if (direct_session_.h == nullptr) direct_session_.Reset(OpenSession(std::nullopt));
    return direct_session_.h;
  }
  const std::string name = ProxyName(*proxy);
  if (proxy_session_.h == nullptr || proxy_session_name_ != name) {
    if (connection_session_ == proxy_session_.h) {
      connection_.Reset();
      connection_session_ = nullptr;
    }
    proxy_session_.Reset(OpenSession(proxy));
    proxy_session_name_ = name;
  }
  return proxy_session_.h;
}

HINTERNET WinHttps::Connection(HINTERNET session, const HttpUrl& url) {
  if (connection_.h != nullptr && connection_session_ == session && connection_host_ == url.host &&
      connection_port_ == url.port) {
    return connection_.h;
  }
  connection_.Reset(
      WinHttpConnect(session, Widen(url.host).c_str(), static_cast<INTERNET_PORT>(url.port), 0));
  connection_session_ = connection_.h != nullptr ? session : nullptr;
  connection_host_ = url.host;
  connection_port_ = url.port;
  return connection_.h;
}

// Whether a failed send of a request on a new https connection ran into the
// handshake limit rather than failing in the handshake or while connecting.
// The receive time-outs are capped at that limit while the request is sent
// (SetTimeouts), so the failure comes no sooner than the limit after the
// connection was begun. Windows reports it as a time-out once the connection
// stands; Wine as a secure channel error, before it reports the connection.
bool WinHttps::HandshakeTimedOut(DWORD code, const RequestEvents& events) const {
  if (!events.connecting_since) return false;
  const Duration waited = Clock::now() - *events.connecting_since;
  if (waited < options_.tls_handshake_timeout * 9 / 10) return false;
  switch (code) {
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_FAILURE:
      return events.secure_flags == 0;
    case ERROR_WINHTTP_TIMEOUT:
      // With no connection reported, a time-out near the connect limit is
      // that limit's.
      return events.connected || waited < options_.connect_timeout * 9 / 10;
    default:
      return false;
  }
}

void WinHttps::ReadBody(HINTERNET request, Clock::time_point deadline, const std::string& prefix,
                        const HttpUrl& url, HttpsResponse* response) {
  std::string chunk(65536, '\0');
  for (;;) {
    if (!SetTimeouts(request, options_, deadline, false)) {
      response->body_error = Error(prefix + ": " + TransportErrorText(ERROR_WINHTTP_TIMEOUT, 0, url));
      return;
    }
    DWORD read = 0;
    if (!WinHttpReadData(request, chunk.data(), static_cast<DWORD>(chunk.size()), &read)) {
      response->body_error = Error(prefix + ": " + TransportErrorText(GetLastError(), 0, url));
      return;
    }
    if (read == 0) {
      // WinHTTP may end the reading quietly when the server closes early;
      // name that as libcurl does.
      const std::wstring length = QueryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
      const uint64_t expected = length.empty() ? 0 : std::wcstoull(length.c_str(), nullptr, 10);
      const bool has_body = response->status != 204 && response->status != 304;
      if (has_body && response->body.size() < expected) {
        response->body_error = Error(Sprintf("%s: transfer closed with %d bytes remaining to read",
                                             prefix, expected - response->body.size()));
      }
      return;
    }
    if (response->body.size() + read > options_.max_body_size) {
      response->body_error =
          Error(Sprintf("%s: response body larger than %d bytes", prefix, options_.max_body_size));
      return;
    }
    response->body.append(chunk.data(), read);
  }
}

// The request handle of one hop, on the session and connection of its route.
Result<HINTERNET> WinHttps::OpenRequest(const Hop& hop, const HttpUrl& url,
                                        const std::optional<ProxySpec>& proxy) {
  const std::string& prefix = hop.name;
  HINTERNET session = Session(proxy);
  if (session == nullptr) {
    if (!proxy) return Error(prefix + ": WinHTTP could not be started");
    return Error(prefix +
                 ": the proxy cannot be used: " + SystemErrorText(GetLastError(), L"winhttp.dll"));
  }
  HINTERNET connection = Connection(session, url);
  if (connection == nullptr) {
    return Error(prefix + ": " + TransportErrorText(GetLastError(), 0, url, proxy));
  }
  // The path is sent as the URL has it: it is escaped already.
  const DWORD flags = (url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0) |
                      WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  HINTERNET request = WinHttpOpenRequest(connection, Widen(hop.method).c_str(),
                                         Widen(url.path_query).c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (request == nullptr) {
    return Error(prefix + ": " + TransportErrorText(GetLastError(), 0, url, proxy));
  }
  return request;
}

// Sends the request and receives the answer's headers, within the budget,
// in up to three attempts: one asked for a client certificate goes on
// without one, and WinHTTP's call to resend is followed.
Status WinHttps::Send(HINTERNET request, const Hop& hop, const HttpsRequest& req,
                      Clock::time_point deadline, const HttpUrl& url,
                      const std::optional<ProxySpec>& proxy, RequestEvents& events) {
  const std::string& prefix = hop.name;
  const std::string_view body = hop.with_body ? std::string_view(req.body) : std::string_view();
  auto failure = [&](DWORD code) {
    return Error(prefix + ": " + TransportErrorText(code, events.secure_flags, url, proxy));
  };
  DWORD last_code = ERROR_WINHTTP_TIMEOUT;
  for (int attempt = 0; attempt < 3; attempt++) {
    if (!SetTimeouts(request, options_, deadline, true)) break;
    events.connecting_since.reset();
    events.connected = false;
    void* data = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
    const bool request_sent =
        WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data,
                           static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0);
    if (request_sent && SetTimeouts(request, options_, deadline, false) &&
        WinHttpReceiveResponse(request, nullptr)) {
      return Status::Ok();
    }
    const DWORD code = GetLastError();
    last_code = code;
    if (code == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED) {
      // Asked for a client certificate: go on without one, as libcurl does.
      WinHttpSetOption(request, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, WINHTTP_NO_CLIENT_CERT_CONTEXT,
                       0);
      continue;
    }
    if (code == ERROR_WINHTTP_RESEND_REQUEST) continue;
    if (Clock::now() >= deadline) break;
    if (!request_sent && events.secure && HandshakeTimedOut(code, events)) {
      return Error(prefix + ": TLS handshake timeout");
    }
    return failure(code);
  }
  if (Clock::now() >= deadline) {
    return Error(Sprintf("%s: request timed out after %s", prefix,
                         FormatDuration(options_.request_timeout)));
  }
  return failure(last_code);
}

// One request and its response. `*location` is set to the target of a
// redirect to follow. Through a proxy, the failures name it.
Result<HttpsResponse> WinHttps::Perform(const Hop& hop, const HttpsRequest& request,
                                        Clock::time_point deadline, std::string* location) {
  const std::string& prefix = hop.name;
  const std::optional<HttpUrl> url = ParseHttpUrl(hop.url);
  if (!url) return Error(prefix + ": invalid URL");
  const Result<ProxyRoute> route = RouteFor(*url, system_proxy_, deadline);
  if (!route) return Error(Sprintf("%s: %s", prefix, route.error().message()));
  Result<HttpsResponse> response = PerformOn(hop, request, *url, route->proxy, deadline, location);
  const std::string suffix = ProxyRouteSuffix(*route);
  if (suffix.empty()) return response;
  if (!response) return Error(response.error().message() + suffix);
  if (response->body_error) response->body_error = Error(response->body_error->message() + suffix);
  return response;
}

Result<HttpsResponse> WinHttps::PerformOn(const Hop& hop, const HttpsRequest& request,
                                          const HttpUrl& url, const std::optional<ProxySpec>& proxy,
                                          Clock::time_point deadline, std::string* location) {
  const std::string& prefix = hop.name;
  Result<HINTERNET> opened = OpenRequest(hop, url, proxy);
  if (!opened) return opened.error();
  InternetHandle req(*opened);
  SetRequestPolicy(req.h, proxy);
  if (Status s = AddHeaders(req.h, hop, request); !s) {
    return Error(Sprintf("%s: %s", prefix, s.error().message()));
  }
  RequestEvents events;
  events.options = &options_;
  events.deadline = deadline;
  events.secure = url.scheme == "https";
  WatchEvents(req.h, &events);
  if (Status s = Send(req.h, hop, request, deadline, url, proxy, events); !s) return s.error();
  // The proxy's 407 is answered twice at most: the first answer may be
  // refused, or begin a handshake (NTLM) whose next step WinHTTP takes
  // itself. The request never reached the server, so it is sent again.
  for (int round = 0; proxy && StatusCode(req.h) == 407 && round < 2; round++) {
    if (!AnswerProxy(req.h, *proxy)) break;
    if (Status s = Send(req.h, hop, request, deadline, url, proxy, events); !s) return s.error();
  }
  if (proxy && StatusCode(req.h) == 407) {
    return Error(prefix + ": CONNECT tunnel failed, response 407");
  }

  HttpsResponse response;
  ReadHead(req.h, hop, &response, location);
  // Read to the end on every way out, so the connection can serve again.
  ReadBody(req.h, deadline, prefix, url, &response);
  return response;
}

Result<HttpsResponse> WinHttps::Do(const HttpsRequest& request) {
  const Clock::time_point deadline = Clock::now() + options_.request_timeout;
  const std::optional<HttpUrl> origin = ParseHttpUrl("https://" + request.origin + "/");
  auto same_origin = [&origin](const std::string& url) {
    const std::optional<HttpUrl> u = ParseHttpUrl(url);
    return origin && u && u->scheme == origin->scheme && u->host == origin->host &&
           u->port == origin->port;
  };
  return FollowRedirects(request, same_origin, [&](const Hop& hop, std::string* location) {
    return Perform(hop, request, deadline, location);
  });
}

}  // namespace

std::unique_ptr<Https> NewHttps(const HttpsOptions& options) {
  return std::make_unique<WinHttps>(options);
}

Result<ProxyRoute> ProxyRouteFor(std::string_view url) {
  const std::optional<HttpUrl> parsed = ParseHttpUrl(url);
  if (!parsed) return Error("invalid URL");
  SystemProxy system;
  return RouteFor(*parsed, system, Clock::now() + HttpsOptions().request_timeout);
}

}  // namespace tarnhook::platform
