#pragma once
// The quick mode every benchmark has: `make test` runs each with MOLVEK_BENCH_QUICK=1 at small
// sizes and one round, so that a change that breaks a benchmark fails like a broken test.
// Its figures mean nothing; `make bench` runs the full sizes.

#include <cstdlib>
#include <cstring>

namespace molvek::bench {

/// True when MOLVEK_BENCH_QUICK is set to anything but "" or "0".
inline bool quick() {
  const char* v = std::getenv("MOLVEK_BENCH_QUICK");
  return v && *v && std::strcmp(v, "0") != 0;
}

/// `full`, or `small` in the quick mode.
template <class T>
T sized(T full, T small) {
  return quick() ? small : full;
}

}  // namespace molvek::bench
