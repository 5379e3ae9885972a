// Secure random bytes from BCryptGenRandom, the system's preferred source,
// in chunks that fit its ULONG length.
#include <windows.h>
// After windows.h:
#include <bcrypt.h>

#include <algorithm>

#include "platform/random.h"
#include "platform/util_windows.h"

namespace tarnhook::platform {

Status SecureRandomBytes(void* buf, size_t size) {
  auto* out = static_cast<unsigned char*>(buf);
  while (size > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {  // an NTSTATUS error
      return Error("random source: BCryptGenRandom failed with status " +
                   std::to_string(static_cast<unsigned long>(status)));
    }
    out += chunk;
    size -= chunk;
  }
  return Status::Ok();
}

}  // namespace tarnhook::platform
