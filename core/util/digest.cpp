/*
 * Hashes with OpenSSL's one-shot SHA256 and spells the raw digest through hex_lower.
 */
#include "core/util/digest.hpp"

#include <openssl/sha.h>

namespace molvek::util {

std::string hex_lower(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (char c : bytes) {
    // A plain char may be signed: byte 0xE9 would then shift to a negative index, while unsigned
    // it gives 14 and 9, "e9".
    const auto b = static_cast<unsigned char>(c);
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace molvek::util
