// Process services over the Win32 API: arguments and environment as UTF-16,
// the line of processes above this one from a process snapshot, console and
// pipe output alike.
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/process.h"
#include "platform/util_windows.h"

namespace tarnhook::platform {
namespace {

// Handles that Windows closes when they go out of scope.
struct HandleCloser {
  HANDLE h;
  ~HandleCloser() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

struct ProcessEntry {
  DWORD parent_pid = 0;
  std::wstring exe_file;
};

// Finds `pid` in a snapshot of the process list.
bool FindProcess(HANDLE snapshot, DWORD pid, ProcessEntry* out) {
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == pid) {
      out->parent_pid = entry.th32ParentProcessID;
      out->exe_file = entry.szExeFile;
      return true;
    }
  }
  return false;
}

uint64_t Ticks(const FILETIME& t) {  // 100 ns since 1601
  return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

// The start of `process` and the full path of its executable, each when this
// process may read them.
void ReadProcess(HANDLE process, std::optional<uint64_t>* start, std::string* image_path) {
  FILETIME created, unused1, unused2, unused3;
  if (GetProcessTimes(process, &created, &unused1, &unused2, &unused3)) *start = Ticks(created);
  // Paths may exceed MAX_PATH (long path support); 32767 is the system's limit.
  std::wstring buf(32768, L'\0');
  DWORD size = static_cast<DWORD>(buf.size());
  if (QueryFullProcessImageNameW(process, 0, buf.data(), &size)) {
    buf.resize(size);
    *image_path = Narrow(buf);
  }
}

// Writes all of `data` to `h`, a console or not.
void WriteHandle(HANDLE h, std::string_view text) {
  DWORD mode;
  if (GetConsoleMode(h, &mode)) {
    // A console shows UTF-16 correctly whatever its code page; one call per line.
    std::wstring wide = Widen(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 1u << 20));
      if (!WriteConsoleW(h, rest.data(), chunk, &written, nullptr) || written == 0) return;
      rest.remove_prefix(written);
    }
    return;
  }
  // Pipes and files get the UTF-8 bytes unchanged: that is what win-acme reads.
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 30));
    if (!WriteFile(h, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    // Cannot happen short of memory exhaustion; the CRT's words are a fallback.
    for (int i = 1; i < argc && argv[i] != nullptr; i++) args.emplace_back(argv[i]);
    return args;
  }
  for (int i = 1; i < count; i++) args.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

std::optional<std::string> GetEnv(std::string_view name) {
  // "=" cannot be part of a name (the hidden "=C:" entries stay hidden), nor NUL.
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::wstring wname = Widen(name);
  std::wstring value(256, L'\0');
  // The variable may grow between two calls; a few rounds always suffice.
  for (int attempt = 0; attempt < 8; attempt++) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);  // n counts the terminating NUL here
  }
  return std::nullopt;
}

std::optional<std::string> ExecutablePath() {
  // Paths may exceed MAX_PATH (long path support); 32767 is the system's limit.
  std::wstring buf(MAX_PATH, L'\0');
  while (buf.size() <= 65536) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size() && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      buf.resize(n);
      return Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
  return std::nullopt;
}

std::optional<std::string> ParentProcessName() {
  std::vector<ProcessRecord> line = ProcessLineage(1);
  if (line.size() < 2 || line[1].name.empty()) return std::nullopt;
  return line[1].name;
}

std::vector<ProcessRecord> ProcessLineage(int ancestors) {
  std::vector<ProcessRecord> line;
  HandleCloser snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
  if (snapshot.h == INVALID_HANDLE_VALUE) return line;
  FILETIME now_time;
  GetSystemTimeAsFileTime(&now_time);
  const uint64_t now = Ticks(now_time);

  DWORD pid = GetCurrentProcessId();
  std::optional<uint64_t> child_start;  // the last start known in the line
  for (int i = 0; i <= ancestors; i++) {
    ProcessEntry entry;
    if (!FindProcess(snapshot.h, pid, &entry)) break;  // ended
    ProcessRecord record;
    record.name = Narrow(entry.exe_file);
    std::optional<uint64_t> start;
    // Not ours to inspect (another user's): taken as listed, without a time.
    HandleCloser process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
    if (process.h != nullptr) ReadProcess(process.h, &start, &record.image_path);
    if (start && child_start && *start > *child_start) break;  // a reused id
    if (start) {
      record.age = Duration(static_cast<int64_t>(now > *start ? now - *start : 0) * 100);
      child_start = start;
    }
    line.push_back(std::move(record));
    if (entry.parent_pid == 0 || entry.parent_pid == pid) break;
    pid = entry.parent_pid;
  }
  return line;
}

LocalTime CurrentLocalTime() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

void Write(Stream stream, std::string_view text) {
  HANDLE h = GetStdHandle(stream == Stream::kStdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;  // no such stream
  WriteHandle(h, text);
}

void ExitNow(int status) {
  // Not ExitProcess: that first cuts the other threads off wherever they are
  // (inside WinHTTP, Winsock or DnsQuery, or a thread just ending) and then
  // runs every DLL's detach code, which waits for good on a lock that such a
  // thread held. Under Wine the same happens one level down: the thread
  // killed in glibc's loader leaves its lock taken, and exit() then blocks
  // until wineserver kills the process (status 137). TerminateProcess of
  // our own process runs no code of ours or of any DLL, like _exit.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));  // not reached: it does not return for itself
}

void SleepFor(Duration d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

char PathSeparator() { return '\\'; }

}  // namespace tarnhook::platform
