// Winsock connections: UDP datagrams cut to the buffer, receive deadlines,
// a TCP exchange and the text of a refused connection.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/socket.h"
#include "testing/local_socket_windows.h"

namespace tarnhook::platform {
namespace {

using namespace std::chrono_literals;
using testing::LocalSocket;

Result<std::unique_ptr<Conn>> Dial(Transport transport, const std::string& host,
                                   const std::string& port, Deadline deadline) {
  return NewDialer(false)->Dial(transport, host, port, deadline);
}

TEST(SocketWindowsTest, UdpExchangeCutsLongDatagramsToTheBuffer) {
  LocalSocket server(SOCK_DGRAM);
  Deadline deadline = std::chrono::steady_clock::now() + 5s;
  auto conn = Dial(Transport::kUdp, "127.0.0.1", std::to_string(server.port), deadline);
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  ASSERT_TRUE((*conn)->Send("query", deadline).ok());
  char buf[64];
  sockaddr_in from{};
  int from_len = sizeof from;
  ASSERT_EQ(recvfrom(server.s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len), 5);
  const std::string reply(2000, 'r');
  sendto(server.s, reply.data(), static_cast<int>(reply.size()), 0,
         reinterpret_cast<sockaddr*>(&from), from_len);
  char answer[1232];
  Result<size_t> n = (*conn)->Receive(answer, sizeof answer, deadline);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, sizeof answer);
}

TEST(SocketWindowsTest, ReceiveEndsAtTheDeadline) {
  LocalSocket server(SOCK_DGRAM);
  auto conn = Dial(Transport::kUdp, "127.0.0.1", std::to_string(server.port),
                   std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  char buf[16];
  const auto start = std::chrono::steady_clock::now();
  Result<size_t> n = (*conn)->Receive(buf, sizeof buf, start + 300ms);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message(), "receive: i/o timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(SocketWindowsTest, TcpExchangeAndRefusedConnection) {
  LocalSocket server(SOCK_STREAM);
  listen(server.s, 1);
  Deadline deadline = std::chrono::steady_clock::now() + 5s;
  auto conn = Dial(Transport::kTcp, "127.0.0.1", std::to_string(server.port), deadline);
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  SOCKET peer = accept(server.s, nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);
  ASSERT_TRUE((*conn)->Send(std::string("\x00\x02hi", 4), deadline).ok());
  char buf[8];
  EXPECT_EQ(recv(peer, buf, sizeof buf, 0), 4);
  send(peer, "ok", 2, 0);
  closesocket(peer);
  Result<size_t> n = (*conn)->Receive(buf, sizeof buf, deadline);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "ok");

  const int closed_port = server.port;
  conn->reset();
  closesocket(server.s);
  server.s = INVALID_SOCKET;
  auto refused = Dial(Transport::kTcp, "127.0.0.1", std::to_string(closed_port), deadline);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().rfind("dial tcp 127.0.0.1:" + std::to_string(closed_port) +
                                                ": connect: ", 0),
            0u)
      << refused.error().message();
}

}  // namespace
}  // namespace tarnhook::platform
