// Sockets for DNS exchanges: socket_posix.cc and socket_windows.cc. A dialer
// resolves a host name into its addresses, opens non-blocking UDP and TCP
// sockets to one address each and waits on several of them at once; which
// address is tried when is decided above it (dns/attempts.h). Thread-safe:
// every connection and every dialer is independent; one call at a time per
// dialer.
#ifndef TARNHOOK_PLATFORM_SOCKET_H_
#define TARNHOOK_PLATFORM_SOCKET_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarnhook::platform {

using Deadline = std::chrono::steady_clock::time_point;

enum class Transport { kUdp, kTcp };

enum class Family { kIPv4, kIPv6 };

// One address of a host, with the port.
struct Address {
  Family family = Family::kIPv4;
  std::string text;      // "192.0.2.1", "2001:db8::1": for messages
  std::string sockaddr;  // the system's socket address; opaque outside the platform files
};

class Conn {
 public:
  virtual ~Conn() = default;  // closes the socket
  // TCP, once Dialer::Wait has found it ready: whether the handshake made a
  // connection; a refusal is an error of kind kRefused. UDP: OK.
  virtual Status Connected() = 0;
  // Sends all of `data` (UDP: one datagram) before `deadline`.
  virtual Status Send(std::string_view data, Deadline deadline) = 0;
  // UDP: one datagram, cut to `size`. TCP: at least one byte, 0 at end of
  // stream. Once `deadline` has passed with nothing to read: an error of
  // kind kTimedOut; a refusal (UDP: the peer's port is unreachable) is one
  // of kind kRefused.
  virtual Result<size_t> Receive(char* buf, size_t size, Deadline deadline) = 0;
};

// Resolves host names and opens the sockets of one checker's exchanges.
class Dialer {
 public:
  virtual ~Dialer() = default;
  // The addresses of `host` (a name, or an address as text) with `port`, in
  // the resolver's order, by `deadline`. A look-up that outlives its
  // deadline goes on: the next Resolve awaits it (and takes its addresses
  // when it is for the same host and port) instead of starting a second
  // look-up beside it.
  virtual Result<std::vector<Address>> Resolve(const std::string& host, const std::string& port,
                                               Deadline deadline) = 0;
  // A socket of `transport` to `address`: UDP is connected at once; the TCP
  // handshake goes on until Wait finds the socket ready. A refusal that
  // comes at once is an error of kind kRefused.
  virtual Result<std::unique_ptr<Conn>> Open(Transport transport, const Address& address) = 0;
  // Waits until one of `conns` (opened by this dialer) is ready, or until
  // `until`. Ready: for TCP before Connected, the handshake has ended;
  // otherwise a datagram, data, the end of the stream or an error waits to
  // be received. Returns the indexes of the ready ones; none at `until`.
  virtual Result<std::vector<size_t>> Wait(std::span<Conn* const> conns, Deadline until) = 0;
  // The clock of the deadlines: steady_clock, replaced only by fakes.
  virtual Deadline Now() { return std::chrono::steady_clock::now(); }
};

// A dialer with its own look-up helper thread, ended with the dialer. The
// thread starts with the dialer when `start_helper` is set (for a checker,
// which resolves its host name again and again), else at the first look-up
// of a host name; it starts late if it cannot start early.
std::unique_ptr<Dialer> NewDialer(bool start_helper);

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_SOCKET_H_
