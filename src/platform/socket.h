// Connected UDP and TCP sockets for DNS exchanges: socket_posix.cc and
// socket_windows.cc. Thread-safe: every connection is independent.
#ifndef TARNHOOK_PLATFORM_SOCKET_H_
#define TARNHOOK_PLATFORM_SOCKET_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnhook::platform {

using Deadline = std::chrono::steady_clock::time_point;

enum class Transport { kUdp, kTcp };

class Conn {
 public:
  virtual ~Conn() = default;  // closes the socket
  // Sends all of `data` (UDP: one datagram) before `deadline`.
  virtual Status Send(std::string_view data, Deadline deadline) = 0;
  // UDP: one datagram, cut to `size`. TCP: at least one byte, 0 at end of
  // stream. Fails with a time-out once `deadline` has passed.
  virtual Result<size_t> Receive(char* buf, size_t size, Deadline deadline) = 0;
};

// Resolves `host` with the system resolver and connects to `port` over
// `transport`; resolution and connecting together end by `deadline`.
Result<std::unique_ptr<Conn>> Dial(Transport transport, const std::string& host,
                                   const std::string& port, Deadline deadline);

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_SOCKET_H_
