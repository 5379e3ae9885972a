// The verbose printer's line layout and lock, the version line and the fatal
// line.
#include "hook/debug.h"

#include <memory>
#include <mutex>
#include <string>

#include "base/format.h"
#include "cli/exit_status.h"

namespace tarnhook::hook {
namespace {

// Pads a one-character number with a zero: 7 gives "07", while 42 comes back as it is. Anything
// longer is not cut.
std::string TwoDigits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

// Fills up with zeros at the front so that the date keeps its width: 987 gives "0987".
std::string FourDigits(int v) {
  std::string s = std::to_string(v);
  while (s.size() < 4) s.insert(s.begin(), '0');
  return s;
}

// The check for an empty text comes first because back() on an empty string is undefined. An empty
// message therefore still ends its line.
void EndLine(std::string& line) {
  if (line.empty() || line.back() != '\n') line.push_back('\n');
}

// The last element of `path`, cut at any of `separators`.
std::string BaseName(std::string_view path, std::string_view separators = "/\\") {
  // Without a separator the whole path is the name. A path that ends in a separator gives the
  // empty text, which DebugPrintVersion replaces.
  size_t cut = path.find_last_of(separators);
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

PrinterDeps PrinterDeps::Default() {
  return {.now = platform::CurrentLocalTime,
          .write = [](platform::Stream stream, std::string_view line) {
            platform::Write(stream, line);
          }};
}

DebugPrintfFunc MakeDebugFunc(bool enabled, platform::Stream stream, const PrinterDeps& deps) {
  // Every printer has its own lock; lines of one printer never mix.
  auto lock = std::make_shared<std::mutex>();
  // The closure holds the mutex through a shared_ptr, since a std::mutex cannot be copied. Copies
  // of the closure thus lock the same mutex.
  return DebugPrintfFunc(
      [lock, stream, deps](std::string_view tmpl, std::span<const FormatArg> args) {
        // The clock and the formatting run before the lock is taken, so `now` must bear calls from
        // several threads at once, and two threads' lines may appear in another order than their
        // times.
        const platform::LocalTime t = deps.now();
        std::string line = "tarnhook " + FourDigits(t.year) + "/" + TwoDigits(t.month) + "/" +
                           TwoDigits(t.day) + " " + TwoDigits(t.hour) + ":" + TwoDigits(t.minute) +
                           ":" + TwoDigits(t.second) + " ";
        line += Format(tmpl, args);
        EndLine(line);
        std::lock_guard<std::mutex> guard(*lock);
        deps.write(stream, line);
      },
      enabled ? DebugPrintfFunc::Shows::kEverything : DebugPrintfFunc::Shows::kProblemsOnly);
}

void DebugPrintVersion(const DebugPrintfFunc& debug, std::string_view version) {
  std::optional<std::string> path = platform::ExecutablePath();
  // On POSIX a backslash is an ordinary character of a file name.
  const std::string_view separators = platform::PathSeparator() == '\\' ? "/\\" : "/";
  // A path that cannot be found and, below, one without a file name both end up as the same
  // placeholder.
  std::string name = path ? BaseName(*path, separators) : "unknown_executable_name";
  if (name.empty()) name = "unknown_executable_name";
  debug("✨ Running hook %s, version %s", name, version);
}

int ReportFatal(const Failure& failure, const cli::Output& output) {
  output.err(FatalLine(failure.where().file, failure.where().line, failure.message()));
  return cli::kFatalStatus;
}

std::string FatalLine(const char* file, int line, std::string_view message) {
  const platform::LocalTime t = platform::CurrentLocalTime();
  // The file name comes from the compiler, not from the running system, so it is cut at either
  // separator.
  std::string text = TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second) +
                     " " + BaseName(file) + ":" + std::to_string(line) + ": ";
  // Appended, not formatted: a "%" in the message stays as it is.
  text += message;
  EndLine(text);
  return text;
}

}  // namespace tarnhook::hook
