// The file lock on POSIX, in the real lock folder: one holder at a time
// (letter case alike), the bound, a holder's death, a file every account can
// open, and what another account may plant under the name (a symbolic link,
// a FIFO, a folder) refused at once without touching what it points to.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/machine_lock.h"
#include "platform/random.h"

namespace tarnhook::platform {
namespace {

using Outcome = MachineLockAttempt::Outcome;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Each test takes real locks through AcquireMachineLock on a fresh random key, then checks the
// outcome and the file that MachineLockObject names for that key. SetUp derives the path once and
// TearDown removes whatever stands there, so runs don't meet each other's files. Contention works
// even inside one process, because each acquisition opens the file anew and flock ties a lock to
// that open, not to the process.
class MachineLockPosixTest : public testing::Test {
 protected:
  void SetUp() override {
    unsigned char bytes[8];
    ASSERT_TRUE(SecureRandomBytes(bytes, sizeof bytes).ok());
    key_ = "_acme-challenge.lock-test-";
    // The low four bits of each byte pick one hex digit, so 0xA7 adds '7' and eight bytes add
    // eight digits.
    for (unsigned char b : bytes) key_ += "0123456789abcdef"[b & 0xF];
    path_ = MachineLockObject(key_);
  }
  void TearDown() override {
    // unlink fails on a folder, which a planted case may leave behind if it stops early, so rmdir
    // follows.
    if (::unlink(path_.c_str()) != 0) ::rmdir(path_.c_str());
  }

  std::string key_, path_;
};

TEST_F(MachineLockPosixTest, OneHolderAtATimeUntilTheBound) {
  EXPECT_TRUE(path_.rfind("/run/lock/tarnhook-", 0) == 0 || path_.rfind("/tmp/tarnhook-", 0) == 0)
      << path_;
  MachineLockAttempt first = AcquireMachineLock(key_, seconds(5));
  ASSERT_EQ(first.outcome, Outcome::kHeld) << first.reason;

  std::string upper = key_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto began = std::chrono::steady_clock::now();
  MachineLockAttempt second = AcquireMachineLock(upper, milliseconds(200));
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(second.outcome, Outcome::kTimedOut);
  EXPECT_EQ(second.lock, nullptr);
  EXPECT_GE(waited, milliseconds(200));
  EXPECT_LT(waited, seconds(10));

  first.lock.reset();
  // With a zero bound, a free lock must still be had on the first try.
  MachineLockAttempt third = AcquireMachineLock(upper, Duration::zero());
  EXPECT_EQ(third.outcome, Outcome::kHeld) << third.reason;
}

TEST_F(MachineLockPosixTest, TheFileIsOpenToEveryAccountWhateverTheUmask) {
  // Under this umask, creation alone would give 0644 & ~077 = 0600; the fchmod in OpenLockFile
  // brings it back to 0644. The old mask returns before the first assertion, which could leave the
  // test early.
  const mode_t old = ::umask(077);
  MachineLockAttempt attempt = AcquireMachineLock(key_, seconds(5));
  ::umask(old);
  ASSERT_EQ(attempt.outcome, Outcome::kHeld) << attempt.reason;
  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(MachineLockPosixTest, AKilledHolderLeavesTheLockFree) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Taken after the fork, so the parent has no copy of the descriptor that would keep the lock
    // alive once the child dies.
    MachineLockAttempt held = AcquireMachineLock(key_, seconds(5));
    char c = held.outcome == Outcome::kHeld ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  // Blocks until the child reports. With the parent's write end closed, a child that dies early
  // gives end of file here, not a hang.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(AcquireMachineLock(key_, milliseconds(50)).outcome, Outcome::kTimedOut);
  ::kill(child, SIGKILL);
  int status = 0;
  // Once the child is reaped its descriptors are closed, so the next try needs no waiting time.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  MachineLockAttempt next = AcquireMachineLock(key_, Duration::zero());
  EXPECT_EQ(next.outcome, Outcome::kHeld) << next.reason;
}

TEST_F(MachineLockPosixTest, AFileMadeByAnotherProcessIsUsedAsItIs) {
  // As another account would have left it: 0644, with content.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
  MachineLockAttempt attempt = AcquireMachineLock(key_, seconds(5));
  ASSERT_EQ(attempt.outcome, Outcome::kHeld) << attempt.reason;
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1);  // never truncated or written
}

TEST_F(MachineLockPosixTest, PlantedObjectsAreRefusedAtOnce) {
  const std::string target = path_ + ".target";
  struct Case {
    const char* what;
    std::function<int()> plant;
    // The link fails in open itself with ELOOP; the FIFO and the folder open read-only without
    // blocking and are then turned away by the fstat check.
    const char* reason;
  } cases[] = {
      {"symbolic link to a missing file", [&] { return ::symlink(target.c_str(), path_.c_str()); },
       "Too many levels of symbolic links"},
      {"FIFO", [&] { return ::mkfifo(path_.c_str(), 0666); }, "not a regular file"},
      {"folder", [&] { return ::mkdir(path_.c_str(), 0755); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.plant(), 0);
    const auto began = std::chrono::steady_clock::now();
    // The bound is far above the five seconds allowed below, so a refusal that went through
    // polling would show.
    MachineLockAttempt attempt = AcquireMachineLock(key_, seconds(30));
    EXPECT_LT(std::chrono::steady_clock::now() - began, seconds(5));
    EXPECT_EQ(attempt.outcome, Outcome::kUnavailable);
    EXPECT_EQ(attempt.lock, nullptr);
    EXPECT_NE(attempt.reason.find(path_), std::string::npos) << attempt.reason;
    EXPECT_NE(attempt.reason.find(c.reason), std::string::npos) << attempt.reason;
    EXPECT_NE(::access(target.c_str(), F_OK), 0);  // nothing made through the link
    // Clears the name for the next case, whose plant call would otherwise fail with EEXIST.
    ASSERT_TRUE(::unlink(path_.c_str()) == 0 || ::rmdir(path_.c_str()) == 0);
  }
}

}  // namespace
}  // namespace tarnhook::platform
