// Non-blocking sockets with poll(2) for every deadline. getaddrinfo has no
// time-out of its own, so it runs on the dialer's helper thread, which the
// caller stops waiting for once the deadline passes.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/portable/deadline_call.h"
#include "socket.h"

namespace tarnhook::platform {
namespace {

using Clock = std::chrono::steady_clock;

Error SystemError(const std::string& what, int err) {
  return Error(what + ": " + std::strerror(err));
}

Error TimeoutError(const std::string& what) { return Error(what + ": i/o timeout"); }

// Milliseconds left until `deadline`, rounded up; 0 once it has passed.
int MillisecondsLeft(Deadline deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Waits until `fd` is ready for `events`; false on time-out or poll failure.
Status WaitReady(int fd, short events, Deadline deadline, const char* what) {
  for (;;) {
    int ms = MillisecondsLeft(deadline);
    if (ms == 0) return TimeoutError(what);
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, ms);
    if (n > 0) return Status::Ok();
    if (n < 0 && errno != EINTR) return SystemError(what, errno);
  }
}

class PosixConn : public Conn {
 public:
  explicit PosixConn(int fd) : fd_(fd) {}
  ~PosixConn() override { close(fd_); }
  PosixConn(const PosixConn&) = delete;
  PosixConn& operator=(const PosixConn&) = delete;

  Status Send(std::string_view data, Deadline deadline) override {
    size_t sent = 0;
    while (sent < data.size()) {
      ssize_t n = send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n >= 0) {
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
      ssize_t n = recv(fd_, buf, size, 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return SystemError("receive", errno);
      if (Status s = WaitReady(fd_, POLLIN, deadline, "receive"); !s) return s.error();
    }
  }

 private:
  int fd_;
};

using AddrInfoPtr = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// The outcome of one getaddrinfo call on the helper thread.
struct Found {
  int rc;
  addrinfo* addresses;
};

using Lookups = DeadlineCaller<Found>;

void FreeFound(Found& found) {
  if (found.rc == 0) freeaddrinfo(found.addresses);
}

// The addresses of `host`, for either transport: Connect sets the socket type.
Result<AddrInfoPtr> Resolve(const std::string& host, const std::string& port, Deadline deadline,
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
  Result<Found> found = lookups.Run(host + '\0' + port, deadline, [host, port, hints] {
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    return Found{rc, list};
  });
  if (!found) return Error("lookup " + host + ": " + found.error().message());
  if (found->rc != 0) return Error("lookup " + host + ": " + gai_strerror(found->rc));
  return AddrInfoPtr(found->addresses, freeaddrinfo);
}

// A socket of type `socktype` connected to `ai` before `deadline`, or the
// error.
Result<int> Connect(const addrinfo& ai, int socktype, Deadline deadline) {
  int fd = socket(ai.ai_family, socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return SystemError("socket", errno);
  if (connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) return fd;
  int err = errno;
  if (err == EINPROGRESS) {
    Status ready = WaitReady(fd, POLLOUT, deadline, "connect");
    if (!ready) {
      close(fd);
      return ready.error();
    }
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) return fd;
  }
  close(fd);
  return SystemError("connect", err);
}

class PosixDialer : public Dialer {
 public:
  Result<std::unique_ptr<Conn>> Dial(Transport transport, const std::string& host,
                                     const std::string& port, Deadline deadline) override {
    const char* network = transport == Transport::kUdp ? "udp" : "tcp";
    const std::string what = std::string("dial ") + network + " " + host + ":" + port;
    if (host.empty()) return Error(what + ": missing host");
    auto addresses = Resolve(host, port, deadline, lookups_);
    if (!addresses) return Error(what + ": " + addresses.error().message());
    const int socktype = transport == Transport::kUdp ? SOCK_DGRAM : SOCK_STREAM;
    Error last(what + ": no addresses");
    for (const addrinfo* ai = addresses->get(); ai != nullptr; ai = ai->ai_next) {
      Result<int> fd = Connect(*ai, socktype, deadline);
      if (fd) return std::unique_ptr<Conn>(std::make_unique<PosixConn>(*fd));
      last = Error(what + ": " + fd.error().message());
      if (MillisecondsLeft(deadline) == 0) break;
    }
    return last;
  }

  void StartHelper() { (void)lookups_.Start(); }  // else Dial tries again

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
