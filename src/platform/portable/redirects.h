// The redirect rules both HTTPS transports share: which request each hop
// sends, that every hop goes over https, and how transport errors name the
// request. Portable; thread-safe.
#ifndef TARNHOOK_PLATFORM_PORTABLE_REDIRECTS_H_
#define TARNHOOK_PLATFORM_PORTABLE_REDIRECTS_H_

#include <functional>
#include <string>
#include <string_view>

#include "platform/https.h"

namespace tarnhook::platform {

inline constexpr int kMaxRedirects = 10;

// One request of a redirect chain.
struct Hop {
  std::string method;
  std::string url;
  bool with_body;  // the request's body goes along
  bool to_origin;  // the origin headers go along
  // How the hop's transport errors begin: `Post "https://..."`. A redirect
  // target is server text, so the URL is shown as such (ServerText).
  std::string name;
};

// "POST" -> "Post", as transport errors name the method.
std::string MethodWord(std::string_view method);

// The scheme of an absolute URL in lower case ("https"), or empty when `url`
// does not begin with one.
std::string UrlScheme(std::string_view url);

// Sends `request` through `perform`, one hop at a time, following up to
// kMaxRedirects redirects: 301, 302 and 303 turn a POST into a GET without a
// body, 307 and 308 repeat the request as it was. Every hop goes to an https
// URL: a redirect elsewhere ends the call with an error that names the
// refused scheme, and nothing is sent there. `perform` sets *location when
// its answer is a redirect to follow; `same_origin` tells whether a URL lies
// on the request's origin (scheme, host and port).
Result<HttpsResponse> FollowRedirects(
    const HttpsRequest& request, const std::function<bool(const std::string& url)>& same_origin,
    const std::function<Result<HttpsResponse>(const Hop& hop, std::string* location)>& perform);

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_PORTABLE_REDIRECTS_H_
