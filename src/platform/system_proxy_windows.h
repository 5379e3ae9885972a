// The machine's proxy on Windows, for the requests that no proxy variable
// routes: the WinHTTP setting (netsh winhttp set proxy) with its bypass list,
// else automatic detection (WPAD) or the configuration script, where the
// user's Internet settings ask for them. Included only by
// src/platform/*_windows.cc. One SystemProxy per transport; not thread-safe.
#ifndef TARNHOOK_PLATFORM_SYSTEM_PROXY_WINDOWS_H_
#define TARNHOOK_PLATFORM_SYSTEM_PROXY_WINDOWS_H_

#include <chrono>
#include <memory>

#include "base/error.h"
#include "platform/portable/http_util.h"
#include "platform/portable/proxy_route.h"

namespace tarnhook::platform {

class SystemProxy {
 public:
  SystemProxy();
  ~SystemProxy();
  SystemProxy(const SystemProxy&) = delete;
  SystemProxy& operator=(const SystemProxy&) = delete;

  // The route of a request to `url` by the machine's settings, read at the
  // first call. Automatic detection and the configuration script run once
  // per scheme, host and port, a script's download within `deadline`; when
  // they give no proxy, whatever the reason, the request goes straight to the
  // server and the route's detail says why. Errors: a WinHTTP setting whose
  // proxy cannot be read (a bad port, say).
  Result<ProxyRoute> RouteFor(const HttpUrl& url, std::chrono::steady_clock::time_point deadline);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_SYSTEM_PROXY_WINDOWS_H_
