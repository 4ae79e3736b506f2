// The allocator settings: what a pool thread frees after a large answer goes back to the system
// instead of staying with that thread's heap; a large block goes back in slices, so its free
// never holds the memory map against the other threads for the whole of it.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "shell/allocator.hpp"

namespace molvek::shell {
namespace {

// From the page tables (smaps_rollup), not the counters of statm, which a thread updates late.
long resident_bytes() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  long kib = 0;
  while (in >> key) {
    if (key == "Rss:" && in >> kib) return kib * 1024;
  }
  return -1;
}

volatile unsigned char g_sink = 0;

TEST(Allocator, ThreadHeapGivesBackWhatItFreed) {
  fix_allocator_settings();
  // Blocks under the map threshold come from the thread's own heap; 3.5 MiB of them stays under
  // the threshold glibc keeps for a heap's top on its own count.
  constexpr std::size_t kBlock = 256 << 10;
  constexpr int kBlocks = 14;
  long peak = 0;
  long after = 0;
  std::thread([&] {
    // The reader's own first allocations in this thread come before the blocks, so none of
    // them sits above the blocks in the heap and holds its top in place.
    const long before = resident_bytes();
    std::vector<unsigned char*> blocks;
    for (int i = 0; i < kBlocks; ++i) {
      auto* b = static_cast<unsigned char*>(std::malloc(kBlock));
      ASSERT_NE(b, nullptr);
      std::memset(b, i + 1, kBlock);
      blocks.push_back(b);
    }
    peak = resident_bytes();
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
      g_sink = g_sink + (*it)[kBlock / 2];
      std::free(*it);
    }
    after = resident_bytes();
    EXPECT_GT(peak, before);
  }).join();
  EXPECT_GE(peak - after, static_cast<long>(kBlock * kBlocks) - (1L << 20))
      << "resident at the peak " << peak << " B, after the frees " << after << " B";
}

TEST(Allocator, ReleasedPagesGoBackAndTheBlockKeepsItsEnds) {
  // A block that neither begins nor ends on a page, as the allocator hands them out.
  constexpr std::size_t kSize = (std::size_t{40} << 20) + 123;
  auto* block = static_cast<unsigned char*>(std::malloc(kSize + 64));
  ASSERT_NE(block, nullptr);
  unsigned char* data = block + 17;
  std::memset(block, 0x5a, kSize + 64);
  const long before = resident_bytes();
  release_pages(data, kSize);
  const long after = resident_bytes();
  EXPECT_GE(before - after, static_cast<long>(kSize) - (2L << 20)) << "resident before " << before << " B, after " << after << " B";
  // The bytes around the block and in its partial first and last pages are still there; a
  // whole page inside reads as zero.
  EXPECT_EQ(block[16], 0x5a);
  EXPECT_EQ(data[0], 0x5a);
  EXPECT_EQ(data[kSize - 1], 0x5a);
  EXPECT_EQ(data[kSize], 0x5a);
  EXPECT_EQ(data[kSize / 2], 0);
  std::free(block);
}

namespace {

struct FreeWhileMapping {
  double free_ms = 0, longest_wait_ms = 0;
  int calls_during = 0;
};

// Frees a block of SIZE while another thread maps and unmaps a small region over and over, as
// the window's main loop's allocator does; each of its calls waits while the memory map is
// locked against it. Only the calls that overlap the free are counted.
FreeWhileMapping free_while_mapping(std::size_t size) {
  using Clock = std::chrono::steady_clock;
  // Called, not a new-expression, so the pair is never left out.
  auto* block = static_cast<unsigned char*>(::operator new(size));
  std::memset(block, 1, size);
  std::atomic<int> calls{0};
  std::atomic<bool> freeing{false}, done{false};
  FreeWhileMapping out;
  std::thread other([&] {
    constexpr std::size_t kSmall = 64 << 10;
    while (!done.load()) {
      const bool during = freeing.load();
      const auto t0 = Clock::now();
      void* q = ::mmap(nullptr, kSmall, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (q != MAP_FAILED) ::munmap(q, kSmall);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (during || freeing.load()) out.longest_wait_ms = std::max(out.longest_wait_ms, ms);
      calls.fetch_add(1);
    }
  });
  while (calls.load() < 100) std::this_thread::yield();
  const int calls_before = calls.load();
  freeing = true;
  const auto t0 = Clock::now();
  ::operator delete(block, size);
  out.free_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  freeing = false;
  out.calls_during = calls.load() - calls_before;
  done = true;
  other.join();
  return out;
}

}  // namespace

TEST(Allocator, ALargeFreeLetsOtherThreadsMapMemoryMeanwhile) {
  fix_allocator_settings();
  // Freed in one unmap, the other thread waits about as long as the free takes, every time; a
  // busy machine that stops the mapping thread for a while in one try does not in all of them.
  FreeWhileMapping last;
  for (int attempt = 0; attempt < 4; ++attempt) {
    last = free_while_mapping(std::size_t{256} << 20);
    if (last.longest_wait_ms < last.free_ms / 4) return;
  }
  ADD_FAILURE() << "in 4 tries another thread's mapping waited " << last.longest_wait_ms << " ms of the free's "
                << last.free_ms << " ms (" << last.calls_during << " calls meanwhile)";
}

}  // namespace
}  // namespace molvek::shell
