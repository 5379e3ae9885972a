// One DNS exchange with one nameserver over UDP or TCP, with the probe's time
// limits: 2 s to resolve the host name and connect, then 2 s to send and
// receive. Every address of the host name can answer within those limits
// (the rules are in dns/attempts.h). Thread-safe when the dialer is; each
// exchange has sockets of its own.
#ifndef TARNHOOK_DNS_EXCHANGE_H_
#define TARNHOOK_DNS_EXCHANGE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "dns/message.h"
#include "platform/socket.h"

namespace tarnhook::dns {

inline constexpr std::chrono::seconds kConnectTimeout{2};
inline constexpr std::chrono::seconds kIOTimeout{2};

// Why an exchange has no response, or a response that does not count.
enum class ExchangeFailure {
  kNone,
  kNoAddress,  // a malformed server address, or a host name that does not resolve
  kNoAnswer,   // no address answered; `unanswered` says how each one failed
  kBadAnswer,  // `responder` sent something that is no answer (`error` says what)
  kWrongID,    // TCP: `responder` answered with another ID
};

// An address that was tried and gave no answer.
struct Unanswered {
  enum class How { kSilent, kRefused, kFailed };
  std::string address;
  How how = How::kSilent;
  std::string error;  // kFailed: the system's words
  bool operator==(const Unanswered&) const = default;
};

// The outcome of an exchange: a response, an error, or both (a response
// whose header was read but whose body failed to decode, then `response`
// holds only that header).
struct ExchangeResult {
  std::optional<Message> response;
  std::optional<Error> error;
  ExchangeFailure failure = ExchangeFailure::kNone;
  std::string responder;               // the address `response` or the bad answer came from
  std::vector<Unanswered> unanswered;  // the addresses tried without an answer, in that order
};

// "host:port" or "[v6]:port" split into its parts; fails without a port or
// for an unbracketed host with colons.
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);

// The server address for a nameserver text: unchanged when it contains a
// colon, else with ":53" appended.
std::string NameserverAddress(std::string_view nameserver);

// Sends `query` (whose ID is `id`) to `address` ("host:port") and reads the
// response under the UDP or TCP rules. The host name is resolved afresh,
// through `dialer`, whose clock all deadlines follow.
ExchangeResult Exchange(platform::Dialer& dialer, platform::Transport transport,
                        const std::string& address, std::string_view query, uint16_t id);

// The exchange of one query as the probe makes it: over UDP, and again over
// TCP (the same message, ID included) when UDP yields no response or a
// truncated one. Only the last exchange's outcome counts.
struct AskResult {
  ExchangeResult counted;
  bool udp_answered = false;  // TCP followed a datagram that was truncated or unusable
};
AskResult ExchangeWithFallback(platform::Dialer& dialer, const std::string& address,
                               std::string_view query, uint16_t id);

}  // namespace tarnhook::dns

#endif  // TARNHOOK_DNS_EXCHANGE_H_
