// A stand-in for the host, win-acme or simple-acme (wacs.exe), in the
// black-box tests under Wine: starts a script and waits for it, and stops it
// as the host does once its time-out has passed, killing that process alone
// (its children run on):
//
//   wacs.exe [--kill-after SECONDS] PROGRAM [ARGS...]
//
// PROGRAM is a Windows path (or a name on the search path, cmd.exe). The
// script's output goes where this program's goes. Exits with the script's
// status, or 124 (and a line on standard error) when it was killed. SECONDS
// is 600 unless given, the hosts' default.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// One word of a command line as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

void PassOn(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h != nullptr && h != INVALID_HANDLE_VALUE) {
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  long kill_after = 600;
  int first = 1;
  if (argv != nullptr && argc > 2 && std::wcscmp(argv[1], L"--kill-after") == 0) {
    kill_after = std::wcstol(argv[2], nullptr, 10);
    first = 3;
  }
  if (argv == nullptr || first >= argc || kill_after <= 0) {
    std::fputs("usage: wacs.exe [--kill-after SECONDS] PROGRAM [ARGS...]\n", stderr);
    return 64;
  }
  std::wstring command_line;
  for (int i = first; i < argc; i++) command_line += (i > first ? L" " : L"") + Quoted(argv[i]);
  PassOn(STD_INPUT_HANDLE);
  PassOn(STD_OUTPUT_HANDLE);
  PassOn(STD_ERROR_HANDLE);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &si, &pi)) {
    std::fprintf(stderr, "wacs.exe: cannot start the script: error %lu\n", GetLastError());
    return 127;
  }
  CloseHandle(pi.hThread);
  DWORD status = 0;
  if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(kill_after) * 1000) == WAIT_TIMEOUT) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 10'000);
    std::fprintf(stderr, "wacs.exe: the script ran past its time-out of %ld s and was killed\n",
                 kill_after);
    return 124;
  }
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hProcess);
  LocalFree(argv);
  return static_cast<int>(status);
}
