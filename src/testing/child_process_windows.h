// Child processes for the Windows unit tests: the test program's own path,
// and running a program with its output read through pipes. Test code only.
#ifndef TARNHOOK_TESTING_CHILD_PROCESS_WINDOWS_H_
#define TARNHOOK_TESTING_CHILD_PROCESS_WINDOWS_H_

#include <windows.h>

#include <string>

namespace tarnhook::testing {

// The path of the running test program.
std::wstring SelfPath();

// `path` up to its last backslash.
std::wstring DirectoryOf(const std::wstring& path);

// `s` between double quotes, as one word of a command line.
std::wstring Quoted(const std::wstring& s);

struct ChildResult {
  DWORD status = 0xFFFFFFFF;  // the exit status; 0xFFFFFFFF when it did not start
  std::string out, err;
};

// Runs `command_line` (the program named first) with piped output, waiting at
// most 60 s for it to end.
ChildResult RunChild(const std::wstring& program, std::wstring command_line);

}  // namespace tarnhook::testing

#endif  // TARNHOOK_TESTING_CHILD_PROCESS_WINDOWS_H_
