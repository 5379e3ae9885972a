#include "challenge_commands.h"

namespace tarnhook {

void RunCreate(const std::vector<std::string>&, const DebugPrintfFunc& debug) {
  debug("👎 operation »%s« is not implemented in this plugin", "create");
}

void RunDelete(const std::vector<std::string>&, const DebugPrintfFunc& debug) {
  debug("👎 operation »%s« is not implemented in this plugin", "delete");
}

}  // namespace tarnhook
