// A lock that every process on this machine shares by name, whatever account
// it runs as: a file lock (flock) in the system's lock folder on POSIX, a
// named mutex in the global namespace on Windows. The system frees it when
// its holder ends, however it ends, so a killed holder never blocks the next
// one. Waiting for it is bounded. Implemented by machine_lock_posix.cc and
// machine_lock_windows.cc; the naming and the wait follow
// portable/machine_lock_rules.h.
#ifndef TARNHOOK_PLATFORM_MACHINE_LOCK_H_
#define TARNHOOK_PLATFORM_MACHINE_LOCK_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/duration.h"

namespace tarnhook::platform {

// Held until destroyed. Destroy it on the thread that took it (a Windows
// mutex belongs to a thread).
class MachineLock {
 public:
  virtual ~MachineLock() = default;
};

struct MachineLockAttempt {
  enum class Outcome {
    kHeld,         // `lock` holds it
    kTimedOut,     // another holder kept it for the whole bound
    kUnavailable,  // it could not be had at all; `reason` says why
  };
  Outcome outcome = Outcome::kUnavailable;
  std::unique_ptr<MachineLock> lock;
  std::string reason;
};

// Takes the lock of `key` (keys that differ only in ASCII letter case are the
// same lock), waiting at most `bound` for another holder to let it go. Never
// fails otherwise: a lock that cannot be had comes back as kUnavailable.
MachineLockAttempt AcquireMachineLock(std::string_view key, Duration bound);

// The system object that AcquireMachineLock uses for `key`: the lock file's
// path on POSIX, the mutex name on Windows.
std::string MachineLockObject(std::string_view key);

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_MACHINE_LOCK_H_
