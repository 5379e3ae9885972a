// Non-blocking Winsock sockets with select() for every deadline. GetAddrInfoW
// has no time-out of its own, so it runs on the dialer's helper thread, which
// the caller stops waiting for once the deadline passes.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <memory>

#include "platform/portable/deadline_call.h"
#include "platform/util_windows.h"
#include "socket.h"

namespace tarnhook::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Winsock is started once per process, by the first caller, and never
// stopped: the process ends without clean-up.
bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

Error SystemError(const std::string& what, int err) {
  return Error(what + ": " + SystemErrorText(static_cast<unsigned long>(err)));
}

Error TimeoutError(const std::string& what) { return Error(what + ": i/o timeout"); }

// Milliseconds left until `deadline`, rounded up; 0 once it has passed.
long MillisecondsLeft(Deadline deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<long>(left);
}

enum class Wait { kRead, kWrite };

// Waits until `s` is readable or writable. A failed non-blocking connect
// shows in the exception set, which is watched along with writability.
Status WaitReady(SOCKET s, Wait wait, Deadline deadline, const char* what) {
  for (;;) {
    const long ms = MillisecondsLeft(deadline);
    if (ms == 0) return TimeoutError(what);
    fd_set set, failed;
    FD_ZERO(&set);
    FD_ZERO(&failed);
    FD_SET(s, &set);
    FD_SET(s, &failed);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    const int n = select(0, wait == Wait::kRead ? &set : nullptr,
                         wait == Wait::kWrite ? &set : nullptr, &failed, &tv);
    if (n > 0) return Status::Ok();
    if (n == SOCKET_ERROR && WSAGetLastError() != WSAEINTR) {
      return SystemError(what, WSAGetLastError());
    }
  }
}

class WinsockConn : public Conn {
 public:
  WinsockConn(SOCKET s, bool datagram) : s_(s), datagram_(datagram) {}
  ~WinsockConn() override { closesocket(s_); }
  WinsockConn(const WinsockConn&) = delete;
  WinsockConn& operator=(const WinsockConn&) = delete;

  Status Send(std::string_view data, Deadline deadline) override {
    size_t sent = 0;
    while (sent < data.size()) {
      const int chunk = static_cast<int>(std::min<size_t>(data.size() - sent, 1 << 20));
      const int n = send(s_, data.data() + sent, chunk, 0);
      if (n != SOCKET_ERROR) {
        sent += static_cast<size_t>(n);
        continue;
      }
      const int err = WSAGetLastError();
      if (err != WSAEWOULDBLOCK && err != WSAEINTR) return SystemError("send", err);
      if (Status s = WaitReady(s_, Wait::kWrite, deadline, "send"); !s) return s;
    }
    return Status::Ok();
  }

  Result<size_t> Receive(char* buf, size_t size, Deadline deadline) override {
    const int want = static_cast<int>(std::min<size_t>(size, 1 << 20));
    for (;;) {
      const int n = recv(s_, buf, want, 0);
      if (n != SOCKET_ERROR) return static_cast<size_t>(n);
      const int err = WSAGetLastError();
      // A datagram longer than the buffer arrives cut to it, as on POSIX.
      if (err == WSAEMSGSIZE && datagram_) return static_cast<size_t>(want);
      if (err != WSAEWOULDBLOCK && err != WSAEINTR) return SystemError("receive", err);
      if (Status s = WaitReady(s_, Wait::kRead, deadline, "receive"); !s) return s.error();
    }
  }

 private:
  SOCKET s_;
  bool datagram_;
};

using AddrInfoPtr = std::unique_ptr<ADDRINFOW, decltype(&FreeAddrInfoW)>;

// The outcome of one GetAddrInfoW call on the helper thread.
struct Found {
  int rc;
  ADDRINFOW* addresses;
};

using Lookups = DeadlineCaller<Found>;

void FreeFound(Found& found) {
  if (found.rc == 0) FreeAddrInfoW(found.addresses);
}

// The addresses of `host`, for either transport: Connect sets the socket type.
Result<AddrInfoPtr> Resolve(const std::string& host, const std::string& port, Deadline deadline,
                            Lookups& lookups) {
  const std::wstring whost = Widen(host), wport = Widen(port);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  ADDRINFOW* numeric = nullptr;
  if (GetAddrInfoW(whost.c_str(), wport.c_str(), &hints, &numeric) == 0) {
    return AddrInfoPtr(numeric, FreeAddrInfoW);
  }
  hints.ai_flags = 0;
  Result<Found> found = lookups.Run(host + '\0' + port, deadline, [whost, wport, hints] {
    ADDRINFOW* list = nullptr;
    const int rc = GetAddrInfoW(whost.c_str(), wport.c_str(), &hints, &list);
    return Found{rc, list};
  });
  if (!found) return Error("lookup " + host + ": " + found.error().message());
  if (found->rc != 0) return Error("lookup " + host + ": " + SystemErrorText(found->rc));
  return AddrInfoPtr(found->addresses, FreeAddrInfoW);
}

// A socket of type `socktype` connected to `ai` before `deadline`, or the
// error.
Result<SOCKET> Connect(const ADDRINFOW& ai, int socktype, Deadline deadline) {
  SOCKET s = WSASocketW(ai.ai_family, socktype, 0, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return SystemError("socket", WSAGetLastError());
  u_long non_blocking = 1;
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    const int err = WSAGetLastError();
    closesocket(s);
    return SystemError("socket", err);
  }
  if (connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) == 0) return s;
  int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK) {
    Status ready = WaitReady(s, Wait::kWrite, deadline, "connect");
    if (!ready) {
      closesocket(s);
      return ready.error();
    }
    int len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) {
      err = WSAGetLastError();
    }
    if (err == 0) return s;
  }
  closesocket(s);
  return SystemError("connect", err);
}

class WinsockDialer : public Dialer {
 public:
  Result<std::unique_ptr<Conn>> Dial(Transport transport, const std::string& host,
                                     const std::string& port, Deadline deadline) override {
    const bool udp = transport == Transport::kUdp;
    const std::string what = std::string("dial ") + (udp ? "udp" : "tcp") + " " + host + ":" + port;
    if (host.empty()) return Error(what + ": missing host");
    if (!StartWinsock()) return Error(what + ": Winsock could not be started");
    auto addresses = Resolve(host, port, deadline, lookups_);
    if (!addresses) return Error(what + ": " + addresses.error().message());
    Error last(what + ": no addresses");
    for (const ADDRINFOW* ai = addresses->get(); ai != nullptr; ai = ai->ai_next) {
      Result<SOCKET> s = Connect(*ai, udp ? SOCK_DGRAM : SOCK_STREAM, deadline);
      if (s) return std::unique_ptr<Conn>(std::make_unique<WinsockConn>(*s, udp));
      last = Error(what + ": " + s.error().message());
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
  auto dialer = std::make_unique<WinsockDialer>();
  if (start_helper) dialer->StartHelper();
  return dialer;
}

}  // namespace tarnhook::platform
