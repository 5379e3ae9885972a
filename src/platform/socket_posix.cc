// Non-blocking sockets with poll(2) for every wait. getaddrinfo has no
// time-out of its own, so it runs on the dialer's helper thread, which the
// caller stops waiting for once the deadline passes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/portable/deadline_call.h"
#include "platform/socket.h"

namespace tarnhook::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A refusal gets its own kind: the caller moves on to the next address.
Error SystemError(const std::string& what, int err) {
  return Error(what + ": " + std::strerror(err),
               err == ECONNREFUSED ? ErrorKind::kRefused : ErrorKind::kGeneric);
}

Error TimeoutError(const std::string& what) {
  return Error(what + ": i/o timeout", ErrorKind::kTimedOut);
}

// Milliseconds left until `deadline`, rounded up; 0 once it has passed.
int MillisecondsLeft(Deadline deadline) {
  // Rounding up matters for the last fraction: with 0.3 ms left this gives 1, where rounding down
  // would report a time-out too early.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // The cap keeps the value within an int. Callers loop, so a deadline 150 s away simply takes
  // several polls.
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Waits until `fd` is ready for `events`; false on time-out or poll failure.
Status WaitReady(int fd, short events, Deadline deadline, const char* what) {
  for (;;) {
    int ms = MillisecondsLeft(deadline);
    // A passed deadline fails without a poll, even if the socket is ready by now; Send and Receive
    // therefore try their system call before they wait.
    if (ms == 0) return TimeoutError(what);
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, ms);
    // This covers POLLERR and POLLHUP too: the caller's next send or recv then reports the actual
    // error.
    if (n > 0) return Status::Ok();
    if (n < 0 && errno != EINTR) return SystemError(what, errno);
  }
}

// Owns the descriptor, so copying is ruled out: a second owner would close it twice. For TCP,
// handshake_ stays true from Open until Connected is called, and it decides which event
// Dialer::Wait polls for.
class PosixConn : public Conn {
 public:
  PosixConn(int fd, bool handshake) : fd_(fd), handshake_(handshake) {}
  ~PosixConn() override { close(fd_); }
  PosixConn(const PosixConn&) = delete;
  PosixConn& operator=(const PosixConn&) = delete;

  int fd() const { return fd_; }
  // Whether Wait waits for the end of the handshake rather than for data.
  bool in_handshake() const { return handshake_; }

  Status Connected() override {
    if (!handshake_) return Status::Ok();
    // Cleared whatever the outcome, so that Wait polls for data from now on. Reading SO_ERROR also
    // resets it, so the result of the connect can be fetched only once.
    handshake_ = false;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return SystemError("connect", err);
    return Status::Ok();
  }

  Status Send(std::string_view data, Deadline deadline) override {
    size_t sent = 0;
    while (sent < data.size()) {
      // Without MSG_NOSIGNAL, writing to a TCP connection that the peer has closed would raise
      // SIGPIPE and by default end the process; with it, send fails with EPIPE.
      ssize_t n = send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n >= 0) {
        // TCP may take only part of the data when the send buffer is nearly full; the loop goes on
        // with the rest.
        sent += static_cast<size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return SystemError("send", errno);
      if (Status s = WaitReady(fd_, POLLOUT, deadline, "send"); !s) return s;
    }
    return Status::Ok();
  }

  Result<size_t> Receive(char* buf, size_t size, Deadline deadline) override {
    for (;;) {
      // Reading comes before waiting, so data that has already arrived is returned even when the
      // deadline has passed.
      ssize_t n = recv(fd_, buf, size, 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return SystemError("receive", errno);
      if (Status s = WaitReady(fd_, POLLIN, deadline, "receive"); !s) return s.error();
    }
  }

 private:
  int fd_;
  bool handshake_;
};

using AddrInfoPtr = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// The outcome of one getaddrinfo call on the helper thread.
struct Found {
  int rc;
  addrinfo* addresses;
};

using Lookups = DeadlineCaller<Found>;

void FreeFound(Found& found) {
  // getaddrinfo sets the list only on success; after a failure there is nothing to free.
  if (found.rc == 0) freeaddrinfo(found.addresses);
}

// The addresses of `host`, for either transport: Open sets the socket type.
Result<AddrInfoPtr> Lookup(const std::string& host, const std::string& port, Deadline deadline,
                           Lookups& lookups) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* numeric = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &numeric) == 0) {
    return AddrInfoPtr(numeric, freeaddrinfo);
  }
  hints.ai_flags = 0;
  // The NUL keeps host and port apart in the key: without it "ns1" with "53" and "ns15" with "3"
  // would both be "ns153". The lambda captures copies because the look-up may still be running
  // after this function has returned at its deadline.
  Result<Found> found = lookups.Run(host + '\0' + port, deadline, [host, port, hints] {
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    return Found{rc, list};
  });
  // An error here comes from the wait, such as a passed deadline; on the next line getaddrinfo
  // itself has failed, and its codes need gai_strerror, not strerror.
  if (!found) return Error("lookup " + host + ": " + found.error().message());
  if (found->rc != 0) return Error("lookup " + host + ": " + gai_strerror(found->rc));
  return AddrInfoPtr(found->addresses, freeaddrinfo);
}

// The portable form of one IPv4 or IPv6 entry of a look-up.
Result<Address> ToAddress(const addrinfo& ai) {
  char text[INET6_ADDRSTRLEN];
  const void* raw = nullptr;
  // The length is checked before the cast, so that the address field is known to lie within the
  // entry.
  if (ai.ai_family == AF_INET && ai.ai_addrlen >= sizeof(sockaddr_in)) {
    raw = &reinterpret_cast<const sockaddr_in*>(ai.ai_addr)->sin_addr;
  } else if (ai.ai_family == AF_INET6 && ai.ai_addrlen >= sizeof(sockaddr_in6)) {
    raw = &reinterpret_cast<const sockaddr_in6*>(ai.ai_addr)->sin6_addr;
  }
  if (raw == nullptr || ai.ai_addrlen > sizeof(sockaddr_storage) ||
      inet_ntop(ai.ai_family, raw, text, sizeof text) == nullptr) {
    return Error("not an IP address");
  }
  // The socket address is kept byte for byte, since it also holds the port and an IPv6 scope,
  // which the text lacks.
  return Address{ai.ai_family == AF_INET ? Family::kIPv4 : Family::kIPv6, text,
                 std::string(reinterpret_cast<const char*>(ai.ai_addr), ai.ai_addrlen)};
}

class PosixDialer : public Dialer {
 public:
  Result<std::vector<Address>> Resolve(const std::string& host, const std::string& port,
                                       Deadline deadline) override {
    if (host.empty()) return Error("missing host");
    auto list = Lookup(host, port, deadline, lookups_);
    if (!list) return list.error();
    std::vector<Address> addresses;
    for (const addrinfo* ai = list->get(); ai != nullptr; ai = ai->ai_next) {
      // Entries that cannot be converted are left out; the look-up fails only if none remains.
      if (Result<Address> a = ToAddress(*ai)) addresses.push_back(std::move(*a));
    }
    if (addresses.empty()) return Error("lookup " + host + ": no addresses");
    return addresses;
  }

  Result<std::unique_ptr<Conn>> Open(Transport transport, const Address& address) override {
    sockaddr_storage sa{};
    if (address.sockaddr.size() > sizeof sa) return Error("socket: bad address");
    // The bytes are copied into a sockaddr_storage because a string's buffer does not promise the
    // alignment that a socket address needs.
    std::memcpy(&sa, address.sockaddr.data(), address.sockaddr.size());
    const int family = address.family == Family::kIPv4 ? AF_INET : AF_INET6;
    const int type = transport == Transport::kUdp ? SOCK_DGRAM : SOCK_STREAM;
    int fd = socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return SystemError("socket", errno);
    const auto len = static_cast<socklen_t>(address.sockaddr.size());
    // EINPROGRESS is the usual result for non-blocking TCP. A TCP connect that succeeds at once is
    // still marked as in its handshake: Wait then finds it writable and Connected reads no error.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), len) == 0 || errno == EINPROGRESS) {
      return std::unique_ptr<Conn>(std::make_unique<PosixConn>(fd, transport == Transport::kTcp));
    }
    // Saved first, because close may overwrite errno.
    const int err = errno;
    close(fd);
    return SystemError("connect", err);
  }

  Result<std::vector<size_t>> Wait(std::span<Conn* const> conns, Deadline until) override {
    std::vector<pollfd> fds;
    fds.reserve(conns.size());
    for (Conn* conn : conns) {
      // The cast is unchecked: the connections must come from this dialer's Open.
      const auto* c = static_cast<const PosixConn*>(conn);
      // The end of a connect, good or bad, shows as writability; after that only incoming data
      // matters.
      fds.push_back({c->fd(), static_cast<short>(c->in_handshake() ? POLLOUT : POLLIN), 0});
    }
    for (;;) {
      const int ms = MillisecondsLeft(until);
      // Once `until` has passed, ms is 0 and poll still looks once without waiting, so sockets
      // that are ready by then are reported. With no connections it merely sleeps.
      const int n = poll(fds.data(), fds.size(), ms);
      if (n > 0) break;
      if (n < 0 && errno != EINTR) return SystemError("poll", errno);
      // A time-out with ms above 0 may only be the 60 s cap running out, so the loop checks the
      // clock again.
      if (n == 0 && ms == 0) return std::vector<size_t>{};
    }
    std::vector<size_t> ready;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents != 0) ready.push_back(i);  // errors and hang-ups count too
    }
    return ready;
  }

  void StartHelper() { (void)lookups_.Start(); }  // else Resolve tries again

 private:
  Lookups lookups_{FreeFound};
};

}  // namespace

std::unique_ptr<Dialer> NewDialer(bool start_helper) {
  auto dialer = std::make_unique<PosixDialer>();
  if (start_helper) dialer->StartHelper();
  return dialer;
}

}  // namespace tarnhook::platform
