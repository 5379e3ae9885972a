// The address rules of an exchange: the order in which the addresses of a
// nameserver's host name are tried, and when the next one starts. Pure
// functions and a schedule that is told the time, so tests drive it with any
// clock; thread-compatible.
#ifndef TARNHOOK_DNS_ATTEMPTS_H_
#define TARNHOOK_DNS_ATTEMPTS_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/socket.h"

namespace tarnhook::dns {

// TCP: the next connection attempt starts this long after the one before it
// (the Connection Attempt Delay of RFC 8305, at its recommended value).
inline constexpr std::chrono::milliseconds kTCPAttemptDelay{250};
// UDP: the query goes to the next address once the one asked last has been
// silent this long, a quarter of the exchange's budget.
inline constexpr std::chrono::milliseconds kUDPAttemptDelay{500};

// `addresses` with the families taking turns, beginning with the family of
// the first (RFC 8305, section 4, with a First Address Family Count of 1);
// within each family the resolver's order is kept.
std::vector<platform::Address> InterleaveFamilies(std::vector<platform::Address> addresses);

// When each of `count` addresses is due: the first at the start, each next
// one `delay` after the one before it started, or at once when the one
// started last has failed. A failure of an earlier one changes nothing: the
// later one is still under way.
class AttemptSchedule {
 public:
  using Time = platform::Deadline;

  AttemptSchedule(size_t count, std::chrono::nanoseconds delay, Time start);

  // The index of the address due at `now`, counted as started; none when
  // none is due yet or all have started.
  std::optional<size_t> Start(Time now);
  // The attempt of address `index` has failed at `now`.
  void Failed(size_t index, Time now);
  // When the next address is due; Time::max() once all have started.
  Time NextStart() const;
  // Whether every address has started and failed.
  bool AllFailed() const { return failed_ == count_; }

 private:
  const size_t count_;
  const std::chrono::nanoseconds delay_;
  size_t started_ = 0;
  size_t failed_ = 0;
  Time next_;
};

}  // namespace tarnhook::dns

#endif  // TARNHOOK_DNS_ATTEMPTS_H_
