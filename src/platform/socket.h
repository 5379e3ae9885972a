// Connected UDP and TCP sockets for DNS exchanges: socket_posix.cc and
// socket_windows.cc. Thread-safe: every connection and every dialer is
// independent; a dialer dials one connection at a time.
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

// Opens connections one after the other, for the exchanges of one checker.
// One Dial at a time.
class Dialer {
 public:
  virtual ~Dialer() = default;
  // Resolves `host` with the system resolver and connects to `port` over
  // `transport`; resolution and connecting together end by `deadline`. A
  // host-name look-up that outlives its deadline goes on: the next Dial
  // awaits it (and takes its addresses when it is for the same host and
  // port) instead of starting a second look-up beside it.
  virtual Result<std::unique_ptr<Conn>> Dial(Transport transport, const std::string& host,
                                             const std::string& port, Deadline deadline) = 0;
};

// A dialer with its own look-up helper thread, ended with the dialer. The
// thread starts with the dialer when `start_helper` is set (for a checker,
// which dials its host name again and again), else at the first look-up of
// a host name; it starts late if it cannot start early.
std::unique_ptr<Dialer> NewDialer(bool start_helper);

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_SOCKET_H_
