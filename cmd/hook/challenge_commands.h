// The run steps of the create and delete commands.
#ifndef TARNHOOK_CMD_HOOK_CHALLENGE_COMMANDS_H_
#define TARNHOOK_CMD_HOOK_CHALLENGE_COMMANDS_H_

#include <string>
#include <vector>

#include "debug.h"
#include "run_options.h"

namespace tarnhook {

// `args` are the three positional words: domain, record name (ignored),
// challenge. Each returns on success and ends the process through the fatal
// report on failure.
void RunCreate(const RunOptions& options, const std::vector<std::string>& args,
               const DebugPrintfFunc& debug);
void RunDelete(const RunOptions& options, const std::vector<std::string>& args,
               const DebugPrintfFunc& debug);

}  // namespace tarnhook

#endif  // TARNHOOK_CMD_HOOK_CHALLENGE_COMMANDS_H_
