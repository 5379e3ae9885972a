#include "https.h"

namespace tarnhook::platform {
namespace {

class WinHttps : public Https {
 public:
  Result<HttpsResponse> Do(const HttpsRequest& request) override {
    return Error(request.method + " \"" + request.url + "\": not available yet");
  }
};

}  // namespace

std::unique_ptr<Https> NewHttps(const HttpsOptions&) { return std::make_unique<WinHttps>(); }

}  // namespace tarnhook::platform
