// The libcurl transport and ExecuteTA against the HOLMA simulator over real
// HTTPS on loopback: headers as the server receives them, statuses,
// redirects, proxies, trust, time-outs and hostile answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "holma/client.h"
#include "holma/statements.h"
#include "platform/https.h"
#include "testing/https_servers_posix.h"

namespace tarnhook::platform {
namespace {

using json = nlohmann::json;
using platform::HttpsOptions;
using testing::SimProcess;
using testing::TcpRelay;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The simulator is started with this token and Client() hands out the same one, so a request that
// carries it is accepted. Execute() searches error texts for exactly this string.
constexpr char kToken[] = "tok-0123456789-abcdefghij";
constexpr char kApiPath[] = "/api/3.2/wapi/transaction/execute";

// ScopedEnv clears and restores just these names. A variable passed to it that is missing here
// would stay set after the scope ends, so add new ones to this list first.
const char* const kEnvNames[] = {"HTTPS_PROXY", "https_proxy", "NO_PROXY",      "no_proxy",
                                 "ALL_PROXY",   "all_proxy",   "SSL_CERT_FILE", "SSL_CERT_DIR",
                                 "HTTP_PROXY",  "http_proxy"};

// Sets the variables of `values` and clears the other ones of kEnvNames for
// its lifetime.
class ScopedEnv {
 public:
  // The old value is copied into `saved_` before unsetenv, because the pointer from getenv may not
  // outlive the change. Scopes can be nested: an inner one saves what the outer one set, so they
  // must end in reverse order of creation.
  explicit ScopedEnv(const std::map<std::string, std::string>& values) {
    for (const char* name : kEnvNames) {
      if (const char* old = std::getenv(name)) saved_[name] = old;
      unsetenv(name);
    }
    for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
  }
  // Clears first and restores second. A variable that was unset before has no entry in `saved_`
  // and so ends up unset again, while one that was set but empty comes back empty.
  ~ScopedEnv() {
    for (const char* name : kEnvNames) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

class HttpsTest : public ::testing::Test {
 protected:
  // Starts one simulator for the whole suite, since these members are static. release() turns the
  // owned object into a raw pointer that TearDownTestSuite deletes. A null result is not a
  // failure: the reason is kept and SetUp skips each test with it.
  static void SetUpTestSuite() {
    std::string why;
    sim_ = SimProcess::Start(kToken, &why).release();
    if (sim_ == nullptr) skip_reason_ = new std::string(why);
  }
  static void TearDownTestSuite() {
    delete sim_;
    // HttpsSlowTest inherits these statics and GoogleTest runs the suite set-up and tear-down for
    // it as well, so the pointer must not dangle between the two suites.
    sim_ = nullptr;
  }

  // GTEST_SKIP returns from here at once, leaving `env_` empty; TearDown still runs and resets a
  // null pointer, which does nothing. Otherwise each test begins with the simulator's CA as the
  // only listed variable set, a reset simulator and `lookup_` filled with one lookup.
  void SetUp() override {
    if (sim_ == nullptr) GTEST_SKIP() << *skip_reason_;
    env_ = std::make_unique<ScopedEnv>(std::map<std::string, std::string>{
        {"SSL_CERT_FILE", sim_->ca_file()}});
    ASSERT_EQ(Control("POST", "/_control/reset", "").status, 200);
    holma::GetInformation(lookup_, "example.org", "V");
  }
  void TearDown() override { env_.reset(); }

  // A control request, made with the simulator's CA and no proxy.
  platform::HttpsResponse Control(const std::string& method, const std::string& path,
                                  const std::string& body) {
    // Replaces the environment of the calling test until this function returns, so a control call
    // works even where a test has set a proxy or removed the CA.
    ScopedEnv clean({{"SSL_CERT_FILE", sim_->ca_file()}});
    // The empty fields are headers, origin headers, origin and secret: a control request carries
    // no token.
    platform::HttpsRequest request{method, sim_->url(path), body, {}, {}, "", ""};
    Result<platform::HttpsResponse> response =
        platform::NewHttps(HttpsOptions())->Do(request);
    EXPECT_TRUE(response.ok()) << response.error().message();
    // After a transport failure the caller gets a default response with status 0, so its check for
    // 200 fails too. Requests() would then parse an empty body, which makes json::parse throw.
    return response.ok() ? *response : platform::HttpsResponse();
  }
  // Takes an array with one action for each coming request. Tests count on requests after the last
  // action being answered in the normal way. The ASSERT leaves only this helper, so a test runs on
  // after a script that was not accepted.
  void Script(const json& actions) {
    ASSERT_EQ(Control("POST", "/_control/script", actions.dump()).status, 200);
  }
  json Requests() { return json::parse(Control("GET", "/_control/requests", "").body); }

  std::string Origin(int port) const { return "127.0.0.1:" + std::to_string(port); }
  std::string ApiURL(const std::string& host_port) const {
    return "https://" + host_port + kApiPath;
  }
  // An empty `base` means the simulator itself; tests pass a relay's address to put it in between.
  // The factory lambda captures `options` by value because the client outlives this call.
  holma::HOLMAClient Client(HttpsOptions options = HttpsOptions(), std::string base = "") {
    if (base.empty()) base = Origin(sim_->port());
    return holma::NewHOLMAClient(
        holma::HOLMAConfig{base, "3.2", [] { return std::string(kToken); }},
        {.new_transport = [options] { return platform::NewHttps(options); }});
  }
  // Builds a new client for each call, so two calls share no connection; a test of reuse has to
  // keep one Client() itself. The token check sits here so that each failure provoked through this
  // helper is also tested for leaking it.
  Result<holma::TAResult> Execute(HttpsOptions options = HttpsOptions(), std::string base = "") {
    Result<holma::TAResult> result = Client(options, base).ExecuteTA(lookup_);
    if (!result.ok()) {
      EXPECT_EQ(result.error().message().find(kToken), std::string::npos)
          << result.error().message();
    }
    return result;
  }

  // The recorded headers are name and value pairs. Names are compared without regard to case, and
  // repeated headers give several values, so comparing with a vector of one also proves that the
  // header was not sent twice.
  static std::vector<std::string> HeaderValues(const json& request, const std::string& name) {
    std::vector<std::string> values;
    for (const json& h : request["headers"]) {
      std::string n = h[0];
      if (strcasecmp(n.c_str(), name.c_str()) == 0) values.push_back(h[1]);
    }
    return values;
  }

  static SimProcess* sim_;
  static std::string* skip_reason_;
  std::unique_ptr<ScopedEnv> env_;
  holma::TransactionList lookup_;
};

SimProcess* HttpsTest::sim_ = nullptr;
std::string* HttpsTest::skip_reason_ = nullptr;

// ---------------------------------------------------------------------------
// Requests and connections

TEST_F(HttpsTest, ServerReceivesExactlyTheRequest) {
  Result<holma::TAResult> result = Execute();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->NumResults(), 3);
  json requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  const json& r = requests[0];
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["path"], kApiPath);
  EXPECT_EQ(r["body"], lookup_.AsRequestBody());
  EXPECT_EQ(HeaderValues(r, "Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(HeaderValues(r, "Authorization"),
            std::vector<std::string>{std::string("Bearer ") + kToken});
  EXPECT_EQ(HeaderValues(r, "Content-Length"),
            std::vector<std::string>{std::to_string(lookup_.AsRequestBody().size())});
  // These are headers that libcurl could add by itself. ConfigureRequest removes Expect by passing
  // an empty "Expect:" line, and a body size given up front makes a chunked Transfer-Encoding
  // unnecessary.
  for (const char* absent : {"Cookie", "Expect", "Transfer-Encoding", "Proxy-Authorization"}) {
    EXPECT_TRUE(HeaderValues(r, absent).empty()) << absent;
  }
}

TEST_F(HttpsTest, TwoTransactionsShareOneConnection) {
  TcpRelay relay(TcpRelay::Mode::kForward, sim_->port());
  // Both transactions must go through this one client. Perform resets the easy handle after each
  // transfer, and the count of 1 below shows that the reset leaves the connection cache intact.
  holma::HOLMAClient client = Client(HttpsOptions(), Origin(relay.port()));
  ASSERT_TRUE(client.ExecuteTA(lookup_).ok());
  holma::TransactionList change;
  holma::CreateCertificateFQDN(change, "example.org");
  holma::CreateChallengeFQDN(change, "example.org");
  holma::CreateChallengeRecord(change, "example.org", "V");
  Result<holma::TAResult> created = client.ExecuteTA(change);
  ASSERT_TRUE(created.ok()) << created.error().message();
  EXPECT_EQ(created->NumResults(), 3);
  EXPECT_EQ(relay.connections(), 1);
  // A second client opens a connection of its own: the count is real.
  ASSERT_TRUE(Client(HttpsOptions(), Origin(relay.port())).ExecuteTA(lookup_).ok());
  EXPECT_EQ(relay.connections(), 2);
  // Two requests from the first client and one from the second; the simulator's log spans
  // connections.
  EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(HttpsTest, ClientHelloOffersHTTP2AndNothingBelowTLS12) {
  TcpRelay relay(TcpRelay::Mode::kForward, sim_->port());
  ASSERT_TRUE(Execute(HttpsOptions(), Origin(relay.port())).ok());
  // The ClientHello travels unencrypted, so the relay's raw bytes contain it. Both patterns below
  // are built with an explicit length, because the second starts with a zero byte, at which a
  // plain C string would end.
  const std::string hello = relay.client_bytes();
  // ALPN (extension 16): "h2" first, then "http/1.1".
  EXPECT_NE(hello.find(std::string("\x02h2\x08http/1.1", 12)), std::string::npos);
  // supported_versions (extension 43): exactly TLS 1.3 and TLS 1.2.
  EXPECT_NE(hello.find(std::string("\x00\x2b\x00\x05\x04\x03\x04\x03\x03", 9)),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// Statuses

TEST_F(HttpsTest, StatusClasses) {
  // A 200 is judged by its body, a 400 or 500 gives its body as the message, and the other
  // failures give status and reason, except 401 with its own kind. The percent signs in the 400
  // row must come back unchanged, which shows that server text is not used as a format. The
  // newline in the 500 row comes back as a visible backslash and n.
  struct Case {
    json action;
    bool ok;
    ErrorKind kind;
    std::string message;  // for errors; a prefix when it ends in ": "
  } cases[] = {
      {{{"status", 200}, {"body", "[[],null]"}}, true, ErrorKind::kGeneric, ""},
      {{{"status", 200}, {"body", "null"}}, true, ErrorKind::kGeneric, ""},
      {{{"status", 200}, {"body", ""}}, false, ErrorKind::kGeneric,
       "unable to decode result as JSON: "},
      {{{"status", 200}, {"body", "[{\"a\":"}}, false, ErrorKind::kGeneric,
       "unable to decode result as JSON: "},
      {{{"status", 400}, {"body", "statement 2: bad %s %d%%"}}, false,
       holma::kInvalidRequest, "statement 2: bad %s %d%%"},
      {{{"status", 401}, {"body", ""}}, false, holma::kAuthorizationError, ""},
      {{{"status", 500}, {"body", "database\non fire"}}, false, holma::kInternalServerError,
       "database\\non fire"},
      {{{"status", 201}, {"body", "[]"}}, false, holma::kOtherUnexpectedResponseError,
       "201 Created"},
      {{{"status", 204}}, false, holma::kOtherUnexpectedResponseError, "204 No Content"},
      {{{"status", 403}, {"body", "go away"}}, false, holma::kOtherUnexpectedResponseError,
       "403 Forbidden"},
      {{{"status", 404}}, false, holma::kOtherUnexpectedResponseError, "404 Not Found"},
      {{{"status", 418}, {"reason", "Short And Stout"}}, false,
       holma::kOtherUnexpectedResponseError, "418 Short And Stout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action.dump());
    // json::array makes a list of one action explicitly; a braced json around a single json value
    // may be taken as a copy of that value instead.
    Script(json::array({c.action}));
    Result<holma::TAResult> result = Execute();
    ASSERT_EQ(result.ok(), c.ok) << (result.ok() ? "" : result.error().message());
    if (c.ok) continue;
    EXPECT_EQ(result.error().kind(), c.kind);
    // The size test guards the subtraction: for an empty message, size() - 2 would wrap around and
    // substr would throw. A message ending in ": " is compared as a prefix only, since the words
    // after it come from the JSON parser.
    if (c.message.size() >= 2 && c.message.substr(c.message.size() - 2) == ": ") {
      EXPECT_EQ(result.error().message().rfind(c.message, 0), 0u) << result.error().message();
    } else {
      EXPECT_EQ(result.error().message(), c.message);
    }
  }
}

// ---------------------------------------------------------------------------
// Redirects

TEST_F(HttpsTest, RedirectToAnotherPortDropsTheToken) {
  // Same host and same simulator behind it, but another port, which OriginOf compares too. The
  // script holds one action, so the second request gets the simulator's own judgement, and its log
  // shows both requests.
  TcpRelay other_port(TcpRelay::Mode::kForward, sim_->port());
  Script({{{"status", 307}, {"redirect", ApiURL(Origin(other_port.port()))}}});
  Result<holma::TAResult> result = Execute();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), holma::kAuthorizationError);  // the simulator's verdict
  json requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(HeaderValues(requests[0], "Authorization").size(), 1u);
  EXPECT_TRUE(HeaderValues(requests[1], "Authorization").empty());
  // 307 repeats the request as it was.
  EXPECT_EQ(requests[1]["method"], "POST");
  EXPECT_EQ(requests[1]["body"], lookup_.AsRequestBody());
  EXPECT_EQ(HeaderValues(requests[1], "Content-Type"),
            std::vector<std::string>{"application/json"});
  // Proves that the second request really went to the redirect target and not back to the first
  // port.
  EXPECT_EQ(other_port.connections(), 1);
}

TEST_F(HttpsTest, SeeOtherToAnotherHostBecomesGetWithoutToken) {
  Script({{{"status", 303}, {"redirect", ApiURL("localhost:" + std::to_string(sim_->port()))}}});
  Result<holma::TAResult> result = Execute();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "405 Method Not Allowed");
  json requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["method"], "GET");
  EXPECT_EQ(requests[1]["body"], "");
  EXPECT_TRUE(HeaderValues(requests[1], "Authorization").empty());
}

TEST_F(HttpsTest, RedirectWithinTheOriginKeepsTheTokenAndSetsNoCookie) {
  // The target is a bare path, which libcurl resolves against the current URL before the origin is
  // compared. The query "?again=1" tells the second request from the first in the log.
  Script({{{"status", 308},
           {"redirect", std::string(kApiPath) + "?again=1"},
           {"headers", {{"Set-Cookie", "session=abc; Path=/"}}}}});
  Result<holma::TAResult> result = Execute();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->NumResults(), 3);
  json requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["path"], std::string(kApiPath) + "?again=1");
  EXPECT_EQ(HeaderValues(requests[1], "Authorization").size(), 1u);
  EXPECT_EQ(HeaderValues(requests[1], "Content-Type").size(), 1u);
  EXPECT_TRUE(HeaderValues(requests[1], "Cookie").empty());
  EXPECT_EQ(requests[1]["body"], lookup_.AsRequestBody());
}

// A plain-HTTP listener that must see nothing: no request, no token, no
// transaction goes out in clear, whatever the redirect status.
TEST_F(HttpsTest, RedirectToAnotherSchemeIsRefused) {
  TcpRelay plain(TcpRelay::Mode::kSilent, 0);
  const std::string plain_url = "http://" + Origin(plain.port()) + kApiPath;
  // The message begins with the request that was redirected, then quotes the refused target.
  const std::string refused = "Post \"" + ApiURL(Origin(sim_->port())) + "\": redirect to \"";
  // The 303 row uses an upper-case scheme and puts the token into the target. The expected text
  // has the scheme in lower case and "[token]" in place of the secret, so the check must hold for
  // other spellings and the message must be redacted.
  struct Case {
    int status;
    std::string target;
    std::string message_end;  // after `refused`
  } cases[] = {
      {307, plain_url, plain_url + "\" refused: the scheme \"http\" is not https"},
      {308, plain_url, plain_url + "\" refused: the scheme \"http\" is not https"},
      {301, plain_url, plain_url + "\" refused: the scheme \"http\" is not https"},
      {303, "HTTP://" + Origin(plain.port()) + "/?t=" + kToken,
       "http://" + Origin(plain.port()) +
           "/?t=[token]\" refused: the scheme \"http\" is not https"},
      {302, "ftp://" + Origin(plain.port()) + "/",
       "ftp://" + Origin(plain.port()) + "/\" refused: the scheme \"ftp\" is not https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Script({{{"status", c.status}, {"redirect", c.target}}});
    Result<holma::TAResult> result = Execute();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), refused + c.message_end);
    EXPECT_EQ(Requests().size(), 1u);
    // Empties the request log, so that the count of 1 holds for the next case as well.
    ASSERT_EQ(Control("POST", "/_control/reset", "").status, 200);
  }
  EXPECT_EQ(plain.connections(), 0);
  EXPECT_EQ(plain.client_bytes(), "");
}

TEST_F(HttpsTest, EndlessRedirectsStopAfterTen) {
  json loop = json::array();
  // Twenty actions are more than the limit can use, so the script cannot run out before the client
  // gives up.
  for (int i = 0; i < 20; i++) loop.push_back({{"status", 302}, {"redirect", kApiPath}});
  Script(loop);
  Result<holma::TAResult> result = Execute();
  ASSERT_FALSE(result.ok());
  // The text says "Get" because the first 302 already turned the POST into a GET.
  EXPECT_EQ(result.error().message(),
            "Get \"" + ApiURL(Origin(sim_->port())) + "\": stopped after 10 redirects");
  // The first request plus the ten redirects that were followed.
  EXPECT_EQ(Requests().size(), 11u);
}

// ---------------------------------------------------------------------------
// Proxies

TEST_F(HttpsTest, ProxyFromTheEnvironment) {
  // ALL_PROXY has no effect because ConfigureProxy always sets the proxy option, to an empty
  // string when the route has none, which keeps libcurl from reading that variable.
  struct Case {
    const char* name;
    bool through_proxy;
  } cases[] = {{"HTTPS_PROXY", true}, {"https_proxy", true}, {"ALL_PROXY", false},
               {"HTTP_PROXY", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new relay for each case starts its connection count at zero.
    TcpRelay proxy(TcpRelay::Mode::kConnect, sim_->port());
    // The CA file must be named again, since ScopedEnv clears the listed variables it is not
    // given.
    ScopedEnv env({{"SSL_CERT_FILE", sim_->ca_file()},
                   {c.name, "http://127.0.0.1:" + std::to_string(proxy.port())}});
    Result<holma::TAResult> result = Execute();
    ASSERT_TRUE(result.ok()) << result.error().message();
    if (!c.through_proxy) {
      EXPECT_EQ(proxy.connections(), 0);
      continue;
    }
    EXPECT_EQ(proxy.connect_lines(),
              std::vector<std::string>{"CONNECT " + Origin(sim_->port()) + " HTTP/1.1"});
    // The token passed inside the tunnel, encrypted.
    EXPECT_EQ(proxy.client_bytes().find(kToken), std::string::npos);
    // Guards the check above against passing for nothing: the relay did record the bytes of the
    // tunnel, handshake and request included.
    EXPECT_GT(proxy.client_bytes().size(), 500u);
  }
}

TEST_F(HttpsTest, NoProxyBypassesTheProxy) {
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    // The host itself, the wildcard, and the host as the second entry of a list; with both
    // spellings of the variable that makes six runs. The proxy value here has no scheme, unlike in
    // the test before.
    for (const char* value : {"127.0.0.1", "*", "example.com,127.0.0.1"}) {
      SCOPED_TRACE(std::string(name) + "=" + value);
      TcpRelay proxy(TcpRelay::Mode::kConnect, sim_->port());
      ScopedEnv env({{"SSL_CERT_FILE", sim_->ca_file()},
                     {"HTTPS_PROXY", "127.0.0.1:" + std::to_string(proxy.port())},
                     {name, value}});
      Result<holma::TAResult> result = Execute();
      ASSERT_TRUE(result.ok()) << result.error().message();
      EXPECT_EQ(proxy.connections(), 0);
    }
  }
  // A NO_PROXY that does not match leaves the proxy in use.
  TcpRelay proxy(TcpRelay::Mode::kConnect, sim_->port());
  ScopedEnv env({{"SSL_CERT_FILE", sim_->ca_file()},
                 {"HTTPS_PROXY", "127.0.0.1:" + std::to_string(proxy.port())},
                 {"NO_PROXY", "example.com"}});
  ASSERT_TRUE(Execute().ok());
  EXPECT_EQ(proxy.connections(), 1);
}

// ---------------------------------------------------------------------------
// Trust

TEST_F(HttpsTest, UntrustedCertificatesFail) {
  const std::string prefix = "Post \"" + ApiURL(Origin(sim_->port())) + "\": ";
  {
    // An empty map also removes SSL_CERT_FILE, which leaves only the default roots, and the
    // simulator's CA is not among them. The block ends the scope, so the next part trusts that CA
    // again and can fail only over the name.
    ScopedEnv system_roots_only({});
    Result<holma::TAResult> result = Execute();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message().rfind(prefix, 0), 0u) << result.error().message();
    EXPECT_NE(result.error().message().find("certificate"), std::string::npos)
        << result.error().message();
  }
  // The right CA, but a name the certificate does not carry.
  TcpRelay other_name(TcpRelay::Mode::kForward, sim_->port(), "127.0.0.2");
  ASSERT_NE(other_name.port(), 0);
  Result<holma::TAResult> result =
      Execute(HttpsOptions(), "127.0.0.2:" + std::to_string(other_name.port()));
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().message().find("127.0.0.2"), std::string::npos);
  // Both attempts ended during the handshake, before a request and its token could be sent.
  EXPECT_EQ(Requests().size(), 0u);
}

TEST_F(HttpsTest, CertificateDirectoryFromTheEnvironment) {
  const std::string dir = std::filesystem::path(sim_->ca_file()).parent_path() / "certs";
  std::filesystem::create_directories(dir);
  // Overwriting lets the test run again over a directory left from before.
  std::filesystem::copy_file(sim_->ca_file(), dir + "/ca.pem",
                             std::filesystem::copy_options::overwrite_existing);
  // OpenSSL finds certificates in a directory by file names made from a hash of the subject.
  // Without the links that rehash creates, ca.pem would lie there unnoticed.
  ASSERT_EQ(std::system(("openssl rehash " + dir + " >/dev/null 2>&1").c_str()), 0);
  // SSL_CERT_FILE is cleared by this scope, so success has to come from the directory.
  ScopedEnv env({{"SSL_CERT_DIR", dir}});
  Result<holma::TAResult> result = Execute();
  EXPECT_TRUE(result.ok()) << result.error().message();
}

// ---------------------------------------------------------------------------
// Time-outs

TEST_F(HttpsTest, ServerThatNeverAnswersTimesOut) {
  // The delay is far longer than both the 1.5 s budget and the 20 s upper bound below, so a client
  // that waited for the answer would fail the test.
  Script({{{"delay", 30}, {"status", 200}, {"body", "[]"}}});
  HttpsOptions options;
  options.request_timeout = 1500ms;
  const auto start = Clock::now();
  Result<holma::TAResult> result = Execute(options);
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message().rfind("Post \"" + ApiURL(Origin(sim_->port())) + "\": ", 0),
            0u);
  EXPECT_NE(result.error().message().find("timed out"), std::string::npos)
      << result.error().message();
  // The lower bound is a little under 1500 ms because the time left is measured after the deadline
  // was set and is cut to whole milliseconds.
  EXPECT_GE(elapsed, 1400ms);
  EXPECT_LT(elapsed, 20s);
}

TEST_F(HttpsTest, RequestTimeOutCoversAllRedirects) {
  json slow_hops = json::array();
  for (int i = 0; i < 5; i++) {
    // Each hop takes 0.7 s, well within the 2 s budget, but five take 3.5 s. Answers come at about
    // 0.7 s and 1.4 s, and the third would come at 2.1 s, past the shared deadline. If each hop
    // had a budget of its own, the chain would finish and the request would succeed.
    slow_hops.push_back({{"delay", 0.7}, {"status", 307}, {"redirect", kApiPath}});
  }
  Script(slow_hops);
  HttpsOptions options;
  options.request_timeout = 2s;
  Result<holma::TAResult> result = Execute(options);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().message().find("timed out"), std::string::npos)
      << result.error().message();
  EXPECT_LE(Requests().size(), 4u);
}

TEST_F(HttpsTest, StalledTLSHandshakeTimesOut) {
  TcpRelay silent(TcpRelay::Mode::kSilent, 0);
  HttpsOptions options;
  // The relay accepts the TCP connection and says nothing, so OnSslContext starts the clock and
  // OnProgress ends the transfer. The connect and request time-outs are both 30 s here; finishing
  // within 15 s therefore shows that the handshake limit did it. libcurl calls OnProgress only
  // about once a second while idle, so the end may come somewhat after 1 s.
  options.tls_handshake_timeout = 1s;
  options.request_timeout = 30s;
  const auto start = Clock::now();
  Result<holma::TAResult> result = Execute(options, Origin(silent.port()));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "Post \"" + ApiURL(Origin(silent.port())) + "\": TLS handshake timeout");
  EXPECT_LT(Clock::now() - start, 15s);
}

// ---------------------------------------------------------------------------
// Hostile servers: a clear error, no crash, no hang, never the token

TEST_F(HttpsTest, PlaintextGarbageInsteadOfTLS) {
  TcpRelay garbage(TcpRelay::Mode::kGarbage, 0);
  Result<holma::TAResult> result = Execute(HttpsOptions(), Origin(garbage.port()));
  ASSERT_FALSE(result.ok());
  // Only the prefix is fixed, because the rest is worded by the TLS library.
  EXPECT_EQ(result.error().message().rfind("Post \"" + ApiURL(Origin(garbage.port())) + "\": ", 0),
            0u)
      << result.error().message();
}

TEST_F(HttpsTest, BrokenAnswers) {
  // The doubled backslashes make this visible text and not raw bytes: bytes that are not valid
  // UTF-8 must appear escaped in the message.
  const std::string invalid_utf8 = "[\"\\xff\\xfe\"]";
  // Once the headers are complete, the status decides the kind even if the body breaks off.
  // "truncate" delivers half: of "0123456789" the client reads "01234" and misses 5 bytes, of "0"
  // it reads nothing and misses 1. The dropped connection and the overlong header line never
  // complete their headers, so they are transport errors, the latter despite its 401.
  struct Case {
    const char* name;
    json action;
    ErrorKind kind;
    std::string message;  // a prefix when it ends in ": "
  } cases[] = {
      {"truncated 200", {{"status", 200}, {"body", "[[],[],[],[],[]]"}, {"truncate", true}},
       ErrorKind::kGeneric, "Post \"" + ApiURL(Origin(sim_->port())) + "\": "},
      {"truncated 400", {{"status", 400}, {"body", "0123456789"}, {"truncate", true}},
       holma::kInvalidRequest,
       "01234 (the rest could not be read: Post \"" + ApiURL(Origin(sim_->port())) +
           "\": transfer closed with 5 bytes remaining to read)"},
      {"truncated 401", {{"status", 401}, {"body", "0"}, {"truncate", true}},
       holma::kAuthorizationError,
       "the response body could not be read: Post \"" + ApiURL(Origin(sim_->port())) +
           "\": transfer closed with 1 bytes remaining to read"},
      {"dropped", {{"drop", true}}, holma::kTransportError,
       "Post \"" + ApiURL(Origin(sim_->port())) + "\": "},
      {"binary garbage 200", {{"status", 200}, {"body_b64", "AAEC/f7/gICA"}}, ErrorKind::kGeneric,
       "unable to decode result as JSON: "},
      {"invalid UTF-8 200",
       {{"status", 200}, {"body_b64", "WyL//iJd"}},  // ["\xff\xfe"]
       ErrorKind::kGeneric, "unable to decode result as JSON: "},
      {"invalid UTF-8 400", {{"status", 400}, {"body_b64", "WyL//iJd"}},
       holma::kInvalidRequest, invalid_utf8},
      {"huge body", {{"status", 200}, {"body", std::string(200'000, ' ') + "[]"}},
       ErrorKind::kGeneric,
       "Post \"" + ApiURL(Origin(sim_->port())) + "\": response body larger than 65536 bytes"},
      {"header line of 200 KiB",
       {{"status", 401}, {"headers", {{"X-Long", std::string(200 << 10, 'h')}}}},
       holma::kTransportError,
       "Post \"" + ApiURL(Origin(sim_->port())) +
           "\": the server sent a header line that is too long"},
  };
  HttpsOptions options;
  // 65536 bytes, which the 200,002 bytes of the "huge body" row exceed. OnBody then refuses the
  // data and FailureDetail names this limit.
  options.max_body_size = 64 * 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script(json::array({c.action}));
    Result<holma::TAResult> result = Execute(options);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), c.kind);
    if (c.message.size() >= 2 && c.message.substr(c.message.size() - 2) == ": ") {
      EXPECT_EQ(result.error().message().rfind(c.message, 0), 0u) << result.error().message();
      // Some detail must follow the prefix; a message that stops at the colon would tell the user
      // nothing.
      EXPECT_GT(result.error().message().size(), c.message.size());
    } else {
      EXPECT_EQ(result.error().message(), c.message);
    }
  }
  // The connection that carried the broken answers is not needed afterwards.
  EXPECT_TRUE(Execute(options).ok());
}

// ---------------------------------------------------------------------------
// The real whole-request budget (slow: takes a minute)

class HttpsSlowTest : public HttpsTest {};

// The derived fixture gives this test a suite name of its own, so a test filter can leave it out.
// The suite set-up runs again and starts another simulator.
TEST_F(HttpsSlowTest, DefaultRequestTimeoutIsSixtySeconds) {
  // The answer would come at 75 s, after the default budget of 60 s. The accepted window of 59 s
  // to 72 s encloses that budget and closes before the answer, so waiting for the server cannot
  // pass.
  Script({{{"delay", 75}, {"status", 200}, {"body", "[]"}}});
  const auto start = Clock::now();
  Result<holma::TAResult> result = Execute();
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().message().find("timed out"), std::string::npos)
      << result.error().message();
  EXPECT_GE(elapsed, 59s);
  EXPECT_LT(elapsed, 72s);
}

}  // namespace
}  // namespace tarnhook::platform
