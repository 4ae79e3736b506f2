#pragma once
// The one secure random source: OpenSSL's generator, seeded by the system.

#include <cstddef>
#include <string>

namespace molvek::util {

/// Fills `out` with `n` random bytes fit for keys, tokens, masks and boundaries. Any thread;
/// throws std::runtime_error when the source fails (nothing safe can go on without it).
void random_bytes(void* out, std::size_t n);

/// `n` bytes of random_bytes as 2n lower-case hex digits: tokens, session, install and report ids.
/// Any thread; throws as random_bytes does (never a weaker stand-in such as the clock).
std::string random_hex(std::size_t n);

/// Fills `out` with `n` bytes of the same source for identifiers (request and trace ids, never
/// keys or secrets), taken from a pool of this thread drawn 4 KiB at a time: a draw costs the
/// generator's locks and a process check, which for 16 bytes each was most of making an id. A
/// forked child starts a fresh pool, so it never repeats its parent's bytes.
void id_random_bytes(void* out, std::size_t n);

}  // namespace molvek::util
