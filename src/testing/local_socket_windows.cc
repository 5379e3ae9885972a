// The Winsock socket of a Windows unit test, bound to a free port of
// 127.0.0.1.
#include "testing/local_socket_windows.h"

#include <ws2tcpip.h>

namespace tarnhook::testing {

LocalSocket::LocalSocket(int type) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  s = socket(AF_INET, type, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
}

LocalSocket::~LocalSocket() { closesocket(s); }

}  // namespace tarnhook::testing
