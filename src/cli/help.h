// Help and usage texts of a command. Pure functions of the command tree.
#ifndef TARNHOOK_CLI_HELP_H_
#define TARNHOOK_CLI_HELP_H_

#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/flags.h"

namespace tarnhook::cli {

// The usage line: "tarnhook_win-acme create [flags] domain-name ...".
std::string UseLine(const Command& command);

// The usage block ("Usage:", examples, sub-commands, options, closing line),
// ending with a line feed. Also shown after an error report.
std::string UsageText(const Command& command);

// The whole help: the (long or one-line) description, an empty line and the
// usage block.
std::string HelpText(const Command& command);

// Option lines sorted by long name, aligned in one column, hidden ones left
// out; each ends with a line feed.
std::string FlagUsages(std::vector<Flag*> flags);

}  // namespace tarnhook::cli

#endif  // TARNHOOK_CLI_HELP_H_
