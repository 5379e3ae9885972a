// Detached threads from std::thread.
#include <system_error>
#include <thread>
#include <utility>

#include "platform/thread.h"

namespace tarnhook::platform {

// Turns the exception std::thread throws when it cannot start into a returned Error.
Status StartDetachedThread(std::function<void()> task) {
  try {
    // Without detach(), destroying the still joinable temporary would call std::terminate.
    std::thread(std::move(task)).detach();
  } catch (const std::system_error& e) {
    return Error(e.what());
  }
  return Status::Ok();
}

}  // namespace tarnhook::platform
