#include "socket.h"

namespace tarnhook::platform {

Result<std::unique_ptr<Conn>> Dial(Transport, const std::string& host, const std::string& port,
                                   Deadline) {
  return Error("dial " + host + ":" + port + ": not available yet");
}

}  // namespace tarnhook::platform
