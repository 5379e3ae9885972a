// Helpers shared by the Windows platform files: wide strings (wchar_t is
// UTF-16 there), the system's wording of an error code, and the readers an
// access list allows. Thread-safe.
// Included only by src/platform/*_windows.cc.
#ifndef TARNHOOK_PLATFORM_UTIL_WINDOWS_H_
#define TARNHOOK_PLATFORM_UTIL_WINDOWS_H_

#include <string>
#include <string_view>
#include <vector>

namespace tarnhook::platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// A path for the wide file functions: paths of MAX_PATH characters or more
// get the "\\?\" form, so they open without the system's long-path setting.
std::wstring WidePath(std::string_view utf8_path);

// The system's message for a Win32 error code (GetLastError, WSAGetLastError,
// a DNS status, or a WinHTTP code when `module` names winhttp.dll), without
// trailing blanks or line breaks; "error N" when the system has none.
std::string SystemErrorText(unsigned long code, const wchar_t* module = nullptr);

// The accounts and groups that the allowing entries of the access list
// `dacl` (an ACL*) let read a file, but for `owner` and `self` (SID*s, or
// null), SYSTEM, the administrators and OWNER RIGHTS: each once, as
// "DOMAIN\name" or, when it has no name, its SID. Entries only for what is
// created inside a folder do not count.
std::vector<std::string> OtherReadersOf(const void* dacl, const void* owner, const void* self);

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_UTIL_WINDOWS_H_
