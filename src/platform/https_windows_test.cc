// WinHTTP's failures as the API client reports them: the method and URL in
// every transport error, proxy failures that name the proxy and where it came
// from, the route the machine's settings give, a stalled TLS handshake.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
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
// those failures name the proxy, and where it came from; a host that
// NO_PROXY matches is reached directly, and its failures read as before.
TEST(HttpsWindowsTest, ProxyFailuresNameTheProxy) {
  LocalSocket target(SOCK_STREAM), proxy(SOCK_STREAM);  // bound, never listening
  const std::string url =
      "https://127.0.0.1:" + std::to_string(target.port) + "/api/3.2/wapi/transaction/execute";
  const std::string proxy_at = "127.0.0.1:" + std::to_string(proxy.port);
  struct Case {
    std::string https_proxy, no_proxy, error;
  } cases[] = {
      {proxy_at, "",
       "could not connect to 127.0.0.1 port " + std::to_string(proxy.port) + " (proxy " + proxy_at +
           " from HTTPS_PROXY)"},
      {"http://" + proxy_at, "example.com",
       "could not connect to 127.0.0.1 port " + std::to_string(proxy.port) + " (proxy " + proxy_at +
           " from HTTPS_PROXY)"},
      {proxy_at, "127.0.0.1", "could not connect to 127.0.0.1 port " + std::to_string(target.port)},
      {"http://proxy.invalid:3128", "",
       "could not resolve proxy: proxy.invalid (proxy proxy.invalid:3128 from HTTPS_PROXY)"},
      {"socks5://" + proxy_at, "", "proxy scheme \"socks5\" is not supported (from HTTPS_PROXY)"},
      {"127.0.0.1:99999", "", "invalid proxy port (from HTTPS_PROXY)"},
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

// A binary registry value for one test, removed afterwards.
class ScopedRegistryValue {
 public:
  ScopedRegistryValue(HKEY root, const wchar_t* key, const wchar_t* name, const std::string& bytes)
      : name_(name) {
    RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_, nullptr);
    RegSetValueExW(key_, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                   static_cast<DWORD>(bytes.size()));
  }
  ~ScopedRegistryValue() {
    RegDeleteValueW(key_, name_);
    RegCloseKey(key_);
  }
  ScopedRegistryValue(const ScopedRegistryValue&) = delete;
  ScopedRegistryValue& operator=(const ScopedRegistryValue&) = delete;

 private:
  HKEY key_ = nullptr;
  const wchar_t* name_;
};

constexpr wchar_t kConnections[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The settings' binary form: a header (its size or kind, a version, flags),
// then each text as its length and its bytes. Flags: 1 direct, 2 a proxy,
// 4 a configuration script, 8 automatic detection.
std::string ConnectionSettings(uint32_t kind, uint32_t flags,
                               std::initializer_list<std::string> texts) {
  std::string bytes;
  auto put = [&bytes](uint32_t v) {
    for (int i = 0; i < 4; i++) bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(kind);
  put(0);
  put(flags);
  for (const std::string& text : texts) {
    put(static_cast<uint32_t>(text.size()));
    bytes += text;
  }
  return bytes + std::string(32, '\0');
}

// The machine's WinHTTP setting (as netsh winhttp keeps it) and the user's
// automatic settings, under NO_PROXY and HTTPS_PROXY: the route that
// ProxyRouteFor tells, in the words failures use.
TEST(HttpsWindowsTest, RouteFromTheMachineSettings) {
  // Automatic detection off, so that only the WinHTTP setting speaks.
  ScopedRegistryValue user(HKEY_CURRENT_USER, kConnections, L"DefaultConnectionSettings",
                           ConnectionSettings(0x46, 1, {"", "", ""}));
  ScopedRegistryValue machine(HKEY_LOCAL_MACHINE, kConnections, L"WinHttpSettings",
                              ConnectionSettings(0x18, 3, {"127.0.0.1:3128", "<local>;*.corp"}));
  struct Case {
    const char* url;
    std::vector<std::pair<std::string, std::string>> env;
    const char* route;
  } cases[] = {
      {"https://holma.example.org/x", {}, "proxy 127.0.0.1:3128 from the WinHTTP setting"},
      {"https://holma.corp/x", {}, "direct: the WinHTTP setting's bypass list names the host"},
      {"https://holma:8443/x", {}, "direct: the WinHTTP setting's bypass list names the host"},
      {"https://holma.example.org/x", {{"HTTPS_PROXY", "127.0.0.2:8080"}},
       "proxy 127.0.0.2:8080 from HTTPS_PROXY"},
      {"https://holma.example.org/x", {{"NO_PROXY", "*"}}, "direct: NO_PROXY names the host"},
      {"https://holma.example.org/x", {{"no_proxy", "example.org"}},
       "direct: NO_PROXY names the host"},  // Windows does not tell the spellings apart
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ScopedEnv env(c.env);
    Result<ProxyRoute> route = ProxyRouteFor(c.url);
    ASSERT_TRUE(route.ok()) << route.error().message();
    EXPECT_EQ(DescribeProxyRoute(*route), c.route);
  }
}

TEST(HttpsWindowsTest, RouteWithoutAMachineProxy) {
  const std::string url = "https://holma.example.org/x";
  {
    ScopedRegistryValue user(HKEY_CURRENT_USER, kConnections, L"DefaultConnectionSettings",
                             ConnectionSettings(0x46, 1, {"", "", ""}));
    Result<ProxyRoute> route = ProxyRouteFor(url);
    ASSERT_TRUE(route.ok()) << route.error().message();
    EXPECT_EQ(DescribeProxyRoute(*route), "direct: no proxy is set");
  }
  {
    // Nothing here answers the detection's questions.
    ScopedRegistryValue user(HKEY_CURRENT_USER, kConnections, L"DefaultConnectionSettings",
                             ConnectionSettings(0x46, 9, {"", "", ""}));
    Result<ProxyRoute> route = ProxyRouteFor(url);
    ASSERT_TRUE(route.ok()) << route.error().message();
    EXPECT_EQ(DescribeProxyRoute(*route),
              "direct: automatic detection found no configuration script");
  }
  {
    LocalSocket unused(SOCK_STREAM);  // bound, never listening
    const std::string script = "http://127.0.0.1:" + std::to_string(unused.port) + "/proxy.pac";
    ScopedRegistryValue user(HKEY_CURRENT_USER, kConnections, L"DefaultConnectionSettings",
                             ConnectionSettings(0x46, 5, {"", "", script}));
    Result<ProxyRoute> route = ProxyRouteFor(url);
    ASSERT_TRUE(route.ok()) << route.error().message();
    EXPECT_EQ(DescribeProxyRoute(*route).rfind(
                  "direct: the configuration script " + script + " cannot be used: ", 0),
              0u)
        << DescribeProxyRoute(*route);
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
