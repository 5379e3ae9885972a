// CaptureDebugFunc: a printer that keeps its formatted messages.
#include "testing/capture_debug.h"

#include <memory>
#include <mutex>
#include <utility>

namespace tarnhook::testing {

// Formats each message before taking the lock, so only the append is serialized. Copies of the
// printer share one mutex, and `lines` must outlive them all.
DebugPrintfFunc CaptureDebugFunc(std::vector<std::string>* lines) {
  auto lock = std::make_shared<std::mutex>();
  return DebugPrintfFunc([lines, lock](std::string_view tmpl, std::span<const FormatArg> args) {
    std::string line = Format(tmpl, args);
    std::lock_guard<std::mutex> guard(*lock);
    lines->push_back(std::move(line));
  });
}

}  // namespace tarnhook::testing
