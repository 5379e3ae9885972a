// The family interleaving and the attempt schedule of an exchange. Both
// transports share them; only the delay differs (attempts.h says why each).
#include "dns/attempts.h"

#include <utility>

namespace tarnhook::dns {

std::vector<platform::Address> InterleaveFamilies(std::vector<platform::Address> addresses) {
  if (addresses.empty()) return addresses;
  const platform::Family first = addresses.front().family;
  std::vector<platform::Address> same, other;
  for (platform::Address& a : addresses) (a.family == first ? same : other).push_back(std::move(a));
  std::vector<platform::Address> out;
  out.reserve(same.size() + other.size());
  for (size_t i = 0; i < same.size() || i < other.size(); ++i) {
    if (i < same.size()) out.push_back(std::move(same[i]));
    if (i < other.size()) out.push_back(std::move(other[i]));
  }
  return out;
}

AttemptSchedule::AttemptSchedule(size_t count, std::chrono::nanoseconds delay, Time start)
    : count_(count), delay_(delay), next_(start) {}

std::optional<size_t> AttemptSchedule::Start(Time now) {
  if (started_ == count_ || now < next_) return std::nullopt;
  next_ = now + delay_;
  return started_++;
}

void AttemptSchedule::Failed(size_t index, Time now) {
  ++failed_;
  if (index + 1 == started_ && now < next_) next_ = now;  // the latest one: move on at once
}

AttemptSchedule::Time AttemptSchedule::NextStart() const {
  return started_ == count_ ? Time::max() : next_;
}

}  // namespace tarnhook::dns
