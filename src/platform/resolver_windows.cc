#include "resolver.h"

namespace tarnhook::platform {

Result<std::vector<std::string>> LookupNS(const std::string& absolute_name) {
  return Error("lookup " + absolute_name + ": not available yet");
}

}  // namespace tarnhook::platform
