#include "check_challenge.h"

#include "dns_utils.h"

namespace tarnhook {

void CheckChallengeOnAllNS(const std::string& challenge, const std::string& domain,
                           const WaitOptions& options, const DebugPrintfFunc& debug) {
  WaitDeps deps;
  deps.clock = &RealWaitClock();
  deps.discover = NameserversForFQDN;
  deps.new_probe = NewNameserverProbe;
  deps.fatal = [](const std::string& message) { TARNHOOK_FATALF("%s", message); };
  WaitForPropagation(challenge, domain, options, deps, debug);
}

}  // namespace tarnhook
