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

// The one maker of hex tokens and ids (MCP tokens and sessions, crash report and install ids).
TEST(RandomHex, TwoLowerCaseDigitsPerByteAndFreshEachTime) {
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{12}, std::size_t{16}, std::size_t{32}}) {
    SCOPED_TRACE(bytes);
    const std::string hex = random_hex(bytes);
    EXPECT_EQ(hex.size(), 2 * bytes);
    EXPECT_TRUE(std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    if (bytes > 0) {
      EXPECT_NE(hex, random_hex(bytes));
    }
  }
}

}  // namespace
}  // namespace molvek::util
