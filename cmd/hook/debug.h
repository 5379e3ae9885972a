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

// A printer writing "tarnhook YYYY/MM/DD hh:mm:ss <message>\n" to `stream`,
// each line in one write under a lock; disabled, it prints nothing.
DebugPrintfFunc MakeDebugFunc(bool enabled, platform::Stream stream);

// Prints "✨ Running hook <executable file name>, version <version>".
void DebugPrintVersion(const DebugPrintfFunc& debug, std::string_view version);

// The clock and the line output behind a printer. MakeDebugFunc uses the
// local clock and a standard stream; tests put fakes in their place. `write`
// is called with one whole line at a time, never from two threads at once.
struct DebugLineWriter {
  std::function<platform::LocalTime()> clock;
  std::function<void(std::string_view line)> write;
};
DebugPrintfFunc MakeDebugFuncWith(bool enabled, DebugLineWriter writer);
// The writer of MakeDebugFunc: the local clock, one write per line to `stream`.
DebugLineWriter StreamLineWriter(platform::Stream stream);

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
