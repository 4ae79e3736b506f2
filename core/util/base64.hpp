#pragma once
// Base64 (RFC 4648) through OpenSSL's EVP block coder: the standard alphabet with "=" fill,
// or the URL-safe alphabet without fill.

#include <optional>
#include <string>
#include <string_view>

namespace molvek::util {

enum class Base64 { standard, url };

/// `bytes` in base64: standard with "=" fill, or URL-safe without fill. Pure.
std::string base64_encode(std::string_view bytes, Base64 alphabet = Base64::standard);

/// The bytes of strict base64: whole quartets (the URL alphabet may drop its fill), fill only
/// at the end, no characters outside the alphabet, no stray bits; nullopt otherwise. Pure.
std::optional<std::string> base64_decode(std::string_view text, Base64 alphabet = Base64::standard);

}  // namespace molvek::util
