#include "core/util/random.hpp"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace molvek::util {

void random_bytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const int chunk = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    if (RAND_bytes(p, chunk) != 1) throw std::runtime_error("the secure random source failed");
    p += chunk;
    n -= static_cast<std::size_t>(chunk);
  }
}

}  // namespace molvek::util
