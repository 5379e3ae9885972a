/*
 * Carries a request through its redirects: the perform callback sends each hop and leaves the next
 * URL in location, and the loop ends at the first error, the first response without a location, or
 * the redirect limit.
 */
#include "redirects.h"

#include <cctype>
#include <utility>

#include "../format.h"

namespace tarnhook::platform {

// Keeps the first character and lowers the rest: "GET" becomes "Get".
std::string MethodWord(std::string_view method) {
  std::string word(method);
  for (size_t i = 1; i < word.size(); i++) {
    word[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(word[i])));
  }
  return word;
}

Result<HttpsResponse> FollowRedirects(
    const HttpsRequest& request, const std::function<bool(const std::string& url)>& same_origin,
    const std::function<Result<HttpsResponse>(const Hop& hop, std::string* location)>& perform) {
  Hop hop{request.method, request.url, true, false};
  for (int redirects = 0;; redirects++) {
    // Worked out anew for each hop, since a redirect can leave the origin and a later one can
    // return to it.
    hop.to_origin = same_origin(hop.url);
    std::string location;
    Result<HttpsResponse> response = perform(hop, &location);
    if (!response || location.empty()) return response;
    const int status = response->status;
    // 307 and 308 repeat the request as it was; after another status POST becomes GET, HEAD stays
    // HEAD, and the body is dropped.
    if (status != 307 && status != 308) {
      if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
      hop.with_body = false;
    }
    hop.url = std::move(location);
    if (redirects + 1 > kMaxRedirects) {
      return Error(Sprintf("%s \"%s\": stopped after %d redirects", MethodWord(hop.method),
                           hop.url, kMaxRedirects));
    }
  }
}

}  // namespace tarnhook::platform
