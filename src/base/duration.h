// Durations: signed 64-bit counts of nanoseconds, printed in hour-minute-second
// notation ("0s", "1.5µs", "500ms", "1m30.5s", "12h0m0s", "-5s").
#ifndef TARNHOOK_BASE_DURATION_H_
#define TARNHOOK_BASE_DURATION_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnhook {

using Duration = std::chrono::nanoseconds;

// The printed notation of `d`.
std::string FormatDuration(Duration d);

// Reads the duration syntax: an optional sign, then one or more groups of a
// decimal number (optionally with a fraction) followed by a unit ("ns", "us",
// "µs" U+00B5, "μs" U+03BC, "ms", "s", "m", "h"); the lone "0" needs no unit.
// Fails with a text that names the input, as in: time: missing unit in
// duration "30".
Result<Duration> ParseDuration(std::string_view text);

}  // namespace tarnhook

#endif  // TARNHOOK_BASE_DURATION_H_
