#pragma once
// The few URL facts OAuth 2.0 needs, read with libcurl's URL parser.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace molvek::oauth2 {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 in square brackets
  std::optional<std::uint16_t> port;  // only when written
  std::string path = "/";  // "/" when empty
};

/// Parses an absolute URL; the error carries the parser's text. Pure.
Result<UrlParts> parse_url(std::string_view url);

/// The URL's scheme when it is http or https; otherwise an error saying what is wrong (a
/// relative URL, another scheme). Pure.
Result<std::string> web_scheme(std::string_view url);

}  // namespace molvek::oauth2
