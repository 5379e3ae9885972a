// HTTPS over WinHTTP, synchronous. One session per Https keeps the system's
// connection pool, so the requests of a run share one connection. Redirects
// are followed here rather than by WinHTTP, so that the origin headers go only
// to the origin. The whole-request budget is enforced by giving every WinHTTP
// call no more time than is left of it.
#include <windows.h>
// After windows.h:
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cwchar>

#include "../format.h"
#include "http_util.h"
#include "https.h"
#include "redirects.h"
#include "process.h"
#include "windows_util.h"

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

std::optional<std::string> NonEmptyEnv(const char* name) {
  std::optional<std::string> value = GetEnv(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The first of the two spellings that is set and not empty (Windows does not
// tell them apart, other hosts do).
std::optional<std::string> EnvAny(const char* upper, const char* lower) {
  if (auto value = NonEmptyEnv(upper)) return value;
  return NonEmptyEnv(lower);
}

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
std::string TransportErrorText(DWORD code, DWORD secure_flags, const HttpUrl& url) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "could not resolve host: " + url.host;
    case ERROR_WINHTTP_CANNOT_CONNECT:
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

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD size) {
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context != 0 && info != nullptr &&
      size >= sizeof(DWORD)) {
    *reinterpret_cast<DWORD*>(context) = *static_cast<DWORD*>(info);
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

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request of the chain that redirects may make of a call.
class WinHttps : public Https {
 public:
  explicit WinHttps(const HttpsOptions& options);
  Result<HttpsResponse> Do(const HttpsRequest& request) override;

 private:
  Result<HttpsResponse> Perform(const Hop& hop, const HttpsRequest& request,
                                Clock::time_point deadline, std::string* location);
  HINTERNET Connection(const HttpUrl& url);
  Status Prepare(HINTERNET request, const Hop& hop, const HttpsRequest& req, const HttpUrl& url);
  bool SetTimeouts(HINTERNET request, Clock::time_point deadline, bool sending);
  void ReadBody(HINTERNET request, Clock::time_point deadline, const std::string& prefix,
                const HttpUrl& url, HttpsResponse* response);

  HttpsOptions options_;
  InternetHandle session_;
  // The connection handle of the last host and port, kept for the next request.
  InternetHandle connection_;
  std::string connection_host_;
  int connection_port_ = 0;
};

WinHttps::WinHttps(const HttpsOptions& options) : options_(options) {
  // Proxies are chosen per request from the environment, never from the
  // system's or Internet Explorer's settings.
  session_.Reset(WinHttpOpen(L"WinHTTP tarnhook", WINHTTP_ACCESS_TYPE_NO_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (session_.h == nullptr) return;
  // TLS 1.2 or later; systems without TLS 1.3 refuse the combined flag.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session_.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session_.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  // HTTP/2 where the system offers it (ALPN); HTTP/1.1 otherwise.
  DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
  WinHttpSetOption(session_.h, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
  // Keep-alive probes on the pooled connection (Windows 10 2004 and later).
  struct {
    ULONG onoff, keepalivetime, keepaliveinterval;
  } keepalive{1, static_cast<ULONG>(options_.keepalive_interval / std::chrono::milliseconds(1)),
              static_cast<ULONG>(options_.keepalive_interval / std::chrono::milliseconds(1))};
  WinHttpSetOption(session_.h, WINHTTP_OPTION_TCP_KEEPALIVE, &keepalive, sizeof keepalive);
}

HINTERNET WinHttps::Connection(const HttpUrl& url) {
  if (connection_.h != nullptr && connection_host_ == url.host && connection_port_ == url.port) {
    return connection_.h;
  }
  connection_.Reset(WinHttpConnect(session_.h, Widen(url.host).c_str(),
                                   static_cast<INTERNET_PORT>(url.port), 0));
  connection_host_ = url.host;
  connection_port_ = url.port;
  return connection_.h;
}

// Gives the next WinHTTP call at most what is left of the budget; false when
// nothing is left.
bool WinHttps::SetTimeouts(HINTERNET request, Clock::time_point deadline, bool sending) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  auto cap = [&](Duration limit) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    return static_cast<int>(std::clamp<int64_t>(std::min(ms, left).count(), 1, INT32_MAX));
  };
  // While sending, reads belong to the TLS handshake, which has a limit of its own.
  const int receive = sending ? cap(options_.tls_handshake_timeout) : cap(left);
  WinHttpSetTimeouts(request, cap(options_.connect_timeout), cap(options_.connect_timeout),
                     cap(left), receive);
  DWORD response_ms = static_cast<DWORD>(cap(left));
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof response_ms);
  return true;
}

Status WinHttps::Prepare(HINTERNET request, const Hop& hop, const HttpsRequest& req,
                         const HttpUrl& url) {
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  // The Windows user's own credentials are never offered to a server.
  DWORD autologon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof autologon);

  const std::optional<std::string> proxy = EnvAny("HTTPS_PROXY", "https_proxy");
  const std::optional<std::string> no_proxy = EnvAny("NO_PROXY", "no_proxy");
  // As on Linux, HTTPS_PROXY serves every request of the chain.
  if (proxy && !(no_proxy && NoProxyMatches(*no_proxy, url.host))) {
    Result<ProxySpec> spec = ParseProxy(*proxy);
    if (!spec) return spec.error();
    std::wstring name = Widen(spec->host + ":" + std::to_string(spec->port));
    WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.data(), nullptr};
    if (!WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info)) {
      return Error("the proxy cannot be used: " + SystemErrorText(GetLastError(), L"winhttp.dll"));
    }
    if (!spec->user.empty()) {
      std::wstring user = Widen(spec->user), password = Widen(spec->password);
      WinHttpSetOption(request, WINHTTP_OPTION_PROXY_USERNAME, user.data(),
                       static_cast<DWORD>(user.size()));
      WinHttpSetOption(request, WINHTTP_OPTION_PROXY_PASSWORD, password.data(),
                       static_cast<DWORD>(password.size()));
    }
  }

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

void WinHttps::ReadBody(HINTERNET request, Clock::time_point deadline, const std::string& prefix,
                        const HttpUrl& url, HttpsResponse* response) {
  std::string chunk(65536, '\0');
  for (;;) {
    if (!SetTimeouts(request, deadline, false)) {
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

// One request and its response. `*location` is set to the target of a
// redirect to follow.
Result<HttpsResponse> WinHttps::Perform(const Hop& hop, const HttpsRequest& request,
                                        Clock::time_point deadline, std::string* location) {
  const std::string& prefix = hop.name;
  const std::optional<HttpUrl> url = ParseHttpUrl(hop.url);
  if (!url) return Error(prefix + ": invalid URL");
  if (session_.h == nullptr) return Error(prefix + ": WinHTTP could not be started");
  HINTERNET connection = Connection(*url);
  if (connection == nullptr) {
    return Error(prefix + ": " + TransportErrorText(GetLastError(), 0, *url));
  }
  // The path is sent as the URL has it: it is escaped already.
  const DWORD flags = (url->scheme == "https" ? WINHTTP_FLAG_SECURE : 0) |
                      WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  InternetHandle req(WinHttpOpenRequest(connection, Widen(hop.method).c_str(),
                                        Widen(url->path_query).c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (req.h == nullptr) return Error(prefix + ": " + TransportErrorText(GetLastError(), 0, *url));
  if (Status s = Prepare(req.h, hop, request, *url); !s) {
    return Error(Sprintf("%s: %s", prefix, s.error().message()));
  }
  DWORD secure_flags = 0;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&secure_flags);
  WinHttpSetOption(req.h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  WinHttpSetStatusCallback(req.h, OnStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);

  const std::string_view body = hop.with_body ? std::string_view(request.body) : std::string_view();
  bool sent = false;
  DWORD last_code = ERROR_WINHTTP_TIMEOUT;
  for (int attempt = 0; attempt < 3 && !sent; attempt++) {
    if (!SetTimeouts(req.h, deadline, true)) break;
    void* data = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
    sent = WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data,
                              static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) &&
           SetTimeouts(req.h, deadline, false) && WinHttpReceiveResponse(req.h, nullptr);
    if (sent) break;
    const DWORD code = GetLastError();
    last_code = code;
    if (code == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED) {
      // Asked for a client certificate: go on without one, as libcurl does.
      WinHttpSetOption(req.h, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, WINHTTP_NO_CLIENT_CERT_CONTEXT, 0);
      continue;
    }
    if (code == ERROR_WINHTTP_RESEND_REQUEST) continue;
    if (Clock::now() >= deadline) break;
    return Error(prefix + ": " + TransportErrorText(code, secure_flags, *url));
  }
  if (!sent && Clock::now() >= deadline) {
    return Error(Sprintf("%s: request timed out after %s", prefix,
                         FormatDuration(options_.request_timeout)));
  }
  if (!sent) return Error(prefix + ": " + TransportErrorText(last_code, secure_flags, *url));

  HttpsResponse response;
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  response.status = static_cast<int>(status);
  response.reason = Narrow(QueryHeader(req.h, WINHTTP_QUERY_STATUS_TEXT));
  if (IsRedirect(response.status)) {
    const std::wstring target = QueryHeader(req.h, WINHTTP_QUERY_LOCATION);
    if (!target.empty()) {
      const std::string raw = Narrow(target);
      if (auto resolved = ResolveReference(hop.url, raw)) {
        *location = *resolved;
      } else if (const std::string scheme = UrlScheme(raw); !scheme.empty() && scheme != "https") {
        *location = raw;  // not followed: FollowRedirects names the scheme it refuses
      }
    }
  }
  // Read to the end on every way out, so the connection can serve again.
  ReadBody(req.h, deadline, prefix, *url, &response);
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

}  // namespace tarnhook::platform
