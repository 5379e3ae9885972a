#include "check_challenge.h"

#include "dns_utils.h"
#include "propagation_wait.h"
#include "settings.h"

namespace tarnhook {

void CheckChallengeOnAllNS(const std::string& challenge, const std::string& domain,
                           Duration timeout, Duration between, Duration after,
                           const DebugPrintfFunc& debug) {
  WaitDeps deps;
  deps.clock = &RealWaitClock();
  deps.discover = NameserversForFQDN;
  deps.new_probe = NewNameserverProbe;
  deps.quiet_failures = [] { return GlobalSettings().GetBool("no-dns-failure-logging"); };
  deps.fatal = [](const std::string& message) { TARNHOOK_FATALF("%s", message); };
  WaitForPropagation(challenge, domain, timeout, between, after, deps, debug);
}

}  // namespace tarnhook
