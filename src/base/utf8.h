// Small UTF-8 helpers shared by the formatters and encoders.
#ifndef TARNHOOK_BASE_UTF8_H_
#define TARNHOOK_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnhook {

// Decodes the first code point of `s` into *c and returns its length in bytes,
// or 0 when `s` is empty or starts with a byte that is not valid UTF-8
// (overlong forms, surrogates and values above U+10FFFF are invalid).
size_t DecodeUtf8(std::string_view s, char32_t* c);

// Appends the UTF-8 form of `c` (U+FFFD for values that have none).
void AppendUtf8(std::string& out, char32_t c);

// Number of code points, counting each invalid byte as one.
size_t Utf8Length(std::string_view s);

}  // namespace tarnhook

#endif  // TARNHOOK_BASE_UTF8_H_
