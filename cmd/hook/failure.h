// The failure that ends a run, and what the run's steps hand back: a value
// or such a failure. A step never writes its own fatal line; whoever turns a
// step's outcome into the exit status hands the failure to ReportFatal
// (hook/debug.h), which writes the one fatal line.
#ifndef TARNHOOK_CMD_HOOK_FAILURE_H_
#define TARNHOOK_CMD_HOOK_FAILURE_H_

#include <string>
#include <utility>

#include "base/error.h"

namespace tarnhook::hook {

// The fatal report's message and the place in the source that made the
// report, by default the place where the Failure is made.
//
// The message is printed as it stands: the report adds no mark to it. A
// fatal text carries its "💀 " where it is worded, so a run step that words
// its own report (deploying failed, a too-short duration) begins it with the
// mark, and a library error that is reported unchanged (an unknown endpoint,
// the nameserver look-up) comes with the mark its library gave it.
// A place in the source: a file name as the compiler spells it, and a line.
// What std::source_location holds; the fuzz build's Clang 14 cannot make one
// with Debian 12's standard library, so the places come from the builtins
// behind it, which both compilers have.
struct SourcePlace {
  const char* file = "";
  int line = 0;
};

class Failure {
 public:
  // `file` and `line` default to the place of the call that makes the Failure.
  explicit Failure(std::string message, const char* file = __builtin_FILE(),
                   int line = __builtin_LINE())
      : message_(std::move(message)), where_{file, line} {}
  // The report of `error` by its text.
  explicit Failure(const Error& error, const char* file = __builtin_FILE(),
                   int line = __builtin_LINE())
      : Failure(error.message(), file, line) {}

  const std::string& message() const { return message_; }
  const SourcePlace& where() const { return where_; }

 private:
  std::string message_;
  SourcePlace where_;
};

// A step's value, or the failure that ends the run (its error()).
template <typename T>
using StepResult = Result<T, Failure>;

// The value of a step that is done when it returns; `return Done{};`.
struct Done {};
using StepStatus = StepResult<Done>;

}  // namespace tarnhook::hook

#endif  // TARNHOOK_CMD_HOOK_FAILURE_H_
