// The machine-wide lock as a named mutex "Global\tarnhook-…".
//
// The namespace: win-acme's scheduled renewals run as SYSTEM in session 0,
// an administrator's run by hand (or win-acme started by hand) in that
// user's session, 1 or above. A name without prefix, or with "Local\", lies
// in the namespace of the caller's session, so those runs would never meet.
// "Global\" is the one namespace of all sessions. Making an object there from
// a session other than 0 needs SeCreateGlobalPrivilege only for file mappings
// and symbolic links, not for mutexes, so any account can make this one.
//
// Its access list: a mutex made with the default security gets the default
// DACL of its maker's token. SYSTEM's grants the administrators read and
// execute only, and nothing to an administrator's unelevated token or to
// other accounts; a user's grants that user, SYSTEM and the logon session.
// CreateMutexW, finding the mutex made already, asks for all access to it,
// which then fails for everyone but its maker's kind. So the mutex is made
// with an access list of its own: full access for SYSTEM and the
// administrators, SYNCHRONIZE with MUTEX_MODIFY_STATE (wait and release) for
// every authenticated account; and CreateMutexExW opens it asking for those
// two rights only.
// Every account that runs the program then shares it. An account that still
// cannot open it (a mutex of that name made by someone else to keep others
// out, or another kind of object under the name) gets kUnavailable and goes
// on without the lock.
//
// A holder that ends without releasing (killed at win-acme's time-out)
// leaves the mutex abandoned; the next waiter gets WAIT_ABANDONED, which
// makes it the owner, and goes on: the state behind the lock lies in HOLMA,
// which the holder's transactions change whole or not at all.
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <string>

#include "platform/machine_lock.h"
#include "platform/portable/machine_lock_rules.h"
#include "platform/util_windows.h"

namespace tarnhook::platform {
namespace {

constexpr DWORD kMutexRights = SYNCHRONIZE | MUTEX_MODIFY_STATE;
// SYSTEM and Administrators: all; Authenticated Users: SYNCHRONIZE | MUTEX_MODIFY_STATE.
constexpr wchar_t kMutexSddl[] = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100001;;;AU)";

class MutexLock : public MachineLock {
 public:
  explicit MutexLock(HANDLE mutex) : mutex_(mutex) {}
  ~MutexLock() override {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }

 private:
  HANDLE mutex_;
};

// The mutex, made with the access list above or opened; nullptr with
// `reason` set.
HANDLE MakeOrOpenMutex(const std::string& name, std::string& reason) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = FALSE;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kMutexSddl, SDDL_REVISION_1,
                                                           &descriptor, nullptr)) {
    attributes.lpSecurityDescriptor = descriptor;
  }
  HANDLE mutex = CreateMutexExW(&attributes, Widen(name).c_str(), 0, kMutexRights);
  const DWORD error = GetLastError();
  if (descriptor != nullptr) LocalFree(descriptor);
  if (mutex == nullptr) reason = "mutex " + name + ": " + SystemErrorText(error);
  return mutex;
}

}  // namespace

std::string MachineLockObject(std::string_view key) {
  return "Global\\" + MachineLockName(key);
}

MachineLockAttempt AcquireMachineLock(std::string_view key, Duration bound) {
  MachineLockAttempt attempt;
  const std::string name = MachineLockObject(key);
  HANDLE mutex = MakeOrOpenMutex(name, attempt.reason);
  if (mutex == nullptr) return attempt;
  switch (WaitForSingleObject(mutex, WaitMilliseconds(bound))) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      attempt.outcome = MachineLockAttempt::Outcome::kHeld;
      attempt.lock = std::make_unique<MutexLock>(mutex);
      return attempt;
    case WAIT_TIMEOUT:
      attempt.outcome = MachineLockAttempt::Outcome::kTimedOut;
      break;
    default:
      attempt.reason = "mutex " + name + ": " + SystemErrorText(GetLastError());
      break;
  }
  CloseHandle(mutex);
  return attempt;
}

}  // namespace tarnhook::platform
