// The host's cryptographically secure random source: getrandom on Linux,
// BCryptGenRandom on Windows. Thread-safe.
#ifndef TARNHOOK_PLATFORM_RANDOM_H_
#define TARNHOOK_PLATFORM_RANDOM_H_

#include <cstddef>

#include "base/error.h"

namespace tarnhook::platform {

// Fills `size` bytes at `buf`.
Status SecureRandomBytes(void* buf, size_t size);

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_RANDOM_H_
