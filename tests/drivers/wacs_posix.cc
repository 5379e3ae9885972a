// A stand-in for the host, win-acme or simple-acme (wacs), in the black-box
// tests and benchmarks: starts a script and waits for it, and stops it as the
// host does once its time-out has passed, killing that process alone (its
// children run on):
//
//   wacs [--kill-after SECONDS] PROGRAM [ARGS...]
//
// The script's output goes where this program's goes. Exits with the
// script's status, or 124 (and a line on standard error) when it was killed.
// SECONDS is 600 unless given, the hosts' default.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double Now() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  long kill_after = 600;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--kill-after") == 0) {
    kill_after = std::strtol(argv[2], nullptr, 10);
    first = 3;
  }
  if (first >= argc || kill_after <= 0) {
    std::fputs("usage: wacs [--kill-after SECONDS] PROGRAM [ARGS...]\n", stderr);
    return 64;
  }
  const double deadline = Now() + static_cast<double>(kill_after);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("wacs: fork");
    return 70;
  }
  if (pid == 0) {
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "wacs: %s: %s\n", argv[first], std::strerror(errno));
    _exit(127);
  }
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 && errno != EINTR) {
      std::perror("wacs: waitpid");
      return 70;
    }
    if (Now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      std::fprintf(stderr, "wacs: the script ran past its time-out of %ld s and was killed\n",
                   kill_after);
      return 124;
    }
    usleep(20'000);
  }
}
