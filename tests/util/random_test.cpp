// The pooled source of identifier bytes: pieces of any size, across refills of the pool,
// never repeat one another.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "core/util/random.hpp"

namespace molvek::util {
namespace {

TEST(IdRandomBytes, PiecesOfAnySizeAcrossRefillsAreFresh) {
  // Sizes that end exactly at, short of and past the pool's 4 KiB, and one larger than it.
  for (const std::size_t size : {std::size_t{16}, std::size_t{4096}, std::size_t{3000}, std::size_t{5000}, std::size_t{8}}) {
    SCOPED_TRACE(size);
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
      std::string piece(size, '\0');
      id_random_bytes(piece.data(), piece.size());
      EXPECT_TRUE(seen.insert(piece).second);
      // Not left as it was: at most a few of the bytes may happen to be zero.
      EXPECT_LT(std::count(piece.begin(), piece.end(), '\0'), static_cast<std::ptrdiff_t>(size / 8 + 4));
    }
  }
  id_random_bytes(nullptr, 0);  // nothing asked, nothing drawn
}

}  // namespace
}  // namespace molvek::util
