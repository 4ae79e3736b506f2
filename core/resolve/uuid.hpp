#pragma once
// Version-4 UUIDs from the operating system's random source: the one random draw behind
// every dynamic value, the sign-in state and the PKCE verifier.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace molvek::resolve {

using Uuid = std::array<std::uint8_t, 16>;

/// A fresh version-4 UUID (RFC 9562 version and variant bits set); any thread.
/// Throws std::system_error only when the kernel's random source refuses to deliver bytes.
Uuid random_uuid();
/// Fresh version-4 UUIDs into each of `out`, from one draw of the random source (each draw
/// costs the generator's locks and a process check).
void random_uuids(std::span<Uuid> out);
/// The same for identifiers (util::id_random_bytes): request and trace ids, never secrets.
void id_uuids(std::span<Uuid> out);

/// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case hexadecimal.
std::string uuid_text(const Uuid& u);
/// The same text into out[0, 36).
void write_uuid_text(char* out, const Uuid& u);

/// Version-4 UUIDs as text for the records of one batch (an import names every request it makes
/// with one): 16 bytes of util::id_random_bytes when made, then each id from one step of a
/// splitmix64 generator on them, the step's 64 bits whole in the id (so ids are distinct within
/// a batch) and the other 58 random bits keyed by the seed's second half (so two batches whose
/// steps meet still differ). Identifiers only, never secrets: one id tells the next. One thread.
class IdSequence {
 public:
  IdSequence();
  /// The next id, assigned to `out` (one allocation at most).
  void assign_next(std::string& out);
  std::string next();

 private:
  std::uint64_t state_ = 0, key_ = 0;
};

/// The 32 lower-case hexadecimal digits without hyphens.
std::string uuid_hex(const Uuid& u);

/// Writes the lower-case hexadecimal digits of the first `bytes` bytes of `u` (at most 16) to
/// out[0, 2 * bytes).
void write_uuid_hex(char* out, const Uuid& u, std::size_t bytes = 16);

/// Appends the lower-case hexadecimal digits of the first `bytes` bytes of `u` (at most 16).
void append_uuid_hex(std::string& out, const Uuid& u, std::size_t bytes = 16);

/// Bytes 8 to 15 read as one big-endian unsigned number: the value each random choice uses.
std::uint64_t uuid_low64(const Uuid& u);

}  // namespace molvek::resolve
