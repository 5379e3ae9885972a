// One query's exchange over a fake network: nameserver addresses, the UDP
// answer checks, TCP framing, failures, the budget a peer cannot stretch,
// and how the addresses of one host name take turns, on the fake clock.
#include "dns/exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/fake_dns.h"

namespace tarnhook::dns {
namespace {

using platform::Transport;
using testing::FakeNetwork;
using testing::FakeServer;
using testing::Framed;
using testing::Hex;
using testing::Reply;
using testing::ReplyFunc;
using testing::ReplySpec;

// The test is for any colon, not for a port, so "::1" stays bare. It then fails in SplitHostPort,
// and Exchange reports kNoAddress for it, as DialFailureAndBadAddressAreErrors checks.
TEST(DnsAddressTest, AppendsPortOnlyWithoutColon) {
  EXPECT_EQ(NameserverAddress("ns1.example.org."), "ns1.example.org.:53");
  EXPECT_EQ(NameserverAddress("127.0.0.1:5353"), "127.0.0.1:5353");
  EXPECT_EQ(NameserverAddress("[::1]:53"), "[::1]:53");
  EXPECT_EQ(NameserverAddress("::1"), "::1");
}

// Brackets are stripped from an IPv6 host, while a zone such as "%lo" stays part of it. An empty
// port, a missing closing bracket and a stray one are errors, just like a missing port.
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
    // ASSERT rather than EXPECT: the lines below dereference `split`, which holds no pair after an
    // error. A mismatch therefore ends the whole test, not only this case.
    ASSERT_EQ(split.ok(), c.host != nullptr);
    if (c.host) {
      EXPECT_EQ(split->first, c.host);
      EXPECT_EQ(split->second, c.port);
    }
  }
}

// A new fixture, and so a new net_, is built for each TEST_F. Cases looped over inside one test
// share net_ unless the loop replaces it.
class DnsExchangeTest : public ::testing::Test {
 protected:
  const uint16_t id_ = 0x4242;
  // The ID here must equal id_, because Exchange compares replies with the ID it is given, not
  // with the query's bytes. The datagrams spelled out in hex as "42 42 ..." rely on the same
  // value. The dereference is valid because the name ends in a dot and encodes.
  const std::string query_ = *BuildTXTQuery(0x4242, "_acme-challenge.example.org.");
  FakeNetwork net_;

  ExchangeResult Run(Transport t, const std::string& address = "ns:53") {
    return Exchange(*net_.dialer(), t, address, query_, id_);
  }
};

// The first datagram carries a different ID and the text "late". If the exchange took it, or gave
// up on it, the answer would not be "v".
TEST_F(DnsExchangeTest, UdpUsesThePayloadSizedBufferAndSkipsOtherIDs) {
  net_.udp = [](const std::string& q) {
    return std::vector<std::string>{Reply(q, {{{"late"}}, 0x8580, 1}), Reply(q, {{{"v"}}})};
  };
  ExchangeResult r = Run(Transport::kUdp);
  ASSERT_TRUE(r.response);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.response->answers.at(0).first_field, "v");
  // BuildQuery advertises kUDPPayloadSize in the OPT record, so a server may send that much; a
  // smaller receive buffer would cut such a reply short.
  EXPECT_EQ(net_.last_receive_size, kUDPPayloadSize);
  // Skipping the stray datagram only continues the reading; the query is not sent a second time.
  EXPECT_EQ(net_.udp_sent, std::vector<std::string>{query_});
}

// Eleven bytes are one short of the 12-byte header, so nothing can be decoded. In "header then
// garbage" the header claims one question, and the lone ff at offset 12 reads as a compression
// pointer whose second byte is missing. Decoding fails there, which leaves both a header-only
// response and an error.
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
        // A good reply is built from the query, which is known only once the fake server is
        // called, so the table holds a placeholder for it.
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
  // `framed` starts with the two-byte length, which substr(2) removes before Reply sees the query.
  net_.tcp = [](const std::string& framed) {
    std::string reply = Framed(Reply(framed.substr(2), {{{"v"}}}));
    // Delivered a byte at a time, with trailing bytes that must not be read.
    std::vector<std::string> chunks;
    // With one byte per chunk even the length prefix arrives in two reads, so the reader has to
    // keep collecting until it has the count it needs.
    for (char c : reply + "junk") chunks.emplace_back(1, c);
    return chunks;
  };
  ExchangeResult r = Run(Transport::kTcp);
  ASSERT_TRUE(r.response);
  EXPECT_FALSE(r.error) << r.error->message();
  EXPECT_EQ(r.response->answers.at(0).first_field, "v");
  EXPECT_EQ(net_.tcp_sent, std::vector<std::string>{Framed(query_)});
}

// Only the presence of an error is checked here; TcpAnswerFailuresNameTheConnectedAddress checks
// the failure kinds. "length below a header" delivers its 2 declared bytes in full, with the right
// ID, yet 2 is less than 12. "undecodable body" is a bare header claiming 5 questions, so the
// first name already runs past the end.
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
  Status Connected() override { return Status::Ok(); }
  Status Send(std::string_view, platform::Deadline) override { return Status::Ok(); }
  // The deadline is ignored and every read below the cap succeeds, so the exchange ends in time
  // only if it checks the clock itself between reads.
  Result<size_t> Receive(char* buf, size_t size, platform::Deadline) override {
    // The cap turns an endless exchange into a failed test instead of a hung one. With at least 1
    // ms per read, 20000 reads take 20 s or more, far beyond the 2 s budget, which allows about
    // 2000.
    if (++*reads_ > kMaxReads) return Error("flood: read cap reached");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (t_ == platform::Transport::kTcp) {
      // Two of these bytes form the length 0xffff, so the answer would need 65535 more reads, over
      // 65 s at 1 ms each.
      buf[0] = '\xff';
      return size_t{1};
    }
    // A complete 12-byte header with ID 1 instead of 0x4242, which the UDP rules skip before
    // reading on.
    const std::string other = Hex("00 01 81 80 00 00 00 00 00 00 00 00");
    other.copy(buf, std::min(size, other.size()));
    return std::min(size, other.size());
  }
  static constexpr int kMaxReads = 20000;

 private:
  platform::Transport t_;
  // Not owned: the counter belongs to the test, is shared by the dialer and its connections, and
  // must outlive them.
  int* reads_;
};

// A network of flooding peers on the real clock; every socket is ever ready.
class FloodDialer : public platform::Dialer {
 public:
  explicit FloodDialer(int* reads) : reads_(reads) {}
  Result<std::vector<platform::Address>> Resolve(const std::string&, const std::string&,
                                                 platform::Deadline) override {
    return std::vector<platform::Address>{{platform::Family::kIPv4, "192.0.2.1", ""}};
  }
  Result<std::unique_ptr<platform::Conn>> Open(Transport t, const platform::Address&) override {
    return std::unique_ptr<platform::Conn>(std::make_unique<FloodConn>(t, reads_));
  }
  // Returns at once with the index of every connection, so a wait never times out and cannot be
  // what ends the exchange.
  Result<std::vector<size_t>> Wait(std::span<platform::Conn* const> conns,
                                   platform::Deadline) override {
    std::vector<size_t> all(conns.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
  }

 private:
  int* reads_;
};

TEST(DnsExchangeDeadlineTest, PeerThatKeepsSendingCannotHoldTheExchangePastItsBudget) {
  for (Transport t : {Transport::kUdp, Transport::kTcp}) {
    SCOPED_TRACE(t == Transport::kUdp ? "udp" : "tcp");
    int reads = 0;
    FloodDialer dialer(&reads);
    const auto query = BuildTXTQuery(0x4242, "_acme-challenge.example.org.");
    const auto begin = std::chrono::steady_clock::now();
    ExchangeResult r = Exchange(dialer, t, "ns:53", *query, 0x4242);
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.failure, ExchangeFailure::kNoAnswer);
    // Reaching the cap also produces an error, so the count is what shows that the deadline, not
    // the cap, stopped the reading.
    EXPECT_LT(reads, FloodConn::kMaxReads);
    EXPECT_GE(took, kIOTimeout);
    EXPECT_LT(took, kIOTimeout + std::chrono::seconds(5));  // wide: a loaded machine
  }
}

TEST_F(DnsExchangeTest, DialFailureAndBadAddressAreErrors) {
  ExchangeResult refused = Run(Transport::kUdp);  // no script: refused
  EXPECT_TRUE(refused.error);
  EXPECT_EQ(refused.failure, ExchangeFailure::kNoAnswer);
  EXPECT_EQ(refused.unanswered,
            (std::vector<Unanswered>{{"ns", Unanswered::How::kRefused, ""}}));
  // An empty address list makes the lookup fail, which is kNoAddress, unlike the refusal above,
  // where an address was found and tried.
  net_.hosts["gone"] = {};
  ExchangeResult unresolved = Run(Transport::kUdp, "gone:53");
  EXPECT_EQ(unresolved.failure, ExchangeFailure::kNoAddress);
  EXPECT_EQ(unresolved.error->message(), "lookup gone: no such host");
  // A network of its own, so that `resolved` records this call alone. Its server would answer, so
  // the failure can only come from the address: "::1" has no port and is rejected before any
  // lookup.
  FakeNetwork net;
  net.udp = [](const std::string& q) { return std::vector<std::string>{Reply(q, {})}; };
  EXPECT_EQ(Exchange(*net.dialer(), Transport::kUdp, "::1", query_, id_).failure,
            ExchangeFailure::kNoAddress);
  EXPECT_TRUE(net.resolved.empty());
}

// The host "ns" has two addresses; `first` and `second` say how each
// behaves. Times are milliseconds on the fake clock from the exchange's
// start.
class DnsAddressRuleTest : public DnsExchangeTest {
 protected:
  static constexpr const char* kV4 = "192.0.2.1";
  static constexpr const char* kV6 = "2001:db8::1";

  // `first` and `second` follow the order in which the host's addresses are listed, so v6_first
  // swaps the families without changing which behaviour comes first.
  void TwoAddresses(FakeServer first, FakeServer second, bool v6_first = true) {
    net_.hosts["ns"] = v6_first ? std::vector<std::string>{kV6, kV4}
                                : std::vector<std::string>{kV4, kV6};
    net_.servers[v6_first ? kV6 : kV4] = std::move(first);
    net_.servers[v6_first ? kV4 : kV6] = std::move(second);
  }
  int64_t Ms(platform::Deadline t) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - start_).count();
  }
  std::vector<std::pair<std::string, int64_t>> Opened() const {
    std::vector<std::pair<std::string, int64_t>> out;
    for (const FakeNetwork::Opened& o : net_.opened) out.emplace_back(o.address, Ms(o.at));
    return out;
  }

  static ReplyFunc Udp(ReplySpec spec = {{{"v"}}}) {
    return [spec](const std::string& q) { return std::vector<std::string>{Reply(q, spec)}; };
  }
  // Takes the query and sends nothing, so the address stays pending. A default FakeServer, written
  // {} in the tables, refuses instead and fails at once.
  static ReplyFunc Silent() {
    return [](const std::string&) { return std::vector<std::string>{}; };
  }
  static ReplyFunc Tcp(ReplySpec spec = {{{"v"}}}) {
    return [spec](const std::string& f) {
      return std::vector<std::string>{Framed(Reply(f.substr(2), spec))};
    };
  }

  // Set once, when the fixture is built. Loops that assign a new FakeNetwork still measure from
  // here, so they rely on a new network's clock starting at the same instant.
  const platform::Deadline start_ = net_.now;
};

TEST_F(DnsAddressRuleTest, UdpAsksTheNextAddressWhileTheFirstIsSilent) {
  for (bool v6_first : {true, false}) {
    SCOPED_TRACE(v6_first ? "IPv6 first" : "IPv4 first");
    net_ = FakeNetwork();
    TwoAddresses({Silent()}, {Udp()}, v6_first);
    ExchangeResult r = Run(Transport::kUdp);
    ASSERT_TRUE(r.response);
    EXPECT_FALSE(r.error);
    const std::string second = v6_first ? kV4 : kV6;
    EXPECT_EQ(r.responder, second);
    // The second address starts 500 ms after the first, as long as the first has neither answered
    // nor failed.
    EXPECT_EQ(Opened(), (std::vector<std::pair<std::string, int64_t>>{
                            {v6_first ? kV6 : kV4, 0}, {second, 500}}));
    // The identical query to both.
    EXPECT_EQ(net_.udp_sent, (std::vector<std::string>{query_, query_}));
  }
}

// Starting the second address does not abandon the first: its answer at 700 ms still counts,
// although the second was opened at 500. Likewise, when the second refuses, the exchange keeps
// waiting for the silent first until 2000. Only when both have refused does it end early, at 0.
TEST_F(DnsAddressRuleTest, UdpOutcomesOverTwoAddresses) {
  struct Case {
    const char* what;
    FakeServer first, second;
    const char* responder;  // nullptr: no answer
    std::vector<std::pair<std::string, int64_t>> opened;
    int64_t ends_ms;
    std::vector<Unanswered> unanswered;
  } cases[] = {
      {"the first refuses: the second at once", {}, {Udp()}, kV4, {{kV6, 0}, {kV4, 0}}, 0, {}},
      {"a late answer of the first counts", {Udp(), {}, false, std::chrono::milliseconds(700)},
       {Silent()}, kV6, {{kV6, 0}, {kV4, 500}}, 700, {}},
      {"both silent: no answer at the deadline", {Silent()}, {Silent()}, nullptr,
       {{kV6, 0}, {kV4, 500}}, 2000,
       {{kV6, Unanswered::How::kSilent, ""}, {kV4, Unanswered::How::kSilent, ""}}},
      {"silent, then refused", {Silent()}, {}, nullptr, {{kV6, 0}, {kV4, 500}}, 2000,
       {{kV6, Unanswered::How::kSilent, ""}, {kV4, Unanswered::How::kRefused, ""}}},
      {"both refuse: no waiting", {}, {}, nullptr, {{kV6, 0}, {kV4, 0}}, 0,
       {{kV6, Unanswered::How::kRefused, ""}, {kV4, Unanswered::How::kRefused, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    net_ = FakeNetwork();
    TwoAddresses(c.first, c.second);
    ExchangeResult r = Run(Transport::kUdp);
    EXPECT_EQ(r.response.has_value(), c.responder != nullptr);
    if (c.responder) {
      EXPECT_EQ(r.responder, c.responder);
    } else {
      EXPECT_EQ(r.failure, ExchangeFailure::kNoAnswer);
      // Compared only when nobody answered; the empty lists in the answered cases say nothing
      // about the result's own list.
      EXPECT_EQ(r.unanswered, c.unanswered);
    }
    EXPECT_EQ(Opened(), c.opened);
    EXPECT_EQ(Ms(net_.now), c.ends_ms);
  }
}

// In the FakeServer initializers the third field leaves a connection hanging, the fifth delays
// connecting and the sixth keeps a connected server mute. In "the first connection made wins" the
// first connects at 400 ms; the second, opened at 250 with a delay of 300, would connect only at
// 550.
TEST_F(DnsAddressRuleTest, TcpRacesConnectionsAndAsksOverTheFirst) {
  struct Case {
    const char* what;
    FakeServer first, second;
    const char* responder;  // nullptr: no answer
    std::vector<std::pair<std::string, int64_t>> opened;
    std::vector<Unanswered> unanswered;
  } cases[] = {
      {"the first is silent: the second 250 ms later", {nullptr, Tcp(), true}, {nullptr, Tcp()},
       kV4, {{kV6, 0}, {kV4, 250}}, {}},
      {"the first refuses: the second at once", {}, {nullptr, Tcp()}, kV4, {{kV6, 0}, {kV4, 0}},
       {}},
      // The first connects after 400 ms, before the second (from 250 ms) does.
      {"the first connection made wins",
       {nullptr, Tcp(), false, std::chrono::milliseconds(0), std::chrono::milliseconds(400)},
       {nullptr, Tcp(), false, std::chrono::milliseconds(0), std::chrono::milliseconds(300)},
       kV6, {{kV6, 0}, {kV4, 250}}, {}},
      {"none connects within the budget", {nullptr, Tcp(), true}, {nullptr, Tcp(), true}, nullptr,
       {{kV6, 0}, {kV4, 250}},
       {{kV6, Unanswered::How::kSilent, ""}, {kV4, Unanswered::How::kSilent, ""}}},
      {"silent and refused", {nullptr, Tcp(), true}, {}, nullptr, {{kV6, 0}, {kV4, 250}},
       {{kV6, Unanswered::How::kSilent, ""}, {kV4, Unanswered::How::kRefused, ""}}},
      // The first never connects; the second does, and then says nothing.
      {"connected, but no answer", {nullptr, Tcp(), true}, {nullptr, Tcp(), false, {}, {}, true},
       nullptr, {{kV6, 0}, {kV4, 250}},
       {{kV6, Unanswered::How::kSilent, ""}, {kV4, Unanswered::How::kSilent, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    net_ = FakeNetwork();
    TwoAddresses(c.first, c.second);
    ExchangeResult r = Run(Transport::kTcp);
    EXPECT_EQ(r.response.has_value(), c.responder != nullptr);
    if (c.responder) {
      EXPECT_EQ(r.responder, c.responder);
      // Two connections may have been opened, but the query goes out just once, over the one that
      // won.
      EXPECT_EQ(net_.tcp_sent, std::vector<std::string>{Framed(query_)});
    } else {
      EXPECT_EQ(r.failure, ExchangeFailure::kNoAnswer);
      EXPECT_EQ(r.unanswered, c.unanswered);
      // The mute server is opened at 250 ms and then has the 2000 ms of kIOTimeout to answer,
      // which gives 2250.
      EXPECT_LE(Ms(net_.now), 2250);  // the connection budget, or 2 s after connecting
    }
    EXPECT_EQ(Opened(), c.opened);
  }
}

TEST_F(DnsAddressRuleTest, EveryAddressGetsItsTurnWithinTheBudget) {
  // Eight silent addresses, four of each family: over TCP the attempts
  // start every 250 ms, families alternating, all within the 2 s budget.
  net_.hosts["ns"] = {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4",
                      "2001:db8::1", "2001:db8::2", "2001:db8::3", "2001:db8::4"};
  // Silent over UDP and never connecting over TCP, so the same eight servers serve both halves of
  // the test.
  for (const std::string& a : net_.hosts["ns"]) net_.servers[a] = {Silent(), Tcp(), true};
  EXPECT_EQ(Run(Transport::kTcp).unanswered.size(), 8u);
  std::vector<std::pair<std::string, int64_t>> want = {
      {"192.0.2.1", 0},    {"2001:db8::1", 250}, {"192.0.2.2", 500},  {"2001:db8::2", 750},
      {"192.0.2.3", 1000}, {"2001:db8::3", 1250}, {"192.0.2.4", 1500}, {"2001:db8::4", 1750}};
  EXPECT_EQ(Opened(), want);
  // Over UDP every 500 ms: four of them within the 2 s budget.
  net_.opened.clear();
  // The clock is not reset after the TCP half, so the UDP half is timed from its own start.
  const platform::Deadline udp_start = net_.now;
  // The attempts start at 0, 500, 1000 and 1500 ms; a fifth would fall on the deadline itself.
  // Addresses whose turn never came are not listed as unanswered.
  EXPECT_EQ(Run(Transport::kUdp).unanswered.size(), 4u);
  EXPECT_EQ(net_.now - udp_start, kIOTimeout);
}

// The first address refuses, so kV4 is the one connected. Over TCP a reply with another ID ends
// the exchange as kWrongID, where UDP would skip it and read on.
TEST_F(DnsAddressRuleTest, TcpAnswerFailuresNameTheConnectedAddress) {
  TwoAddresses({nullptr, nullptr}, {nullptr, [](const std::string& f) {
                                      return std::vector<std::string>{
                                          Framed(Reply(f.substr(2), {{}, 0x8580, 7}))};
                                    }});
  ExchangeResult r = Run(Transport::kTcp);
  EXPECT_EQ(r.failure, ExchangeFailure::kWrongID);
  EXPECT_EQ(r.responder, kV4);
  // Only this script changes; kV6 still refuses. The single byte is half of the length prefix,
  // after which the stream ends.
  net_.servers[kV4].tcp = [](const std::string&) { return std::vector<std::string>{Hex("00")}; };
  r = Run(Transport::kTcp);
  EXPECT_EQ(r.failure, ExchangeFailure::kBadAnswer);
  EXPECT_EQ(r.error->message(), "dns: connection closed before the whole answer");
  EXPECT_EQ(r.responder, kV4);
}

}  // namespace
}  // namespace tarnhook::dns
