// A fake HTTPS transport for the API client's tests: it records every request
// and answers each with the next scripted response or transport failure. Test
// code only; one thread at a time.
#ifndef TARNHOOK_TESTING_FAKE_HTTPS_H_
#define TARNHOOK_TESTING_FAKE_HTTPS_H_

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/https.h"

namespace tarnhook::testing {

// A response with these fields whose body was read to its end.
platform::HttpsResponse Response(int status, std::string body, std::string reason = "");

// What a fake transport was asked and what it answers, shared between the
// test and the transport.
struct FakeHttpsScript {
  std::vector<platform::HttpsRequest> requests;
  // Given out in order, one per request; with none left, a request fails with
  // "fake: no answer scripted".
  std::deque<Result<platform::HttpsResponse>> answers;

  // Appends Response(status, body, reason) to `answers`.
  void Answer(int status, std::string body, std::string reason = "");
  // The bodies of `requests`, in order.
  std::vector<std::string> Bodies() const;
};

// A transport that records each request in `script` and answers from it.
std::unique_ptr<platform::Https> NewFakeHttps(std::shared_ptr<FakeHttpsScript> script);

}  // namespace tarnhook::testing

#endif  // TARNHOOK_TESTING_FAKE_HTTPS_H_
