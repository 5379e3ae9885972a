// What `check` says: the facts it gathered, each as one line with its mark,
// and the verdict over them. Pure functions of the facts; thread-safe.
#ifndef TARNHOOK_CMD_HOOK_CHECK_REPORT_H_
#define TARNHOOK_CMD_HOOK_CHECK_REPORT_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "dns/propagation_wait.h"
#include "dns/zone_check.h"
#include "holma/actions.h"
#include "platform/file.h"

namespace tarnhook::hook {

// How a finding weighs in the verdict.
enum class Severity {
  kFine,     // "✅" or "✨": as a renewal needs it, or for information
  kWarning,  // "👎": a renewal goes through, but something is amiss
  kProblem,  // "💀": create would fail, or a nameserver would time out
};

// One line of the report, its mark included.
struct Finding {
  Severity severity = Severity::kFine;
  std::string line;
  bool operator==(const Finding&) const = default;
};

// The credentials, as the credential step found them.
struct CredentialFacts {
  // The step's failure (a text with its own mark); the rest is then unset.
  std::optional<std::string> failure;
  // A token given directly: where it came from ("--apitoken" or a variable).
  std::string token_source;
  // The credentials file used, as the candidate list names it, and what
  // named it ("--config" or a variable; empty: the search list).
  std::optional<std::string> file;
  std::string config_source;
  // Who else may read `file`, or why that could not be seen.
  std::optional<Result<platform::FileReaders>> readers;
  std::string endpoint, base_uri, api_version;
};

std::vector<Finding> CredentialFindings(const CredentialFacts& facts);

// The API, as the one look-up transaction met it.
struct ApiFacts {
  std::string base_uri;
  Result<std::string> route = std::string();  // the route to the API in words, or why there is none
  Result<holma::ChallengeNameState> lookup = holma::ChallengeNameState{};
  Duration round_trip{};
};

std::vector<Finding> ApiFindings(std::string_view domain, const ApiFacts& facts);

// The nameservers and what they serve at the challenge name, against the
// TXT values HOLMA holds there (`holma_txt`, as HOLMA writes them; nullopt
// when the look-up failed). In a signed zone also the DS records and, for
// every address, the chain of trust it serves: a problem where it breaks, a
// warning where a signature on the DNSKEY set or the SOA record expires
// within 3 days.
std::vector<Finding> ZoneFindings(std::string_view domain, const Result<dns::ZoneFacts>& zone,
                                  const std::optional<std::vector<std::string>>& holma_txt);

// The host that runs the program, when one does.
struct HostFacts {
  std::string host;                        // its executable; empty: run by hand
  std::optional<Duration> script_timeout;  // its limit, when known
  // Run by the host: the settings.json that sets the limit, or why it is not
  // known. Run by hand: where the hosts keep their settings.json.
  std::string settings;
};

// The host's limit against the wait of `wait` (time-out and settling time).
std::vector<Finding> HostFindings(const HostFacts& facts, const dns::WaitOptions& wait);

// When each nameserver served the rehearsal's test value, counted from its
// creation in HOLMA; nullopt for one that did not within the time-out.
struct ServedAfter {
  std::string nameserver;
  std::optional<Duration> after;
};

// The rehearsal's times, a --dns-wait-timeout with a margin over the slowest
// (three times it, one minute at least, in whole minutes), and whether that
// and the settling time fit into the host's limit (the hosts' default of 600
// s when run by hand).
std::vector<Finding> RehearsalFindings(std::string_view domain,
                                       const std::vector<ServedAfter>& served,
                                       const dns::WaitOptions& wait, const HostFacts& host);

// The verdict: its line and the exit status (1 with any problem, else 0).
struct Verdict {
  int status = 0;
  std::string line;
};
Verdict Decide(std::string_view domain, std::span<const Finding> findings);

// A TXT value as HOLMA writes it ("\"value\""), in the presentation form the
// nameservers' answers have (dns::CharacterStringText of the value).
std::string PresentedValue(std::string_view holma_data);

}  // namespace tarnhook::hook

#endif  // TARNHOOK_CMD_HOOK_CHECK_REPORT_H_
