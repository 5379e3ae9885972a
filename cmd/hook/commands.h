// The executable's command records: the top-level command with its run step,
// and the create and delete sub-commands, wired up in start-up order.
// Single-threaded (start-up).
#ifndef TARNHOOK_CMD_HOOK_COMMANDS_H_
#define TARNHOOK_CMD_HOOK_COMMANDS_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/command.h"
#include "cli/exit_status.h"
#include "cli/settings.h"
#include "hook/challenge_commands.h"
#include "hook/run_options.h"

namespace tarnhook::hook {

inline constexpr std::string_view kTopLevelName = "tarnhook_win-acme";

// "<version> build on <build time> (commit <commit>)\n".
std::string VersionText();

// The long description of create or delete, whose second line is `what`.
std::string ChallengeLongDescription(std::string_view what);

// The run step of the top-level command: kMissingCommandStatus without
// positional words, else the first word is acknowledged as not implemented and
// the status is kSuccessStatus.
int RunTopLevel(cli::Invocation& invocation);

// The command tree. Set up the records, the options bound to `settings` and
// the sub-commands, in start-up order; then, when `setup` is OK, hand `root`
// to cli::Execute. `settings` must outlive the tree.
struct HookCommands {
  cli::Command root{std::string(kTopLevelName)};
  cli::Command create{"create [flags] domain-name recordname-ignored challenge-contents"};
  cli::Command remove{"delete [flags] domain-name recordname-ignored challenge-contents"};
  // The API client (and domain) of a create or delete run, made by its first
  // step (StartChallengeRun). The tree owns it and is not destroyed before
  // the process exits, so a failed run's connection stays open to the end (a
  // fatal report closes nothing); a run step that succeeds closes it before
  // it returns.
  std::optional<ChallengeRun> challenge_run;
  // Whether the options could be bound to `settings` (FinalizeSettingsSetup).
  Status setup;

  explicit HookCommands(cli::Settings& settings);
};

}  // namespace tarnhook::hook

#endif  // TARNHOOK_CMD_HOOK_COMMANDS_H_
