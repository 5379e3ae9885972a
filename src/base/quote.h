// Quoted text for messages: outside text shown with escapes, so that control
// characters, invalid UTF-8 and quotes cannot break or fake a line. Pure
// functions; thread-safe.
#ifndef TARNHOOK_BASE_QUOTE_H_
#define TARNHOOK_BASE_QUOTE_H_

#include <string>
#include <string_view>

namespace tarnhook {

// Double-quoted text with backslash escapes: \" \\ \a \b \f \n \r \t \v,
// other control and non-printable characters as \xNN, \uNNNN or \UNNNNNNNN,
// each invalid UTF-8 byte as \xNN; printable characters stand for themselves.
std::string Quote(std::string_view text);

// One code point in single quotes, escaped as Quote escapes (\' for the
// quote); a surrogate or a value above U+10FFFF shows as U+FFFD.
std::string QuoteRune(char32_t c);

}  // namespace tarnhook

#endif  // TARNHOOK_BASE_QUOTE_H_
