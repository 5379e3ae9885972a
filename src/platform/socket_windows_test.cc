// Winsock connections: UDP datagrams cut to the buffer, receive deadlines,
// a TCP exchange, refusals of both transports told apart, and one wait over
// several sockets.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "testing/local_socket_windows.h"

namespace tarnhook::platform {
namespace {

using namespace std::chrono_literals;
using testing::LocalSocket;

// Exercises the Dialer and Conn interfaces over real loopback sockets, with a raw Winsock socket
// playing the server. A test usually dials that socket's port, sends through the Conn, reads on
// the raw side to learn the client's address, answers, and then checks Wait and Receive. Both ends
// run on one thread, which works because the system queues data and handshakes until the other
// side asks for them. Deadlines are absolute steady-clock times, so each call needs a fresh one.
Deadline In(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

// A socket to 127.0.0.1:`port`; over TCP once its handshake has ended.
Result<std::unique_ptr<Conn>> Dial(Dialer& dialer, Transport transport, int port) {
  auto addresses = dialer.Resolve("127.0.0.1", std::to_string(port), In(5s));
  if (!addresses) return addresses.error();
  // These are EXPECT checks because gtest's ASSERT macros return void and cannot be used in a
  // function that returns a Result.
  EXPECT_EQ(addresses->size(), 1u);
  EXPECT_EQ(addresses->front().text, "127.0.0.1");
  auto conn = dialer.Open(transport, addresses->front());
  // UDP has no handshake to wait for, so its socket is usable as soon as Open returns; a failed
  // Open leaves here too, carrying its own error.
  if (!conn || transport == Transport::kUdp) return conn;
  Conn* c = conn->get();
  auto ready = dialer.Wait({&c, 1}, In(5s));
  if (!ready) return ready.error();
  // An empty list is how Wait reports that the deadline passed, as opposed to a failure of the
  // wait itself.
  if (ready->empty()) return Error("no handshake");
  // Readiness only says that the handshake ended, perhaps in a refusal; Connected tells which.
  if (Status s = (*conn)->Connected(); !s) return s.error();
  return conn;
}

TEST(SocketWindowsTest, UdpExchangeCutsLongDatagramsToTheBuffer) {
  LocalSocket server(SOCK_DGRAM);
  auto dialer = NewDialer(false);
  auto conn = Dial(*dialer, Transport::kUdp, server.port);
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  ASSERT_TRUE((*conn)->Send("query", In(5s)).ok());
  char buf[64];
  sockaddr_in from{};
  int from_len = sizeof from;
  // Besides checking the 5 bytes of "query", this fills in the client's address, which the sendto
  // below needs.
  ASSERT_EQ(recvfrom(server.s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len), 5);
  const std::string reply(2000, 'r');
  sendto(server.s, reply.data(), static_cast<int>(reply.size()), 0,
         reinterpret_cast<sockaddr*>(&from), from_len);
  Conn* c = conn->get();
  auto ready = dialer->Wait({&c, 1}, In(5s));
  ASSERT_TRUE(ready.ok()) << ready.error().message();
  EXPECT_EQ(*ready, std::vector<size_t>{0});
  char answer[1232];
  // Winsock fails a read of a datagram longer than the buffer with WSAEMSGSIZE, yet Receive must
  // succeed here: of the 2000 bytes sent it returns 1232 and the rest is lost.
  Result<size_t> n = (*conn)->Receive(answer, sizeof answer, In(5s));
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, sizeof answer);
}

TEST(SocketWindowsTest, ReceiveAndWaitEndAtTheDeadline) {
  LocalSocket server(SOCK_DGRAM);
  auto dialer = NewDialer(false);
  auto conn = Dial(*dialer, Transport::kUdp, server.port);
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  char buf[16];
  auto start = std::chrono::steady_clock::now();
  Result<size_t> n = (*conn)->Receive(buf, sizeof buf, start + 300ms);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message(), "receive: i/o timeout");
  EXPECT_EQ(n.error().kind(), ErrorKind::kTimedOut);
  // The bound lies 50 ms under the 300 ms deadline to allow for coarse timers; the 5 s bound only
  // catches a call that ignores its deadline.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  Conn* c = conn->get();
  start = std::chrono::steady_clock::now();
  auto ready = dialer->Wait({&c, 1}, start + 300ms);
  ASSERT_TRUE(ready.ok()) << ready.error().message();
  // Unlike Receive, Wait treats an expired deadline as success with nothing ready.
  EXPECT_TRUE(ready->empty());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST(SocketWindowsTest, TcpExchangeAndRefusedConnection) {
  LocalSocket server(SOCK_STREAM);
  // Listening is enough for Dial to finish: the system completes the handshake into the backlog
  // before accept is called.
  listen(server.s, 1);
  auto dialer = NewDialer(false);
  auto conn = Dial(*dialer, Transport::kTcp, server.port);
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  SOCKET peer = accept(server.s, nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);
  // The explicit length keeps the leading zero byte, at which a plain C string would end.
  ASSERT_TRUE((*conn)->Send(std::string("\x00\x02hi", 4), In(5s)).ok());
  char buf[8];
  EXPECT_EQ(recv(peer, buf, sizeof buf, 0), 4);
  send(peer, "ok", 2, 0);
  // The peer has read all 4 bytes by now, so closing ends the stream in order and "ok" stays
  // readable.
  closesocket(peer);
  Result<size_t> n = (*conn)->Receive(buf, sizeof buf, In(5s));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "ok");

  const int closed_port = server.port;
  // The client and the listener must both be gone before the second dial, so that nothing answers
  // on the port.
  conn->reset();
  closesocket(server.s);
  server.s = INVALID_SOCKET;
  auto refused = Dial(*dialer, Transport::kTcp, closed_port);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::kRefused) << refused.error().message();
  // Only the prefix is compared, because the system's wording follows it.
  EXPECT_EQ(refused.error().message().rfind("connect: ", 0), 0u) << refused.error().message();
}

// Wine's sockets keep the ICMP error of a UDP socket from select() and
// recv() (it only fails a later send), so there a refusal looks like silence.
bool UnderWine() {
  // The export exists only in Wine's ntdll, which is loaded in every process, so a lookup is
  // enough.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(SocketWindowsTest, UdpPortUnreachableIsARefusal) {
  if (UnderWine()) GTEST_SKIP() << "Wine does not report a UDP port unreachable";
  int closed_port;
  {
    // The inner block ends this socket's life before the dial, leaving a port number that nobody
    // listens on.
    LocalSocket gone(SOCK_DGRAM);
    closed_port = gone.port;
  }
  auto dialer = NewDialer(false);
  auto conn = Dial(*dialer, Transport::kUdp, closed_port);
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  // Sending still succeeds, since the unreachable message can only come back after the datagram
  // has left.
  ASSERT_TRUE((*conn)->Send("query", In(5s)).ok());
  Conn* c = conn->get();
  auto ready = dialer->Wait({&c, 1}, In(5s));
  ASSERT_TRUE(ready.ok()) << ready.error().message();
  // A pending refusal must count as ready, or a caller would sit out the whole deadline.
  ASSERT_EQ(*ready, std::vector<size_t>{0});
  char buf[16];
  Result<size_t> n = (*conn)->Receive(buf, sizeof buf, In(1s));
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().kind(), ErrorKind::kRefused) << n.error().message();
}

TEST(SocketWindowsTest, WaitReportsTheReadyOnesOfSeveral) {
  LocalSocket quiet(SOCK_DGRAM), talker(SOCK_DGRAM);
  auto dialer = NewDialer(false);
  auto a = Dial(*dialer, Transport::kUdp, quiet.port);
  auto b = Dial(*dialer, Transport::kUdp, talker.port);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE((*b)->Send("hello", In(5s)).ok());
  char buf[16];
  sockaddr_in from{};
  int from_len = sizeof from;
  ASSERT_EQ(recvfrom(talker.s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len),
            5);
  sendto(talker.s, "back", 4, 0, reinterpret_cast<sockaddr*>(&from), from_len);
  Conn* conns[] = {a->get(), b->get()};
  auto ready = dialer->Wait(conns, In(5s));
  ASSERT_TRUE(ready.ok()) << ready.error().message();
  // The result holds positions in `conns`, so 1 means `b`; `a` was sent nothing and must be left
  // out.
  EXPECT_EQ(*ready, std::vector<size_t>{1});
}

}  // namespace
}  // namespace tarnhook::platform
