/*
 * Encodes and decodes Base64 in the standard and URL alphabets on top of OpenSSL's block coder.
 * That coder knows only the standard alphabet, so URL text is translated after encoding and before
 * decoding. Decoding is strict: alphabet, padding and unused bits are checked before any byte is
 * decoded, and a failure gives no value. Empty input is valid both ways and gives an empty string.
 */
#include "core/util/base64.hpp"

#include <openssl/evp.h>

#include <limits>

namespace molvek::util {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// EVP's block coder takes an int length: code longer inputs in pieces of whole groups.
constexpr std::size_t kChunk = (std::numeric_limits<int>::max() / 4 / 3) * 3;

}  // namespace

std::string base64_encode(std::string_view bytes, Base64 alphabet) {
  std::string out;
  out.resize((bytes.size() + 2) / 3 * 4);
  std::size_t written = 0;
  // A piece is a multiple of 3 bytes, so "=" can appear only at the very end. EVP_EncodeBlock also
  // writes a NUL after each piece; the next piece overwrites it, and the last one falls on the
  // string's own terminator.
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, bytes.size() - at);
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                        reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                        static_cast<int>(n)));
  }
  out.resize(written);
  if (alphabet == Base64::url) {
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64 alphabet) {
  // EVP_DecodeBlock skips white space and ignores stray bits, so the checks are ours.
  std::string in(text);
  if (alphabet == Base64::url) {
    for (char& c : in) {
      // Must come before the translation, after which "+" and "-" could not be told apart.
      if (c == '+' || c == '/') return std::nullopt;
      c = c == '-' ? '+' : c == '_' ? '/' : c;
    }
    // A single left-over character carries 6 bits, too few for a byte.
    if (in.size() % 4 == 1) return std::nullopt;
    // Padding is optional in URL text but must be complete if present: 6 characters without "="
    // get 2 added.
    if (in.find('=') == std::string::npos) in.append((4 - in.size() % 4) % 4, '=');
  }
  if (in.size() % 4 != 0) return std::nullopt;
  std::size_t fill = 0;
  while (fill < 2 && fill < in.size() && in[in.size() - 1 - fill] == '=') ++fill;
  // A third "=" or one in the middle is caught here, as it is not in the alphabet.
  for (std::size_t i = 0; i + fill < in.size(); ++i)
    if (kStandard.find(in[i]) == std::string_view::npos) return std::nullopt;
  if (fill > 0) {
    // Bits of the last character that reach no output byte must be zero: "QQ==" passes because Q
    // is 16, while "QR==" fails because R is 17.
    const auto last = kStandard.find(in[in.size() - 1 - fill]);
    if ((fill == 1 && (last & 0x03)) || (fill == 2 && (last & 0x0F))) return std::nullopt;  // stray bits
  }
  std::string out(in.size() / 4 * 3, '\0');
  std::size_t written = 0;
  for (std::size_t at = 0; at < in.size(); at += kChunk / 3 * 4) {
    const std::size_t n = std::min(kChunk / 3 * 4, in.size() - at);
    const int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                    reinterpret_cast<const unsigned char*>(in.data() + at), static_cast<int>(n));
    if (got < 0) return std::nullopt;
    written += static_cast<std::size_t>(got);
  }
  // For "QQ==" the coder reports 3 bytes; taking off the fill of 2 leaves the single byte "A".
  out.resize(written - fill);  // the block coder counts the fill as zero bytes
  return out;
}

}  // namespace molvek::util
