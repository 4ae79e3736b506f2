#pragma once
#include <string>
#include <string_view>

namespace molvek::util {

/// The SHA-256 of `bytes` in lower-case hex (64 characters). Pure.
std::string sha256_hex(std::string_view bytes);

}  // namespace molvek::util
