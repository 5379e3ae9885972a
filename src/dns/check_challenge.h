// CheckChallengeOnAllNS: the propagation wait of a run, over the real clock,
// the real nameserver discovery and the real probe.
#ifndef TARNHOOK_DNS_CHECK_CHALLENGE_H_
#define TARNHOOK_DNS_CHECK_CHALLENGE_H_

#include <string>

#include "base/debug_printf.h"
#include "base/error.h"
#include "dns/propagation_wait.h"

namespace tarnhook::dns {

// Waits until every nameserver of `domain` serves `challenge` or its checker
// timed out, then settles for `options.after` (when > 0). Fails, before any
// wait, when no nameserver is found (WaitForPropagation).
Status CheckChallengeOnAllNS(const std::string& challenge, const std::string& domain,
                             const WaitOptions& options, const DebugPrintfFunc& debug);

}  // namespace tarnhook::dns

#endif  // TARNHOOK_DNS_CHECK_CHALLENGE_H_
