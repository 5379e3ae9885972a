// The statement builders of the challenge operations. None can fail.
#ifndef TARNHOOK_HOLMA_STATEMENTS_H_
#define TARNHOOK_HOLMA_STATEMENTS_H_

#include <string>

#include "holma/transaction.h"

namespace tarnhook::holma {

// Look-ups: the domain's FQDN, the challenge name's FQDN, the matching TXT.
void GetInformation(Transaction& ta, const std::string& domain, const std::string& challenge);
// The same look-ups, the third for every TXT record at the challenge name.
void GetChallengeNameInformation(Transaction& ta, const std::string& domain);
void CreateCertificateFQDN(Transaction& ta, const std::string& domain);
void CreateChallengeFQDN(Transaction& ta, const std::string& domain);
void CreateChallengeRecord(Transaction& ta, const std::string& domain, const std::string& challenge);
void DeleteChallengeRecord(Transaction& ta, const std::string& domain, const std::string& challenge);

}  // namespace tarnhook::holma

#endif  // TARNHOOK_HOLMA_STATEMENTS_H_
