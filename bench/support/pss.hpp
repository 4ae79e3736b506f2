#pragma once
// The memory figures of every benchmark: a process's resident and proportional set sizes, as
// the kernel sums them in /proc/<pid>/smaps_rollup.

#include <fstream>
#include <string>

namespace molvek::bench {

/// The totals of one smaps_rollup file in KiB; `read` is false where the kernel told nothing
/// (the process has gone, or the file is not there).
struct Rollup {
  long rssKib = 0;
  long pssKib = 0;
  bool read = false;
};

inline Rollup read_rollup(const std::string& path) {
  std::ifstream in(path);
  Rollup r;
  std::string key;
  while (in >> key) {
    if (key == "Rss:") {
      in >> r.rssKib;
      r.read = true;
    } else if (key == "Pss:") {
      in >> r.pssKib;
    }
    in.ignore(1 << 20, '\n');
  }
  return r;
}

/// Proportional set size of this process in KiB; 0 where the kernel does not tell.
inline long pss_kib() { return read_rollup("/proc/self/smaps_rollup").pssKib; }

}  // namespace molvek::bench
