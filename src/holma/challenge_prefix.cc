// HandleChallengePrefix: the byte comparison with the challenge label and the
// warning printed either way.
#include "holma/challenge_prefix.h"

#include <string>
#include <string_view>

#include "base/challenge_label.h"

namespace tarnhook::holma {

std::string HandleChallengePrefix(const std::string& domain, bool strip,
                                  const DebugPrintfFunc& debug) {
  // A byte comparison: "_ACME-CHALLENGE." is not the label.
  if (!std::string_view(domain).starts_with(kChallengeLabel)) return domain;
  if (!strip) {
    debug(
        "⁉️ Domain »%s« has prefix »_acme-challenge.«. Please check the way you're calling "
        "tarnhook.",
        domain);
    return domain;
  }
  std::string shortened = domain.substr(kChallengeLabel.size());
  debug(
      "💥 Removed prefix »_acme-challenge.« from domain »%s«. Please fix the way you're "
      "calling tarnhook if possible.",
      shortened);
  return shortened;
}

}  // namespace tarnhook::holma
