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

}  // namespace tarnhook

#endif  // TARNHOOK_BASE_DEBUG_PRINTF_H_
