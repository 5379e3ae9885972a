// Detached threads from _beginthreadex, the C runtime's form of CreateThread:
// the task travels on the heap and the thread's handle is closed at once.
#include <windows.h>
// After windows.h:
#include <process.h>

#include <exception>
#include <memory>
#include <utility>

#include "platform/thread.h"
#include "platform/util_windows.h"

namespace tarnhook::platform {
namespace {

unsigned __stdcall RunTask(void* arg) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(arg));
  try {
    (*task)();
  } catch (...) {
    std::terminate();
  }
  return 0;
}

}  // namespace

Status StartDetachedThread(std::function<void()> task) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  const uintptr_t thread = _beginthreadex(nullptr, 0, RunTask, owned.get(), 0, nullptr);
  if (thread == 0) {
    return Error("cannot start a thread: " + SystemErrorText(GetLastError()));
  }
  owned.release();  // the thread's now
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  return Status::Ok();
}

}  // namespace tarnhook::platform
