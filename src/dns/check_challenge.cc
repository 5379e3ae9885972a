// CheckChallengeOnAllNS: WaitForPropagation with the real clock, discovery
// and probe.
#include "dns/check_challenge.h"

#include "dns/discovery.h"
#include "dns/probe.h"
#include "dns/propagation_wait.h"

namespace tarnhook::dns {

Status CheckChallengeOnAllNS(const std::string& challenge, const std::string& domain,
                             const WaitOptions& options, const DebugPrintfFunc& debug) {
  WaitDeps deps;
  // Only the address is kept, so the clock must outlive the wait.
  deps.clock = &RealWaitClock();
  deps.discover = NameserversForFQDN;
  deps.new_probe = NewNameserverProbe;
  // The status goes back unchanged, so a failed discovery reaches the caller with the text the
  // wait gave it.
  return WaitForPropagation(challenge, domain, options, deps, debug);
}

}  // namespace tarnhook::dns
