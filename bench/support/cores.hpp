#pragma once
// Engine benchmarks that mean the same on every machine: each measures at 2, 4, 8 and all the
// cores of the set it may run on (its affinity mask, which taskset narrows and
// hardware_concurrency does not see), ours and the peer on the same CPUs with the same thread
// count; beside each ratio the CPU time per request of both and the load average.

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/quick.hpp"
#include "bench/support/rounds.hpp"

namespace molvek::bench {

/// The CPUs the calling thread may run on, in ascending order.
inline std::vector<int> affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return {0};
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

/// The core counts to measure at: 2, 4 and 8 where the set holds them, and the whole set. The
/// quick mode takes the smallest only.
inline std::vector<std::size_t> core_steps(const std::vector<int>& cpus) {
  std::vector<std::size_t> steps;
  for (std::size_t n : {2u, 4u, 8u})
    if (n < cpus.size()) steps.push_back(n);
  steps.push_back(cpus.size());
  if (quick()) steps.resize(1);
  return steps;
}

/// Holds the calling thread (and so every thread and process it starts from now on) to the
/// first `count` CPUs of `cpus` until destroyed; then the thread gets `cpus` back.
class CoreStep {
 public:
  CoreStep(const std::vector<int>& cpus, std::size_t count) : all_(cpus) {
    count_ = std::min(count, cpus.size());
    pin(std::vector<int>(cpus.begin(), cpus.begin() + static_cast<long>(count_)));
  }
  ~CoreStep() { pin(all_); }
  CoreStep(const CoreStep&) = delete;
  CoreStep& operator=(const CoreStep&) = delete;
  std::size_t count() const { return count_; }
  /// "cpus 11-12" or "cpu 3".
  std::string label() const {
    const int first = all_.front(), last = all_[count_ - 1];
    return count_ == 1 ? "cpu " + std::to_string(first)
                       : "cpus " + std::to_string(first) + (last - first + 1 == static_cast<int>(count_) ? "-" : "..") +
                             std::to_string(last);
  }

 private:
  static void pin(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    ::sched_setaffinity(0, sizeof set, &set);
  }
  std::vector<int> all_;
  std::size_t count_ = 0;
};

/// Microseconds of CPU per request, 0 when nothing was answered.
inline double cpu_us_per_request(double cpu_secs, double requests) {
  return requests > 0 ? cpu_secs * 1e6 / requests : 0.0;
}

/// One side of a comparison as measured: its rate and its CPU time for that many requests.
struct Side {
  double rate = 0;
  double cpuSecs = 0;
  double requests = 0;
  double cpu_us() const { return cpu_us_per_request(cpuSecs, requests); }
};

/// "ours/peer 0.62x (goal 0.5x), CPU 31.0 vs 18.2 us/req (1.70x), load average 3.1".
inline void print_ratio(const char* what, const Side& ours, const Side& peer, const char* goal) {
  // A peer that finished no request in the time (wrk's 1,000 TLS handshakes on 2 busy cores in
  // a short run) gives no ratio; 0x would read as ours failing.
  if (peer.rate <= 0) {
    std::printf("  %-22s no ratio: the peer finished no request (goal %s)   load average %.1f\n", what, goal, load_average());
    return;
  }
  std::printf("  %-22s %.2fx (goal %s)   CPU per request %.1f us vs %.1f us (%.2fx)   load average %.1f\n", what,
              ours.rate / peer.rate, goal, ours.cpu_us(), peer.cpu_us(),
              peer.cpu_us() > 0 ? ours.cpu_us() / peer.cpu_us() : 0.0, load_average());
}

}  // namespace molvek::bench
