// The API client: the request with its token header, and the one step from
// an answer's status, reason and body to the decoded results or an error of
// its kind, with the token redacted.
#include "holma/client.h"

#include <utility>

#include "base/format.h"
#include "base/server_text.h"
#include "holma/api_error.h"
#include "holma/byte_stream.h"

namespace tarnhook::holma {
namespace {

constexpr std::string_view kURLTemplate = "https://%s/api/%s/wapi/transaction/execute";

// Reason phrases for answers that come without one, as HTTP/2 answers do.
struct StatusReason {
  int status;
  std::string_view reason;
};

constexpr StatusReason kStandardReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {511, "Network Authentication Required"},
};

std::string_view StandardReason(int status) {
  for (const StatusReason& entry : kStandardReasons) {
    if (entry.status == status) return entry.reason;
  }
  return "";
}

// `error` with the token hidden in it and in its causes: a transport's
// text may name a URL a server chose.
Error Redacted(const Error& error, const std::string& token) {
  std::string message = RedactToken(error.message(), token);
  if (error.cause() == nullptr) return Error(std::move(message), error.kind());
  return Error(std::move(message), Redacted(*error.cause(), token));
}

// The body is parsed where the transport left it: a copy would double the
// memory that a large answer takes.
Result<TAResult> DecodeResults(const platform::HttpsResponse& response, const std::string& token) {
  if (response.body_error) return Redacted(*response.body_error, token);
  Result<JsonValue> parsed = ParseJson(response.body);
  if (!parsed) {
    // The decoder's message quotes the body where it went wrong.
    Error cause(ServerText(parsed.error().message(), token));
    return Error(Sprintf("unable to decode result as JSON: %w", cause), cause);
  }
  if (parsed->is_null()) return TAResult{};
  if (!parsed->is_array()) {
    Error cause("the result is not a JSON array");
    return Error(Sprintf("unable to decode result as JSON: %w", cause), cause);
  }
  return TAResult{std::move(parsed.value()).TakeArray()};
}

// The text of an error answer's body as a message shows it, and what stopped
// the reading of it, if anything did.
std::string ErrorBodyText(const platform::HttpsResponse& response, const std::string& token) {
  ResponseBodyReader reader(response);
  const std::string body = ServerText(ReaderToString(reader), token);
  if (!response.body_error) return body;
  const std::string why = RedactToken(response.body_error->message(), token);
  if (body.empty()) return "the response body could not be read: " + why;
  return body + " (the rest could not be read: " + why + ")";
}

// The one step where an answer's status, reason and body become the result
// or an error text; server text goes in only through ServerText.
Result<TAResult> InterpretResponse(const platform::HttpsResponse& response,
                                   const std::string& token) {
  switch (response.status) {
    case 200: return DecodeResults(response, token);
    case 400: return Error(ErrorBodyText(response, token), kInvalidRequest);
    case 401: return Error(ErrorBodyText(response, token), kAuthorizationError);
    case 500: return Error(ErrorBodyText(response, token), kInternalServerError);
    default: break;
  }
  const std::string reason = response.reason.empty() ? std::string(StandardReason(response.status))
                                                      : ServerText(response.reason, token);
  return Error(Sprintf("%d %s", response.status, reason), kOtherUnexpectedResponseError);
}

bool FitsInHeader(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

HOLMAClient::HOLMAClient(HOLMAConfig config, std::unique_ptr<platform::Https> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {}

namespace {

// The request of the header step: the content type on every request, the
// token only to the host and port of `base_uri`.
Result<platform::HttpsRequest> BuildRequest(const HOLMAConfig& config, const Transaction& ta,
                                            const std::string& token) {
  if (!FitsInHeader(token)) {
    return Error("the API token contains a line break or a NUL byte and cannot be sent");
  }
  platform::HttpsRequest request;
  request.method = "POST";
  request.url = Sprintf(kURLTemplate, config.base_uri, config.api_version);
  request.body = ta.AsRequestBody();
  request.headers.push_back({"Content-Type", "application/json"});
  request.origin_headers.push_back({"Authorization", "Bearer " + token});
  request.origin = config.base_uri;
  request.secret = token;
  return request;
}

}  // namespace

Result<TAResult> HOLMAClient::ExecuteTA(const Transaction& ta) {
  if (ta.NumEntries() == 0) return TAResult{};
  if (transport_ == nullptr) return Error("the API client has no HTTPS transport");
  const std::string token = config_.session_token ? config_.session_token() : std::string();
  Result<platform::HttpsRequest> request = BuildRequest(config_, ta, token);
  if (!request) return request.error();
  Result<platform::HttpsResponse> response = transport_->Do(*request);
  if (!response) return Error(Redacted(response.error(), token).message(), kTransportError);
  return InterpretResponse(*response, token);
}

HOLMAClientDeps HOLMAClientDeps::Default() {
  return HOLMAClientDeps{
      .new_transport = [] { return platform::NewHttps(platform::HttpsOptions()); }};
}

HOLMAClient NewHOLMAClient(HOLMAConfig config, const HOLMAClientDeps& deps) {
  return HOLMAClient(std::move(config), deps.new_transport());
}

}  // namespace tarnhook::holma
