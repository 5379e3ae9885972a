// The propagation wait's own cost: CheckChallengeOnAllNS on the real clock with
// N nameservers whose probe answers true at once, so that every checker ends
// at its first probe. Prints, per N, the median wall time of the wait against
// the 500 ms floor of the first-probe delay and against bare threads that
// only sleep 500 ms (measured alternately in the same run), the peak resident
// memory and the peak thread count (from /proc/self/status; Linux only).
//
//   wait_overhead [runs] [counts...]     e.g. wait_overhead 7 1 8 64 256
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hook/debug.h"
#include "dns/propagation_wait.h"

namespace tarnhook {
namespace {

// A field of /proc/self/status in its unit (kB for memory), or -1.
long StatusField(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0)
      return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return -1;
}

// The reference: the same number of bare detached threads that sleep until
// 500 ms after the start and count themselves out, with nothing else to do.
double BareThreadsMs(int count) {
  std::mutex mu;
  std::condition_variable cv;
  int running = count;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    std::thread([&] {
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(500));
      std::lock_guard<std::mutex> lock(mu);
      if (--running == 0) cv.notify_all();
    }).detach();
  }
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return running == 0; });
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void AwaitThreadsGone() {
  for (int i = 0; i < 5000 && StatusField("Threads") > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct Figures {
  double median_ms;
  double max_ms;
  double reference_ms;  // median of BareThreadsMs
  long peak_threads;
};

Figures Measure(int count, int runs) {
  std::vector<std::string> nameservers;
  for (int i = 0; i < count; ++i) nameservers.push_back("ns" + std::to_string(i) + ".bench.test.");
  dns::WaitDeps deps = dns::WaitDeps::Default();
  deps.discover = [&](std::string_view) -> Result<dns::ZoneNameservers> {
    return dns::ZoneNameservers{"bench.test.", nameservers};
  };
  deps.zone_probes = nullptr;  // the instant probe below, without a DS look-up
  deps.new_probe = [] {
    return [](const std::string&, const std::string&, const std::string&) {
      return dns::ProbeResult{true, {}};
    };
  };
  // Lines are formatted and kept, as a real printer would format and write them.
  std::atomic<size_t> bytes{0};
  DebugPrintfFunc printer =
      hook::MakeDebugFunc(true, platform::Stream::kStdout,
                          {[] { return platform::LocalTime{2024, 6, 6, 19, 42, 37}; },
                           [&](platform::Stream, std::string_view line) { bytes += line.size(); }});

  std::vector<double> walls, references;
  long peak_threads = 0;
  for (int r = 0; r < runs; ++r) {
    std::atomic<bool> stop{false};
    std::thread sampler([&] {
      while (!stop) {
        peak_threads = std::max(peak_threads, StatusField("Threads") - 1);  // minus the sampler
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    const auto t0 = std::chrono::steady_clock::now();
    const Status waited = dns::CheckChallengeOnAllNS(
        "v", "bench.test", {std::chrono::seconds(10), std::chrono::seconds(1), Duration::zero()},
        printer, deps);
    if (!waited.ok()) {
      std::fprintf(stderr, "%s\n", waited.error().message().c_str());
      std::exit(1);
    }
    walls.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    stop = true;
    sampler.join();
    // The checker threads wind down after the wait has returned; a single run
    // per process never meets them, so the next run waits until they are gone.
    AwaitThreadsGone();
    references.push_back(BareThreadsMs(count));
    AwaitThreadsGone();
  }
  std::sort(walls.begin(), walls.end());
  std::sort(references.begin(), references.end());
  return {walls[walls.size() / 2], walls.back(), references[references.size() / 2], peak_threads};
}

}  // namespace
}  // namespace tarnhook

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::max(1, std::atoi(argv[i])));
  if (counts.empty()) counts = {1, 8, 64, 256};

  std::printf("%d runs per case; floor = 500 ms (first-probe delay); probe answers at once\n",
              runs);
  std::printf("reference = the same number of bare threads sleeping 500 ms, same run\n");
  std::printf("%-12s %10s %9s %8s %8s %8s %12s %8s\n", "nameservers", "median ms", "max ms",
              "/floor", "ref ms", "/ref", "peak RSS kB", "threads");
  for (int count : counts) {
    const tarnhook::Figures f = tarnhook::Measure(count, runs);
    std::printf("%-12d %10.2f %9.2f %8.4f %8.2f %8.4f %12ld %8ld\n", count, f.median_ms, f.max_ms,
                f.median_ms / 500.0, f.reference_ms, f.median_ms / f.reference_ms,
                tarnhook::StatusField("VmHWM"), f.peak_threads);
  }
  return 0;
}
