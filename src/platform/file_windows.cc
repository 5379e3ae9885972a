// Files over CreateFileW and ReadFile, long paths included (WidePath); pipes,
// consoles and devices are refused, as on POSIX. Folders over FindFirstFileW.
// Who else may read a file follows from the allowing entries of its access
// list.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <shlobj.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/util_windows.h"

namespace tarnhook::platform {
namespace {

class WindowsFile : public File {
 public:
  WindowsFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WindowsFile() override { CloseHandle(h_); }

  Result<std::string> ReadAll() override {
    std::string out;
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(h_, buf, sizeof buf, &n, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) return out;
        return Error("read " + path_ + ": " + SystemErrorText(code));
      }
      if (n == 0) return out;
      if (out.size() + n > kMaxFileSize) {
        return Error("read " + path_ + ": file is larger than " + std::to_string(kMaxFileSize) +
                     " bytes");
      }
      out.append(buf, n);
    }
  }

 private:
  HANDLE h_;
  std::string path_;
};

ErrorKind NotFoundKind(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ErrorKind::kNotFound
                                                                      : ErrorKind::kGeneric;
}

// The SID of the account this process runs as, or nothing.
std::vector<unsigned char> ProcessUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::vector<unsigned char> sid;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    auto* user =
        static_cast<unsigned char*>(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    sid.assign(user, user + GetLengthSid(user));
  }
  CloseHandle(token);
  return sid;
}

}  // namespace

Result<FileReaders> OtherReaders(const std::string& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc = GetNamedSecurityInfoW(WidePath(path).c_str(), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, &dacl, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) return Error("stat " + path + ": " + SystemErrorText(rc));
  FileReaders readers;
  if (dacl == nullptr) {
    readers.others.push_back("Everyone");  // no access list: every account has every right
  } else {
    const std::vector<unsigned char> self = ProcessUser();
    readers.others = OtherReadersOf(dacl, owner, self.empty() ? nullptr : self.data());
  }
  LocalFree(descriptor);
  return readers;
}

Result<std::unique_ptr<File>> OpenFile(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    return Error("open " + path + ": " + SystemErrorText(ERROR_INVALID_NAME));
  }
  // Backup semantics let a directory open, as open(2) does on POSIX; reading it
  // then fails, which names the path as "read PATH: ...".
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return Error("open " + path + ": " + SystemErrorText(code), NotFoundKind(code));
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {  // a pipe, console or device
    CloseHandle(h);
    return Error("open " + path + ": not a regular file");
  }
  return std::unique_ptr<File>(new WindowsFile(h, path));
}

Result<std::vector<std::string>> ListFolders(const std::string& dir) {
  WIN32_FIND_DATAW found;
  const std::wstring pattern = WidePath(dir + "\\*");
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchLimitToDirectories,
                              nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return Error("list " + dir + ": " + SystemErrorText(code), NotFoundKind(code));
  }
  std::vector<std::string> names;
  do {
    const std::wstring name = found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && name != L"." && name != L"..") {
      names.push_back(Narrow(name));
    }
  } while (names.size() < kMaxFolders && FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

std::optional<std::string> CommonDataFolder() {
  // The folder .NET's CommonApplicationData names (FOLDERID_ProgramData);
  // the CSIDL form needs no COM allocator, and so no ole32.dll.
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) {
    return std::nullopt;
  }
  return Narrow(path);
}

}  // namespace tarnhook::platform
