// Threads that nobody waits for: started, left to run, and ended with the
// process if still running then. std::thread with detach() on POSIX; on
// Windows the system's own threads, since the MinGW-w64 runtime's detach
// recycles the descriptor of a thread that ended before it was detached
// twice, and its next two threads then run the same task.
#ifndef TARNHOOK_PLATFORM_THREAD_H_
#define TARNHOOK_PLATFORM_THREAD_H_

#include <functional>

#include "base/error.h"

namespace tarnhook::platform {

// Runs `task` once on a new thread of its own. Fails, without running it,
// when no thread can be had. A task that throws ends the process
// (std::terminate), as with std::thread.
Status StartDetachedThread(std::function<void()> task);

}  // namespace tarnhook::platform

#endif  // TARNHOOK_PLATFORM_THREAD_H_
