#include "core/oauth2/url.hpp"

#include <curl/curl.h>

#include "core/util/curl.hpp"
#include "core/util/number.hpp"
#include "core/util/text.hpp"

namespace molvek::oauth2 {

using util::url_part;

Result<UrlParts> parse_url(std::string_view url) {
  // The flag lets libcurl accept schemes it has no support for, so that web_scheme can name the
  // scheme in its error.
  auto parsed = util::parse_curl_url(std::string(url), CURLU_NON_SUPPORT_SCHEME);
  if (!parsed) return parsed.error();
  const util::CurlUrl& u = *parsed;
  UrlParts parts;
  if (auto scheme = url_part(u.get(), CURLUPART_SCHEME)) parts.scheme = util::lower_ascii(*scheme);
  if (auto host = url_part(u.get(), CURLUPART_HOST)) parts.host = util::lower_ascii(*host);
  // A port that does not fit 16 bits becomes 0, still distinct from no port written.
  if (auto port = url_part(u.get(), CURLUPART_PORT)) parts.port = util::parse_int<std::uint16_t>(*port).value_or(0);
  if (auto path = url_part(u.get(), CURLUPART_PATH); path && !path->empty()) parts.path = std::move(*path);
  return parts;
}

Result<std::string> web_scheme(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return parts.error();
  if (parts->scheme != "http" && parts->scheme != "https")
    return make_error(Errc::invalid_input, "URL scheme is not http or https: " + parts->scheme);
  return parts->scheme;
}

}  // namespace molvek::oauth2
