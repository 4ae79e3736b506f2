/*
 * Gives out RAND_bytes output directly or, for ids, through a thread's own pool that
 * id_random_bytes hands out in order and refills by random_bytes, while a fork handler marks the
 * child's pool as spent.
 */
#include "core/util/random.hpp"

#include <openssl/rand.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "core/util/digest.hpp"

namespace molvek::util {

void random_bytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    // RAND_bytes takes an int length, so larger requests go in pieces.
    const int chunk = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    if (RAND_bytes(p, chunk) != 1) throw std::runtime_error("the secure random source failed");
    p += chunk;
    n -= static_cast<std::size_t>(chunk);
  }
}

std::string random_hex(std::size_t n) {
  std::string bytes(n, '\0');
  random_bytes(bytes.data(), n);
  return hex_lower(bytes);
}

namespace {

struct IdPool {
  std::array<std::uint8_t, 4096> bytes;
  std::size_t used = 4096;
};
thread_local IdPool id_pool;

// fork copies only the calling thread, so its pool is the only one the child must drop.
void forget_pool_in_child() { id_pool.used = id_pool.bytes.size(); }

}  // namespace

void id_random_bytes(void* out, std::size_t n) {
  static const int registered = ::pthread_atfork(nullptr, nullptr, forget_pool_in_child);
  (void)registered;
  IdPool& pool = id_pool;
  auto* p = static_cast<std::uint8_t*>(out);
  while (n > 0) {
    if (pool.used == pool.bytes.size()) {
      random_bytes(pool.bytes.data(), pool.bytes.size());
      // Set only after the fill: if random_bytes throws, the pool still counts as spent and the
      // next call tries again.
      pool.used = 0;
    }
    const std::size_t take = std::min(n, pool.bytes.size() - pool.used);
    std::memcpy(p, pool.bytes.data() + pool.used, take);
    pool.used += take;
    p += take;
    n -= take;
  }
}

}  // namespace molvek::util
