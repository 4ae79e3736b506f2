#include "shell/allocator.hpp"

#include <malloc.h>

namespace molvek::shell {

void fix_allocator_settings() {
  // Left to itself, glibc raises the map and trim thresholds after the first large block is
  // freed (up to 32 and 64 MiB), so each pool thread's arena then keeps tens of MiB after a large
  // answer, which malloc_trim never hands back from such an arena. Blocks of 1 MiB and more
  // (bodies, answer texts) are mapped of their own and go back on free.
  constexpr int kMapOwnAbove = 1 << 20;
  constexpr int kTrimTopAbove = 4 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kMapOwnAbove);
  ::mallopt(M_TRIM_THRESHOLD, kTrimTopAbove);
}

}  // namespace molvek::shell
