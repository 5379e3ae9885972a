// The fake HTTPS transport: each request recorded, each answered with the
// next scripted response or failure.
#include "testing/fake_https.h"

#include <utility>

namespace tarnhook::testing {
namespace {

// Replays a scripted exchange in place of the network. The test and the transport hold the same
// script by shared pointer, so the test can queue answers before or after NewFakeHttps and read
// the recorded requests afterwards. Each Do call records its request, then takes the front answer
// off the queue, whether that is a response or an error.
class FakeHttps : public platform::Https {
 public:
  explicit FakeHttps(std::shared_ptr<FakeHttpsScript> script) : script_(std::move(script)) {}

  Result<platform::HttpsResponse> Do(const platform::HttpsRequest& request) override {
    // Recorded before the queue is checked, so a request that finds no answer still shows up in
    // Bodies().
    script_->requests.push_back(request);
    if (script_->answers.empty()) return Error("fake: no answer scripted");
    Result<platform::HttpsResponse> answer = std::move(script_->answers.front());
    script_->answers.pop_front();
    return answer;
  }

 private:
  std::shared_ptr<FakeHttpsScript> script_;
};

}  // namespace

platform::HttpsResponse Response(int status, std::string body, std::string reason) {
  platform::HttpsResponse response;
  response.status = status;
  response.reason = std::move(reason);
  response.body = std::move(body);
  return response;
}

void FakeHttpsScript::Answer(int status, std::string body, std::string reason) {
  answers.push_back(Response(status, std::move(body), std::move(reason)));
}

std::vector<std::string> FakeHttpsScript::Bodies() const {
  std::vector<std::string> bodies;
  for (const platform::HttpsRequest& request : requests) bodies.push_back(request.body);
  return bodies;
}

std::unique_ptr<platform::Https> NewFakeHttps(std::shared_ptr<FakeHttpsScript> script) {
  return std::make_unique<FakeHttps>(std::move(script));
}

}  // namespace tarnhook::testing
