// Child processes of the Windows unit tests: CreateProcessW with both output
// pipes drained on threads of their own, bounded waits for the child.
#include "testing/child_process_windows.h"

#include <utility>

namespace tarnhook::testing {
namespace {

// Reads a pipe to its end on a thread of its own, so neither pipe can fill up.
DWORD WINAPI DrainPipe(void* arg) {
  auto* p = static_cast<std::pair<HANDLE, std::string*>*>(arg);
  char buf[4096];
  DWORD n;
  while (ReadFile(p->first, buf, sizeof buf, &n, nullptr) && n > 0) p->second->append(buf, n);
  return 0;
}

}  // namespace

std::wstring SelfPath() {
  std::wstring buf(32768, L'\0');
  buf.resize(GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return buf;
}

std::wstring DirectoryOf(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

ChildResult RunChild(const std::wstring& program, std::wstring command_line) {
  ChildResult result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_r, out_w, err_r, err_w;
  if (!CreatePipe(&out_r, &out_w, &inherit, 0) || !CreatePipe(&err_r, &err_w, &inherit, 0)) {
    return result;
  }
  SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, nullptr, &si, &pi);
  CloseHandle(out_w);
  CloseHandle(err_w);
  if (started) {
    std::pair<HANDLE, std::string*> out_arg{out_r, &result.out}, err_arg{err_r, &result.err};
    HANDLE threads[2] = {CreateThread(nullptr, 0, DrainPipe, &out_arg, 0, nullptr),
                         CreateThread(nullptr, 0, DrainPipe, &err_arg, 0, nullptr)};
    WaitForSingleObject(pi.hProcess, 60'000);
    WaitForMultipleObjects(2, threads, TRUE, 10'000);
    GetExitCodeProcess(pi.hProcess, &result.status);
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out_r);
  CloseHandle(err_r);
  return result;
}

}  // namespace tarnhook::testing
