// The statement builders: the look-up of the domain, the challenge name and
// its TXT record, and the create and delete statements of the change.
#include "holma/statements.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/challenge_label.h"

namespace tarnhook::holma {
namespace {

// The TXT data: the value between double quotes, itself unchanged.
std::string QuotedChallenge(const std::string& challenge) { return "\"" + challenge + "\""; }

// Wraps one statement in the vector that AddEntries takes. push_back with a move avoids the copy
// that a braced list would make, since the elements of an initializer list are const.
void AddOne(Transaction& ta, TAStatement statement) {
  std::vector<TAStatement> entries;
  entries.push_back(std::move(statement));
  ta.AddEntries(std::move(entries));
}

// The look-ups of the domain's and the challenge name's FQDNs and of the TXT
// records there, those with the `data` only when it is given.
void AddLookups(Transaction& ta, const std::string& domain,
                const std::optional<std::string>& data) {
  std::vector<TAStatement> entries;
  entries.emplace_back("dns.fqdn.list", TAStatementDataMap{{"value", domain}}, std::nullopt);
  entries.emplace_back("dns.fqdn.list", TAStatementDataMap{{"value", ChallengeName(domain)}},
                       std::nullopt);
  TAStatementDataMap records{
      {"fqdn_list", std::vector<std::string>{ChallengeName(domain)}},
      {"type", "TXT"},
  };
  if (data) records.emplace("data", *data);
  entries.emplace_back("dns.record.list", std::move(records), std::nullopt);
  ta.AddEntries(std::move(entries));
}

}  // namespace

void GetInformation(Transaction& ta, const std::string& domain, const std::string& challenge) {
  AddLookups(ta, domain, QuotedChallenge(challenge));
}

void GetChallengeNameInformation(Transaction& ta, const std::string& domain) {
  AddLookups(ta, domain, std::nullopt);
}

// Passes its map as the new one and leaves the old one absent, so the body has no "old" member.
void CreateCertificateFQDN(Transaction& ta, const std::string& domain) {
  AddOne(ta, TAStatement("dns.fqdn.create", std::nullopt,
                         TAStatementDataMap{
                             {"type", "domain"},
                             {"value", domain},
                             {"description", "Automatically created by tarnhook"},
                         }));
}

// Uses the same ChallengeName(domain) that CreateChallengeRecord gives as "fqdn"; the two must
// stay in step.
void CreateChallengeFQDN(Transaction& ta, const std::string& domain) {
  AddOne(ta, TAStatement("dns.fqdn.create", std::nullopt,
                         TAStatementDataMap{
                             {"type", "meta"},
                             {"value", ChallengeName(domain)},
                             {"description", "ACME dns-01 challenge via tarnhook"},
                         }));
}

void CreateChallengeRecord(Transaction& ta, const std::string& domain,
                           const std::string& challenge) {
  AddOne(ta, TAStatement("dns.record.create", std::nullopt,
                         TAStatementDataMap{
                             {"fqdn", ChallengeName(domain)},
                             {"type", "TXT"},
                             {"data", QuotedChallenge(challenge)},
                         }));
}

// The map goes in as the old one, as it selects an existing record. Its data is quoted exactly as
// in CreateChallengeRecord: for V both send "V" with the quotes included.
void DeleteChallengeRecord(Transaction& ta, const std::string& domain,
                           const std::string& challenge) {
  AddOne(ta, TAStatement("dns.record.delete",
                         TAStatementDataMap{
                             {"fqdn", ChallengeName(domain)},
                             {"type", "TXT"},
                             {"data", QuotedChallenge(challenge)},
                         },
                         std::nullopt));
}

}  // namespace tarnhook::holma
