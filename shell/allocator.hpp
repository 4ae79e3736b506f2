#pragma once
// The process's allocator settings for a program that holds and frees large values: answer
// texts of hundreds of MB and JSON trees of millions of nodes.

#include <cstddef>

namespace molvek::shell {

/// Fixes glibc's allocator thresholds for the whole process. Call it first in main(), before any
/// thread starts.
void fix_allocator_settings();

/// Blocks from this size up are handed back a slice at a time before they are freed (see
/// release_pages).
inline constexpr std::size_t kSlicedFreeAbove = std::size_t{16} << 20;

/// Gives the whole pages inside [data, data + size) back to the system, kSliceBytes at a time;
/// what they held reads as zero afterwards, the bytes of the partial pages at either end stay.
/// The block stays allocated and is freed as before. Unmapping a block of hundreds of MB in one
/// call holds the process's memory map locked for the whole of it (about 0.2 s a GiB here),
/// and every other thread that maps, unmaps or moves its heap's end meanwhile waits, the
/// window's main loop too; giving the pages back in slices lets them in between, and the final
/// unmap of an emptied range is short. Any thread.
void release_pages(void* data, std::size_t size) noexcept;
inline constexpr std::size_t kSliceBytes = std::size_t{4} << 20;

}  // namespace molvek::shell
