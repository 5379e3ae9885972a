// The lock's object name, the wait in milliseconds and the polled wait.
#include "platform/portable/machine_lock_rules.h"

#include <algorithm>
#include <thread>

namespace tarnhook::platform {
namespace {

// Derives a lock's object name from its key and bounds the wait for it. MachineLockName builds the
// readable part and the Fnv1a64 digits from one lowered copy, so both agree on letter case.
// PollForLock spaces its tries with PollPause and reads time only through the given PollClock.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Readable(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

}  // namespace

uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    // Without the cast, a signed char such as 0xC3 would sign-extend and flip the upper hash bits
    // too.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string MachineLockName(std::string_view key) {
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
  std::string name = "tarnhook-";
  for (size_t i = 0; i < lower.size() && i < kReadableKeyBytes; ++i) {
    name += Readable(lower[i]) ? lower[i] : '_';
  }
  name += '-';
  static constexpr char kHex[] = "0123456789abcdef";
  const uint64_t hash = Fnv1a64(lower);
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 0xF];
  return name;
}

uint32_t WaitMilliseconds(Duration bound) {
  if (bound <= Duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(bound).count();
  // Capped while still 64 bits wide: 60 days is 5184000000 ms, which the cast alone would wrap to
  // 889032704.
  return static_cast<uint32_t>(std::min<int64_t>(ms, 0xFFFFFFFELL));
}

PollClock SystemPollClock() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](Duration d) { std::this_thread::sleep_for(d); }};
}

Duration PollPause(int busy) {
  Duration pause = std::chrono::milliseconds(1);
  // Stopping at the ceiling keeps a huge `busy` from overflowing the pause; busy 6 reaches 32 ms,
  // then is cut to 20.
  for (int i = 1; i < busy && pause < kMaxPollPause; ++i) pause *= 2;
  return std::min(pause, kMaxPollPause);
}

LockTry PollForLock(const std::function<LockTry()>& try_once, Duration bound,
                    const PollClock& clock) {
  const auto deadline = clock.now() + bound;
  for (int busy = 1;; ++busy) {
    const LockTry outcome = try_once();
    if (outcome != LockTry::kBusy) return outcome;
    const auto now = clock.now();
    // Tested after the try, so a 5 ms bound tries at 0, 1, 3 and 5 ms.
    if (now >= deadline) return LockTry::kBusy;
    clock.sleep(std::min<Duration>(PollPause(busy), deadline - now));
  }
}

}  // namespace tarnhook::platform
