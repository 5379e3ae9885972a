// DeployChallenge and CleanChallenge: the look-up transaction, the decoding
// of its three results, the change transaction built from what is missing or
// present, and the fresh look-up (and second change) after a refused one.
#include "holma/actions.h"

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/challenge_label.h"
#include "base/format.h"
#include "base/server_text.h"
#include "holma/api_error.h"
#include "holma/records.h"
#include "holma/statements.h"

namespace tarnhook::holma {
namespace {

// The look-up's results, or an error when HOLMA answered with fewer results
// than statements (which would leave nothing to decode).
Result<TAResult> SendLookup(HOLMAClient& client, const TransactionList& lookup) {
  Result<TAResult> answer = client.ExecuteTA(lookup);
  if (!answer.ok()) return answer.error();
  if (answer->NumResults() < lookup.NumEntries()) {
    return Error(Sprintf("look-up answer holds %d result(s) for %d statements",
                         answer->NumResults(), lookup.NumEntries()));
  }
  return answer;
}

Result<TAResult> Lookup(HOLMAClient& client, const std::string& domain,
                        const std::string& challenge) {
  TransactionList lookup;
  GetInformation(lookup, domain, challenge);
  return SendLookup(client, lookup);
}

bool AcceptedDomainType(const std::string& type) { return type == "domain" || type == "alias"; }

std::string Token(const HOLMAClient& client) {
  const HOLMAConfig& config = client.config();
  return config.session_token ? config.session_token() : std::string();
}

// The three results of a look-up, decoded.
struct LookupRecords {
  std::vector<DnsFqdn> domain_fqdns;
  std::vector<DnsFqdn> challenge_fqdns;
  std::vector<DnsRecord> records;
};

// The values a decoding error quotes are server text, which may echo the
// token.
Result<LookupRecords> DecodeLookup(const TAResult& answer, const std::string& token) {
  Result<std::vector<DnsFqdn>> domain_fqdns = DecodeDnsFqdns(answer.results[0], token);
  if (!domain_fqdns.ok()) return domain_fqdns.error();
  Result<std::vector<DnsFqdn>> challenge_fqdns = DecodeDnsFqdns(answer.results[1], token);
  if (!challenge_fqdns.ok()) return challenge_fqdns.error();
  Result<std::vector<DnsRecord>> records = DecodeDnsRecords(answer.results[2], token);
  if (!records.ok()) return records.error();
  return LookupRecords{std::move(domain_fqdns).value(), std::move(challenge_fqdns).value(),
                       std::move(records).value()};
}

// The change transaction that makes HOLMA hold the record, from a fresh
// look-up; prints what it is going to create.
Result<TransactionList> PlanDeployment(HOLMAClient& client, const std::string& domain,
                                       const std::string& challenge,
                                       const DebugPrintfFunc& debug) {
  Result<TAResult> answer = Lookup(client, domain, challenge);
  if (!answer.ok()) return answer.error();
  const std::string token = Token(client);
  Result<LookupRecords> found = DecodeLookup(*answer, token);
  if (!found.ok()) return found.error();
  const std::vector<DnsFqdn>& domain_fqdns = found->domain_fqdns;

  TransactionList change;
  if (!domain_fqdns.empty()) {
    const std::string& type = domain_fqdns.front().type;
    if (!AcceptedDomainType(type)) {
      return UnexpectedNonTerminalTypeError(domain, ServerText(type, token));
    }
  } else {
    CreateCertificateFQDN(change, domain);
    debug("✨ [%s] %s", domain, "Creating domain record");
  }
  if (found->records.empty()) {
    if (found->challenge_fqdns.empty()) {
      CreateChallengeFQDN(change, domain);
      debug("✨ [%s] %s", domain, "Creating _acme-challenge domain record");
    }
    CreateChallengeRecord(change, domain, challenge);
    debug("✨ [%s] Creating new TXT record %s: %s", domain, ChallengeName(domain), challenge);
  }
  return change;
}

// The change transaction that removes the record, from a fresh look-up.
Result<TransactionList> PlanRemoval(HOLMAClient& client, const std::string& domain,
                                    const std::string& challenge, const DebugPrintfFunc& debug) {
  Result<TAResult> answer = Lookup(client, domain, challenge);
  if (!answer.ok()) return answer.error();
  // The values a decoding error quotes are server text, which may echo the token.
  const std::string token = Token(client);
  Result<std::vector<DnsRecord>> records = DecodeDnsRecords(answer->results[2], token);
  if (!records.ok()) return records.error();

  TransactionList change;
  if (!records->empty()) {
    DeleteChallengeRecord(change, domain, challenge);
    debug("✨ [%s] %s", domain, "Removing _acme-challenge TXT record");
  }
  return change;
}

using Plan = Result<TransactionList> (*)(HOLMAClient&, const std::string&, const std::string&,
                                         const DebugPrintfFunc&);

// Plans the change and sends it. When HOLMA refuses it (400: one of its
// statements failed, so the transaction changed nothing), what the look-up
// found may be out of date: another machine may have created the name
// entries, or removed the record, in between. So the look-up is made once
// more. When it finds what the first found, the same change would only be
// refused again, and the refusal is the error, with no line more than
// before; when it finds something else, the line that says so, the new
// plan's lines and the new change follow, and that change's outcome is the
// result.
Status PlanAndChange(Plan plan, HOLMAClient& client, const std::string& domain,
                     const std::string& challenge, const DebugPrintfFunc& debug) {
  Result<TransactionList> change = plan(client, domain, challenge, debug);
  if (!change.ok()) return change.error();
  Result<TAResult> changed = client.ExecuteTA(*change);
  if (changed.ok()) return Status::Ok();
  if (changed.error().kind() != kInvalidRequest) return changed.error();

  // The second plan's lines are kept back until it is known to be sent.
  std::vector<std::string> lines;
  const DebugPrintfFunc keep([&lines](std::string_view tmpl, std::span<const FormatArg> args) {
    lines.push_back(Format(tmpl, args));
  });
  Result<TransactionList> again = plan(client, domain, challenge, keep);
  if (!again.ok() || again->AsRequestBody() == change->AsRequestBody()) {
    return changed.error();
  }
  debug("🔧️ [%s] HOLMA refused the change, looking up once more: »%s«", domain,
        changed.error().message());
  for (const std::string& line : lines) debug("%s", line);
  Result<TAResult> changed_again = client.ExecuteTA(*again);
  if (!changed_again.ok()) return changed_again.error();
  return Status::Ok();
}

}  // namespace

Error UnexpectedNonTerminalTypeError(const std::string& domain, const std::string& type) {
  return Error(Sprintf("FQDN %s is non-terminal but of unexpected type %s", domain, type),
               kUnexpectedNonTerminalTypeError);
}

Status DeployChallenge(HOLMAClient& client, const std::string& domain, const std::string& challenge,
                       const DebugPrintfFunc& debug) {
  return PlanAndChange(PlanDeployment, client, domain, challenge, debug);
}

Status CleanChallenge(HOLMAClient& client, const std::string& domain, const std::string& challenge,
                      const DebugPrintfFunc& debug) {
  return PlanAndChange(PlanRemoval, client, domain, challenge, debug);
}

Result<ChallengeNameState> LookUpChallengeName(HOLMAClient& client, const std::string& domain) {
  TransactionList lookup;
  GetChallengeNameInformation(lookup, domain);
  Result<TAResult> answer = SendLookup(client, lookup);
  if (!answer.ok()) return answer.error();
  const std::string token = Token(client);
  Result<LookupRecords> found = DecodeLookup(*answer, token);
  if (!found.ok()) return found.error();

  ChallengeNameState state;
  if (!found->domain_fqdns.empty()) {
    const std::string& type = found->domain_fqdns.front().type;
    state.domain_type = RedactToken(type, token);
    if (!AcceptedDomainType(type)) {
      state.domain_refused = UnexpectedNonTerminalTypeError(domain, ServerText(type, token));
    }
  }
  if (!found->challenge_fqdns.empty()) {
    state.challenge_type = RedactToken(found->challenge_fqdns.front().type, token);
  }
  for (const DnsRecord& record : found->records) {
    state.txt.push_back(RedactToken(record.data, token));
  }
  return state;
}

}  // namespace tarnhook::holma
