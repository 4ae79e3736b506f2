#include "shell/allocator.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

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

void release_pages(void* data, std::size_t size) noexcept {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Whole pages only: the allocator keeps its own words just before and after a block.
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t end = (begin + size) & ~(page - 1);
  for (std::uintptr_t at = first; at < end; at += kSliceBytes) {
    const std::uintptr_t len = std::min<std::uintptr_t>(kSliceBytes, end - at);
    // MADV_DONTNEED takes the map lock only to read (or just the region's own lock), one slice
    // at a time; a failure leaves the pages to the free, as before.
    (void)::madvise(reinterpret_cast<void*>(at), len, MADV_DONTNEED);
  }
}

}  // namespace molvek::shell
