#include "core/store/error.hpp"

#include <cstdint>
#include <cstring>

namespace molvek::store {
namespace {

// Length of the well-formed UTF-8 sequence at `pos`, or 0 (overlongs, surrogates and values
// above U+10FFFF are malformed, as the standard says).
std::size_t utf8_length(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
  }
  return len;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  // Collection files are mostly ASCII: skip eight such bytes at a time.
  while (i + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < bytes.size()) {
    const std::size_t n = utf8_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_length(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

Error io_error(const std::filesystem::path& path, int os_error) {
  std::string what = std::strerror(os_error);
  return make_error(Errc::io, path_text(path) + ": " + what + " (os error " + std::to_string(os_error) + ")", what);
}

Error toml_error(std::string_view path, std::string_view message) {
  return make_error(Errc::invalid_input, std::string(path) + ": " + std::string(message), std::string(message));
}

Error not_collection(std::string_view path) {
  return make_error(Errc::not_found,
                    std::string(path) + " is not an Molvek collection folder (no collection.toml)");
}

}  // namespace molvek::store
