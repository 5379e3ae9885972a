// Test helpers of the DNS unit tests: hex literals, replies built from a
// query, and a scripted fake network behind a platform::Dialer, on a fake
// clock that only its waits move. Test code only; single-threaded.
#ifndef TARNHOOK_TESTING_FAKE_DNS_H_
#define TARNHOOK_TESTING_FAKE_DNS_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"

namespace tarnhook::testing {

// "be ef 01 00" -> bytes; anything but lower-case hex digits is ignored.
std::string Hex(std::string_view text);

// Appends `v` as two bytes, big-endian.
void PutU16(std::string& out, unsigned v);

struct ReplySpec {
  std::vector<std::vector<std::string>> txt;  // TXT records of character strings
  unsigned flags = 0x8580;                    // QR AA RD RA
  int id_delta = 0;                           // added to the query's ID
};

// A reply to `query` (our probe query: question, then an 11-byte OPT).
std::string Reply(const std::string& query, const ReplySpec& spec);

// `reply` (of Reply) with whole `records` added to its answer section.
std::string WithRecords(std::string reply, const std::vector<std::string>& records);

// `message` with its two-byte length in front, as TCP carries it.
std::string Framed(const std::string& message);

// What a fake server sends back for the bytes it received: UDP datagrams,
// or TCP stream chunks (then end of stream).
using ReplyFunc = std::function<std::vector<std::string>(const std::string& received)>;

// How one address of the fake network behaves. An unset ReplyFunc refuses:
// UDP with a port unreachable after the query, TCP at the handshake.
struct FakeServer {
  ReplyFunc udp = nullptr;
  ReplyFunc tcp = nullptr;
  bool tcp_silent = false;                     // the handshake never ends
  std::chrono::milliseconds reply_delay{0};    // before replies arrive, or a refusal
  std::chrono::milliseconds connect_delay{0};  // before the TCP handshake ends
  bool tcp_mute = false;                       // connected, it never answers
};

class FakeNetwork {
 public:
  using Time = platform::Deadline;

  struct Opened {
    platform::Transport transport;
    std::string address;
    Time at;
  };

  // The server of every address not in `servers`.
  ReplyFunc udp;  // unset: refuses
  ReplyFunc tcp;  // unset: refuses
  // Servers by address text.
  std::map<std::string, FakeServer> servers;
  // The addresses of host names (texts; with a colon: IPv6); a host not
  // listed resolves to itself. An empty list: the host does not resolve.
  std::map<std::string, std::vector<std::string>> hosts;

  std::vector<std::pair<std::string, std::string>> resolved;  // host, port
  std::vector<Opened> opened;
  std::vector<std::string> udp_sent, tcp_sent;
  size_t last_receive_size = 0;
  Time now = Time{} + std::chrono::hours(1);  // the fake clock

  // A dialer onto this network; the network must outlive it and its sockets.
  std::shared_ptr<platform::Dialer> dialer();
  int DialCount(platform::Transport t) const;

  // Used by the fake sockets.
  const FakeServer& ServerAt(const std::string& address);

 private:
  class Conn;
  class Dialer;
  FakeServer default_server_;
};

}  // namespace tarnhook::testing

#endif  // TARNHOOK_TESTING_FAKE_DNS_H_
