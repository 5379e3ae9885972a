// The exchange rules of the probe, over every address of the host name. UDP
// sends the same query to one address after the other while the ones asked
// stay silent, and takes the first datagram that decides from any of them;
// it waits past datagrams with another ID (they may be late answers to an
// earlier query) until the deadline. TCP races connection attempts (Happy
// Eyeballs) and asks over the first connection made; that connection is
// ours alone, so another ID is an error.
#include "dns/exchange.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "base/format.h"
#include "dns/attempts.h"

namespace tarnhook::dns {
namespace {

using platform::Address;
using platform::Conn;
using platform::Deadline;
using platform::Dialer;
using platform::Transport;

ExchangeResult Failed(ExchangeFailure failure, Error error, std::string responder = "") {
  ExchangeResult r;
  r.failure = failure;
  r.error = std::move(error);
  r.responder = std::move(responder);
  return r;
}

Unanswered::How HowFailed(const Error& e) {
  if (e.kind() == ErrorKind::kRefused) return Unanswered::How::kRefused;
  if (e.kind() == ErrorKind::kTimedOut) return Unanswered::How::kSilent;
  return Unanswered::How::kFailed;
}

// The sockets of one exchange, one per address started, with the schedule
// that starts them and what became of each.
class AddressRace {
 public:
  AddressRace(Dialer& dialer, Transport transport, std::vector<Address> addresses,
              std::chrono::nanoseconds delay)
      : dialer_(dialer),
        transport_(transport),
        addresses_(InterleaveFamilies(std::move(addresses))),
        schedule_(addresses_.size(), delay, dialer.Now()),
        conns_(addresses_.size()),
        failures_(addresses_.size()) {}

  // Opens a socket for each address due now and hands it to `opened` (UDP:
  // sends the query); a failure of either fails that address.
  void StartDue(const std::function<Status(Conn&)>& opened) {
    while (std::optional<size_t> i = schedule_.Start(dialer_.Now())) {
      started_.push_back(*i);
      Result<std::unique_ptr<Conn>> conn = dialer_.Open(transport_, addresses_[*i]);
      if (!conn) {
        Fail(*i, conn.error());
        continue;
      }
      conns_[*i] = std::move(*conn);
      if (opened) {
        if (Status s = opened(*conns_[*i]); !s) Fail(*i, s.error());
      }
    }
  }

  // Waits until a socket is ready, the next address is due or `until`; the
  // indexes of the addresses whose sockets are ready.
  Result<std::vector<size_t>> Wait(Deadline until) {
    std::vector<Conn*> open;
    std::vector<size_t> index;
    for (size_t i = 0; i < conns_.size(); ++i) {
      if (conns_[i]) {
        open.push_back(conns_[i].get());
        index.push_back(i);
      }
    }
    Result<std::vector<size_t>> ready = dialer_.Wait(open, std::min(until, schedule_.NextStart()));
    if (!ready) return ready.error();
    for (size_t& i : *ready) i = index[i];
    return ready;
  }

  // Address `i` has failed with `e`: its socket is closed.
  void Fail(size_t i, const Error& e) {
    conns_[i].reset();
    failures_[i] = e;
    schedule_.Failed(i, dialer_.Now());
  }

  bool AllFailed() const { return schedule_.AllFailed(); }
  Conn& conn(size_t i) { return *conns_[i]; }
  std::unique_ptr<Conn> Take(size_t i) { return std::move(conns_[i]); }
  const std::string& text(size_t i) const { return addresses_[i].text; }

  // The addresses started so far, in that order: those without a failure
  // were silent.
  std::vector<Unanswered> Unanswers() const {
    std::vector<Unanswered> out;
    for (size_t i : started_) {
      if (!failures_[i]) {
        out.push_back({addresses_[i].text, Unanswered::How::kSilent, ""});
      } else {
        const Unanswered::How how = HowFailed(*failures_[i]);
        out.push_back({addresses_[i].text, how,
                       how == Unanswered::How::kFailed ? failures_[i]->message() : ""});
      }
    }
    return out;
  }

  ExchangeResult NoAnswer(const std::string& what) const {
    ExchangeResult r = Failed(ExchangeFailure::kNoAnswer, Error(what + ": no answer"));
    r.unanswered = Unanswers();
    return r;
  }

 private:
  Dialer& dialer_;
  const Transport transport_;
  const std::vector<Address> addresses_;
  AttemptSchedule schedule_;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::vector<std::optional<Error>> failures_;
  std::vector<size_t> started_;
};

// A message of at least a header: decoded, or its header and the error.
ExchangeResult Decoded(std::string_view wire, const std::string& responder) {
  ExchangeResult r;
  r.responder = responder;
  Result<Message> message = DecodeMessage(wire);
  if (message) {
    r.response = std::move(*message);
    return r;
  }
  Message header_only;
  header_only.header = *DecodeHeader(wire);
  r.response = std::move(header_only);
  r.error = message.error();
  r.failure = ExchangeFailure::kBadAnswer;
  return r;
}

ExchangeResult ExchangeUDP(Dialer& dialer, std::vector<Address> addresses, const std::string& what,
                           std::string_view query, uint16_t id) {
  // A UDP socket is connected at once: the budget of sending and receiving
  // starts now.
  const Deadline deadline = dialer.Now() + kIOTimeout;
  AddressRace race(dialer, Transport::kUdp, std::move(addresses), kUDPAttemptDelay);
  char buf[kUDPPayloadSize];
  for (;;) {
    // No read once the deadline has passed: a peer that keeps sending
    // datagrams with other IDs must not hold the exchange past its budget.
    if (dialer.Now() >= deadline) return race.NoAnswer(what);
    race.StartDue([&](Conn& conn) { return conn.Send(query, deadline); });
    if (race.AllFailed()) return race.NoAnswer(what);
    Result<std::vector<size_t>> ready = race.Wait(deadline);
    if (!ready) return race.NoAnswer(what + ": " + ready.error().message());
    for (size_t i : *ready) {
      // Ready, so the read does not wait.
      Result<size_t> n = race.conn(i).Receive(buf, sizeof buf, dialer.Now());
      if (!n) {
        if (n.error().kind() != ErrorKind::kTimedOut) race.Fail(i, n.error());
        continue;
      }
      if (*n < kHeaderSize) {
        return Failed(ExchangeFailure::kBadAnswer, Error("dns: datagram shorter than a header"),
                      race.text(i));
      }
      ExchangeResult r = Decoded(std::string_view(buf, *n), race.text(i));
      if (r.error || r.response->header.id == id) return r;
      // Another ID: not our answer; keep reading until the deadline.
    }
  }
}

// One read, but none once the deadline has passed: a trickling peer must not
// hold the exchange past its budget, and a read that finds data waiting
// returns it without looking at the clock.
Result<size_t> ReceiveBefore(Dialer& dialer, Conn& conn, char* buf, size_t size,
                             Deadline deadline) {
  if (dialer.Now() >= deadline) return Error("receive: i/o timeout", ErrorKind::kTimedOut);
  return conn.Receive(buf, size, deadline);
}

// Reads exactly `size` bytes into `out`. The end of the stream before them
// sets `*closed`: the peer hung up, where the other errors are the socket's.
Status ReadFull(Dialer& dialer, Conn& conn, char* out, size_t size, Deadline deadline,
                bool* closed) {
  size_t have = 0;
  while (have < size) {
    Result<size_t> n = ReceiveBefore(dialer, conn, out + have, size - have, deadline);
    if (!n) return n.error();
    if (*n == 0) {
      *closed = true;
      return Error("dns: connection closed before the whole answer");
    }
    have += *n;
  }
  return Status::Ok();
}

// The first connection of a race over the addresses (Happy Eyeballs), and
// which address it is; or the exchange's failure when none stands by
// `deadline`.
struct Connection {
  std::unique_ptr<Conn> conn;
  std::string address;
  // The other addresses tried: failed, or silent until this one connected.
  std::vector<Unanswered> others;
};

std::variant<Connection, ExchangeResult> ConnectFirst(Dialer& dialer,
                                                      std::vector<Address> addresses,
                                                      const std::string& what, Deadline deadline) {
  AddressRace race(dialer, Transport::kTcp, std::move(addresses), kTCPAttemptDelay);
  for (;;) {
    if (dialer.Now() >= deadline) return race.NoAnswer(what);
    race.StartDue(nullptr);
    if (race.AllFailed()) return race.NoAnswer(what);
    Result<std::vector<size_t>> ready = race.Wait(deadline);
    if (!ready) return race.NoAnswer(what + ": " + ready.error().message());
    for (size_t i : *ready) {
      if (Status s = race.conn(i).Connected(); !s) {
        race.Fail(i, s.error());
        continue;
      }
      std::vector<Unanswered> others;
      for (Unanswered& u : race.Unanswers()) {
        if (u.address != race.text(i)) others.push_back(std::move(u));
      }
      // The attempts still under way are closed with the race.
      return Connection{race.Take(i), race.text(i), std::move(others)};
    }
  }
}

// The exchange over a connection: no answer within the budget counts as the
// connection's silence, a broken one as a bad answer.
ExchangeResult AskOver(Dialer& dialer, Connection& c, std::string_view query, uint16_t id) {
  const Deadline deadline = dialer.Now() + kIOTimeout;
  auto no_answer = [&](const Error& e) {
    ExchangeResult r = Failed(ExchangeFailure::kNoAnswer, e);
    r.unanswered = std::move(c.others);
    const Unanswered::How how = HowFailed(e);
    r.unanswered.push_back({c.address, how, how == Unanswered::How::kFailed ? e.message() : ""});
    return r;
  };
  std::string framed;
  framed.push_back(static_cast<char>(query.size() >> 8));
  framed.push_back(static_cast<char>(query.size() & 0xFF));
  framed.append(query);
  if (Status s = c.conn->Send(framed, deadline); !s) return no_answer(s.error());
  bool closed = false;
  auto read_failed = [&](const Error& e) {
    return closed ? Failed(ExchangeFailure::kBadAnswer, e, c.address) : no_answer(e);
  };
  unsigned char length_bytes[2];
  if (Status s =
          ReadFull(dialer, *c.conn, reinterpret_cast<char*>(length_bytes), 2, deadline, &closed);
      !s) {
    return read_failed(s.error());
  }
  std::string wire(static_cast<size_t>(length_bytes[0] << 8 | length_bytes[1]), '\0');
  if (Status s = ReadFull(dialer, *c.conn, wire.data(), wire.size(), deadline, &closed); !s) {
    return read_failed(s.error());
  }
  if (wire.size() < kHeaderSize) {
    return Failed(ExchangeFailure::kBadAnswer, Error("dns: answer shorter than a header"),
                  c.address);
  }
  ExchangeResult r = Decoded(wire, c.address);
  if (!r.error && r.response->header.id != id) {
    r.error =
        Error(Sprintf("dns: answer with ID %d to the query with ID %d", r.response->header.id, id));
    r.failure = ExchangeFailure::kWrongID;
  }
  return r;
}

ExchangeResult ExchangeTCP(Dialer& dialer, std::vector<Address> addresses, const std::string& what,
                           std::string_view query, uint16_t id, Deadline connect_deadline) {
  if (query.size() > 0xFFFF) {
    return Failed(ExchangeFailure::kNoAddress, Error("dns: query too long for TCP"));
  }
  auto connected = ConnectFirst(dialer, std::move(addresses), what, connect_deadline);
  if (auto* failed = std::get_if<ExchangeResult>(&connected)) return std::move(*failed);
  return AskOver(dialer, std::get<Connection>(connected), query, id);
}

}  // namespace

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address) {
  std::string_view host, port;
  if (!address.empty() && address.front() == '[') {
    size_t close = address.find(']');
    if (close == std::string_view::npos) return Error(Sprintf("address %q: missing ']'", address));
    if (close + 1 >= address.size() || address[close + 1] != ':') {
      return Error(Sprintf("address %q: missing port", address));
    }
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return Error(Sprintf("address %q: missing port", address));
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find_first_of(":[]") != std::string_view::npos) {
      return Error(Sprintf("address %q: too many colons", address));
    }
  }
  if (port.empty()) return Error(Sprintf("address %q: missing port", address));
  return std::make_pair(std::string(host), std::string(port));
}

std::string NameserverAddress(std::string_view nameserver) {
  std::string address(nameserver);
  if (address.find(':') == std::string::npos) address += ":53";
  return address;
}

ExchangeResult Exchange(Dialer& dialer, Transport transport, const std::string& address,
                        std::string_view query, uint16_t id) {
  auto host_port = SplitHostPort(address);
  if (!host_port) return Failed(ExchangeFailure::kNoAddress, host_port.error());
  const bool udp = transport == Transport::kUdp;
  const std::string what = std::string("dial ") + (udp ? "udp " : "tcp ") + address;
  const Deadline connect_deadline = dialer.Now() + kConnectTimeout;
  auto addresses = dialer.Resolve(host_port->first, host_port->second, connect_deadline);
  if (!addresses) return Failed(ExchangeFailure::kNoAddress, addresses.error());
  return udp ? ExchangeUDP(dialer, std::move(*addresses), what, query, id)
             : ExchangeTCP(dialer, std::move(*addresses), what, query, id, connect_deadline);
}

AskResult ExchangeWithFallback(Dialer& dialer, const std::string& address, std::string_view query,
                               uint16_t id) {
  AskResult r{Exchange(dialer, Transport::kUdp, address, query, id), false};
  if (!r.counted.response || r.counted.response->header.truncated()) {
    r.udp_answered = !r.counted.responder.empty();
    r.counted = Exchange(dialer, Transport::kTcp, address, query, id);
  }
  return r;
}

}  // namespace tarnhook::dns
