// The check command: everything a renewal of a domain needs, looked at
// before the first one and changed nothing: the credentials, the API (one
// look-up transaction), the nameservers and what they serve, the host's
// time limit; with --rehearse, a renewal's create, wait and delete of a
// test value. Each fact is one line on the run's printer, then the verdict,
// whose exit status is 1 when something would make create fail or a
// nameserver time out.
#ifndef TARNHOOK_CMD_HOOK_CHECK_COMMAND_H_
#define TARNHOOK_CMD_HOOK_CHECK_COMMAND_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug_printf.h"
#include "base/duration.h"
#include "base/error.h"
#include "cli/command.h"
#include "credentials/credential_sources.h"
#include "dns/propagation_wait.h"
#include "dns/zone_check.h"
#include "holma/actions.h"
#include "hook/challenge_commands.h"
#include "hook/check_report.h"
#include "hook/failure.h"
#include "hook/run_options.h"
#include "host/host_limit.h"
#include "platform/file.h"
#include "platform/machine_lock.h"

namespace tarnhook::hook {

inline constexpr char kCheckUse[] = "check [flags] domain-name";
inline constexpr char kRehearseFlag[] = "rehearse";

// The long description of check.
std::string CheckLongDescription();

// The argument rule of check: exactly one word, a domain that can be a DNS
// name (CheckDomainWord).
cli::ArgsRule CheckArgs();

// OK for a domain that can be a DNS name: not empty, at most 253 bytes (a
// final dot aside), no blank or control byte, labels of 1 to 63 bytes.
Status CheckDomainWord(std::string_view domain);

// What the check reaches outside; Default() is the program's own.
struct CheckDeps {
  std::function<Result<credentials::LocalClient>(const credentials::CredentialOptions&,
                                                 const DebugPrintfFunc&)>
      build_client;
  std::function<Result<platform::FileReaders>(const std::string& path)> file_readers;
  // The route a request to the URL takes, in words, or why there is none
  // (platform::ProxyRouteFor, DescribeProxyRoute).
  std::function<Result<std::string>(const std::string& url)> route;
  std::function<Result<holma::ChallengeNameState>(holma::HOLMAClient&, const std::string& domain)>
      look_up;
  std::function<Result<dns::ZoneFacts>(std::string_view domain)> check_zone;
  // The host and its time limit (host::LookUpHostLimit), and the folder of
  // simple-acme's shared settings (host::SharedSettingsFolder).
  std::function<host::HostLimit()> host;
  std::function<std::optional<std::string>()> shared_settings;
  std::function<Duration()> now;  // a steady clock

  // The rehearsal: its test value, the turn at the API (TakeTurn) and what
  // the DNS wait reaches (dns::WaitDeps::Default()).
  std::function<std::string()> test_value;
  std::function<std::unique_ptr<platform::MachineLock>(const std::string& domain,
                                                       const DebugPrintfFunc& debug)>
      take_turn;
  std::function<dns::WaitDeps()> wait;

  static CheckDeps Default();
};

// The run step of check: the invocation's one word is the domain; a client
// it builds is left in `kept`. The exit status is the verdict's. With the
// command's --rehearse, and no problem found, the rehearsal follows the
// checks; its test value is deleted again on every way out once it may
// have been created.
StepResult<int> RunCheck(const RunOptions& options, cli::Invocation& invocation,
                         std::optional<ChallengeRun>& kept,
                         const CheckDeps& deps = CheckDeps::Default());

}  // namespace tarnhook::hook

#endif  // TARNHOOK_CMD_HOOK_CHECK_COMMAND_H_
