// One query's exchange over a fake network: nameserver addresses, the UDP
// answer checks, TCP framing, failures, and the budget a peer cannot stretch.
#include "dns/exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/fake_dns.h"

namespace tarnhook::dns {
namespace {

using platform::Transport;
using testing::FakeNetwork;
using testing::Framed;
using testing::Hex;
using testing::Reply;
using testing::ReplySpec;

TEST(DnsAddressTest, AppendsPortOnlyWithoutColon) {
  EXPECT_EQ(NameserverAddress("ns1.example.org."), "ns1.example.org.:53");
  EXPECT_EQ(NameserverAddress("127.0.0.1:5353"), "127.0.0.1:5353");
  EXPECT_EQ(NameserverAddress("[::1]:53"), "[::1]:53");
  EXPECT_EQ(NameserverAddress("::1"), "::1");
}

TEST(DnsAddressTest, SplitsHostAndPort) {
  struct Case {
    const char* address;
    const char* host;  // nullptr: an error
    const char* port;
  } cases[] = {
      {"ns1.example.org.:53", "ns1.example.org.", "53"},
      {"127.0.0.1:5353", "127.0.0.1", "5353"},
      {"[::1]:53", "::1", "53"},
      {"[fe80::1%lo]:53", "fe80::1%lo", "53"},
      {"::1", nullptr, nullptr},
      {"[::1]", nullptr, nullptr},
      {"[::1:53", nullptr, nullptr},
      {"host", nullptr, nullptr},
      {"host:", nullptr, nullptr},
      {"a]:53", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto split = SplitHostPort(c.address);
    ASSERT_EQ(split.ok(), c.host != nullptr);
    if (c.host) {
      EXPECT_EQ(split->first, c.host);
      EXPECT_EQ(split->second, c.port);
    }
  }
}

class DnsExchangeTest : public ::testing::Test {
 protected:
  const uint16_t id_ = 0x4242;
  const std::string query_ = *BuildTXTQuery(0x4242, "_acme-challenge.example.org.");
  FakeNetwork net_;

  ExchangeResult Run(Transport t) { return Exchange(net_.dialer(), t, "ns:53", query_, id_); }
};

TEST_F(DnsExchangeTest, UdpUsesThePayloadSizedBufferAndSkipsOtherIDs) {
  net_.udp = [](const std::string& q) {
    return std::vector<std::string>{Reply(q, {{{"late"}}, 0x8580, 1}), Reply(q, {{{"v"}}})};
  };
  ExchangeResult r = Run(Transport::kUdp);
  ASSERT_TRUE(r.response);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.response->answers.at(0).first_field, "v");
  EXPECT_EQ(net_.last_receive_size, kUDPPayloadSize);
  EXPECT_EQ(net_.udp_sent, std::vector<std::string>{query_});
}

TEST_F(DnsExchangeTest, UdpOutcomes) {
  struct Case {
    const char* what;
    std::vector<std::string> datagrams;  // "Q" is replaced by a good reply
    bool response, error;
  } cases[] = {
      {"nothing arrives", {}, false, true},
      {"datagram of 11 bytes", {Hex("42 42 81 80 00 01 00 00 00 00 00")}, false, true},
      {"header then garbage", {Hex("42 42 81 80 00 01 00 01 00 00 00 00 ff")}, true, true},
      {"only other IDs", {Hex("00 01 81 80 00 00 00 00 00 00 00 00")}, false, true},
      {"a good reply", {"Q"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    net_.udp = [&](const std::string& q) {
      std::vector<std::string> out = c.datagrams;
      for (std::string& d : out) {
        if (d == "Q") d = Reply(q, {});
      }
      return out;
    };
    ExchangeResult r = Run(Transport::kUdp);
    EXPECT_EQ(r.response.has_value(), c.response);
    EXPECT_EQ(r.error.has_value(), c.error);
  }
}

TEST_F(DnsExchangeTest, TcpFramesTheQueryAndReadsExactlyTheLength) {
  net_.tcp = [](const std::string& framed) {
    std::string reply = Framed(Reply(framed.substr(2), {{{"v"}}}));
    // Delivered a byte at a time, with trailing bytes that must not be read.
    std::vector<std::string> chunks;
    for (char c : reply + "junk") chunks.emplace_back(1, c);
    return chunks;
  };
  ExchangeResult r = Run(Transport::kTcp);
  ASSERT_TRUE(r.response);
  EXPECT_FALSE(r.error) << r.error->message();
  EXPECT_EQ(r.response->answers.at(0).first_field, "v");
  EXPECT_EQ(net_.tcp_sent, std::vector<std::string>{Framed(query_)});
}

TEST_F(DnsExchangeTest, TcpFailures) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string& query)> stream;
  } cases[] = {
      {"another ID", [](const std::string& q) { return Framed(Reply(q, {{}, 0x8580, 7})); }},
      {"closed inside the length", [](const std::string&) { return Hex("00"); }},
      {"closed inside the message",
       [](const std::string& q) { return Framed(Reply(q, {})).substr(0, 20); }},
      {"length below a header", [](const std::string&) { return Hex("00 02 42 42"); }},
      {"undecodable body",
       [](const std::string&) { return Framed(Hex("42 42 81 80 00 05 00 00 00 00 00 00")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    net_.tcp = [&](const std::string& framed) {
      return std::vector<std::string>{c.stream(framed.substr(2))};
    };
    EXPECT_TRUE(Run(Transport::kTcp).error);
  }
}

// A peer that never stops sending: a datagram with another ID (UDP) or one
// byte of a 64 KiB answer (TCP) every millisecond, so every read finds data.
class FloodConn : public platform::Conn {
 public:
  FloodConn(platform::Transport t, int* reads) : t_(t), reads_(reads) {}
  Status Send(std::string_view, platform::Deadline) override { return Status::Ok(); }
  Result<size_t> Receive(char* buf, size_t size, platform::Deadline) override {
    if (++*reads_ > kMaxReads) return Error("flood: read cap reached");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (t_ == platform::Transport::kTcp) {
      buf[0] = '\xff';
      return size_t{1};
    }
    const std::string other = Hex("00 01 81 80 00 00 00 00 00 00 00 00");
    other.copy(buf, std::min(size, other.size()));
    return std::min(size, other.size());
  }
  static constexpr int kMaxReads = 20000;

 private:
  platform::Transport t_;
  int* reads_;
};

TEST(DnsExchangeDeadlineTest, PeerThatKeepsSendingCannotHoldTheExchangePastItsBudget) {
  for (Transport t : {Transport::kUdp, Transport::kTcp}) {
    SCOPED_TRACE(t == Transport::kUdp ? "udp" : "tcp");
    int reads = 0;
    Dialer dial = [&](Transport transport, const std::string&, const std::string&,
                      platform::Deadline) -> Result<std::unique_ptr<platform::Conn>> {
      return std::unique_ptr<platform::Conn>(std::make_unique<FloodConn>(transport, &reads));
    };
    const auto query = BuildTXTQuery(0x4242, "_acme-challenge.example.org.");
    const auto begin = std::chrono::steady_clock::now();
    ExchangeResult r = Exchange(dial, t, "ns:53", *query, 0x4242);
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message(), "receive: i/o timeout");
    EXPECT_LT(reads, FloodConn::kMaxReads);
    EXPECT_GE(took, kIOTimeout);
    EXPECT_LT(took, kIOTimeout + std::chrono::seconds(5));  // wide: a loaded machine
  }
}

TEST_F(DnsExchangeTest, DialFailureAndBadAddressAreErrors) {
  EXPECT_TRUE(Run(Transport::kUdp).error);  // no script: refused
  FakeNetwork net;
  net.udp = [](const std::string& q) { return std::vector<std::string>{Reply(q, {})}; };
  EXPECT_TRUE(Exchange(net.dialer(), Transport::kUdp, "::1", query_, id_).error);
  EXPECT_TRUE(net.dialed.empty());
}

}  // namespace
}  // namespace tarnhook::dns
