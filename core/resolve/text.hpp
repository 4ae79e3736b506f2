#pragma once
// Small text helpers shared by substitution, resolution and the OAuth 2.0 configuration.

#include <string>
#include <string_view>

namespace molvek::resolve {

/// The text without leading and trailing white space as Unicode defines it (spaces, tabs,
/// line breaks, no-break and other Unicode spaces); pure.
std::string_view trim(std::string_view text);

/// True when `a` and `b` are equal ignoring ASCII letter case (no trimming); pure.
bool iequals(std::string_view a, std::string_view b);

/// Standard Base64 with "=" fill, or the URL-safe alphabet without fill; pure.
std::string base64_encode(std::string_view bytes, bool url_safe = false);

}  // namespace molvek::resolve
