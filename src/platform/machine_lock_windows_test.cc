// The named mutex on Windows: its name in the global namespace, one holder
// at a time until the bound, a mutex abandoned by a holder that ended taken
// over, its access list for every account, and another kind of object under
// the name refused at once.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/machine_lock.h"
#include "platform/random.h"
#include "platform/util_windows.h"

namespace tarnhook::platform {
namespace {

using Outcome = MachineLockAttempt::Outcome;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Returns a key unlikely to be in use, ending in 8 hex digits taken from the low half of 8 random
// bytes. The check is EXPECT because ASSERT cannot be used in a function that returns a value.
std::string FreshKey() {
  unsigned char bytes[8];
  EXPECT_TRUE(SecureRandomBytes(bytes, sizeof bytes).ok());
  std::string key = "_acme-challenge.lock-test-";
  for (unsigned char b : bytes) key += "0123456789abcdef"[b & 0xF];
  return key;
}

TEST(MachineLockWindowsTest, OneHolderAtATimeUntilTheBound) {
  const std::string key = FreshKey();
  EXPECT_EQ(MachineLockObject(key).rfind("Global\\tarnhook-_acme-challenge.lock-test-", 0), 0u);
  MachineLockAttempt first = AcquireMachineLock(key, seconds(5));
  ASSERT_EQ(first.outcome, Outcome::kHeld) << first.reason;

  // A mutex is its owner thread's own: the rival waits on another thread.
  MachineLockAttempt second;
  std::chrono::steady_clock::duration waited{};
  std::thread([&] {
    const auto began = std::chrono::steady_clock::now();
    // "_acme-challenge" is 15 characters long, so substr(15) starts at ".lock-test-". Only the
    // letter case of the label differs, and the rival must still meet the same mutex.
    second = AcquireMachineLock("_ACME-CHALLENGE" + key.substr(15), milliseconds(200));
    waited = std::chrono::steady_clock::now() - began;
  }).join();
  EXPECT_EQ(second.outcome, Outcome::kTimedOut) << second.reason;
  // Less than the 200 ms asked for, because a Windows wait can end up to a timer tick early.
  EXPECT_GE(waited, milliseconds(150));
  EXPECT_LT(waited, seconds(10));

  first.lock.reset();
  MachineLockAttempt third;
  std::thread([&] {
    third = AcquireMachineLock(key, Duration::zero());
    // Only the owning thread can release a mutex, so the lock is dropped here and not when `third`
    // goes out of scope on the main thread.
    third.lock.reset();
  }).join();
  EXPECT_EQ(third.outcome, Outcome::kHeld) << third.reason;
}

TEST(MachineLockWindowsTest, AnAbandonedMutexIsTakenOver) {
  const std::string key = FreshKey();
  // Letting go of the lock object without destroying it leaves its handle open, which keeps the
  // mutex alive after the thread ends. With the last handle closed, the next call would merely
  // make a new mutex and never see WAIT_ABANDONED.
  std::thread([&] {
    MachineLockAttempt held = AcquireMachineLock(key, seconds(5));
    ASSERT_EQ(held.outcome, Outcome::kHeld) << held.reason;
    (void)held.lock.release();  // the thread ends owning it, as a killed process would
  }).join();
  MachineLockAttempt next = AcquireMachineLock(key, seconds(5));
  EXPECT_EQ(next.outcome, Outcome::kHeld) << next.reason;
}

TEST(MachineLockWindowsTest, EveryAuthenticatedAccountMayWaitAndRelease) {
  const std::string key = FreshKey();
  MachineLockAttempt held = AcquireMachineLock(key, seconds(5));
  ASSERT_EQ(held.outcome, Outcome::kHeld) << held.reason;
  // The held lock keeps the mutex in existence for this open. A handle of its own is needed
  // because the lock's handle has only the rights to wait and release, while reading the access
  // list takes READ_CONTROL.
  HANDLE mutex = OpenMutexW(READ_CONTROL, FALSE, Widen(MachineLockObject(key)).c_str());
  ASSERT_NE(mutex, nullptr) << SystemErrorText(GetLastError());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(mutex, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            nullptr, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  LPWSTR sddl = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr));
  const std::string text = Narrow(sddl);
  LocalFree(sddl);
  LocalFree(descriptor);
  CloseHandle(mutex);
  // SYNCHRONIZE (0x100000) and MUTEX_MODIFY_STATE (0x1) together, printed by Windows without the
  // leading zeros of the source string. For SYSTEM and the administrators only the account is
  // checked, since generic access is stored mapped to specific rights and reads back differently.
  EXPECT_NE(text.find("(A;;0x100001;;;AU)"), std::string::npos) << text;
  EXPECT_NE(text.find(";;;SY)"), std::string::npos) << text;
  EXPECT_NE(text.find(";;;BA)"), std::string::npos) << text;
}

TEST(MachineLockWindowsTest, AnotherKindOfObjectUnderTheNameIsRefused) {
  const std::string key = FreshKey();
  // Named events and mutexes share one namespace, so this event occupies the name and creating the
  // mutex fails. It must stay open until the attempt is over, or the name would be free again.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, Widen(MachineLockObject(key)).c_str());
  ASSERT_NE(event, nullptr) << SystemErrorText(GetLastError());
  const auto began = std::chrono::steady_clock::now();
  MachineLockAttempt attempt = AcquireMachineLock(key, seconds(30));
  // Far below the 30 s bound, so the refusal must come from opening the name and not from a wait.
  EXPECT_LT(std::chrono::steady_clock::now() - began, seconds(5));
  CloseHandle(event);
  EXPECT_EQ(attempt.outcome, Outcome::kUnavailable);
  EXPECT_EQ(attempt.reason.rfind("mutex " + MachineLockObject(key) + ": ", 0), 0u)
      << attempt.reason;
}

}  // namespace
}  // namespace tarnhook::platform
