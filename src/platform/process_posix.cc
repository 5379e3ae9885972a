// Process services over POSIX and Linux's /proc: the parent's name from its
// executable link, the streams written with SIGPIPE held back.
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process.h"

namespace tarnhook::platform {
namespace {

// The target of the symbolic link `path`, however long, or nullopt.
std::optional<std::string> ReadLink(const std::string& path) {
  std::string buf(256, '\0');
  for (int attempt = 0; attempt < 8; attempt++) {
    ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n <= 0) return std::nullopt;
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 4);  // possibly truncated: retry with more room
  }
  return std::nullopt;
}

std::string LastPathElement(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// One write(2) call with SIGPIPE held back, so that a closed pipe gives EPIPE
// instead of ending the process.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_set, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  if (pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set) != 0) return ::write(fd, data, size);
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n = ::write(fd, data, size);
  const int saved_errno = errno;
  if (n < 0 && saved_errno == EPIPE && !was_pending) {
    // Take the SIGPIPE this write raised for this thread, and only that one.
    const struct timespec zero {};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved_errno;
  return n;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc && argv[i] != nullptr; i++) args.emplace_back(argv[i]);
  return args;
}

std::optional<std::string> GetEnv(std::string_view name) {
  // A name with NUL or "=" cannot exist; getenv would look up a shorter one.
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> ExecutablePath() { return ReadLink("/proc/self/exe"); }

std::optional<std::string> ParentProcessName() {
  const std::string proc = "/proc/" + std::to_string(getppid());
  // The link names the whole file; comm is cut to 15 bytes, so it only serves
  // when the link cannot be read (another user's process).
  if (std::optional<std::string> exe = ReadLink(proc + "/exe")) {
    std::string name = LastPathElement(*exe);
    if (!name.empty()) return name;
  }
  std::ifstream comm(proc + "/comm");
  std::string name;
  if (!std::getline(comm, name) || name.empty()) return std::nullopt;
  return name;
}

LocalTime CurrentLocalTime() {
  time_t now = time(nullptr);
  struct tm tm {};
  if (localtime_r(&now, &tm) == nullptr) return {1970, 1, 1, 0, 0, 0};
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void Write(Stream stream, std::string_view text) {
  const int fd = stream == Stream::kStdout ? STDOUT_FILENO : STDERR_FILENO;
  // One write for the whole line; only a short write or EINTR loops.
  while (!text.empty()) {
    ssize_t n = WriteNoSigpipe(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void ExitNow(int status) { _exit(status); }

void SleepFor(Duration d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

char PathSeparator() { return '/'; }

}  // namespace tarnhook::platform
