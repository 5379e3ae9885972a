// The redirect loop both transports share, over a scripted perform: which
// hops go out, and that nothing goes anywhere but to https URLs.
#include "platform/portable/redirects.h"

#include <gtest/gtest.h>

#include <deque>

#include "base/server_text.h"

namespace tarnhook::platform {
namespace {

// Checks UrlScheme directly and FollowRedirects through a fixture whose Run puts a lambda in the
// transport's place. A test fills script_ with status and Location pairs, calls Run, then compares
// the returned error and the hops recorded in hops_. Both members outlive a single Run, so a test
// that runs several cases has to reset them. Each chain here ends in an error: a refused scheme or
// a used-up script.
TEST(UrlSchemeTest, AbsoluteURLsOnly) {
  struct Case {
    const char* url;
    const char* scheme;
  } cases[] = {
      {"https://h/", "https"},
      {"HTTP://h/", "http"},
      {"svn+ssh://h", "svn+ssh"},
      {"a1.-+:x", "a1.-+"},
      {"javascript:x", "javascript"},
      {"/relative", ""},
      {"//h/x", ""},
      {"?q=a:b", ""},
      {"1http://h", ""},
      {":x", ""},
      {" http://h", ""},
      {"ht tp://h", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlScheme(c.url), c.scheme);
  }
}

class FollowRedirectsTest : public ::testing::Test {
 protected:
  // Answers each hop with the next status and Location of `script_`.
  Result<HttpsResponse> Run(const HttpsRequest& request) {
    return FollowRedirects(
        request, [](const std::string&) { return true; },
        [this](const Hop& hop, std::string* location) -> Result<HttpsResponse> {
          // Recorded before the script is consulted, so a hop that gets no answer still counts as
          // sent.
          hops_.push_back(hop);
          // An error ends the loop in FollowRedirects, so a chain stops one hop after its last
          // scripted redirect.
          if (script_.empty()) return Error("no answer scripted");
          HttpsResponse response;
          response.status = script_.front().first;
          *location = script_.front().second;
          script_.pop_front();
          return response;
        });
  }
  HttpsRequest Request(std::string url = "https://h/api") {
    HttpsRequest request;
    request.url = std::move(url);
    // Messages must show this value as [token] wherever a URL carries it.
    request.secret = "tK/9+z_Q=~~?>ab";
    return request;
  }

  std::deque<std::pair<int, std::string>> script_;
  std::vector<Hop> hops_;
};

TEST_F(FollowRedirectsTest, OnlyHttpsIsEverRequested) {
  struct Case {
    std::string url;
    std::string target;
    size_t hops;
    std::string message;
  } cases[] = {
      {"http://h/api", "", 0, "Post \"http://h/api\": the scheme \"http\" is not https"},
      {"ftp://h/api", "", 0, "Post \"ftp://h/api\": the scheme \"ftp\" is not https"},
      {"https://h/api", "http://evil/?t=tK/9+z_Q=~~?>ab", 1,
       "Post \"https://h/api\": redirect to \"http://evil/?t=[token]\" refused: "
       "the scheme \"http\" is not https"},
      {"https://h/api", "javascript:alert(1)", 1,
       "Post \"https://h/api\": redirect to \"javascript:alert(1)\" refused: "
       "the scheme \"javascript\" is not https"},
      {"https://h/api", "relative/path", 1,
       "Post \"https://h/api\": redirect to \"relative/path\" refused: "
       "the scheme \"\" is not https"},
      {"https://h/api", "http://evil/\n\x1b[2J", 1,
       "Post \"https://h/api\": redirect to \"http://evil/\\n\\x1b[2J\" refused: "
       "the scheme \"http\" is not https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " -> " + c.target);
    hops_.clear();
    // Replaces what the last case left: a refused first URL never reaches the lambda, so its
    // answer stays queued.
    script_ = {{307, c.target}};
    Result<HttpsResponse> result = Run(Request(c.url));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.message);
    // Zero hops means the request's own URL was refused unsent; one means the redirect target was.
    EXPECT_EQ(hops_.size(), c.hops);
  }
}

TEST_F(FollowRedirectsTest, HopsAreNamedAsServerText) {
  const std::string long_path(1 << 20, 'p');
  // Two answers make three hops; the third finds the script empty and gives the error expected
  // below.
  script_ = {{303, "https://other/" + long_path}, {307, "https://third/?t=tK/9+z_Q=~~?>ab"}};
  Result<HttpsResponse> result = Run(Request());
  ASSERT_FALSE(result.ok());
  ASSERT_EQ(hops_.size(), 3u);
  EXPECT_EQ(hops_[0].name, "Post \"https://h/api\"");
  // The 303 turned the POST into a GET, and the 307 after it keeps GET for the third hop.
  EXPECT_EQ(hops_[1].method, "GET");
  EXPECT_FALSE(hops_[1].with_body);
  EXPECT_EQ(hops_[1].name, "Get \"" + CutAndEscape("https://other/" + long_path) + "\"");
  EXPECT_LT(hops_[1].name.size(), 2 * kMaxServerText);
  EXPECT_EQ(hops_[2].name, "Get \"https://third/?t=[token]\"");
}

}  // namespace
}  // namespace tarnhook::platform
