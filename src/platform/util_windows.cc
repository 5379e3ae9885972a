// The Windows helpers: UTF-16 through the portable conversions, paths past
// MAX_PATH in their \\?\ form, and error texts from FormatMessageW.
#include <windows.h>

#include <string>

#include "platform/portable/utf16.h"
#include "platform/util_windows.h"

// Converts text between UTF-8 and wide strings, and builds long paths and error messages on top of
// that. Widen and Narrow view one character type's buffer as the other's, which needs the equal
// unit sizes asserted here. WidePath goes through Widen, and SystemErrorText ends in Narrow.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be UTF-16 on Windows");

namespace tarnhook::platform {

std::wstring Widen(std::string_view utf8) {
  const std::u16string w = Utf8ToUtf16(utf8);
  return std::wstring(reinterpret_cast<const wchar_t*>(w.data()), w.size());
}

std::string Narrow(std::wstring_view wide) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::wstring WidePath(std::string_view utf8_path) {
  std::wstring path = Widen(utf8_path);
  // MAX_PATH counts the terminating null and size() does not, so 259 characters still fit and 260
  // need the prefix.
  if (path.size() < MAX_PATH || path.rfind(L"\\\\?\\", 0) == 0) return path;
  // The prefix turns off path normalization, so relative parts and forward slashes must be
  // resolved first.
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  // The first call counts the terminator and the second does not, so a result this large means the
  // path grew in between.
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

std::string SystemErrorText(unsigned long code, const wchar_t* module) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                FORMAT_MESSAGE_FROM_SYSTEM;
  HMODULE source = nullptr;
  if (module != nullptr) {
    // This finds only a module already loaded; otherwise the system's table alone is searched.
    source = GetModuleHandleW(module);
    if (source != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  wchar_t* buf = nullptr;
  // The language 0 lets the system pick the user's language, then English.
  DWORD n = FormatMessageW(flags, source, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n > 0 && buf != nullptr ? std::wstring(buf, n) : std::wstring();
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'\t')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(code);
  return Narrow(text);
}

}  // namespace tarnhook::platform
