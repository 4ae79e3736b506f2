#pragma once
// The best of a few timed runs: the figure least touched by the rest of the machine.

#include <algorithm>
#include <chrono>
#include <functional>

#include "bench/support/quick.hpp"

namespace molvek::bench {

/// The shortest of `runs` runs of `fn` in seconds; one run in the quick mode.
inline double best_secs(int runs, const std::function<void()>& fn) {
  if (quick()) runs = 1;
  double best = 1e100;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace molvek::bench
