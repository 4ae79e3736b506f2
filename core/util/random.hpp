#pragma once
// The one secure random source: OpenSSL's generator, seeded by the system.

#include <cstddef>

namespace molvek::util {

/// Fills `out` with `n` random bytes fit for keys, tokens, masks and boundaries. Any thread;
/// throws std::runtime_error when the source fails (nothing safe can go on without it).
void random_bytes(void* out, std::size_t n);

}  // namespace molvek::util
