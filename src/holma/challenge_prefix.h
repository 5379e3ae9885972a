// HandleChallengePrefix: win-acme passes the domain, but a caller set up by
// hand may pass the challenge name instead. Prints its warning through the
// verbose printer; cannot fail.
#ifndef TARNHOOK_HOLMA_CHALLENGE_PREFIX_H_
#define TARNHOOK_HOLMA_CHALLENGE_PREFIX_H_

#include <string>

#include "base/debug_printf.h"

namespace tarnhook::holma {

// Strips one leading "_acme-challenge." when `strip` is set (printing "💥 ..."),
// or warns about it ("⁉️ ..."); other domains come back unchanged, silently.
std::string HandleChallengePrefix(const std::string& domain, bool strip,
                                  const DebugPrintfFunc& debug);

}  // namespace tarnhook::holma

#endif  // TARNHOOK_HOLMA_CHALLENGE_PREFIX_H_
