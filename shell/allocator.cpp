#include "shell/allocator.hpp"

#include <malloc.h>

namespace molvek::shell {

void fix_allocator_settings() {
  // Left to itself, glibc raises the map and trim thresholds after the first large block is
  // freed (up to 32 and 64 MiB), so each pool thread's arena then keeps tens of MiB after a large
  // answer, which malloc_trim never hands back from such an arena. Blocks of 1 MiB and more
  // (bodies, answer texts) are mapped of their own and go back on free. A thread's arena gives
  // back the free top of its heap only on a free, once that top passes the trim threshold
  // (malloc_trim never shrinks it), so the threshold is the most each of the ~15 pool threads
  // keeps after a large answer: at 4 MiB they held ~20 MB between them for good (measured after
  // five 50 MB answers), at glibc's own starting value of 128 KiB ~2 MB.
  constexpr int kMapOwnAbove = 1 << 20;
  constexpr int kTrimTopAbove = 128 << 10;
  ::mallopt(M_MMAP_THRESHOLD, kMapOwnAbove);
  ::mallopt(M_TRIM_THRESHOLD, kTrimTopAbove);
}

}  // namespace molvek::shell
