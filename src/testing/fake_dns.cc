// The DNS fakes: hex literals, replies built from our probe query, and a
// scripted network whose connections record what they were sent.
#include "testing/fake_dns.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>

namespace tarnhook::testing {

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

std::string Reply(const std::string& query, const ReplySpec& spec) {
  std::string out;
  unsigned id = (static_cast<unsigned char>(query[0]) << 8 | static_cast<unsigned char>(query[1]));
  PutU16(out, (id + spec.id_delta) & 0xFFFF);
  PutU16(out, spec.flags);
  PutU16(out, 1);
  PutU16(out, static_cast<unsigned>(spec.txt.size()));
  PutU16(out, 0);
  PutU16(out, 0);
  out += query.substr(12, query.size() - 12 - 11);
  for (const auto& strings : spec.txt) {
    std::string rdata;
    for (const std::string& s : strings) rdata += static_cast<char>(s.size()) + s;
    out += Hex("c0 0c 00 10 00 01 00 00 00 3c");
    PutU16(out, static_cast<unsigned>(rdata.size()));
    out += rdata;
  }
  return out;
}

std::string Framed(const std::string& message) {
  std::string out;
  PutU16(out, static_cast<unsigned>(message.size()));
  return out + message;
}

class FakeNetwork::Conn : public platform::Conn {
 public:
  Conn(FakeNetwork* net, platform::Transport t) : net_(net), t_(t) {}
  Status Send(std::string_view data, platform::Deadline) override {
    const bool udp = t_ == platform::Transport::kUdp;
    (udp ? net_->udp_sent : net_->tcp_sent).emplace_back(data);
    for (std::string& chunk : (udp ? net_->udp : net_->tcp)(std::string(data))) {
      pending_.push_back(std::move(chunk));
    }
    return Status::Ok();
  }
  Result<size_t> Receive(char* buf, size_t size, platform::Deadline) override {
    net_->last_receive_size = size;
    if (pending_.empty()) {
      if (t_ == platform::Transport::kTcp) return size_t{0};
      return Error("receive: i/o timeout");
    }
    std::string& chunk = pending_.front();
    size_t n = std::min(size, chunk.size());
    chunk.copy(buf, n);
    if (t_ == platform::Transport::kUdp || n == chunk.size()) {
      pending_.pop_front();
    } else {
      chunk.erase(0, n);
    }
    return n;
  }

 private:
  FakeNetwork* net_;
  platform::Transport t_;
  std::deque<std::string> pending_;
};

dns::Dialer FakeNetwork::dialer() {
  return [this](platform::Transport t, const std::string& host, const std::string& port,
                platform::Deadline) -> Result<std::unique_ptr<platform::Conn>> {
    dialed.push_back({t, host, port});
    const ReplyScript& script = t == platform::Transport::kUdp ? udp : tcp;
    if (!script) return Error("connection refused");
    return std::unique_ptr<platform::Conn>(std::make_unique<Conn>(this, t));
  };
}

int FakeNetwork::DialCount(platform::Transport t) const {
  int n = 0;
  for (const Dialed& d : dialed) n += d.transport == t;
  return n;
}

}  // namespace tarnhook::testing
