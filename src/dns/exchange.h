// One DNS exchange with one server over UDP or TCP, with the probe's time
// limits: 2 s to resolve and connect, then 2 s to send and receive.
// Thread-safe when the dialer is; each exchange has its own connection.
#ifndef TARNHOOK_DNS_EXCHANGE_H_
#define TARNHOOK_DNS_EXCHANGE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "dns/message.h"
#include "platform/socket.h"

namespace tarnhook::dns {

inline constexpr std::chrono::seconds kConnectTimeout{2};
inline constexpr std::chrono::seconds kIOTimeout{2};

// Opens a connection; a platform::Dialer in production, a fake in tests.
using Dialer = std::function<Result<std::unique_ptr<platform::Conn>>(
    platform::Transport transport, const std::string& host, const std::string& port,
    platform::Deadline deadline)>;

// A new platform::Dialer (see NewDialer for `start_helper`); the copies of
// the function share it, so they too dial one at a time.
Dialer SystemDialer(bool start_helper);

// The outcome of an exchange: a response, an error, or both (a response
// whose header was read but whose body failed to decode, then `response`
// holds only that header).
struct ExchangeResult {
  std::optional<Message> response;
  std::optional<Error> error;
};

// "host:port" or "[v6]:port" split into its parts; fails without a port or
// for an unbracketed host with colons.
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);

// The server address for a nameserver text: unchanged when it contains a
// colon, else with ":53" appended.
std::string NameserverAddress(std::string_view nameserver);

// Sends `query` (whose ID is `id`) to `address` ("host:port") and reads the
// response under the UDP or TCP rules.
ExchangeResult Exchange(const Dialer& dial, platform::Transport transport,
                        const std::string& address, std::string_view query, uint16_t id);

}  // namespace tarnhook::dns

#endif  // TARNHOOK_DNS_EXCHANGE_H_
