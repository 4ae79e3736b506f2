#pragma once
#include <string>
#include <string_view>

namespace molvek::util {

/// `bytes` written as lower-case hex, two digits a byte. Pure.
std::string hex_lower(std::string_view bytes);

/// The SHA-256 of `bytes` in lower-case hex (64 characters). Pure.
std::string sha256_hex(std::string_view bytes);

}  // namespace molvek::util
