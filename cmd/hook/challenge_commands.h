// The run steps of the create and delete commands.
#ifndef TARNHOOK_CMD_HOOK_CHALLENGE_COMMANDS_H_
#define TARNHOOK_CMD_HOOK_CHALLENGE_COMMANDS_H_

#include <memory>
#include <string>

#include "cli/command.h"
#include "holma/client.h"
#include "hook/failure.h"
#include "hook/run_options.h"
#include "platform/machine_lock.h"

namespace tarnhook::hook {

// The invocation's words are the three positional ones: domain, record name
// (ignored), challenge. Each step prints through the invocation's printer and
// returns the failure that ends the run, if any.

// What create and delete both start from: the run's API client, built from
// the chosen credential source, and the domain with its prefix handled as
// asked. Its owner decides how long the client's connection stays open.
struct ChallengeRun {
  holma::HOLMAClient client;
  std::string domain;
};

// The first steps of create and delete: the client (BuildLocalHolmaClient),
// then the domain (HandleChallengePrefix). Fails with the credential step's
// error.
StepResult<ChallengeRun> StartChallengeRun(const RunOptions& options, cli::Invocation& invocation);

// This run's turn at the API for the challenge name of `domain`: runs on
// this machine for the same name take turns at their look-up and change.
// Held until destroyed; nothing when the turn could not be had, which is
// said in one line, and the run goes on without it.
std::unique_ptr<platform::MachineLock> TakeTurn(const std::string& domain,
                                                const DebugPrintfFunc& debug);

// The rest of create: deploy in this run's turn for the challenge name, then,
// unless --no-dns-wait, the DNS wait.
StepStatus RunCreate(const RunOptions& options, ChallengeRun& run, cli::Invocation& invocation);
// The rest of delete: clean in this run's turn, then the closing line.
StepStatus RunDelete(const RunOptions& options, ChallengeRun& run, cli::Invocation& invocation);

}  // namespace tarnhook::hook

#endif  // TARNHOOK_CMD_HOOK_CHALLENGE_COMMANDS_H_
