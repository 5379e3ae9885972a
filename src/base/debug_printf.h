// The verbose printer's type, DebugPrintfFunc: what every unit that reports
// progress takes as its last argument. Header only; the program makes its
// printers in cmd/hook (debug.h).
#ifndef TARNHOOK_BASE_DEBUG_PRINTF_H_
#define TARNHOOK_BASE_DEBUG_PRINTF_H_

#include <functional>
#include <span>
#include <string_view>
#include <utility>

#include "base/format.h"

namespace tarnhook {

// A callable taking a printf-style template and its arguments; prints one
// line, or nothing. Safe to call from several threads at once when its sink
// is (the program's printers are). A default-made one prints nothing.
//
// A line is either progress, printed with operator(), or a problem, printed
// with Problem(): a line that explains why the run did not get what it
// wanted (a nameserver given up on, the API lock not had). A quiet printer
// (made with kProblemsOnly) prints the problem lines only, so that a quiet
// run that goes well shows nothing and one that does not still says why.
class DebugPrintfFunc {
 public:
  using Sink = std::function<void(std::string_view tmpl, std::span<const FormatArg> args)>;
  enum class Shows : unsigned char { kEverything, kProblemsOnly };

  DebugPrintfFunc() = default;
  explicit DebugPrintfFunc(Sink sink, Shows shows = Shows::kEverything)
      : sink_(std::move(sink)), progress_(shows == Shows::kEverything) {}

  // A progress line.
  template <typename... Args>
  void operator()(std::string_view tmpl, const Args&... args) const {
    if (progress_) Print(tmpl, args...);
  }

  // A problem line: shown by quiet printers too.
  template <typename... Args>
  void Problem(std::string_view tmpl, const Args&... args) const {
    Print(tmpl, args...);
  }

 private:
  template <typename... Args>
  void Print(std::string_view tmpl, const Args&... args) const {
    if (!sink_) return;  // disabled: the arguments are not formatted
    if constexpr (sizeof...(Args) == 0) {
      sink_(tmpl, {});
    } else {
      const FormatArg list[] = {FormatArg(args)...};
      sink_(tmpl, list);
    }
  }

  Sink sink_;
  bool progress_ = false;
};

}  // namespace tarnhook

#endif  // TARNHOOK_BASE_DEBUG_PRINTF_H_
