// For tests: a settings registry with the program's options, as the start-up
// sets it up, without a command tree. Linked only into tests.
#ifndef TARNHOOK_CMD_HOOK_TEST_SETTINGS_H_
#define TARNHOOK_CMD_HOOK_TEST_SETTINGS_H_

#include <map>
#include <string>

#include "cli/settings.h"
#include "platform/process.h"

namespace tarnhook::hook {

// A registry whose `command_line` values count as given on the command line,
// for the keys of the program's options, with their defaults, environment
// variables and the automatic TARNHOOK_ lookup; `env` is its environment.
cli::Settings MakeTestSettings(platform::EnvLookup env,
                               std::map<std::string, std::string> command_line = {});

}  // namespace tarnhook::hook

#endif  // TARNHOOK_CMD_HOOK_TEST_SETTINGS_H_
