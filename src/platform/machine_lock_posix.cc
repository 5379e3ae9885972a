// The machine-wide lock as flock(2) on an empty file "tarnhook-….lock" in
// /run/lock, the system's folder for lock files (/tmp where /run/lock is
// missing or not writable for this account). Both are world-writable sticky
// folders that other accounts share, so the file is opened with care:
//   * never through a symbolic link (O_NOFOLLOW), and nothing but a regular
//     file is used; the open does not block (O_NONBLOCK), so a FIFO planted
//     under the name is refused at once;
//   * an existing file is opened without O_CREAT, so fs.protected_regular
//     does not refuse a file that another account made; a missing one is
//     made with O_CREAT | O_EXCL and mode 0644 (whatever the umask), so that
//     every account can open it for reading, which is all flock needs;
//   * nothing is ever written to it, and it is never removed (removing a lock
//     file races with a process that has just opened it); the folder is
//     emptied at boot;
//   * the descriptor is not inherited by child programs (O_CLOEXEC).
// An account that cannot open a file made by another (mode changed, or made
// to shut others out) gets kUnavailable and goes on without the lock.
// flock has no time-out: a non-blocking try is polled (PollForLock). The lock
// ends when the descriptor is closed, which the system does when the process
// ends, however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/machine_lock.h"
#include "platform/portable/machine_lock_rules.h"

namespace tarnhook::platform {
namespace {

class FileLock : public MachineLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }

 private:
  int fd_;
};

std::string LockFolder() {
  struct stat st {};
  if (::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) &&
      ::access("/run/lock", W_OK | X_OK) == 0) {
    return "/run/lock";
  }
  return "/tmp";
}

std::string Failure(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// The open lock file, or -1 with `reason` set.
int OpenLockFile(const std::string& path, std::string& reason) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = -1;
  // An existing file, else a new one; another process may make or remove it
  // in between, so a few rounds.
  for (int round = 0; round < 4 && fd < 0; ++round) {
    do {
      fd = ::open(path.c_str(), kFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) break;
    if (errno != ENOENT) {
      reason = Failure("open", path, errno);
      return -1;
    }
    do {
      fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      ::fchmod(fd, 0644);  // past the umask; a failure only keeps others out
      break;
    }
    if (errno != EEXIST) {
      reason = Failure("create", path, errno);
      return -1;
    }
  }
  if (fd < 0) {
    reason = "open " + path + ": made and removed again by another process";
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    reason = "open " + path + ": not a regular file";
    return -1;
  }
  return fd;
}

}  // namespace

std::string MachineLockObject(std::string_view key) {
  return LockFolder() + "/" + MachineLockName(key) + ".lock";
}

MachineLockAttempt AcquireMachineLock(std::string_view key, Duration bound) {
  MachineLockAttempt attempt;
  const std::string path = MachineLockObject(key);
  const int fd = OpenLockFile(path, attempt.reason);
  if (fd < 0) return attempt;
  int lock_errno = 0;
  const LockTry outcome = PollForLock(
      [&] {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockTry::kHeld;
        if (errno == EWOULDBLOCK || errno == EINTR) return LockTry::kBusy;
        lock_errno = errno;
        return LockTry::kFailed;
      },
      bound, SystemPollClock());
  switch (outcome) {
    case LockTry::kHeld:
      attempt.outcome = MachineLockAttempt::Outcome::kHeld;
      attempt.lock = std::make_unique<FileLock>(fd);
      return attempt;
    case LockTry::kBusy:
      attempt.outcome = MachineLockAttempt::Outcome::kTimedOut;
      break;
    case LockTry::kFailed:
      attempt.reason = Failure("flock", path, lock_errno);
      break;
  }
  ::close(fd);
  return attempt;
}

}  // namespace tarnhook::platform
