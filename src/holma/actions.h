// Deploying and removing the challenge TXT record through HOLMA: one look-up
// transaction, then one change transaction holding only what is needed; and
// the look-up alone, for a check that changes nothing. A
// change that HOLMA refuses (400) is followed by one fresh look-up, since
// another machine may have changed the name in between; when that finds
// another state, the change planned from it is sent once more.
// Every failure is returned to the caller unchanged, but for the token, which
// is hidden in the server values that an error quotes; nothing else is
// retried, and nothing is undone. Main thread only.
#ifndef TARNHOOK_HOLMA_ACTIONS_H_
#define TARNHOOK_HOLMA_ACTIONS_H_

#include <optional>
#include <string>
#include <vector>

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

// What HOLMA holds at a domain and its challenge name, as the look-up of
// DeployChallenge finds it, with every TXT record at the challenge name.
// Server text in it has the token hidden (RedactToken).
struct ChallengeNameState {
  std::optional<std::string> domain_type;     // the domain's FQDN, by its type; none when absent
  std::optional<std::string> challenge_type;  // the challenge name's FQDN
  std::vector<std::string> txt;               // the TXT records' data, as HOLMA writes it
  // DeployChallenge's error for the domain's FQDN, when it would refuse its
  // type (neither "domain" nor "alias").
  std::optional<Error> domain_refused;
};

// One look-up transaction and nothing else (GetChallengeNameInformation).
// Fails with the client's error, or the decoder's.
Result<ChallengeNameState> LookUpChallengeName(HOLMAClient& client, const std::string& domain);

// Removes the TXT record "<challenge>" at the challenge name, if present.
Status CleanChallenge(HOLMAClient& client, const std::string& domain, const std::string& challenge,
                      const DebugPrintfFunc& debug);

}  // namespace tarnhook::holma

#endif  // TARNHOOK_HOLMA_ACTIONS_H_
