#include "core/http/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

namespace molvek::http {

namespace {

struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
};

std::optional<std::string> get(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

Error url_error(CURLUcode rc, const std::string& text) {
  return make_error(Errc::invalid_input, std::string("invalid URL ") + text + ": " + curl_url_strerror(rc));
}

}  // namespace

bool Url::same_origin(const Url& o) const {
  return scheme == o.scheme && host == o.host && effective_port == o.effective_port;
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
  UrlHandle u;
  if (!u.h) return make_error(Errc::internal, "out of memory");
  CURLUcode rc;
  if (base) {
    rc = curl_url_set(u.h, CURLUPART_URL, base->text.c_str(), 0);
    if (rc != CURLUE_OK) return url_error(rc, base->text);
  }
  // Characters outside the URL syntax (spaces, non-ASCII) are percent-encoded, as browsers do.
  rc = curl_url_set(u.h, CURLUPART_URL, reference.c_str(), CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return url_error(rc, reference);
  Url url;
  url.scheme = get(u.h, CURLUPART_SCHEME).value_or("");
  auto host = get(u.h, CURLUPART_HOST);
  if (!host || host->empty()) return make_error(Errc::invalid_input, "invalid URL " + reference + ": no host");
  for (auto& c : *host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  curl_url_set(u.h, CURLUPART_HOST, host->c_str(), 0);
  url.host = *host;
  url.port = get(u.h, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  auto eff = get(u.h, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  url.effective_port = eff ? std::atol(eff->c_str()) : 0;
  url.text = get(u.h, CURLUPART_URL, CURLU_NO_DEFAULT_PORT).value_or(reference);
  return url;
}

}  // namespace molvek::http
