// Benchmark driver: what the machine lock adds to a `create --no-dns-wait`.
// Round by round, alternating, it deploys a challenge for a fresh domain as a
// run of `create` does (a new client, then DeployChallenge), once inside the
// lock of the challenge name and once without it; then it times the lock
// alone (take and let go, uncontended). bench/parallel_runs_bench.py runs it
// against the local simulator, inside the tests' network namespace.
//
//   HOLMA_BENCH_TOKEN=... machine_lock_bench HOST:PORT ROUNDS
//
// Prints one JSON object: the median milliseconds of a deployment with and
// without the lock, and the median microseconds of the lock alone.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/challenge_label.h"
#include "holma/actions.h"
#include "holma/client.h"
#include "platform/machine_lock.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One deployment as `create` makes it; its wall time in milliseconds, or a
// negative number on failure.
double Deploy(const std::string& base, const std::string& token, const std::string& domain,
              bool locked) {
  const auto began = Clock::now();
  tarnhook::holma::HOLMAClient client =
      tarnhook::holma::NewHOLMAClient({base, "3.2", [token] { return token; }});
  std::unique_ptr<tarnhook::platform::MachineLock> turn;
  if (locked) {
    turn = tarnhook::platform::AcquireMachineLock(tarnhook::ChallengeName(domain),
                                                  std::chrono::seconds(30))
               .lock;
    if (!turn) return -1;
  }
  tarnhook::Status deployed = tarnhook::holma::DeployChallenge(
      client, domain, "bench-challenge-value-0123456789", tarnhook::DebugPrintfFunc());
  turn.reset();
  if (!deployed.ok()) {
    std::fprintf(stderr, "machine_lock_bench: %s\n", deployed.error().message().c_str());
    return -1;
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

}  // namespace

int main(int argc, char** argv) {
  const char* token = std::getenv("HOLMA_BENCH_TOKEN");
  const int rounds = argc == 3 ? std::atoi(argv[2]) : 0;
  if (token == nullptr || rounds < 1 || rounds > 10000) {
    std::fprintf(stderr, "usage: HOLMA_BENCH_TOKEN=... machine_lock_bench HOST:PORT ROUNDS\n");
    return 2;
  }
  const std::string base = argv[1];
  const std::string tag = std::to_string(::getpid());
  std::vector<double> with, without;
  for (int i = 0; i < rounds; ++i) {
    for (bool locked : {i % 2 == 0, i % 2 != 0}) {
      const std::string domain =
          "lock-bench-" + tag + "-" + std::to_string(i) + (locked ? "-l" : "-u") + ".example.test";
      const double ms = Deploy(base, token, domain, locked);
      if (ms < 0) return 1;
      (locked ? with : without).push_back(ms);
    }
  }
  std::vector<double> alone;
  for (int i = 0; i < 1000; ++i) {
    const auto began = Clock::now();
    tarnhook::platform::AcquireMachineLock("_acme-challenge.lock-bench-" + tag + ".example.test",
                                           std::chrono::seconds(30));
    alone.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
  }
  std::printf("{\"with_ms\": %.3f, \"without_ms\": %.3f, \"lock_us\": %.1f}\n", Median(with),
              Median(without), Median(alone));
  return 0;
}
