// Test helpers of the DNS unit tests: hex literals, a scripted fake network
// behind a Dialer, and replies built from a query. Test code only;
// single-threaded.
#ifndef TARNHOOK_TESTING_FAKE_DNS_H_
#define TARNHOOK_TESTING_FAKE_DNS_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dns/exchange.h"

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

// `message` with its two-byte length in front, as TCP carries it.
std::string Framed(const std::string& message);

// What a fake server sends back for the bytes it received: UDP datagrams,
// or TCP stream chunks (then end of stream).
using ReplyScript = std::function<std::vector<std::string>(const std::string& received)>;

class FakeNetwork {
 public:
  struct Dialed {
    platform::Transport transport;
    std::string host, port;
  };

  ReplyScript udp;  // unset: dialing UDP fails
  ReplyScript tcp;  // unset: dialing TCP fails
  std::vector<Dialed> dialed;
  std::vector<std::string> udp_sent, tcp_sent;
  size_t last_receive_size = 0;

  // Dials connections to this network; it must outlive them.
  dns::Dialer dialer();
  int DialCount(platform::Transport t) const;

 private:
  class Conn;
};

}  // namespace tarnhook::testing

#endif  // TARNHOOK_TESTING_FAKE_DNS_H_
