// getrandom(2): the kernel's CSPRNG, blocking only until it is seeded.
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/random.h"

namespace tarnhook::platform {

Status SecureRandomBytes(void* buf, size_t size) {
  auto* out = static_cast<unsigned char*>(buf);
  while (size > 0) {
    ssize_t n = getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("random source: ") + std::strerror(errno));
    }
    out += n;
    size -= static_cast<size_t>(n);
  }
  return Status::Ok();
}

}  // namespace tarnhook::platform
