#pragma once
// The memory figure of every benchmark: this process's proportional set size, as the kernel
// sums it in /proc/self/smaps_rollup.

#include <fstream>
#include <string>

namespace molvek::bench {

/// Proportional set size of this process in KiB; 0 where the kernel does not tell.
inline long pss_kib() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

}  // namespace molvek::bench
