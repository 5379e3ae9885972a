// Non-blocking sockets with poll(2) for every deadline. getaddrinfo has no
// time-out of its own, so it runs on a helper thread that the caller stops
// waiting for once the deadline passes; the thread then cleans up alone.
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

Result<AddrInfoPtr> Resolve(const std::string& host, const std::string& port, int socktype,
                            Deadline deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* numeric = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &numeric) == 0) {
    return AddrInfoPtr(numeric, freeaddrinfo);
  }
  hints.ai_flags = 0;
  struct Found {
    int rc;
    addrinfo* addresses;
  };
  Result<Found> found = CallBefore<Found>(
      deadline,
      [host, port, hints] {
        addrinfo* list = nullptr;
        const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
        return Found{rc, list};
      },
      [](Found& late) {
        if (late.rc == 0) freeaddrinfo(late.addresses);
      });
  if (!found) return Error("lookup " + host + ": " + found.error().message());
  if (found->rc != 0) return Error("lookup " + host + ": " + gai_strerror(found->rc));
  return AddrInfoPtr(found->addresses, freeaddrinfo);
}

// A socket of `ai` connected before `deadline`, or the error.
Result<int> Connect(const addrinfo& ai, Deadline deadline) {
  int fd = socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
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

}  // namespace

Result<std::unique_ptr<Conn>> Dial(Transport transport, const std::string& host,
                                   const std::string& port, Deadline deadline) {
  const char* network = transport == Transport::kUdp ? "udp" : "tcp";
  const std::string what = std::string("dial ") + network + " " + host + ":" + port;
  if (host.empty()) return Error(what + ": missing host");
  auto addresses = Resolve(host, port, transport == Transport::kUdp ? SOCK_DGRAM : SOCK_STREAM,
                           deadline);
  if (!addresses) return Error(what + ": " + addresses.error().message());
  Error last(what + ": no addresses");
  for (const addrinfo* ai = addresses->get(); ai != nullptr; ai = ai->ai_next) {
    Result<int> fd = Connect(*ai, deadline);
    if (fd) return std::unique_ptr<Conn>(std::make_unique<PosixConn>(*fd));
    last = Error(what + ": " + fd.error().message());
    if (MillisecondsLeft(deadline) == 0) break;
  }
  return last;
}

}  // namespace tarnhook::platform
