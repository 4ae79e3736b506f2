#include "core/resolve/uuid.hpp"

#include "core/util/random.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// The 8 lower-case hexadecimal digits of `v` as bytes in text order: each nibble spread into a
// byte of its own, then all eight made digits at once.
constexpr std::uint64_t hex_digits32(std::uint64_t x) {
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFu;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFu;
  x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Fu;  // the first digit's nibble in the highest byte
  const std::uint64_t letters = ((x + 0x0606060606060606u) >> 4) & 0x0101010101010101u;  // nibbles 10..15
  x += 0x3030303030303030u + letters * ('a' - '0' - 10);
  if constexpr (std::endian::native == std::endian::little) x = __builtin_bswap64(x);
  return x;
}

// The 16 digits of `v`, most significant first, at out[0, 16).
inline void write_hex64(char* out, std::uint64_t v) {
  const std::uint64_t high = hex_digits32(v >> 32), low = hex_digits32(v & 0xFFFFFFFFu);
  std::memcpy(out, &high, 8);
  std::memcpy(out + 8, &low, 8);
}

std::uint64_t big_endian64(const std::uint8_t* bytes) {
  std::uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n = (n << 8) | bytes[i];
  return n;
}

// The text of the UUID whose bytes 0-7 and 8-15 read big-endian are `hi` and `lo`.
void write_text_of(char* out, std::uint64_t hi, std::uint64_t lo) {
  char digits[32];
#if defined(__SSE2__)
  // All 32 digits at once in two vectors: each byte's nibbles side by side, then digits made of
  // them; a third of the steps of the eight-digit words, and every import names each record.
  const __m128i bytes = _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(lo)), static_cast<long long>(__builtin_bswap64(hi)));
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i high_nibbles = _mm_and_si128(_mm_srli_epi16(bytes, 4), low4), low_nibbles = _mm_and_si128(bytes, low4);
  auto to_digits = [](__m128i nibbles) {
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
  };
  _mm_storeu_si128(reinterpret_cast<__m128i*>(digits), to_digits(_mm_unpacklo_epi8(high_nibbles, low_nibbles)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(digits + 16), to_digits(_mm_unpackhi_epi8(high_nibbles, low_nibbles)));
#else
  write_hex64(digits, hi);
  write_hex64(digits + 16, lo);
#endif
  std::memcpy(out, digits, 8);
  out[8] = '-';
  std::memcpy(out + 9, digits + 8, 4);
  out[13] = '-';
  std::memcpy(out + 14, digits + 12, 4);
  out[18] = '-';
  std::memcpy(out + 19, digits + 16, 4);
  out[23] = '-';
  std::memcpy(out + 24, digits + 20, 12);
}

// splitmix64's output function: a bijection of 64-bit numbers.
constexpr std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

}  // namespace

void write_uuid_text(char* out, const Uuid& u) { write_text_of(out, big_endian64(u.data()), big_endian64(u.data() + 8)); }

std::string uuid_text(const Uuid& u) {
  char out[36];
  write_uuid_text(out, u);
  return std::string(out, sizeof out);
}

IdSequence::IdSequence() {
  std::uint64_t seed[2];
  util::id_random_bytes(seed, sizeof seed);
  state_ = seed[0];
  key_ = seed[1];
}

void IdSequence::assign_next(std::string& out) {
  constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15u;  // odd: the state visits all 2^64 values
  state_ += kGamma;
  const std::uint64_t whole = mix64(state_), rest = mix64(state_ ^ key_);
  // `whole` fills the 64 bits outside the version and variant: byte 7 and bytes 9-15.
  const std::uint64_t hi = (rest & ~std::uint64_t{0xF0FF}) | 0x4000u | (whole >> 56);
  const std::uint64_t lo = 0x8000000000000000u | ((rest & 0x3Fu) << 56) | (whole & 0x00FFFFFFFFFFFFFFu);
  char text[36];
  write_text_of(text, hi, lo);
  util::assign_text(out, std::string_view(text, sizeof text));
}

std::string IdSequence::next() {
  std::string out;
  assign_next(out);
  return out;
}

std::uint64_t uuid_low64(const Uuid& u) { return big_endian64(u.data() + 8); }

}  // namespace molvek::resolve
