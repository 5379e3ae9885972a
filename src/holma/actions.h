// Deploying and removing the challenge TXT record through HOLMA: one look-up
// transaction, then one change transaction holding only what is needed. A
// change that HOLMA refuses (400) is followed by one fresh look-up, since
// another machine may have changed the name in between; when that finds
// another state, the change planned from it is sent once more.
// Every failure is returned to the caller unchanged, but for the token, which
// is hidden in the server values that an error quotes; nothing else is
// retried, and nothing is undone. Main thread only.
#ifndef TARNHOOK_HOLMA_ACTIONS_H_
#define TARNHOOK_HOLMA_ACTIONS_H_

#include <string>

#include "base/debug_printf.h"
#include "base/error.h"
#include "holma/client.h"

namespace tarnhook::holma {

// The error for a domain FQDN whose type is neither "domain" nor "alias", of
// kind kUnexpectedNonTerminalTypeError.
Error UnexpectedNonTerminalTypeError(const std::string& domain, const std::string& type);

// Creates whatever is missing of: the domain's FQDN, the challenge name's
// FQDN and the TXT record "<challenge>" at the challenge name. A second
// change after a refused one comes after the line "🔧️ [domain] HOLMA refused
// the change, looking up once more: »error«".
Status DeployChallenge(HOLMAClient& client, const std::string& domain, const std::string& challenge,
                       const DebugPrintfFunc& debug);

// Removes the TXT record "<challenge>" at the challenge name, if present.
Status CleanChallenge(HOLMAClient& client, const std::string& domain, const std::string& challenge,
                      const DebugPrintfFunc& debug);

}  // namespace tarnhook::holma

#endif  // TARNHOOK_HOLMA_ACTIONS_H_
