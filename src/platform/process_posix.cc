// Process services over POSIX and Linux's /proc: the line of processes above
// this one from their stat and executable links, the streams written with
// SIGPIPE held back.
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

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

// What /proc/PID/stat says of a process: its parent and its start, in clock
// ticks since the machine started.
struct ProcStat {
  long parent = 0;
  unsigned long long start_ticks = 0;
};

std::optional<ProcStat> ReadProcStat(long pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  // "PID (COMM) STATE PPID ... STARTTIME ...": the name may hold blanks and
  // brackets, so the fields are counted from the last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  ProcStat stat;
  for (int i = 3; i <= 22 && fields >> field; i++) {
    if (i == 4) stat.parent = std::strtol(field.c_str(), nullptr, 10);
    if (i == 22) {
      stat.start_ticks = std::strtoull(field.c_str(), nullptr, 10);
      return stat;
    }
  }
  return std::nullopt;
}

// The executable's file name and path of process `pid`. The link names the
// whole file; comm is cut to 15 bytes, so it only serves when the link
// cannot be read (another user's process).
void ReadExecutable(long pid, ProcessRecord& record) {
  const std::string proc = "/proc/" + std::to_string(pid);
  if (std::optional<std::string> exe = ReadLink(proc + "/exe")) {
    constexpr std::string_view kDeleted = " (deleted)";  // replaced since it started
    if (exe->ends_with(kDeleted)) exe->resize(exe->size() - kDeleted.size());
    record.name = LastPathElement(*exe);
    record.image_path = *exe;
    if (!record.name.empty()) return;
  }
  std::ifstream comm(proc + "/comm");
  std::getline(comm, record.name);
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
  std::vector<ProcessRecord> line = ProcessLineage(1);
  if (line.size() < 2 || line[1].name.empty()) return std::nullopt;
  return line[1].name;
}

std::vector<ProcessRecord> ProcessLineage(int ancestors) {
  // The start times count from the machine's start, on the clock that goes on
  // while it sleeps.
  struct timespec boot {};
  const long hz = sysconf(_SC_CLK_TCK);
  const bool have_clock = clock_gettime(CLOCK_BOOTTIME, &boot) == 0 && hz > 0;
  const Duration since_boot = std::chrono::seconds(boot.tv_sec) + Duration(boot.tv_nsec);

  std::vector<ProcessRecord> line;
  long pid = getpid();
  std::optional<unsigned long long> child_start;
  for (int i = 0; i <= ancestors && pid > 0; i++) {
    std::optional<ProcStat> stat = ReadProcStat(pid);
    if (!stat) break;  // ended
    if (child_start && stat->start_ticks > *child_start) break;  // a reused id
    ProcessRecord record;
    ReadExecutable(pid, record);
    if (have_clock) {
      const auto ticks = static_cast<int64_t>(stat->start_ticks);
      record.age = since_boot - Duration(ticks / hz * 1'000'000'000 +
                                         ticks % hz * 1'000'000'000 / hz);
    }
    line.push_back(std::move(record));
    child_start = stat->start_ticks;
    pid = stat->parent;
  }
  return line;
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
