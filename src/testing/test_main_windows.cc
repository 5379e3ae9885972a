// The main of the Windows unit tests, run under Wine or on Windows:
//   wine windows_test.exe
// The program also serves as its own child process (the --child-* modes
// below) for the tests of the command line, the parent process and the line
// above it, output and the start-up guard.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/util_windows.h"
#include "testing/child_process_windows.h"

namespace tarnhook::testing {
namespace {

using platform::CommandLineArguments;
using platform::ExitNow;
using platform::ParentProcessName;
using platform::Stream;
using platform::Widen;
using platform::Write;

// Prints each argument on a line of its own, bytes as two hex digits.
int ChildPrintArgs() {
  std::vector<std::string> args = CommandLineArguments(0, nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 1; i < args.size(); i++) {  // args[0] is the mode
    for (unsigned char c : args[i]) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    out += '\n';
  }
  Write(Stream::kStdout, out);
  return 0;
}

int ChildPrintParent() {
  Write(Stream::kStdout, ParentProcessName().value_or("(none)"));
  return 0;
}

// Prints this process and its parent as ProcessLineage sees them, one a
// line: name|path|age in nanoseconds (or -).
int ChildPrintLineage() {
  std::string out;
  for (const platform::ProcessRecord& r : platform::ProcessLineage(1)) {
    out += r.name + "|" + r.image_path + "|" + (r.age ? std::to_string(r.age->count()) : "-") +
           "\n";
  }
  Write(Stream::kStdout, out);
  return 0;
}

int ChildWrite() {
  Write(Stream::kStdout, "tarnhook ✨ Grüße 🚀\n");
  Write(Stream::kStderr, "💀 »x«\n");
  ExitNow(7);
}

// Runs the program given as the next argument with our own output handles.
int ChildSpawn(const std::wstring& program) {
  std::wstring command_line = Quoted(program);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &si, &pi)) {
    return 99;
  }
  WaitForSingleObject(pi.hProcess, 60'000);
  DWORD status = 98;
  GetExitCodeProcess(pi.hProcess, &status);
  return static_cast<int>(status);
}

}  // namespace
}  // namespace tarnhook::testing

int main(int argc, char** argv) {
  using namespace tarnhook::testing;
  const std::vector<std::string> args = tarnhook::platform::CommandLineArguments(argc, argv);
  if (!args.empty() && args[0] == "--child-args") return ChildPrintArgs();
  if (!args.empty() && args[0] == "--child-parent") return ChildPrintParent();
  if (!args.empty() && args[0] == "--child-lineage") return ChildPrintLineage();
  if (!args.empty() && args[0] == "--child-write") return ChildWrite();
  if (args.size() == 2 && args[0] == "--child-spawn")
    return ChildSpawn(tarnhook::platform::Widen(args[1]));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
