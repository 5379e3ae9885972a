// The program's verbose printers, the version line and the fatal report.
#ifndef TARNHOOK_CMD_HOOK_DEBUG_H_
#define TARNHOOK_CMD_HOOK_DEBUG_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/debug_printf.h"
#include "cli/command.h"
#include "hook/failure.h"
#include "platform/process.h"

namespace tarnhook::hook {

// What a printer reaches outside: the clock of its lines' header and the
// output streams. A printer calls `write` with one whole line at a time,
// never from two threads at once.
struct PrinterDeps {
  std::function<platform::LocalTime()> now;
  std::function<void(platform::Stream stream, std::string_view line)> write;
  static PrinterDeps Default();  // the local clock, platform::Write
};

// A printer writing "tarnhook YYYY/MM/DD hh:mm:ss <message>\n" to `stream`,
// each line in one write under a lock. Not enabled (--quiet), it prints only
// the problem lines (DebugPrintfFunc::Problem), and for the others formats
// nothing and reads no clock.
DebugPrintfFunc MakeDebugFunc(bool enabled, platform::Stream stream,
                              const PrinterDeps& deps = PrinterDeps::Default());

// Prints "✨ Running hook <executable file name>, version <version>".
void DebugPrintVersion(const DebugPrintfFunc& debug, std::string_view version);

// The fatal report of `failure`, the only place that writes one: the line
// FatalLine(file and line of failure.where(), failure.message()) to `output`'s
// error stream in one write. Returns cli::kFatalStatus, which the caller
// returns at once: nothing else is printed, closed or waited for before the
// process exits.
int ReportFatal(const Failure& failure, const cli::Output& output);

// The fatal report's line, "hh:mm:ss <file base name>:<line>: <message>\n" at
// the local time now; the line feed is added unless `message` ends with one.
std::string FatalLine(const char* file, int line, std::string_view message);

}  // namespace tarnhook::hook

#endif  // TARNHOOK_CMD_HOOK_DEBUG_H_
