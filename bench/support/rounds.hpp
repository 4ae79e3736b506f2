#pragma once
// What the benchmarks that take turns with a baseline over a few rounds share: the load of the
// machine printed beside each round, and the median of the rounds.

#include <algorithm>
#include <fstream>
#include <functional>
#include <vector>

namespace molvek::bench {

/// The one-minute load average; 0 where the kernel does not tell.
inline double load_average() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

/// The median of the rounds (the upper one of an even count).
template <class T, class Less = std::less<T>>
T median_of(std::vector<T> rounds, Less less = {}) {
  std::sort(rounds.begin(), rounds.end(), less);
  return rounds[rounds.size() / 2];
}

}  // namespace molvek::bench
