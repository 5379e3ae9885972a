// The failure that ends a run, and what the run's steps hand back: a value
// or such a failure. A step never writes its own fatal line; whoever turns a
// step's outcome into the exit status hands the failure to ReportFatal
// (hook/debug.h), which writes the one fatal line.
#ifndef TARNHOOK_CMD_HOOK_FAILURE_H_
#define TARNHOOK_CMD_HOOK_FAILURE_H_

#include <source_location>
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
class Failure {
 public:
  explicit Failure(std::string message,
                   std::source_location where = std::source_location::current())
      : message_(std::move(message)), where_(where) {}
  // The report of `error` by its text.
  explicit Failure(const Error& error, std::source_location where = std::source_location::current())
      : Failure(error.message(), where) {}

  const std::string& message() const { return message_; }
  const std::source_location& where() const { return where_; }

 private:
  std::string message_;
  std::source_location where_;
};

// A step's value, or the failure that ends the run (its error()).
template <typename T>
using StepResult = Result<T, Failure>;

// The value of a step that is done when it returns; `return Done{};`.
struct Done {};
using StepStatus = StepResult<Done>;

}  // namespace tarnhook::hook

#endif  // TARNHOOK_CMD_HOOK_FAILURE_H_
