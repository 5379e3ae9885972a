// HTTPS over libcurl. One easy handle per Https keeps its connection cache,
// so the requests of a run share one connection. Redirects are followed here
// rather than by libcurl, so that the origin headers go only to the origin.
#include "platform/https.h"
#include "platform/portable/redirects.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "base/format.h"

namespace tarnhook::platform {
namespace {

using Clock = std::chrono::steady_clock;


std::optional<std::string> NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

long Milliseconds(Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<long>(std::clamp<int64_t>(ms, 1, 1'000'000'000));
}

long Seconds(Duration d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return static_cast<long>(std::clamp<int64_t>(s, 1, 1'000'000));
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Scheme, host and port of a URL, ports filled in from the scheme.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> OriginOf(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<Origin> origin;
  char *scheme = nullptr, *host = nullptr, *port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    origin = Origin{Lower(scheme), Lower(host), port};
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return origin;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void Append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown != nullptr) {
    list.release();
    list.reset(grown);
  }
}

bool HasHeader(const std::vector<HttpHeader>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const HttpHeader& h) { return Lower(h.name) == Lower(std::string(name)); });
}

// What the callbacks of one transfer collect.
struct Transfer {
  size_t max_body = 0;
  Duration tls_handshake_timeout{};
  std::optional<Clock::time_point> tls_started;
  bool connected = false;
  const curl_socket_t* socket = nullptr;  // of the latest connection
  int status = 0;
  std::string reason;
  bool headers_done = false;
  std::string body;
  bool body_too_large = false;
  bool handshake_timed_out = false;
  // The request body, handed to libcurl once. A request is never sent twice:
  // when a reused connection turns out to be closed after the request went
  // out, libcurl would send it again on a new one, and a transaction is not
  // safe to repeat. Refusing the rewind makes that an error instead.
  std::string_view upload;
  size_t uploaded = 0;
  bool resend_refused = false;
};

// Sends the ACK of what has come so far at once instead of delaying it. A
// server that writes its session tickets, or an answer's header and body,
// in separate segments with Nagle's algorithm on waits for that ACK before
// it sends the rest: 40 ms or more for each answer on Linux.
void AckNow(curl_socket_t fd) {
#ifdef TCP_QUICKACK
  if (fd == CURL_SOCKET_BAD) return;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#else
  (void)fd;
#endif
}

// A status line starts a new header block (1xx answers come before the
// final one); the blank line after a final status ends the headers.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    t->headers_done = false;
    t->status = 0;
    t->reason.clear();
    const size_t code_at = line.find(' ');
    if (code_at != std::string_view::npos) {
      std::string_view rest = line.substr(code_at + 1);
      const size_t reason_at = rest.find(' ');
      if (reason_at != std::string_view::npos) t->reason = std::string(rest.substr(reason_at + 1));
      t->status = std::atoi(std::string(rest.substr(0, reason_at)).c_str());
    }
  } else if (line.empty() && t->status >= 200) {
    t->headers_done = true;
    AckNow(*t->socket);
  }
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * n;
  if (t->body.size() + bytes > t->max_body) {
    t->body_too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  t->body.append(data, bytes);
  return bytes;
}

size_t OnUpload(char* buffer, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = std::min(size * n, t->upload.size() - t->uploaded);
  std::memcpy(buffer, t->upload.data() + t->uploaded, bytes);
  t->uploaded += bytes;
  return bytes;
}

// Rewinding is fine until the first byte was handed over.
int OnUploadSeek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (offset == 0 && origin == SEEK_SET && t->uploaded == 0) return CURL_SEEKFUNC_OK;
  t->resend_refused = true;
  return CURL_SEEKFUNC_CANTSEEK;
}

// libcurl has no time-out of its own for the TLS handshake, so it is timed
// here: from the moment the TLS context is set up for a new connection (the
// TCP connection stands by then) to the moment the request can be sent.
CURLcode OnSslContext(CURL*, void*, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->tls_started) t->tls_started = Clock::now();
  return CURLE_OK;
}

int OnConnected(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->connected && !t->headers_done) AckNow(*t->socket);  // awaiting the answer
  if (t->connected || !t->tls_started) return 0;
  if (Clock::now() - *t->tls_started > t->tls_handshake_timeout) {
    t->handshake_timed_out = true;
    return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
  }
  return 0;
}

class CurlHttps : public Https {
 public:
  explicit CurlHttps(const HttpsOptions& options) : options_(options) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_ = curl_easy_init();
  }
  ~CurlHttps() override { curl_easy_cleanup(curl_); }
  CurlHttps(const CurlHttps&) = delete;
  CurlHttps& operator=(const CurlHttps&) = delete;

  Result<HttpsResponse> Do(const HttpsRequest& request) override;

 private:
  static int OnSocketOpened(void* self, curl_socket_t fd, curlsocktype purpose);
  static int OnSocketClose(void* self, curl_socket_t fd);
  Status Configure(const Hop& hop, const HttpsRequest& request, const ProxyRoute& route,
                   Clock::time_point deadline, Transfer& t, Slist& headers, char* error_buffer);
  void ConfigureConnection(Clock::time_point deadline);
  std::string FailureDetail(CURLcode rc, const Transfer& t, const char* error_buffer,
                            Clock::time_point deadline) const;
  Result<HttpsResponse> Perform(const Hop& hop, const HttpsRequest& request,
                                Clock::time_point deadline, std::string* location);

  HttpsOptions options_;
  CURL* curl_;
  // The socket of the connection made last, for AckNow. Connections are
  // opened and closed only inside calls on curl_, while this object lives.
  curl_socket_t socket_ = CURL_SOCKET_BAD;
};

int CurlHttps::OnSocketOpened(void* self, curl_socket_t fd, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) static_cast<CurlHttps*>(self)->socket_ = fd;
  return CURL_SOCKOPT_OK;
}

int CurlHttps::OnSocketClose(void* self, curl_socket_t fd) {
  auto* me = static_cast<CurlHttps*>(self);
  if (me->socket_ == fd) me->socket_ = CURL_SOCKET_BAD;
  return close(fd);
}

// The hop's route, decided by the rules the Windows transport follows too,
// with the URL as libcurl reads it. ProxyRouteFor and the failures then name
// the proxy that is used.
Result<ProxyRoute> RouteOf(const std::string& url) {
  const std::optional<Origin> origin = OriginOf(url);
  if (!origin) return Error("invalid URL");
  const int port = std::atoi(origin->port.c_str());
  return ChooseProxyRoute(
      HttpUrl{origin->scheme, origin->host, port, "/"},
      [](std::string_view name) { return NonEmptyEnv(std::string(name).c_str()); });
}

// The route's proxy, as its variable has it, so that libcurl reads the
// scheme and credentials itself; set explicitly so that libcurl does not
// fall back on ALL_PROXY or apply NO_PROXY a second time.
void ConfigureProxy(CURL* c, const ProxyRoute& route) {
  std::optional<std::string> proxy;
  if (route.proxy) proxy = NonEmptyEnv(route.setting.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

// TLS: 1.2 at least, the peer and its name always verified. The usual
// OpenSSL variables choose the trusted roots, as for other tools.
void ConfigureTls(CURL* c) {
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const auto file = NonEmptyEnv("SSL_CERT_FILE")) {
    curl_easy_setopt(c, CURLOPT_CAINFO, file->c_str());
    curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, file->c_str());
  }
  if (const auto dir = NonEmptyEnv("SSL_CERT_DIR")) {
    curl_easy_setopt(c, CURLOPT_CAPATH, dir->c_str());
    curl_easy_setopt(c, CURLOPT_PROXY_CAPATH, dir->c_str());
  }
}

// The request: its method and body (read from `t.upload`), its headers, and
// the origin headers only on a hop to the origin.
void ConfigureRequest(CURL* c, const Hop& hop, const HttpsRequest& request, Transfer& t,
                      Slist& headers) {
  if (hop.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    if (hop.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    const size_t size = hop.with_body ? request.body.size() : 0;
    t.upload = std::string_view(request.body).substr(0, size);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, OnUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, OnUploadSeek);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &t);
  }
  for (const HttpHeader& h : request.headers) Append(headers, h.name + ": " + h.value);
  if (hop.to_origin) {
    for (const HttpHeader& h : request.origin_headers) Append(headers, h.name + ": " + h.value);
  }
  // No "Expect: 100-continue" pause, and no form type of libcurl's own.
  Append(headers, "Expect:");
  if (!HasHeader(request.headers, "Content-Type")) Append(headers, "Content-Type:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
}

// The callbacks that collect the answer into `t`, and the handshake bound.
void ConfigureCallbacks(CURL* c, Transfer& t) {
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Without OpenSSL underneath there is no context hook, and the connect
  // time-out alone bounds the handshake.
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &t);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, OnConnected);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
}

// Time-outs and the connection.
void CurlHttps::ConfigureConnection(Clock::time_point deadline) {
  CURL* c = curl_;
  const Duration remaining = deadline - Clock::now();
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, Milliseconds(remaining));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(options_.connect_timeout));
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, Seconds(options_.keepalive_interval));
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, Seconds(options_.keepalive_interval));
  curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, Seconds(options_.idle_timeout));
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, OnSocketOpened);
  curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, this);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, OnSocketClose);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
}

// Every setting of one transfer, in this order: the URL and what may be
// followed, proxies, time-outs and the connection, TLS, the request, the
// callbacks.
Status CurlHttps::Configure(const Hop& hop, const HttpsRequest& request, const ProxyRoute& route,
                            Clock::time_point deadline, Transfer& t, Slist& headers,
                            char* error_buffer) {
  CURL* c = curl_;
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (curl_easy_setopt(c, CURLOPT_URL, hop.url.c_str()) != CURLE_OK) {
    return Error("the URL is too long");
  }
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
#else
  curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "libcurl/" LIBCURL_VERSION);
  ConfigureProxy(c, route);
  ConfigureConnection(deadline);
  ConfigureTls(c);
  ConfigureRequest(c, hop, request, t, headers);
  ConfigureCallbacks(c, t);
  return Status::Ok();
}

// The words for a failed transfer: libcurl's own, or what this transport
// knows better about its time-outs and limits.
std::string CurlHttps::FailureDetail(CURLcode rc, const Transfer& t, const char* error_buffer,
                                     Clock::time_point deadline) const {
  std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
  if (rc == CURLE_OPERATION_TIMEDOUT && Clock::now() >= deadline) {
    // libcurl would name the time of this hop alone.
    detail = Sprintf("request timed out after %v", options_.request_timeout);
  }
  if (t.handshake_timed_out) detail = "TLS handshake timeout";
  // libcurl's word for a header line longer than it accepts (100 KiB).
  if (rc == CURLE_OUT_OF_MEMORY && !t.headers_done) {
    detail = "the server sent a header line that is too long";
  }
  if (t.resend_refused && rc == CURLE_SEND_FAIL_REWIND) {
    detail = "the server closed the connection without answering";
  }
  if (t.body_too_large) {
    detail = Sprintf("response body larger than %d bytes", options_.max_body_size);
  }
  return detail;
}

// One transfer. `*location` is set to the target of a redirect to follow.
Result<HttpsResponse> CurlHttps::Perform(const Hop& hop, const HttpsRequest& request,
                                         Clock::time_point deadline, std::string* location) {
  Transfer t;
  t.max_body = options_.max_body_size;
  t.tls_handshake_timeout = options_.tls_handshake_timeout;
  t.socket = &socket_;
  char error_buffer[CURL_ERROR_SIZE] = "";
  Slist headers;
  // Whatever way this returns, the handle forgets the transfer's settings
  // and keeps only its connection and session caches.
  struct Reset {
    CURL* c;
    ~Reset() { curl_easy_reset(c); }
  } reset{curl_};

  const std::string& prefix = hop.name;
  const Result<ProxyRoute> route = RouteOf(hop.url);
  if (!route) return Error(Sprintf("%s: %w", prefix, route.error()));
  if (Status s = Configure(hop, request, *route, deadline, t, headers, error_buffer); !s) {
    return Error(Sprintf("%s: %w", prefix, s.error()));
  }
  const CURLcode rc = curl_easy_perform(curl_);
  const bool redirect = t.status == 301 || t.status == 302 || t.status == 303 ||
                        t.status == 307 || t.status == 308;
  char* target = nullptr;
  if (redirect && curl_easy_getinfo(curl_, CURLINFO_REDIRECT_URL, &target) == CURLE_OK &&
      target != nullptr) {
    *location = target;
  }

  const std::string detail =
      FailureDetail(rc, t, error_buffer, deadline) + ProxyRouteSuffix(*route);
  if (rc != CURLE_OK && !(t.headers_done && t.status >= 200)) {
    return Error(Sprintf("%s: %s", prefix, detail));
  }
  HttpsResponse response;
  response.status = t.status;
  response.reason = std::move(t.reason);
  response.body = std::move(t.body);
  if (rc != CURLE_OK) response.body_error = Error(Sprintf("%s: %s", prefix, detail));
  return response;
}

Result<HttpsResponse> CurlHttps::Do(const HttpsRequest& request) {
  if (curl_ == nullptr) return Error("libcurl could not be initialised");
  const Clock::time_point deadline = Clock::now() + options_.request_timeout;
  const std::optional<Origin> origin = OriginOf("https://" + request.origin + "/");
  return FollowRedirects(
      request,
      [&origin](const std::string& url) { return origin.has_value() && OriginOf(url) == origin; },
      [&](const Hop& hop, std::string* location) {
        return Perform(hop, request, deadline, location);
      });
}

}  // namespace

std::unique_ptr<Https> NewHttps(const HttpsOptions& options) {
  return std::make_unique<CurlHttps>(options);
}

Result<ProxyRoute> ProxyRouteFor(std::string_view url) { return RouteOf(std::string(url)); }

}  // namespace tarnhook::platform
