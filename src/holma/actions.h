// Deploying and removing the challenge TXT record through HOLMA: one look-up
// transaction, then one change transaction holding only what is needed. A
// change that HOLMA refuses (400) is planned again from one fresh look-up and
// sent once more, since another machine may have changed the name in between.
// Every failure is returned to the caller unchanged, but for the token, which
// is hidden in the server values that an error quotes; nothing else is
// retried, and nothing is undone. Main thread only.
#ifndef TARNHOOK_HOLMA_ACTIONS_H_
#define TARNHOOK_HOLMA_ACTIONS_H_

#include <string>

#include "base/debug_printf.h"
#include "base/error.h"
#include "holma/client.h"

namespace tarnhook {

// The error for a domain FQDN whose type is neither "domain" nor "alias".
Error UnexpectedNonTerminalTypeError(const std::string& domain, const std::string& type);

// Creates whatever is missing of: the domain's FQDN, the challenge name's
// FQDN and the TXT record "<challenge>" at the challenge name. A refused
// change is followed by "🔧️ [domain] HOLMA refused the change, looking up
// once more: »error«" and a second round.
Status DeployChallenge(HOLMAClient& client, const std::string& domain, const std::string& challenge,
                       const DebugPrintfFunc& debug);

// Removes the TXT record "<challenge>" at the challenge name, if present.
Status CleanChallenge(HOLMAClient& client, const std::string& domain, const std::string& challenge,
                      const DebugPrintfFunc& debug);

}  // namespace tarnhook

#endif  // TARNHOOK_HOLMA_ACTIONS_H_
