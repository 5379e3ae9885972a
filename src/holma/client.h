// The HOLMA API client: posts one transaction at a time over HTTPS with the
// bearer token and turns the answer into the decoded results or an error of a
// named kind. Main thread only.
#ifndef TARNHOOK_HOLMA_CLIENT_H_
#define TARNHOOK_HOLMA_CLIENT_H_

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "holma/api_error.h"
#include "holma/transaction.h"
#include "platform/https.h"

namespace tarnhook::holma {

using GetSessionToken = std::function<std::string()>;

struct HOLMAConfig {
  std::string base_uri;           // host, optionally ":port"; no scheme
  std::string api_version;        // "3.2"
  GetSessionToken session_token;  // called anew for every request; may be unset
};

class HOLMAClient {
 public:
  HOLMAClient(HOLMAConfig config, std::unique_ptr<platform::Https> transport);
  // Posts `ta`; an empty transaction sends nothing and returns no results.
  // Errors: the transport's failure (kTransportError), "unable to decode
  // result as JSON: ...",
  // or one of the four status kinds of holma/api_error.h with the body text
  // (400/401/500, and what stopped its reading) or the status line (others).
  // Server text in them is cut and escaped (ServerText), and the token that
  // an answer may echo back is hidden in every error text (RedactToken).
  Result<TAResult> ExecuteTA(const Transaction& ta);

  const HOLMAConfig& config() const { return config_; }

 private:
  HOLMAConfig config_;
  std::unique_ptr<platform::Https> transport_;
};

// What a new client reaches outside the program: its HTTPS transport.
struct HOLMAClientDeps {
  std::function<std::unique_ptr<platform::Https>()> new_transport;

  // HTTPS over the system's library with the default options
  // (platform::NewHttps).
  static HOLMAClientDeps Default();
};

// A client of `config` over a transport made by `deps`.
HOLMAClient NewHOLMAClient(HOLMAConfig config,
                           const HOLMAClientDeps& deps = HOLMAClientDeps::Default());

}  // namespace tarnhook::holma

#endif  // TARNHOOK_HOLMA_CLIENT_H_
