// Conversion between UTF-8 and UTF-16, the encoding of the Windows wide
// functions. Never fails: a lone surrogate or an invalid UTF-8 byte becomes
// U+FFFD. Portable and thread-safe.
#ifndef TARNHOOK_PLATFORM_PORTABLE_UTF16_H_
#define TARNHOOK_PLATFORM_PORTABLE_UTF16_H_

#include <string>
#include <string_view>

namespace tarnhook::platform {

std::string Utf16ToUtf8(std::u16string_view wide);

// Each byte that does not start a valid UTF-8 sequence gives one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_PORTABLE_UTF16_H_
