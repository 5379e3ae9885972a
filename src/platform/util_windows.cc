// The Windows helpers: UTF-16 through the portable conversions, paths past
// MAX_PATH in their \\?\ form, error texts from FormatMessageW, and the
// readers of an access list.
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/portable/utf16.h"
#include "platform/util_windows.h"

// Converts text between UTF-8 and wide strings, and builds long paths and error messages on top of
// that. Widen and Narrow view one character type's buffer as the other's, which needs the equal
// unit sizes asserted here. WidePath goes through Widen, and SystemErrorText ends in Narrow.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be UTF-16 on Windows");

namespace tarnhook::platform {
namespace {

// The access rights that let an account read a file's contents.
constexpr ACCESS_MASK kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;

// The owner, the account that asks (the one the renewals run as, when it
// does), SYSTEM, the administrators and OWNER RIGHTS (the owner's own
// rights, S-1-3-4) may read a credentials file.
bool MayRead(PSID sid, PSID owner, PSID self) {
  return (owner != nullptr && EqualSid(sid, owner)) || (self != nullptr && EqualSid(sid, self)) ||
         IsWellKnownSid(sid, WinLocalSystemSid) ||
         IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
         IsWellKnownSid(sid, WinCreatorOwnerRightsSid);
}

// "DOMAIN\name" of an account or group, or its SID as text.
std::string AccountName(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    return domain_size > 0 && domain[0] != L'\0' ? Narrow(domain) + "\\" + Narrow(name)
                                                 : Narrow(name);
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  std::string out = Narrow(text);
  LocalFree(text);
  return out;
}

}  // namespace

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

std::vector<std::string> OtherReadersOf(const void* dacl, const void* owner, const void* self) {
  ACL* list = const_cast<ACL*>(static_cast<const ACL*>(dacl));
  PSID owner_sid = const_cast<void*>(owner);
  PSID self_sid = const_cast<void*>(self);
  std::vector<std::string> others;
  for (DWORD i = 0; i < list->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(list, i, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // Denying entries and those only for what is created inside let nobody read.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = &allowed->SidStart;
    if ((allowed->Mask & kReadRights) == 0 || MayRead(sid, owner_sid, self_sid)) continue;
    std::string name = AccountName(sid);
    if (std::find(others.begin(), others.end(), name) == others.end()) {
      others.push_back(std::move(name));
    }
  }
  return others;
}

}  // namespace tarnhook::platform
