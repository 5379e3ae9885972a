// The program's verbose printers, the version line and the fatal report.
#ifndef TARNHOOK_CMD_HOOK_DEBUG_H_
#define TARNHOOK_CMD_HOOK_DEBUG_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/debug_printf.h"
#include "base/format.h"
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

// The fatal report's line, "hh:mm:ss <file base name>:<line>: <message>\n" at
// the local time now; the line feed is added unless `message` ends with one.
// A step that ends the run writes it to standard error in one write, as
// cli::Output's `err` does, and returns cli::kFatalStatus; nothing else is printed
// or done before the process exits.
std::string FatalLine(const char* file, int line, std::string_view message);

}  // namespace tarnhook::hook

// The fatal line of a report made at this place in the source, from a
// template and its arguments (an error prints as its text).
#define TARNHOOK_FATAL_LINE(...) \
  ::tarnhook::hook::FatalLine(__FILE__, __LINE__, ::tarnhook::Sprintf(__VA_ARGS__))

#endif  // TARNHOOK_CMD_HOOK_DEBUG_H_
