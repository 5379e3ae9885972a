// The program's verbose printers, the version line and the fatal report.
#ifndef TARNHOOK_CMD_HOOK_DEBUG_H_
#define TARNHOOK_CMD_HOOK_DEBUG_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/debug_printf.h"
#include "base/format.h"
#include "platform/process.h"

namespace tarnhook {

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

// Writes "hh:mm:ss <file base name>:<line>: <message>\n" to standard error in
// one write and ends the process at once with exit status 1.
[[noreturn]] void FatalReport(const char* file, int line, std::string_view message);

// Puts `handler` in the place of the fatal report's write and exit: it gets the
// finished line and must not return (it throws, or ends the process); should it
// return, the report writes and exits as usual. nullptr restores the usual end.
// For fuzz targets, which run the front end in-process. Set it before any
// thread starts that may report.
using FatalLineHandler = void (*)(std::string_view line);
void SetFatalLineHandler(FatalLineHandler handler);

}  // namespace tarnhook

// Fatal report with a template and its arguments.
#define TARNHOOK_FATALF(...) \
  ::tarnhook::FatalReport(__FILE__, __LINE__, ::tarnhook::Sprintf(__VA_ARGS__))
// Fatal report of an error, by its text.
#define TARNHOOK_FATAL_ERROR(err) ::tarnhook::FatalReport(__FILE__, __LINE__, (err).message())

#endif  // TARNHOOK_CMD_HOOK_DEBUG_H_
