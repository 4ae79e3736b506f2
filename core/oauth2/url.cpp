#include "core/oauth2/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace molvek::oauth2 {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

Result<UrlParts> parse_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return make_error(Errc::internal, "out of memory");
  std::string text(url);
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return make_error(Errc::invalid_input, curl_url_strerror(rc));
  UrlParts parts;
  if (auto scheme = part(u.get(), CURLUPART_SCHEME)) parts.scheme = lower(std::move(*scheme));
  if (auto host = part(u.get(), CURLUPART_HOST)) parts.host = lower(std::move(*host));
  if (auto port = part(u.get(), CURLUPART_PORT)) parts.port = static_cast<std::uint16_t>(std::stoul(*port));
  if (auto path = part(u.get(), CURLUPART_PATH); path && !path->empty()) parts.path = std::move(*path);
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
