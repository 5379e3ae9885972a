// CheckChallengeOnAllNS: the propagation wait of a run, over the real clock,
// the real nameserver discovery and the real probe.
#ifndef TARNHOOK_DNS_CHECK_CHALLENGE_H_
#define TARNHOOK_DNS_CHECK_CHALLENGE_H_

#include <string>

#include "base/duration.h"
#include "debug.h"

namespace tarnhook {

// Waits until every nameserver of `domain` serves `challenge` or its checker
// timed out, then settles for `after` (when > 0). Ends the process through
// the fatal report when no nameserver is found.
void CheckChallengeOnAllNS(const std::string& challenge, const std::string& domain,
                           Duration timeout, Duration between, Duration after,
                           const DebugPrintfFunc& debug);

}  // namespace tarnhook

#endif  // TARNHOOK_DNS_CHECK_CHALLENGE_H_
