// The allocator settings: what a pool thread frees after a large answer goes back to the system
// instead of staying with that thread's heap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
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

}  // namespace
}  // namespace molvek::shell
