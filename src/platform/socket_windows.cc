// Non-blocking Winsock sockets with select() for every wait. GetAddrInfoW
// has no time-out of its own, so it runs on the dialer's helper thread, which
// the caller stops waiting for once the deadline passes.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/portable/deadline_call.h"
#include "platform/socket.h"
#include "platform/util_windows.h"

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

// A refusal gets its own kind: the caller moves on to the next address.
// Windows reports a UDP port unreachable as WSAECONNRESET.
Error SystemError(const std::string& what, int err, bool datagram = false) {
  const bool refused = err == WSAECONNREFUSED || (datagram && err == WSAECONNRESET);
  return Error(what + ": " + SystemErrorText(static_cast<unsigned long>(err)),
               refused ? ErrorKind::kRefused : ErrorKind::kGeneric);
}

Error TimeoutError(const std::string& what) {
  return Error(what + ": i/o timeout", ErrorKind::kTimedOut);
}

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
  WinsockConn(SOCKET s, bool datagram) : s_(s), datagram_(datagram), handshake_(!datagram) {}
  ~WinsockConn() override { closesocket(s_); }
  WinsockConn(const WinsockConn&) = delete;
  WinsockConn& operator=(const WinsockConn&) = delete;

  SOCKET socket() const { return s_; }
  // Whether Wait waits for the end of the handshake rather than for data.
  bool in_handshake() const { return handshake_; }

  Status Connected() override {
    if (!handshake_) return Status::Ok();
    handshake_ = false;
    int err = 0;
    int len = sizeof err;
    if (getsockopt(s_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) {
      err = WSAGetLastError();
    }
    if (err != 0) return SystemError("connect", err);
    return Status::Ok();
  }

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
      if (err != WSAEWOULDBLOCK && err != WSAEINTR) return SystemError("send", err, datagram_);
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
      if (err != WSAEWOULDBLOCK && err != WSAEINTR) return SystemError("receive", err, datagram_);
      if (Status s = WaitReady(s_, Wait::kRead, deadline, "receive"); !s) return s.error();
    }
  }

 private:
  SOCKET s_;
  bool datagram_;
  bool handshake_;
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

// The addresses of `host`, for either transport: Open sets the socket type.
Result<AddrInfoPtr> Lookup(const std::string& host, const std::string& port, Deadline deadline,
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

// The portable form of one IPv4 or IPv6 entry of a look-up.
Result<Address> ToAddress(const ADDRINFOW& ai) {
  if ((ai.ai_family != AF_INET && ai.ai_family != AF_INET6) ||
      ai.ai_addrlen > sizeof(SOCKADDR_STORAGE)) {
    return Error("not an IP address");
  }
  wchar_t text[NI_MAXHOST];
  if (GetNameInfoW(ai.ai_addr, static_cast<socklen_t>(ai.ai_addrlen), text, NI_MAXHOST, nullptr, 0,
                   NI_NUMERICHOST) != 0) {
    return Error("unprintable address");
  }
  return Address{ai.ai_family == AF_INET ? Family::kIPv4 : Family::kIPv6, Narrow(text),
                 std::string(reinterpret_cast<const char*>(ai.ai_addr), ai.ai_addrlen)};
}

// A non-blocking socket of `family` and `type`.
Result<SOCKET> NewSocket(int family, int type) {
  SOCKET s = WSASocketW(family, type, 0, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return SystemError("socket", WSAGetLastError());
  u_long non_blocking = 1;
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    const int err = WSAGetLastError();
    closesocket(s);
    return SystemError("socket", err);
  }
  return s;
}

class WinsockDialer : public Dialer {
 public:
  Result<std::vector<Address>> Resolve(const std::string& host, const std::string& port,
                                       Deadline deadline) override {
    if (host.empty()) return Error("missing host");
    if (!StartWinsock()) return Error("Winsock could not be started");
    auto list = Lookup(host, port, deadline, lookups_);
    if (!list) return list.error();
    std::vector<Address> addresses;
    for (const ADDRINFOW* ai = list->get(); ai != nullptr; ai = ai->ai_next) {
      if (Result<Address> a = ToAddress(*ai)) addresses.push_back(std::move(*a));
    }
    if (addresses.empty()) return Error("lookup " + host + ": no addresses");
    return addresses;
  }

  Result<std::unique_ptr<Conn>> Open(Transport transport, const Address& address) override {
    if (!StartWinsock()) return Error("Winsock could not be started");
    SOCKADDR_STORAGE sa{};
    if (address.sockaddr.size() > sizeof sa) return Error("socket: bad address");
    std::memcpy(&sa, address.sockaddr.data(), address.sockaddr.size());
    const bool udp = transport == Transport::kUdp;
    Result<SOCKET> s = NewSocket(address.family == Family::kIPv4 ? AF_INET : AF_INET6,
                                 udp ? SOCK_DGRAM : SOCK_STREAM);
    if (!s) return s.error();
    const int len = static_cast<int>(address.sockaddr.size());
    if (connect(*s, reinterpret_cast<const sockaddr*>(&sa), len) == 0 ||
        WSAGetLastError() == WSAEWOULDBLOCK) {
      return std::unique_ptr<Conn>(std::make_unique<WinsockConn>(*s, udp));
    }
    const int err = WSAGetLastError();
    closesocket(*s);
    return SystemError("connect", err);
  }

  // A socket in its handshake is watched for writability, the others for
  // readability; all of them in the exception set, where a failed connect
  // shows.
  Result<std::vector<size_t>> Wait(std::span<Conn* const> conns, Deadline until) override {
    if (conns.size() > FD_SETSIZE) return Error("select: too many sockets");
    for (;;) {
      fd_set readable, writable, failed;
      FD_ZERO(&readable);
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      for (Conn* conn : conns) {
        const auto* c = static_cast<const WinsockConn*>(conn);
        FD_SET(c->socket(), c->in_handshake() ? &writable : &readable);
        FD_SET(c->socket(), &failed);
      }
      const long ms = MillisecondsLeft(until);
      timeval tv{ms / 1000, (ms % 1000) * 1000};
      // select() without any socket fails on Windows: then only sleep.
      const int n = conns.empty() ? (Sleep(static_cast<DWORD>(ms)), 0)
                                  : select(0, &readable, &writable, &failed, &tv);
      if (n == SOCKET_ERROR && WSAGetLastError() != WSAEINTR) {
        return SystemError("select", WSAGetLastError());
      }
      if (n > 0) return ReadyOnes(conns, readable, writable, failed);
      if (n == 0 && ms == 0) return std::vector<size_t>{};
    }
  }

  void StartHelper() { (void)lookups_.Start(); }  // else Resolve tries again

 private:
  static std::vector<size_t> ReadyOnes(std::span<Conn* const> conns, fd_set& readable,
                                       fd_set& writable, fd_set& failed) {
    std::vector<size_t> ready;
    for (size_t i = 0; i < conns.size(); ++i) {
      const SOCKET s = static_cast<const WinsockConn*>(conns[i])->socket();
      if (FD_ISSET(s, &readable) || FD_ISSET(s, &writable) || FD_ISSET(s, &failed)) {
        ready.push_back(i);
      }
    }
    return ready;
  }

  Lookups lookups_{FreeFound};
};

}  // namespace

std::unique_ptr<Dialer> NewDialer(bool start_helper) {
  auto dialer = std::make_unique<WinsockDialer>();
  if (start_helper) dialer->StartHelper();
  return dialer;
}

}  // namespace tarnhook::platform
