// The exchange rules of the probe. UDP waits past datagrams with another ID
// (they may be late answers to an earlier query) until the deadline; over
// TCP the connection is ours alone, so another ID is an error.
#include "dns/exchange.h"

#include <memory>
#include <string>
#include <utility>

#include "base/format.h"

namespace tarnhook::dns {
namespace {

using platform::Conn;
using platform::Deadline;
using Clock = std::chrono::steady_clock;

ExchangeResult Failed(Error error) { return ExchangeResult{std::nullopt, std::move(error)}; }

// One read, but none once the deadline has passed: a peer that keeps
// sending (datagrams with other IDs, a trickling stream) must not hold the
// exchange past its budget, and a read that finds data waiting returns it
// without looking at the clock.
Result<size_t> ReceiveBefore(Conn& conn, char* buf, size_t size, Deadline deadline) {
  if (Clock::now() >= deadline) return Error("receive: i/o timeout");
  return conn.Receive(buf, size, deadline);
}

// A message of at least a header: decoded, or its header and the error.
ExchangeResult Decoded(std::string_view wire) {
  Result<Message> message = DecodeMessage(wire);
  if (message) return ExchangeResult{std::move(*message), std::nullopt};
  Message header_only;
  header_only.header = *DecodeHeader(wire);
  return ExchangeResult{std::move(header_only), message.error()};
}

ExchangeResult ExchangeUDP(Conn& conn, std::string_view query, uint16_t id, Deadline deadline) {
  if (Status s = conn.Send(query, deadline); !s) return Failed(s.error());
  char buf[kUDPPayloadSize];
  for (;;) {
    Result<size_t> n = ReceiveBefore(conn, buf, sizeof buf, deadline);
    if (!n) return Failed(n.error());
    if (*n < kHeaderSize) return Failed(Error("dns: datagram shorter than a header"));
    ExchangeResult r = Decoded(std::string_view(buf, *n));
    if (r.error || r.response->header.id == id) return r;
    // Another ID: not our answer; keep reading until the deadline.
  }
}

// Reads exactly `size` bytes into `out`.
Status ReadFull(Conn& conn, char* out, size_t size, Deadline deadline) {
  size_t have = 0;
  while (have < size) {
    Result<size_t> n = ReceiveBefore(conn, out + have, size - have, deadline);
    if (!n) return n.error();
    if (*n == 0) return Error("dns: connection closed before the whole answer");
    have += *n;
  }
  return Status::Ok();
}

ExchangeResult ExchangeTCP(Conn& conn, std::string_view query, uint16_t id, Deadline deadline) {
  if (query.size() > 0xFFFF) return Failed(Error("dns: query too long for TCP"));
  std::string framed;
  framed.push_back(static_cast<char>(query.size() >> 8));
  framed.push_back(static_cast<char>(query.size() & 0xFF));
  framed.append(query);
  if (Status s = conn.Send(framed, deadline); !s) return Failed(s.error());
  unsigned char length_bytes[2];
  if (Status s = ReadFull(conn, reinterpret_cast<char*>(length_bytes), 2, deadline); !s) {
    return Failed(s.error());
  }
  std::string wire(static_cast<size_t>(length_bytes[0] << 8 | length_bytes[1]), '\0');
  if (Status s = ReadFull(conn, wire.data(), wire.size(), deadline); !s) return Failed(s.error());
  if (wire.size() < kHeaderSize) return Failed(Error("dns: answer shorter than a header"));
  ExchangeResult r = Decoded(wire);
  if (!r.error && r.response->header.id != id) {
    r.error = Error(Sprintf("dns: answer with ID %d to the query with ID %d",
                            r.response->header.id, id));
  }
  return r;
}

}  // namespace

Dialer SystemDialer(bool start_helper) {
  std::shared_ptr<platform::Dialer> dialer = platform::NewDialer(start_helper);
  return [dialer](platform::Transport transport, const std::string& host, const std::string& port,
                  Deadline deadline) { return dialer->Dial(transport, host, port, deadline); };
}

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

ExchangeResult Exchange(const Dialer& dial, platform::Transport transport,
                        const std::string& address, std::string_view query, uint16_t id) {
  auto host_port = SplitHostPort(address);
  if (!host_port) return Failed(host_port.error());
  auto conn = dial(transport, host_port->first, host_port->second, Clock::now() + kConnectTimeout);
  if (!conn) return Failed(conn.error());
  // Sending and receiving share one budget from the moment the connection stands.
  const Deadline deadline = Clock::now() + kIOTimeout;
  return transport == platform::Transport::kUdp ? ExchangeUDP(**conn, query, id, deadline)
                                                : ExchangeTCP(**conn, query, id, deadline);
}

}  // namespace tarnhook::dns
