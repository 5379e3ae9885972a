// A Winsock socket of a Windows unit test's own, bound to 127.0.0.1 on a free
// port: a peer for the socket and HTTPS tests, or a port that refuses. Test
// code only.
#ifndef TARNHOOK_TESTING_LOCAL_SOCKET_WINDOWS_H_
#define TARNHOOK_TESTING_LOCAL_SOCKET_WINDOWS_H_

#include <winsock2.h>

namespace tarnhook::testing {

struct LocalSocket {
  SOCKET s = INVALID_SOCKET;
  int port = 0;
  // `type` is SOCK_DGRAM or SOCK_STREAM; the socket is bound, not listening.
  explicit LocalSocket(int type);
  ~LocalSocket();
  LocalSocket(const LocalSocket&) = delete;
  LocalSocket& operator=(const LocalSocket&) = delete;
};

}  // namespace tarnhook::testing

#endif  // TARNHOOK_TESTING_LOCAL_SOCKET_WINDOWS_H_
