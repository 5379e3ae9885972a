// Proxy routes: which source wins, the words that name a route, the WinHTTP
// proxy and bypass lists, and the answer to a 407; run on the host and under
// Wine.
#include "platform/portable/proxy_route.h"

#include <gtest/gtest.h>

#include <map>

namespace tarnhook::platform {
namespace {

ProxySpec Proxy(std::string host, int port, std::string scheme = "http") {
  ProxySpec p;
  p.scheme = std::move(scheme);
  p.host = std::move(host);
  p.port = port;
  return p;
}

ProxyRoute Route(std::optional<ProxySpec> proxy, ProxySource source, std::string setting = "",
                 std::string detail = "") {
  return ProxyRoute{std::move(proxy), source, std::move(setting), std::move(detail)};
}

TEST(ProxyRouteTest, DescribesRoutesWithoutCredentials) {
  ProxySpec with_user = Proxy("127.0.0.1", 3128);
  with_user.user = "corp\\svc";
  with_user.password = "s3cret";
  struct Case {
    ProxyRoute route;
    const char* text;
  } cases[] = {
      {Route(with_user, ProxySource::kEnvironment, "HTTPS_PROXY"),
       "proxy 127.0.0.1:3128 from HTTPS_PROXY"},
      {Route(Proxy("[::1]", 1080, "socks5"), ProxySource::kEnvironment, "https_proxy"),
       "proxy socks5://[::1]:1080 from https_proxy"},
      {Route(Proxy("proxy.corp", 8080), ProxySource::kWinHttp),
       "proxy proxy.corp:8080 from the WinHTTP setting"},
      {Route(Proxy("proxy.corp", 8080), ProxySource::kAutomatic),
       "proxy proxy.corp:8080 from automatic detection"},
      {Route(Proxy("proxy.corp", 8080), ProxySource::kAutomatic, "http://wpad/proxy.pac"),
       "proxy proxy.corp:8080 from the configuration script http://wpad/proxy.pac"},
      {Route(std::nullopt, ProxySource::kNone), "direct: no proxy is set"},
      {Route(std::nullopt, ProxySource::kEnvironment, "no_proxy"),
       "direct: no_proxy names the host"},
      {Route(std::nullopt, ProxySource::kWinHttp),
       "direct: the WinHTTP setting's bypass list names the host"},
      {Route(std::nullopt, ProxySource::kAutomatic, "", "automatic detection found no proxy"),
       "direct: automatic detection found no proxy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DescribeProxyRoute(c.route), c.text);
    EXPECT_EQ(ProxyRouteSuffix(c.route),
              c.route.proxy ? " (" + std::string(c.text) + ")" : std::string());
  }
}

// The proxy variables first, then NO_PROXY, then the machine's settings.
TEST(ProxyRouteTest, ChoosesTheSourceInOrder) {
  const ProxyRoute machine = Route(Proxy("proxy.corp", 8080), ProxySource::kWinHttp);
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    bool with_system;
    ProxyRoute want;
  } cases[] = {
      {{{"HTTPS_PROXY", "127.0.0.1:3128"}, {"https_proxy", "127.0.0.2:1"}},
       true,
       Route(Proxy("127.0.0.1", 3128), ProxySource::kEnvironment, "HTTPS_PROXY")},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://127.0.0.2"}},
       true,
       Route(Proxy("127.0.0.2", 1080), ProxySource::kEnvironment, "https_proxy")},
      {{{"HTTPS_PROXY", "127.0.0.1:3128"}, {"NO_PROXY", "example.org"}},
       true,
       Route(std::nullopt, ProxySource::kEnvironment, "NO_PROXY")},
      {{{"HTTPS_PROXY", "127.0.0.1:3128"}, {"no_proxy", "other.test"}},
       false,
       Route(Proxy("127.0.0.1", 3128), ProxySource::kEnvironment, "HTTPS_PROXY")},
      {{}, true, machine},
      {{{"NO_PROXY", "other.test"}}, true, machine},
      {{{"NO_PROXY", "*"}}, true, Route(std::nullopt, ProxySource::kEnvironment, "NO_PROXY")},
      {{{"no_proxy", ".example.org"}},
       true,
       Route(std::nullopt, ProxySource::kEnvironment, "no_proxy")},
      {{}, false, Route(std::nullopt, ProxySource::kNone)},
      {{{"NO_PROXY", "*"}}, false, Route(std::nullopt, ProxySource::kNone)},
  };
  const HttpUrl url{"https", "api.example.org", 443, "/"};
  for (const Case& c : cases) {
    SCOPED_TRACE(DescribeProxyRoute(c.want));
    auto env = [&c](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    int asked = 0;
    auto system = [&](const HttpUrl& u) -> Result<ProxyRoute> {
      asked++;
      EXPECT_EQ(u, url);
      return machine;
    };
    Result<ProxyRoute> got =
        c.with_system ? ChooseProxyRoute(url, env, system) : ChooseProxyRoute(url, env);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->proxy, c.want.proxy);
    EXPECT_EQ(got->source, c.want.source);
    EXPECT_EQ(got->setting, c.want.setting);
    EXPECT_EQ(asked, c.with_system && c.want.source == ProxySource::kWinHttp ? 1 : 0);
  }
}

TEST(ProxyRouteTest, UnusableVariableIsNamedButNotShown) {
  const HttpUrl url{"https", "api.example.org", 443, "/"};
  struct Case {
    const char* value;
    const char* error;
  } cases[] = {
      {"http://svc:s3cret@proxy:99999", "invalid proxy port (from HTTPS_PROXY)"},
      {"ftp://svc:s3cret@proxy", "proxy scheme \"ftp\" is not supported (from HTTPS_PROXY)"},
      {"http://:3128", "invalid proxy address (from HTTPS_PROXY)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto env = [&c](std::string_view name) -> std::optional<std::string> {
      if (name == "HTTPS_PROXY") return c.value;
      return std::nullopt;
    };
    Result<ProxyRoute> got = ChooseProxyRoute(url, env);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(ProxyRouteTest, PicksTheProxyOfAWinHttpList) {
  struct Case {
    const char* list;
    std::optional<ProxySpec> want;
  } cases[] = {
      {"proxy.corp:8080", Proxy("proxy.corp", 8080)},
      {"proxy.corp", Proxy("proxy.corp", 80)},
      {"http://proxy.corp:3128", Proxy("proxy.corp", 3128)},
      {"http=web.corp:80;https=tls.corp:8443", Proxy("tls.corp", 8443)},
      {"HTTPS=tls.corp:8443 generic.corp:81", Proxy("tls.corp", 8443)},
      {"http=web.corp:80; generic.corp:81", Proxy("generic.corp", 81)},
      {"first.corp:1;second.corp:2", Proxy("first.corp", 1)},
      {"[fd00::1]:3128", Proxy("[fd00::1]", 3128)},
      {"http=web.corp:80", std::nullopt},
      {"", std::nullopt},
      {" ; ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    Result<std::optional<ProxySpec>> got = ProxyFromWinHttpList(c.list, "https");
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_EQ(ProxyFromWinHttpList("https=proxy.corp:0", "https").error().message(),
            "invalid proxy port");
}

TEST(ProxyRouteTest, MatchesWinHttpBypassLists) {
  struct Case {
    const char* bypass;
    const char* host;
    int port;
    bool bypassed;
  } cases[] = {
      {"<local>", "holma", 443, true},
      {"<local>", "holma.corp", 443, false},
      {"<local>", "::1", 443, false},
      {"*.corp", "holma.corp", 443, true},
      {"*.corp", "corp", 443, false},
      {"*.Corp", "HOLMA.CORP", 443, true},
      {"holma.corp", "holma.corp", 443, true},
      {"holma.corp", "api.holma.corp", 443, false},
      {"10.*", "10.1.2.3", 443, true},
      {"10.*", "110.1.2.3", 443, false},
      {"*holma*", "test-holma.corp", 443, true},
      {"other.test;*.corp", "holma.corp", 443, true},
      {"other.test <local>", "holma", 443, true},
      {"holma.corp:8443", "holma.corp", 8443, true},
      {"holma.corp:8443", "holma.corp", 443, false},
      {"https://holma.corp", "holma.corp", 443, true},
      {"http://holma.corp", "holma.corp", 443, false},
      {"[::1]", "::1", 443, true},
      {"[::1]:8443", "::1", 443, false},
      {"::1", "::1", 443, true},
      {"", "holma.corp", 443, false},
      {"**.corp", "holma.corp", 443, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bypass) + " / " + c.host);
    EXPECT_EQ(WinHttpBypassMatches(c.bypass, HttpUrl{"https", c.host, c.port, "/"}), c.bypassed);
  }
}

TEST(ProxyRouteTest, AnswersAProxyThatAsksForAuthentication) {
  struct Case {
    unsigned offered;
    bool has_user;
    std::optional<ProxyAuthScheme> scheme;
    bool own_credentials;
  } cases[] = {
      {kProxyAuthNegotiate | kProxyAuthNtlm | kProxyAuthBasic, false, kProxyAuthNegotiate, true},
      {kProxyAuthNtlm | kProxyAuthBasic, false, kProxyAuthNtlm, true},
      {kProxyAuthBasic, false, std::nullopt, false},
      {kProxyAuthDigest, false, std::nullopt, false},
      {kProxyAuthBasic, true, kProxyAuthBasic, false},
      {kProxyAuthDigest | kProxyAuthBasic, true, kProxyAuthDigest, false},
      {kProxyAuthNtlm | kProxyAuthBasic, true, kProxyAuthNtlm, false},
      {kProxyAuthNegotiate, true, kProxyAuthNegotiate, false},
      {0, true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offered << (c.has_user ? " with user" : ""));
    const std::optional<ProxyAuthChoice> got = ChooseProxyAuth(c.offered, c.has_user);
    ASSERT_EQ(got.has_value(), c.scheme.has_value());
    if (!got) continue;
    EXPECT_EQ(got->scheme, *c.scheme);
    EXPECT_EQ(got->own_credentials, c.own_credentials);
  }
}

}  // namespace
}  // namespace tarnhook::platform
