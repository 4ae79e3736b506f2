#pragma once
// application/x-www-form-urlencoded as token endpoints and redirects speak it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace molvek::oauth2 {

using Form = std::vector<std::pair<std::string, std::string>>;

/// Reads a query or form body: tabs and line breaks dropped, everything from the first "#" on
/// ignored, pairs split at "&" (empty ones skipped) and at their first "=", "+" as space,
/// %XX escapes decoded, invalid UTF-8 replaced by U+FFFD. Pairs in order, repeats kept. Pure.
Form form_decode(std::string_view text);

/// The form encoding of one text for HTTP Basic client authentication (RFC 6749 2.3.1):
/// its form-encoded name with no trailing "=". Pure.
std::string form_encode_credential(std::string_view text);

}  // namespace molvek::oauth2
