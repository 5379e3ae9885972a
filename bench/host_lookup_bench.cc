// The cost of the host look-up (host::LookUpHostLimit: the processes above,
// then the settings files of a host found), run by bench/host_limit_bench.py
// directly and under the stand-in host:
//
//   host_lookup_bench [ROUNDS]
//
// Alongside, in the same process and rounds, the yardstick: the start-up
// guard's look-up of the parent's name (platform::ParentProcessName), which
// every run already makes. Prints one line: the median microseconds of each,
// their ratio, and what the look-up found.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/host_limit.h"
#include "platform/process.h"

namespace {

template <typename F>
double MicrosecondsOf(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200;
  if (rounds < 1 || rounds > 100000) {
    std::fputs("usage: host_lookup_bench [ROUNDS from 1 to 100000]\n", stderr);
    return 64;
  }
  std::vector<double> lookup, guard;
  tarnhook::host::HostLimit limit;
  for (long i = 0; i < rounds; i++) {
    lookup.push_back(MicrosecondsOf([&] { limit = tarnhook::host::LookUpHostLimit(); }));
    guard.push_back(MicrosecondsOf([] { (void)tarnhook::platform::ParentProcessName(); }));
  }
  const double a = Median(lookup), b = Median(guard);
  std::printf("lookup_us %.1f guard_us %.1f ratio %.2f host %s files %d limit_s %lld\n", a, b,
              a / b, limit.found() ? "yes" : "no", static_cast<int>(limit.files.size()),
              limit.script_timeout
                  ? static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::seconds>(*limit.script_timeout)
                            .count())
                  : -1LL);
  return 0;
}
