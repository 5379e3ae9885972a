// Text from a server on its way into a message: the API token hidden in every
// form a server may echo it, the text cut to a few KiB and the bytes that
// would break a log line shown as escapes. Pure functions; thread-safe.
#ifndef TARNHOOK_BASE_SERVER_TEXT_H_
#define TARNHOOK_BASE_SERVER_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnhook {

// What stands in a message where the token was.
inline constexpr std::string_view kTokenMark = "[token]";
// Tokens of this many bytes or more are hidden wherever they appear; shorter
// ones only where they stand as a whole word.
inline constexpr size_t kTokenHiddenAnywhere = 8;
// The most bytes of server text a message shows.
inline constexpr size_t kMaxServerText = 4096;

// `text` with each occurrence of `token` replaced by kTokenMark: as it is,
// with any of its characters percent-encoded (upper or lower case hex) or
// written as a JSON string escape (\uXXXX, \/ and the like), and the Base64
// (standard or URL alphabet, at any offset) of "Bearer <token>". A token
// shorter than kTokenHiddenAnywhere counts only where no ASCII letter, digit
// or "_" stands right before or after it. An empty token hides nothing.
std::string RedactToken(std::string_view text, std::string_view token);

// `text` as a message shows it: tab and valid UTF-8 as they are; \n and \r,
// other control characters and invalid bytes as escapes (\x1b, \xff, \u0085,
// \u2028); cut after kMaxServerText bytes of that, with a note of how many
// bytes of `text` were left out.
std::string CutAndEscape(std::string_view text);
// CutAndEscape with the cut after `max_bytes` of shown text, for a short
// value inside a line.
std::string CutAndEscape(std::string_view text, size_t max_bytes);

// Both: the token redacted, then cut and escaped. The cut never splits an
// escape, a character or the token's mark.
std::string ServerText(std::string_view text, std::string_view token);

}  // namespace tarnhook

#endif  // TARNHOOK_BASE_SERVER_TEXT_H_
