// WinHTTP's failures as the API client reports them: the method and URL in
// every transport error, proxy failures that name the proxy, a stalled TLS
// handshake.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/https.h"
#include "platform/util_windows.h"
#include "testing/local_socket_windows.h"

namespace tarnhook::platform {
namespace {

using namespace std::chrono_literals;
using testing::LocalSocket;

TEST(HttpsWindowsTest, TransportErrorsNameMethodAndUrl) {
  LocalSocket unused(SOCK_STREAM);  // bound, never listening: connections are refused
  std::unique_ptr<Https> https = NewHttps(HttpsOptions{});
  HttpsRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(unused.port) + "/api/3.2/wapi/transaction/execute";
  Result<HttpsResponse> r = https->Do(request);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("Post \"" + request.url + "\": ", 0), 0u) << r.error().message();

  request.url = "https://holma.example.org:99999/x";
  r = https->Do(request);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Post \"https://holma.example.org:99999/x\": invalid URL");

  request.url = "https://127.0.0.1:" + std::to_string(unused.port) + "/";
  request.headers = {{"Authorization", "Bearer x\r\nX-Injected: 1"}};
  r = https->Do(request);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("invalid header Authorization"), std::string::npos);
}

// Sets environment variables for one test and removes them afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::string, std::string>> vars)
      : vars_(std::move(vars)) {
    for (const auto& [name, value] : vars_) {
      SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str());
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : vars_) SetEnvironmentVariableW(Widen(name).c_str(), nullptr);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

// Through a proxy the program resolves and connects to the proxy alone, so
// those failures name the proxy; a host that NO_PROXY matches is reached
// directly.
TEST(HttpsWindowsTest, ProxyFailuresNameTheProxy) {
  LocalSocket target(SOCK_STREAM), proxy(SOCK_STREAM);  // bound, never listening
  const std::string url =
      "https://127.0.0.1:" + std::to_string(target.port) + "/api/3.2/wapi/transaction/execute";
  const std::string proxy_at = "127.0.0.1:" + std::to_string(proxy.port);
  struct Case {
    std::string https_proxy, no_proxy, error;
  } cases[] = {
      {proxy_at, "", "could not connect to 127.0.0.1 port " + std::to_string(proxy.port)},
      {"http://" + proxy_at, "example.com",
       "could not connect to 127.0.0.1 port " + std::to_string(proxy.port)},
      {proxy_at, "127.0.0.1", "could not connect to 127.0.0.1 port " + std::to_string(target.port)},
      {"http://proxy.invalid:3128", "", "could not resolve proxy: proxy.invalid"},
      {"socks5://" + proxy_at, "", "proxy scheme \"socks5\" is not supported"},
      {"127.0.0.1:99999", "", "invalid proxy port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.https_proxy + " / " + c.no_proxy);
    ScopedEnv env({{"HTTPS_PROXY", c.https_proxy}, {"NO_PROXY", c.no_proxy}});
    HttpsRequest request;
    request.url = url;
    Result<HttpsResponse> r = NewHttps(HttpsOptions{})->Do(request);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Post \"" + url + "\": " + c.error);
  }
}

TEST(HttpsWindowsTest, StalledTLSHandshakeTimesOut) {
  LocalSocket silent(SOCK_STREAM);
  listen(silent.s, 4);  // connections complete in the backlog; nothing is ever read or sent
  HttpsOptions options;
  options.tls_handshake_timeout = 1s;
  options.request_timeout = 30s;
  HttpsRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(silent.port) + "/";
  const auto start = std::chrono::steady_clock::now();
  Result<HttpsResponse> r = NewHttps(options)->Do(request);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Post \"" + request.url + "\": TLS handshake timeout");
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LT(elapsed, 15s);
}

}  // namespace
}  // namespace tarnhook::platform
