#include "core/resolve/uuid.hpp"

#include "core/util/random.hpp"

#include <algorithm>
#include <cstring>

namespace molvek::resolve {

namespace {
void set_version_bits(std::span<Uuid> out) {
  for (Uuid& u : out) {
    u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x40);
    u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);
  }
}
}  // namespace

void random_uuids(std::span<Uuid> out) {
  if (out.empty()) return;
  util::random_bytes(out.data(), out.size_bytes());
  set_version_bits(out);
}

void id_uuids(std::span<Uuid> out) {
  if (out.empty()) return;
  util::id_random_bytes(out.data(), out.size_bytes());
  set_version_bits(out);
}

Uuid random_uuid() {
  Uuid u{};
  random_uuids({&u, 1});
  return u;
}

void write_uuid_hex(char* out, const Uuid& u, std::size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  bytes = std::min(bytes, u.size());
  for (std::size_t i = 0; i < bytes; ++i) {
    out[2 * i] = kHex[u[i] >> 4];
    out[2 * i + 1] = kHex[u[i] & 15];
  }
}

void append_uuid_hex(std::string& out, const Uuid& u, std::size_t bytes) {
  bytes = std::min(bytes, u.size());
  const std::size_t at = out.size();
  out.resize(at + 2 * bytes);  // written in place
  write_uuid_hex(out.data() + at, u, bytes);
}

std::string uuid_hex(const Uuid& u) {
  std::string out;
  out.reserve(2 * u.size());  // one allocation
  append_uuid_hex(out, u);
  return out;
}

std::string uuid_text(const Uuid& u) {
  // Two digits a byte from one table, into a buffer copied once: an import names every
  // request it makes with one.
  static constexpr auto kPairs = [] {
    constexpr char kHex[] = "0123456789abcdef";
    std::array<std::array<char, 2>, 256> pairs{};
    for (std::size_t b = 0; b < pairs.size(); ++b) pairs[b] = {kHex[b >> 4], kHex[b & 15]};
    return pairs;
  }();
  static constexpr std::array<std::uint8_t, 16> kAt = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  char out[36];
  out[8] = out[13] = out[18] = out[23] = '-';
  for (std::size_t i = 0; i < u.size(); ++i) std::memcpy(out + kAt[i], kPairs[u[i]].data(), 2);
  return std::string(out, sizeof out);
}

std::uint64_t uuid_low64(const Uuid& u) {
  std::uint64_t n = 0;
  for (size_t i = 8; i < 16; ++i) n = (n << 8) | u[i];
  return n;
}

}  // namespace molvek::resolve
