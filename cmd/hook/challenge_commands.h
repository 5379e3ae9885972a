// The run steps of the create and delete commands.
#ifndef TARNHOOK_CMD_HOOK_CHALLENGE_COMMANDS_H_
#define TARNHOOK_CMD_HOOK_CHALLENGE_COMMANDS_H_

#include <optional>

#include "cli/command.h"
#include "holma/client.h"
#include "hook/failure.h"
#include "hook/run_options.h"

namespace tarnhook::hook {

// The invocation's words are the three positional ones: domain, record name
// (ignored), challenge. Each step prints through the invocation's printer and
// returns the failure that ends the run, if any; the API client it made is
// then handed to `kept`, so that its connection is not closed before the
// process exits (a fatal report closes nothing). On success the client is
// closed before the step returns.
StepStatus RunCreate(const RunOptions& options, cli::Invocation& invocation,
                     std::optional<HOLMAClient>& kept);
StepStatus RunDelete(const RunOptions& options, cli::Invocation& invocation,
                     std::optional<HOLMAClient>& kept);

}  // namespace tarnhook::hook

#endif  // TARNHOOK_CMD_HOOK_CHALLENGE_COMMANDS_H_
