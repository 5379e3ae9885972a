// The redirect loop of both transports: every hop, the first included, is
// checked to be https before it is sent, and each hop is named in errors by
// its method and its URL as a message may show it.
#include "platform/portable/redirects.h"

#include <cctype>
#include <utility>

#include "base/format.h"
#include "base/server_text.h"

namespace tarnhook::platform {
namespace {

std::string HopName(const Hop& hop, const HttpsRequest& request) {
  return Sprintf("%s \"%s\"", MethodWord(hop.method), ServerText(hop.url, request.secret));
}

}  // namespace

std::string MethodWord(std::string_view method) {
  std::string word(method);
  for (size_t i = 1; i < word.size(); i++) {
    word[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(word[i])));
  }
  return word;
}

std::string UrlScheme(std::string_view url) {
  std::string scheme;
  for (const char c : url) {
    if (c == ':') return scheme;
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    const bool letter = lower >= 'a' && lower <= 'z';
    const bool later = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && (scheme.empty() || !later)) break;
    scheme.push_back(lower);
  }
  return std::string();
}

Result<HttpsResponse> FollowRedirects(
    const HttpsRequest& request, const std::function<bool(const std::string& url)>& same_origin,
    const std::function<Result<HttpsResponse>(const Hop& hop, std::string* location)>& perform) {
  Hop hop{request.method, request.url, true, false, ""};
  hop.name = HopName(hop, request);
  if (const std::string scheme = UrlScheme(hop.url); scheme != "https") {
    return Error(Sprintf("%s: the scheme \"%s\" is not https", hop.name,
                         ServerText(scheme, request.secret)));
  }
  for (int redirects = 0;; redirects++) {
    hop.to_origin = same_origin(hop.url);
    std::string location;
    Result<HttpsResponse> response = perform(hop, &location);
    if (!response || location.empty()) return response;
    // Checked before anything else, so that no request, and no token, ever
    // goes out over plain HTTP.
    if (const std::string scheme = UrlScheme(location); scheme != "https") {
      return Error(Sprintf("%s: redirect to \"%s\" refused: the scheme \"%s\" is not https",
                           hop.name, ServerText(location, request.secret),
                           ServerText(scheme, request.secret)));
    }
    const int status = response->status;
    if (status != 307 && status != 308) {
      if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
      hop.with_body = false;
    }
    hop.url = std::move(location);
    hop.name = HopName(hop, request);
    if (redirects + 1 > kMaxRedirects) {
      return Error(Sprintf("%s: stopped after %d redirects", hop.name, kMaxRedirects));
    }
  }
}

}  // namespace tarnhook::platform
