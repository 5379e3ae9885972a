// Fuzz target of the step that turns server answers into ExecuteTA's result
// or error text: a chain of answers (status, reason, Location, body, a body
// cut short) goes through the shared redirect loop and the client. Whatever
// they hold, an error text is one bounded line of valid UTF-8, and the token
// planted in the input never shows in it.
//
// Input: one byte that picks the token, then answers separated by "\n--\n",
// each "STATUS REASON\n", header lines until an empty line, then the body.
// Headers used: "Location: URL" and "Cut: 1" (the body cannot be read to
// its end).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>

#include "base/server_text.h"
#include "base/utf8.h"
#include "holma/client.h"
#include "holma/statements.h"
#include "platform/portable/redirects.h"

namespace {

using tarnhook::platform::HttpsRequest;
using tarnhook::platform::HttpsResponse;

// Upper-case letters that are no hex digits: the escapes, marks and notes
// of an error text never make one of these up.
constexpr std::string_view kTokens[] = {"Q", "Zq7", "pX-4~W.9yR_2", "tK/9+z_Q=~~?>ab",
                                        "Kpq/+RSTuvwx=YZ%2F\\u0041"};

struct Answer {
  HttpsResponse response;
  std::string location;
};

int Number(std::string_view digits) {
  int n = 0;
  for (char c : digits.substr(0, 3)) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
  }
  return n;
}

Answer ParseAnswer(std::string_view text) {
  Answer a;
  size_t end = text.find('\n');
  const std::string_view status_line = text.substr(0, end);
  a.response.status = Number(status_line);
  if (status_line.size() > 4) a.response.reason = std::string(status_line.substr(4));
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  while (!text.empty()) {
    end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) break;
    if (line.substr(0, 10) == "Location: ") a.location = std::string(line.substr(10));
    if (line == "Cut: 1") a.response.body_error = tarnhook::Error("");
  }
  a.response.body = std::string(text);
  return a;
}

// The real redirect loop over scripted answers.
class ScriptedHttps : public tarnhook::platform::Https {
 public:
  explicit ScriptedHttps(std::deque<Answer> answers) : answers_(std::move(answers)) {}
  tarnhook::Result<HttpsResponse> Do(const HttpsRequest& request) override {
    return tarnhook::platform::FollowRedirects(
        request,
        [&](const std::string& url) {
          return url.rfind("https://" + request.origin + "/", 0) == 0;
        },
        [&](const tarnhook::platform::Hop& hop,
            std::string* location) -> tarnhook::Result<HttpsResponse> {
          if (answers_.empty()) return tarnhook::Error(hop.name + ": connection refused");
          Answer a = std::move(answers_.front());
          answers_.pop_front();
          if (a.response.body_error) {
            a.response.body_error = tarnhook::Error(hop.name + ": connection reset by peer");
          }
          const int s = a.response.status;
          if (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) *location = a.location;
          return a.response;
        });
  }

 private:
  std::deque<Answer> answers_;
};

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True when `text` shows the token: anywhere for a long one, as a whole word
// for a short one (the cut's "…" counts as part of a word, since it may end
// one early).
bool ShowsToken(std::string_view message, std::string_view token) {
  std::string text;  // the message with each mark made a blank
  for (size_t at = 0; at < message.size();) {
    if (message.substr(at, tarnhook::kTokenMark.size()) == tarnhook::kTokenMark) {
      text.push_back(' ');
      at += tarnhook::kTokenMark.size();
    } else {
      text.push_back(message[at++]);
    }
  }
  const bool anywhere = token.size() >= tarnhook::kTokenHiddenAnywhere;
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 1)) {
    const size_t end = at + token.size();
    if (anywhere) return true;
    const bool before = at > 0 && IsWordByte(text[at - 1]);
    const bool after =
        end < text.size() && (IsWordByte(text[end]) || text.compare(end, 3, "\xe2\x80\xa6") == 0);
    if (!before && !after) return true;
  }
  return false;
}

void Check(const tarnhook::Error& error, std::string_view token) {
  const std::string& m = error.message();
  if (ShowsToken(m, token)) std::abort();
  if (m.size() > 4 * tarnhook::kMaxServerText + 1024) std::abort();
  for (size_t i = 0; i < m.size();) {
    char32_t c;
    const size_t n = tarnhook::DecodeUtf8(std::string_view(m).substr(i), &c);
    if (n == 0 || (c < 0x20 && c != '\t') || c == 0x7F) std::abort();
    i += n;
  }
  if (error.cause() != nullptr) Check(*error.cause(), token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view token = kTokens[data[0] % std::size(kTokens)];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::deque<Answer> answers;
  while (answers.size() < 16) {
    const size_t end = rest.find("\n--\n");
    answers.push_back(ParseAnswer(rest.substr(0, end)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 4);
  }
  tarnhook::holma::HOLMAClient client = tarnhook::holma::NewHOLMAClient(
      tarnhook::holma::HOLMAConfig{"holma.example", "3.2", [token] { return std::string(token); }},
      {.new_transport = [&answers] {
        return std::make_unique<ScriptedHttps>(std::move(answers));
      }});
  tarnhook::holma::TransactionList lookup;
  tarnhook::holma::GetInformation(lookup, "example.org", "V");
  tarnhook::Result<tarnhook::holma::TAResult> result = client.ExecuteTA(lookup);
  if (!result.ok()) Check(result.error(), token);
  return 0;
}
