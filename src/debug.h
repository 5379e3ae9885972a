// The verbose printer, the version line and the fatal report.
#ifndef TARNHOOK_DEBUG_H_
#define TARNHOOK_DEBUG_H_

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "platform/process.h"

namespace tarnhook {

// A callable taking a printf-style template and its arguments; prints one
// line, or nothing. Safe to call from several threads at once when its sink
// is (the printers of MakeDebugFunc are). A default-made one prints nothing.
class DebugPrintfFunc {
 public:
  using Sink = std::function<void(std::string_view tmpl, std::span<const FormatArg> args)>;

  DebugPrintfFunc() = default;
  explicit DebugPrintfFunc(Sink sink) : sink_(std::move(sink)) {}

  template <typename... Args>
  void operator()(std::string_view tmpl, const Args&... args) const {
    if (!sink_) return;  // disabled: the arguments are not formatted
    if constexpr (sizeof...(Args) == 0) {
      sink_(tmpl, {});
    } else {
      const FormatArg list[] = {FormatArg(args)...};
      sink_(tmpl, list);
    }
  }

 private:
  Sink sink_;
};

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

#endif  // TARNHOOK_DEBUG_H_
