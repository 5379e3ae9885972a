// ExecuteTA over a fake transport: the request it builds and how each kind
// of answer becomes a result or an error; the reading of error bodies.
#include "holma/client.h"

#include <gtest/gtest.h>

#include "base/server_text.h"
#include "holma/statements.h"
#include "testing/fake_https.h"

namespace tarnhook::holma {
namespace {

using platform::HttpsRequest;
using platform::HttpsResponse;
using testing::FakeHttpsScript;
using testing::NewFakeHttps;
using testing::Response;

constexpr char kToken[] = "s3cr3t-token-0123456789";

class ExecuteTATest : public ::testing::Test {
 protected:
  ExecuteTATest()
      : fake_(std::make_shared<FakeHttpsScript>()),
        client_(NewHOLMAClient(HOLMAConfig{"holma.example:8443", "3.2",
                                           [this] {
                                             token_calls_++;
                                             return token_;
                                           }},
                               {.new_transport = [this] { return NewFakeHttps(fake_); }})) {
    GetInformation(lookup_, "example.org", "V");
  }

  Result<TAResult> Run(Result<HttpsResponse> answer) {
    fake_->answers.push_back(std::move(answer));
    return client_.ExecuteTA(lookup_);
  }

  std::shared_ptr<FakeHttpsScript> fake_;
  std::string token_ = kToken;
  int token_calls_ = 0;
  HOLMAClient client_;
  TransactionList lookup_;
};

TEST_F(ExecuteTATest, EmptyTransactionSendsNothing) {
  TransactionList empty;
  Result<TAResult> result = client_.ExecuteTA(empty);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->NumResults(), 0);
  EXPECT_TRUE(fake_->requests.empty());
  EXPECT_EQ(token_calls_, 0);
}

TEST_F(ExecuteTATest, BuildsTheRequestWithTheHeaderStep) {
  ASSERT_TRUE(Run(Response(200, "[[],[],[]]")).ok());
  token_ = "next";
  ASSERT_TRUE(Run(Response(200, "[]")).ok());
  ASSERT_EQ(fake_->requests.size(), 2u);
  const HttpsRequest& r = fake_->requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "https://holma.example:8443/api/3.2/wapi/transaction/execute");
  EXPECT_EQ(r.body, lookup_.AsRequestBody());
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].name, "Content-Type");
  EXPECT_EQ(r.headers[0].value, "application/json");
  ASSERT_EQ(r.origin_headers.size(), 1u);
  EXPECT_EQ(r.origin_headers[0].name, "Authorization");
  EXPECT_EQ(r.origin_headers[0].value, std::string("Bearer ") + kToken);
  EXPECT_EQ(r.origin, "holma.example:8443");
  // The token is asked for anew for every request.
  EXPECT_EQ(token_calls_, 2);
  EXPECT_EQ(fake_->requests[1].origin_headers[0].value, "Bearer next");
}

TEST_F(ExecuteTATest, EmptyTokenAndMissingTokenSourceGiveBareBearer) {
  token_.clear();
  ASSERT_TRUE(Run(Response(200, "[]")).ok());
  EXPECT_EQ(fake_->requests[0].origin_headers[0].value, "Bearer ");
  HOLMAClient no_source(HOLMAConfig{"h", "3.2", nullptr}, NewFakeHttps(fake_));
  fake_->answers.push_back(Response(200, "[]"));
  ASSERT_TRUE(no_source.ExecuteTA(lookup_).ok());
  EXPECT_EQ(fake_->requests[1].origin_headers[0].value, "Bearer ");
}

TEST_F(ExecuteTATest, TokenThatWouldSplitTheHeaderIsRefused) {
  for (std::string token : {std::string("a\r\nX-Evil: 1"), std::string("a\0b", 3)}) {
    token_ = token;
    Result<TAResult> result = client_.ExecuteTA(lookup_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(),
              "the API token contains a line break or a NUL byte and cannot be sent");
  }
  EXPECT_TRUE(fake_->requests.empty());
}

TEST_F(ExecuteTATest, DecodesSuccessfulAnswers) {
  Result<TAResult> result = Run(Response(200, R"([[{"type":"domain"}],null,[]])"));
  ASSERT_TRUE(result.ok()) << result.error().message();
  ASSERT_EQ(result->NumResults(), 3);
  EXPECT_TRUE(result->results[1].is_null());
  for (const char* body : {"[]", "null", " null\n"}) {
    SCOPED_TRACE(body);
    result = Run(Response(200, body));
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->NumResults(), 0);
  }
}

TEST_F(ExecuteTATest, UndecodableSuccessfulAnswers) {
  std::string too_many = "[0";
  for (size_t i = 1; i < kMaxJsonValues; i++) too_many += ",0";
  too_many += "]";
  for (const std::string& body :
       {std::string(), std::string("["), std::string("<html>"), std::string("[] x"),
        std::string("{\"a\":1}"), std::string("42"), std::string("\"\xff\""), too_many}) {
    SCOPED_TRACE(body);
    Result<TAResult> result = Run(Response(200, body));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message().rfind("unable to decode result as JSON: ", 0), 0u)
        << result.error().message();
    ASSERT_NE(result.error().cause(), nullptr);
    EXPECT_EQ(result.error().message(),
              "unable to decode result as JSON: " + result.error().cause()->message());
  }
}

TEST_F(ExecuteTATest, ErrorStatusesByKind) {
  struct Case {
    HttpsResponse answer;
    ErrorKind kind;
    const char* message;
  } cases[] = {
      {Response(400, "bad %s %d %% statement\n"), kInvalidRequest,
       "bad %s %d %% statement\\n"},
      {Response(401, ""), kAuthorizationError, ""},
      {Response(500, "boom", "Whatever"), kInternalServerError, "boom"},
      {Response(201, "[]", "Created"), kOtherUnexpectedResponseError, "201 Created"},
      {Response(204, ""), kOtherUnexpectedResponseError, "204 No Content"},
      {Response(403, "no", "Forbidden"), kOtherUnexpectedResponseError, "403 Forbidden"},
      {Response(404, "x", "Not Found"), kOtherUnexpectedResponseError, "404 Not Found"},
      {Response(404, "x", "Nicht gefunden"), kOtherUnexpectedResponseError,
       "404 Nicht gefunden"},
      {Response(302, ""), kOtherUnexpectedResponseError, "302 Found"},
      {Response(599, ""), kOtherUnexpectedResponseError, "599 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Result<TAResult> result = Run(c.answer);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(result.error().message(), c.message);
  }
}

TEST_F(ExecuteTATest, BodyReadFailures) {
  HttpsResponse partial = Response(200, "[[],");
  partial.body_error = Error("Post \"u\": transfer closed with 3 bytes remaining to read");
  Result<TAResult> result = Run(partial);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), partial.body_error->message());
  // Error bodies show what came and what stopped the reading.
  partial.status = 400;
  partial.body = "half a mess";
  result = Run(partial);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), kInvalidRequest);
  EXPECT_EQ(result.error().message(),
            "half a mess (the rest could not be read: " + partial.body_error->message() + ")");
  partial.status = 401;
  partial.body.clear();
  result = Run(partial);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), kAuthorizationError);
  EXPECT_EQ(result.error().message(),
            "the response body could not be read: " + partial.body_error->message());
}

// Whatever a server sends, an error text stays one bounded line.
TEST_F(ExecuteTATest, ServerTextInErrorsIsCutAndEscaped) {
  const std::string huge(1 << 20, 'x');
  const std::string binary = [] {
    std::string all;
    for (int i = 0; i < 256; i++) all.push_back(static_cast<char>(i));
    return all;
  }();
  HttpsResponse huge_unread = Response(500, huge);
  huge_unread.body_error = Error("Post \"u\": response body larger than 1048576 bytes");
  struct Case {
    HttpsResponse answer;
  } cases[] = {
      {Response(400, huge)},
      {Response(401, binary)},
      {huge_unread},
      {Response(418, "", huge)},
      {Response(418, "", "Reason\r\nX-Injected: 1")},
      {Response(200, "[\"" + huge)},
      {Response(200, "[\"\x01\n" + binary)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.status);
    Result<TAResult> result = Run(c.answer);
    ASSERT_FALSE(result.ok());
    const std::string& m = result.error().message();
    EXPECT_LT(m.size(), 2 * kMaxServerText) << m;
    for (const char ch : m) {
      ASSERT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\t') << m;
    }
  }
  Result<TAResult> result = Run(Response(400, huge));
  EXPECT_EQ(result.error().message(),
            huge.substr(0, kMaxServerText) + "… (1044480 more bytes left out)");
  result = Run(Response(418, "", "I\x1bm a teapot"));
  EXPECT_EQ(result.error().message(), "418 I\\x1bm a teapot");
}

// Its text unchanged, of the kind that says no answer came.
TEST_F(ExecuteTATest, TransportFailureIsReturnedUnchanged) {
  Result<TAResult> result = Run(Error("Post \"https://x/\": Could not resolve host: x"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Post \"https://x/\": Could not resolve host: x");
  EXPECT_EQ(result.error().kind(), kTransportError);
}

TEST_F(ExecuteTATest, AnswersThatEchoTheTokenDoNotShowIt) {
  const std::string echo = std::string("you sent Bearer ") + kToken;
  HttpsResponse unreadable = Response(401, "");
  unreadable.body_error = Error("Post \"https://x/?" + echo + "\": connection reset");
  struct Case {
    Result<HttpsResponse> answer;
  } cases[] = {
      {Response(400, echo)},
      {Response(401, echo)},
      {Response(500, echo)},
      {Response(200, echo)},
      {Response(200, "[\"" + echo + "\\q\"]")},  // the decoder quotes the string
      {Response(403, "", echo)},
      {unreadable},
      {Error(echo)},
  };
  for (const Case& c : cases) {
    Result<TAResult> result = Run(c.answer);
    ASSERT_FALSE(result.ok());
    for (const Error* e = &result.error(); e != nullptr; e = e->cause()) {
      EXPECT_EQ(e->message().find(kToken), std::string::npos) << e->message();
    }
  }
  Result<TAResult> result = Run(Response(400, echo));
  EXPECT_EQ(result.error().message(), "you sent Bearer [token]");
  EXPECT_EQ(result.error().kind(), kInvalidRequest);
}

}  // namespace
}  // namespace tarnhook::holma
