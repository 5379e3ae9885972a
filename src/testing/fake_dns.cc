// The DNS fakes: hex literals, replies built from our probe query, and a
// scripted network whose sockets record what they were sent. Every socket
// knows when its next event comes (a datagram, a refusal, the end of a
// handshake); waiting moves the network's clock to the earliest of them.
#include "testing/fake_dns.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

namespace tarnhook::testing {

using platform::Transport;

// Pairs digits through `nibble`, where -1 means no first digit is waiting. Skipped characters
// leave it untouched, so a pair may be split: "c 0" still gives 0xC0. An odd digit at the end is
// dropped.
std::string Hex(std::string_view text) {
  std::string out;
  int nibble = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<char>(nibble << 4 | v));
      nibble = -1;
    }
  }
  return out;
}

void PutU16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

// Needs a query of at least 23 bytes, a 12-byte header and the 11-byte OPT; what lies between is
// the question, copied unchanged. The OPT is not echoed, hence the zero additional count.
std::string Reply(const std::string& query, const ReplySpec& spec) {
  std::string out;
  unsigned id = (static_cast<unsigned char>(query[0]) << 8 | static_cast<unsigned char>(query[1]));
  // The mask wraps the sum to 16 bits: ID 0xFFFF with a delta of 1 becomes 0, and ID 0 with -1
  // becomes 0xFFFF.
  PutU16(out, (id + spec.id_delta) & 0xFFFF);
  PutU16(out, spec.flags);
  PutU16(out, 1);
  PutU16(out, static_cast<unsigned>(spec.txt.size()));
  PutU16(out, 0);
  PutU16(out, 0);
  out += query.substr(12, query.size() - 12 - 11);
  for (const auto& strings : spec.txt) {
    std::string rdata;
    // Each string follows a one-byte length, so it may hold at most 255 bytes.
    for (const std::string& s : strings) rdata += static_cast<char>(s.size()) + s;
    // A name pointer to offset 12, where the question's name starts, then type TXT (16), class IN
    // (1) and a TTL of 60 s.
    out += Hex("c0 0c 00 10 00 01 00 00 00 3c");
    PutU16(out, static_cast<unsigned>(rdata.size()));
    out += rdata;
  }
  return out;
}

std::string WithRecords(std::string reply, const std::vector<std::string>& records) {
  // Bytes 6 and 7 hold the answer count. Plain appending works because Reply leaves the sections
  // after the answers empty.
  const unsigned count =
      (static_cast<unsigned char>(reply[6]) << 8 | static_cast<unsigned char>(reply[7])) +
      static_cast<unsigned>(records.size());
  reply[6] = static_cast<char>(count >> 8);
  reply[7] = static_cast<char>(count & 0xFF);
  for (const std::string& record : records) reply += record;
  return reply;
}

std::string Framed(const std::string& message) {
  std::string out;
  PutU16(out, static_cast<unsigned>(message.size()));
  return out + message;
}

const FakeServer& FakeNetwork::ServerAt(const std::string& address) {
  auto it = servers.find(address);
  if (it != servers.end()) return it->second;
  // Copied afresh at each call, so a test may change `udp` or `tcp` while sockets are open.
  // Unlisted addresses share this one entry, with no delays.
  default_server_.udp = udp;
  default_server_.tcp = tcp;
  return default_server_;
}

class FakeNetwork::Conn : public platform::Conn {
 public:
  Conn(FakeNetwork* net, Transport t, std::string address)
      : net_(net), t_(t), address_(std::move(address)), handshake_(t == Transport::kTcp) {
    // A silent server leaves handshake_end_ unset, so NextEvent has no time to give and Wait never
    // reports the socket.
    const FakeServer& server = net_->ServerAt(address_);
    if (handshake_ && !server.tcp_silent) handshake_end_ = net_->now + server.connect_delay;
  }

  Status Connected() override {
    if (!handshake_) return Status::Ok();
    handshake_ = false;
    if (!reply()) return Error("connect: connection refused", ErrorKind::kRefused);
    return Status::Ok();
  }

  // A refusal is not reported here but by a later Receive, once reply_delay has passed. The reply
  // function runs once per call, on just the bytes of that call.
  Status Send(std::string_view data, platform::Deadline) override {
    const bool udp = t_ == Transport::kUdp;
    (udp ? net_->udp_sent : net_->tcp_sent).emplace_back(data);
    const FakeServer& server = net_->ServerAt(address_);
    const platform::Deadline at = net_->now + server.reply_delay;
    // Returns before sent_ is set; otherwise NextEvent would report the end of the stream.
    if (!udp && server.tcp_mute) return Status::Ok();
    if (!reply()) {
      refused_at_ = at;
      return Status::Ok();
    }
    for (std::string& chunk : reply()(std::string(data))) {
      pending_.push_back({at, std::move(chunk)});
    }
    sent_ = true;
    return Status::Ok();
  }

  Result<size_t> Receive(char* buf, size_t size, platform::Deadline deadline) override {
    net_->last_receive_size = size;
    const std::optional<platform::Deadline> next = NextEvent();
    // Taking the later of deadline and clock lets data already due be read even when the deadline
    // has passed. With an event 5 ms ahead and a deadline 2 ms ahead, the clock moves 2 ms and the
    // call times out.
    if (!next || *next > std::max(deadline, net_->now)) {
      net_->now = std::max(net_->now, deadline);
      return Error("receive: i/o timeout", ErrorKind::kTimedOut);
    }
    net_->now = std::max(net_->now, *next);
    if (refused_at_ && pending_.empty()) {
      return Error("receive: connection refused", ErrorKind::kRefused);
    }
    if (pending_.empty()) return size_t{0};  // TCP: the end of the stream
    std::string& chunk = pending_.front().second;
    size_t n = std::min(size, chunk.size());
    chunk.copy(buf, n);
    // A datagram is used up by one read: of 600 bytes read into a 512-byte buffer, 88 are lost. A
    // TCP chunk keeps its rest for the next read.
    if (t_ == Transport::kUdp || n == chunk.size()) {
      pending_.pop_front();
    } else {
      chunk.erase(0, n);
    }
    return n;
  }

  // When Wait finds this socket ready; none: never.
  std::optional<platform::Deadline> NextEvent() const {
    if (handshake_) return handshake_end_;
    if (!pending_.empty()) return pending_.front().first;
    if (refused_at_) return refused_at_;
    if (t_ == Transport::kTcp && sent_) return net_->now;  // the end of the stream
    return std::nullopt;
  }

 private:
  // Looked up at each use, so changes to the script also reach sockets already open.
  const ReplyFunc& reply() const {
    const FakeServer& server = net_->ServerAt(address_);
    return t_ == Transport::kUdp ? server.udp : server.tcp;
  }

  FakeNetwork* net_;
  Transport t_;
  std::string address_;
  bool handshake_;
  std::optional<platform::Deadline> handshake_end_;
  // Never cleared once set, so every later Receive with nothing pending is refused again.
  std::optional<platform::Deadline> refused_at_;
  bool sent_ = false;
  std::deque<std::pair<platform::Deadline, std::string>> pending_;
};

class FakeNetwork::Dialer : public platform::Dialer {
 public:
  explicit Dialer(FakeNetwork* net) : net_(net) {}

  Result<std::vector<platform::Address>> Resolve(const std::string& host, const std::string& port,
                                                 platform::Deadline) override {
    net_->resolved.emplace_back(host, port);
    auto it = net_->hosts.find(host);
    const std::vector<std::string> texts =
        it == net_->hosts.end() ? std::vector<std::string>{host} : it->second;
    if (texts.empty()) return Error("lookup " + host + ": no such host");
    std::vector<platform::Address> out;
    for (const std::string& text : texts) {
      // The port plays no part in the address; it is only recorded in `resolved`.
      const bool v6 = text.find(':') != std::string::npos;
      out.push_back({v6 ? platform::Family::kIPv6 : platform::Family::kIPv4, text, text});
    }
    return out;
  }

  // Always succeeds; a refusing server shows itself later, in Connected or Receive.
  Result<std::unique_ptr<platform::Conn>> Open(Transport t,
                                               const platform::Address& address) override {
    net_->opened.push_back({t, address.text, net_->now});
    return std::unique_ptr<platform::Conn>(std::make_unique<Conn>(net_, t, address.text));
  }

  Result<std::vector<size_t>> Wait(std::span<platform::Conn* const> conns,
                                   platform::Deadline until) override {
    std::optional<platform::Deadline> first;
    for (platform::Conn* c : conns) {
      // The cast requires that every socket passed in was opened by this kind of dialer.
      if (auto at = static_cast<Conn*>(c)->NextEvent(); at && (!first || *at < *first)) first = at;
    }
    if (!first || *first > until) {
      net_->now = std::max(net_->now, until);
      return std::vector<size_t>{};
    }
    net_->now = std::max(net_->now, *first);
    std::vector<size_t> ready;
    // A second pass, after the clock has moved, collects all sockets due by then: with events 10,
    // 10 and 30 ms ahead, indexes 0 and 1 are returned.
    for (size_t i = 0; i < conns.size(); ++i) {
      auto at = static_cast<Conn*>(conns[i])->NextEvent();
      if (at && *at <= net_->now) ready.push_back(i);
    }
    return ready;
  }

  platform::Deadline Now() override { return net_->now; }

 private:
  FakeNetwork* net_;
};

std::shared_ptr<platform::Dialer> FakeNetwork::dialer() { return std::make_shared<Dialer>(this); }

int FakeNetwork::DialCount(Transport t) const {
  int n = 0;
  for (const Opened& o : opened) n += o.transport == t;
  return n;
}

}  // namespace tarnhook::testing
