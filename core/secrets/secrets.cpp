#include "core/secrets/secrets.hpp"

#include <string>

#include "core/util/text.hpp"

namespace molvek::secrets {
namespace {

bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (haystack.find(w) != std::string_view::npos) return true;
  }
  return false;
}

bool equals_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text == w) return true;
  }
  return false;
}

}  // namespace

bool is_sensitive_name(std::string_view name) {
  const std::string lower = util::lower_ascii(name);
  return contains_any(lower, {"authorization", "cookie", "token", "secret", "password", "passwd", "api-key",
                              "apikey", "api_key", "x-api-key", "private", "credential", "session"});
}

bool is_sensitive_header(std::string_view name) {
  const std::string lower = util::lower_ascii(util::trim_unicode(name));
  return equals_any(lower, {"cookie", "apikey", "api-key", "x-api-key", "authorization", "proxy-authorization"}) ||
         contains_any(lower, {"token", "secret", "password", "api-key", "apikey", "api_key", "session"});
}

bool is_credential_header(std::string_view name) {
  if (is_sensitive_header(name)) return true;
  const std::string lower = util::lower_ascii(util::trim_unicode(name));
  if (lower.find("auth") != std::string::npos) return true;
  // An idempotency key only names the request; a redirected POST needs it to stay safe to repeat.
  if (!lower.ends_with("idempotency-key"))
    for (std::string_view end : {"-key", "_key", ".key"})
      if (lower.ends_with(end)) return true;
  // Credentials that neither heuristic names: request signatures, signed assertions, client
  // certificates passed on by a proxy, and the ids of id and key pairs.
  return equals_any(lower, {"dpop", "signature", "x-signature", "x-hub-signature", "x-hub-signature-256",
                            "x-goog-iap-jwt-assertion", "x-jwt-assertion", "x-amzn-oidc-data", "x-forwarded-client-cert",
                            "x-ssl-client-cert", "ssl-client-cert", "x-algolia-application-id", "cf-access-client-id",
                            "client-id", "x-client-id", "x-api-user"});
}

bool is_literal_secret(std::string_view value) {
  std::string rest;
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::size_t open = value.find("{{", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = value.find("}}", open + 2);
    if (close == std::string_view::npos) break;  // an unclosed "{{" stays with everything after it
    rest.append(value.substr(pos, open - pos));
    pos = close + 2;
  }
  rest.append(value.substr(pos));
  const std::string word = util::lower_ascii(util::trim_unicode(rest));
  if (word.empty()) return false;
  return !equals_any(word, {"bearer", "basic", "token", "digest", "apikey"});
}

}  // namespace molvek::secrets
