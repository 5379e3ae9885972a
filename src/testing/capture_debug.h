// A verbose printer for tests that keeps each formatted message (without the
// printer's date and time header) in a list. Linked only into tests.
#ifndef TARNHOOK_TESTING_CAPTURE_DEBUG_H_
#define TARNHOOK_TESTING_CAPTURE_DEBUG_H_

#include <string>
#include <vector>

#include "base/debug_printf.h"

namespace tarnhook::testing {

// Appends each formatted message to *lines, under a lock of its own, so
// that several threads may print at once.
DebugPrintfFunc CaptureDebugFunc(std::vector<std::string>* lines);

}  // namespace tarnhook::testing

#endif  // TARNHOOK_TESTING_CAPTURE_DEBUG_H_
