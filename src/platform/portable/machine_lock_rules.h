// The portable rules of the machine-wide lock (machine_lock.h): the name of
// its system object, the bound on waiting for it, and the polled wait of the
// POSIX file lock. Used by machine_lock_posix.cc and machine_lock_windows.cc;
// includes no OS header.
#ifndef TARNHOOK_PLATFORM_PORTABLE_MACHINE_LOCK_RULES_H_
#define TARNHOOK_PLATFORM_PORTABLE_MACHINE_LOCK_RULES_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/duration.h"

namespace tarnhook::platform {

// The name of the system object of the lock for `key`: "tarnhook-", the key
// in ASCII lower case with every byte other than a-z, 0-9, ".", "-" and "_"
// as "_" and cut to its first kReadableKeyBytes bytes, "-", and 16 hex digits
// of a 64-bit FNV-1a hash of the whole key in lower case. So keys that differ
// only in ASCII letter case share a lock, every key makes a name of at most
// 90 bytes that is safe as a file name and a Windows object name (no "/",
// "\\", NUL or dot-only name), and the readable part shows an administrator
// whose lock it is. Two keys whose hashes meet share a lock: they only take
// turns needlessly.
inline constexpr size_t kReadableKeyBytes = 64;
std::string MachineLockName(std::string_view key);

// The 64-bit FNV-1a hash of `bytes`.
uint64_t Fnv1a64(std::string_view bytes);

// `bound` in whole milliseconds for a system wait, rounded up, at least 0 and
// below 0xFFFFFFFF (which Windows reads as "no time-out").
uint32_t WaitMilliseconds(Duration bound);

// One try at a lock that cannot be waited for with a time-out (flock).
enum class LockTry { kHeld, kBusy, kFailed };

// The clock and the sleep of PollForLock; tests hand in their own.
struct PollClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(Duration)> sleep;
};
PollClock SystemPollClock();

// The pause after the `busy`-th busy try (1 for the first): 1 ms, doubling,
// at most kMaxPollPause.
inline constexpr Duration kMaxPollPause = std::chrono::milliseconds(20);
Duration PollPause(int busy);

// Calls `try_once` until it returns kHeld or kFailed, which is returned, or
// until `bound` has passed since the first call: then kBusy. It sleeps
// between tries (PollPause, never past the bound) and makes a last try when
// the bound is reached, so a lock freed just then is still taken.
LockTry PollForLock(const std::function<LockTry()>& try_once, Duration bound,
                    const PollClock& clock);

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_PORTABLE_MACHINE_LOCK_RULES_H_
