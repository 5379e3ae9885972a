// URL parts, redirect targets, NO_PROXY matching and HTTPS_PROXY values, as
// the HTTPS transports apply them; run on the host and under Wine.
#include "platform/portable/http_util.h"

#include <gtest/gtest.h>

namespace tarnhook::platform {
namespace {

TEST(HttpUtilTest, ParsesHttpUrls) {
  struct Case {
    const char* url;
    std::optional<HttpUrl> want;
  } cases[] = {
      {"https://holma.example.org/api/3.2/wapi/transaction/execute",
       HttpUrl{"https", "holma.example.org", 443, "/api/3.2/wapi/transaction/execute"}},
      {"HTTPS://Holma.Example.ORG:8443", HttpUrl{"https", "holma.example.org", 8443, "/"}},
      {"http://127.0.0.1:80/x?y=1#frag", HttpUrl{"http", "127.0.0.1", 80, "/x?y=1"}},
      {"https://[::1]:8443/p", HttpUrl{"https", "::1", 8443, "/p"}},
      {"https://h?q", HttpUrl{"https", "h", 443, "/?q"}},
      {"https://user:pw@h/", HttpUrl{"https", "h", 443, "/"}},
      {"ftp://h/", std::nullopt},
      {"https://", std::nullopt},
      {"https://h:0/", std::nullopt},
      {"https://h:65536/", std::nullopt},
      {"https://h:8x/", std::nullopt},
      {"https://h/a b", std::nullopt},
      {"https://h/\r\nX: y", std::nullopt},
      {"holma.example.org", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ParseHttpUrl(c.url), c.want);
  }
}

TEST(HttpUtilTest, ResolvesRedirectTargets) {
  const char* base = "https://api.example.org:8443/api/3.2/wapi/transaction/execute?x=1";
  struct Case {
    const char* ref;
    std::optional<std::string> want;
  } cases[] = {
      {"https://other.example.org/new", "https://other.example.org/new"},
      {"http://other.example.org/new", "http://other.example.org/new"},
      {"//other.example.org:9/p", "https://other.example.org:9/p"},
      {"/moved", "https://api.example.org:8443/moved"},
      {"/a/./b/../c", "https://api.example.org:8443/a/c"},
      {"moved", "https://api.example.org:8443/api/3.2/wapi/transaction/moved"},
      {"../../v4/execute", "https://api.example.org:8443/api/3.2/v4/execute"},
      {"?y=2", "https://api.example.org:8443/api/3.2/wapi/transaction/execute?y=2"},
      {"", "https://api.example.org:8443/api/3.2/wapi/transaction/execute?x=1"},
      {"/sp ace/ü", "https://api.example.org:8443/sp%20ace/%C3%BC"},
      {"/p#frag", "https://api.example.org:8443/p"},
      {"ftp://files.example.org/", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      // Absolute and network-path references keep their own path, without dots.
      {"https://other.example.org/a/../b/./c?q=/../x", "https://other.example.org/b/c?q=/../x"},
      {"//other.example.org/a/../b", "https://other.example.org/b"},
      {"//other.example.org?q", "https://other.example.org?q"},
      {"//", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(ResolveReference(base, c.ref), c.want);
  }
  // Bases without a path, with only a query, or not usable at all.
  struct BaseCase {
    const char* base;
    const char* ref;
    std::optional<std::string> want;
  } base_cases[] = {
      {"https://h", "x", "https://h/x"},
      {"https://h", "", "https://h/"},
      {"https://h?q=1", "", "https://h/?q=1"},
      {"https://h/dir/", "../../x", "https://h/x"},
      {"https://h/a#frag", "b", "https://h/b"},
      {"holma.example.org/a", "/b", std::nullopt},
      {"ftp://h/a", "/b", std::nullopt},
  };
  for (const BaseCase& c : base_cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.ref);
    EXPECT_EQ(ResolveReference(c.base, c.ref), c.want);
  }
}

TEST(HttpUtilTest, MatchesNoProxyLists) {
  struct Case {
    const char* no_proxy;
    const char* host;
    bool bypass;
  } cases[] = {
      {"*", "api.example.org", true},
      {"example.org", "example.org", true},
      {"example.org", "api.example.org", true},
      {".example.org", "api.example.org", true},
      {"example.org", "badexample.org", false},
      {"api.example.org", "example.org", false},
      {"Example.ORG", "API.example.org", true},
      {"other.test, example.org ", "api.example.org", true},
      {"other.test,,", "api.example.org", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.10", false},
      {"10.0.0.0/8", "10.20.30.40", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/24", "192.168.1.77", true},
      {"::1", "[::1]", true},
      {"[::1]", "::1", true},
      {"", "api.example.org", false},
      {"example.org.", "api.example.org.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.no_proxy) + " / " + c.host);
    EXPECT_EQ(NoProxyMatches(c.no_proxy, c.host), c.bypass);
  }
}

TEST(HttpUtilTest, ParsesProxyValues) {
  struct Case {
    const char* value;
    const char* scheme;
    const char* host;
    int port;
    const char* user;
    const char* password;
  } cases[] = {
      {"proxy.example.org:3128", "http", "proxy.example.org", 3128, "", ""},
      {"http://proxy.example.org:3128/", "http", "proxy.example.org", 3128, "", ""},
      {"http://proxy.example.org", "http", "proxy.example.org", 1080, "", ""},
      {"HTTP://u%40corp:p%3Aw@proxy:8080", "http", "proxy", 8080, "u@corp", "p:w"},
      {"http://[::1]:3128", "http", "[::1]", 3128, "", ""},
      {"https://proxy.example.org", "https", "proxy.example.org", 443, "", ""},
      {"socks5h://proxy:1081", "socks5h", "proxy", 1081, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Result<ProxySpec> spec = ParseProxy(c.value);
    ASSERT_TRUE(spec.ok()) << spec.error().message();
    EXPECT_EQ(spec->scheme, c.scheme);
    EXPECT_EQ(spec->host, c.host);
    EXPECT_EQ(spec->port, c.port);
    EXPECT_EQ(spec->user, c.user);
    EXPECT_EQ(spec->password, c.password);
  }
  EXPECT_EQ(ParseProxy("proxy.corp", 80)->port, 80);  // as a WinHTTP setting has it
  for (const char* bad : {"ftp://proxy:21", "gopher://proxy", "http://:3128", "proxy:99999",
                          "http://pro xy:1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseProxy(bad).ok());
  }
}

}  // namespace
}  // namespace tarnhook::platform
