#include "core/http/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string_view>

#include "core/util/curl.hpp"
#include "core/util/number.hpp"
#include "core/util/text.hpp"

namespace molvek::http {

namespace {

using util::url_part;

/// The name of the first `{{name}}` reference left in TEXT (resolution keeps a reference whose
/// variable has no value as written), or nothing.
std::optional<std::string> unresolved_reference(const std::string& text) {
  for (auto open = text.find("{{"); open != std::string::npos; open = text.find("{{", open + 2)) {
    const auto close = text.find("}}", open + 2);
    if (close == std::string::npos) return std::nullopt;
    const auto name = util::trim_ascii(std::string_view(text).substr(open + 2, close - open - 2));
    if (!name.empty() && name.find_first_of("{} \t\r\n") == std::string_view::npos) return std::string(name);
  }
  return std::nullopt;
}

Error url_error(CURLUcode rc, const std::string& text) {
  // libcurl's word for an empty text is "Bad scheme", which names nothing the user typed.
  if (util::trim_ascii(text).empty()) return make_error(Errc::invalid_input, "invalid URL: the URL is empty");
  // Nor does it say why "{{baseUrl}}/echo" has no scheme: its variable has no value.
  if (auto name = unresolved_reference(text)) {
    Error e = make_error(Errc::invalid_input, "invalid URL " + text + ": the variable \u201c" + *name + "\u201d has no value");
    e.detail = curl_url_strerror(rc);
    return e;
  }
  return make_error(Errc::invalid_input, std::string("invalid URL ") + text + ": " + curl_url_strerror(rc));
}

}  // namespace

bool Url::same_origin(const Url& o) const {
  return scheme == o.scheme && host == o.host && effectivePort == o.effectivePort;
}

std::string Url::bare_host() const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool is_ip_host(const std::string& host) {
  std::string h = host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

Result<Url> parse_url(const std::string& reference, const Url* base) {
  util::CurlUrl handle = util::make_curl_url();
  if (!handle) return make_error(Errc::internal, "out of memory");
  CURLU* const u = handle.get();
  CURLUcode rc;
  if (base) {
    rc = curl_url_set(u, CURLUPART_URL, base->text.c_str(), 0);
    if (rc != CURLUE_OK) return url_error(rc, base->text);
  }
  // Characters outside the URL syntax (spaces, non-ASCII) are percent-encoded, as browsers do;
  // libcurl leaves a fragment out of that and refuses a blank in it, which never goes on the wire.
  std::string text = reference;
  if (const std::size_t hash = text.find('#'); hash != std::string::npos) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string fragment;
    for (unsigned char c : std::string_view(text).substr(hash + 1)) {
      if (c <= 0x20 || c == 0x7F) {
        fragment += '%';
        fragment += kHex[c >> 4];
        fragment += kHex[c & 15];
      } else {
        fragment += static_cast<char>(c);
      }
    }
    text.replace(hash + 1, std::string::npos, fragment);
  }
  rc = curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return url_error(rc, reference);
  Url url;
  url.scheme = url_part(u, CURLUPART_SCHEME).value_or("");
  auto host = url_part(u, CURLUPART_HOST);
  if (!host || host->empty()) return make_error(Errc::invalid_input, "invalid URL " + reference + ": no host");
  *host = util::lower_ascii(*host);
  if (rc = curl_url_set(u, CURLUPART_HOST, host->c_str(), 0); rc != CURLUE_OK) return url_error(rc, reference);
  url.host = *host;
  url.port = url_part(u, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  auto eff = url_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  url.effectivePort = eff ? util::parse_int<long>(*eff).value_or(0) : 0;
  url.text = url_part(u, CURLUPART_URL, CURLU_NO_DEFAULT_PORT).value_or(reference);
  return url;
}

}  // namespace molvek::http
