#include "core/ai/mask.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/resolve/auth_secrets.hpp"
#include "core/secrets/secrets.hpp"
#include "core/util/text.hpp"

namespace molvek::ai {

namespace {

// Shorter values would mask ordinary words and numbers all over the text.
constexpr std::size_t kShortestSecret = 4;

bool is_cookie_header(std::string_view lower) { return lower == "cookie" || lower == "set-cookie"; }

// "a=1; b=2" as its names with masked values; for Set-Cookie the attributes after the first
// pair are kept (Path, Expires and flags say nothing secret).
std::string mask_cookie(std::string_view lower, std::string_view value) {
  std::string out;
  std::size_t start = 0;
  bool first = true;
  while (start <= value.size()) {
    std::size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view piece = util::trim_ascii(value.substr(start, end - start));
    if (!piece.empty()) {
      if (!out.empty()) out += "; ";
      if (first || lower == "cookie") {
        std::size_t eq = piece.find('=');
        out += eq == std::string_view::npos ? std::string(kMasked) : std::string(piece.substr(0, eq + 1)) + std::string(kMasked);
      } else {
        out += piece;
      }
      first = false;
    }
    start = end + 1;
  }
  return out.empty() ? std::string(kMasked) : out;
}

// Every value of a cookie header's pairs, for scrubbing.
std::vector<std::string_view> cookie_values(std::string_view lower, std::string_view value) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view piece = util::trim_ascii(value.substr(start, end - start));
    if (std::size_t eq = piece.find('='); eq != std::string_view::npos) out.push_back(piece.substr(eq + 1));
    if (lower == "set-cookie") break;
    start = end + 1;
  }
  return out;
}

struct UrlParts {
  std::size_t authorityStart = 0, authorityEnd = 0;  // [start, end) of "user:pass@host"
  std::size_t queryStart = std::string_view::npos, queryEnd = 0;
};

UrlParts url_parts(std::string_view url) {
  UrlParts p;
  std::size_t scheme = url.find("://");
  p.authorityStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  p.authorityEnd = url.find_first_of("/?#", p.authorityStart);
  if (p.authorityEnd == std::string_view::npos) p.authorityEnd = url.size();
  std::size_t q = url.find('?', p.authorityStart);
  std::size_t hash = url.find('#', p.authorityStart);
  if (q != std::string_view::npos && (hash == std::string_view::npos || q < hash)) {
    p.queryStart = q + 1;
    p.queryEnd = hash == std::string_view::npos ? url.size() : hash;
  }
  return p;
}

// Calls f(key, value_begin, value_end) for each "key=value" of a query text.
template <class F>
void for_each_pair(std::string_view query, std::size_t offset, F&& f) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    if (std::size_t eq = pair.find('='); eq != std::string_view::npos) {
      f(pair.substr(0, eq), offset + start + eq + 1, offset + end);
    }
    start = end + 1;
  }
}

}  // namespace

std::string mask_header_value(std::string_view name, std::string_view value) {
  const std::string lower = util::lower_ascii(name);
  if (!secrets::is_secret_name(name)) return std::string(value);
  if (is_cookie_header(lower)) return mask_cookie(lower, value);
  std::size_t blank = value.find(' ');
  // Only a scheme word of the one list stays readable: any other word before a blank may be the secret.
  if (blank != std::string_view::npos && secrets::is_scheme_word(value.substr(0, blank))) {
    return std::string(value.substr(0, blank)) + " " + std::string(kMasked);
  }
  return std::string(kMasked);
}

namespace {

// A credential after any scheme word wherever it stands ("Bearer x", "Negotiate x").
template <class F>
void for_each_scheme_credential(std::string_view text, F&& on_value) {
  for (const auto span : secrets::scheme_credentials(text)) on_value(span.begin, span.end);
}

}  // namespace

Masker::Masker(const model::HttpRequest& request, const Variables& variables, const resolve::ResolvedRequest& resolved) {
  // Secret names whole ("secret:NAME" included); of a URL or a plain name the credential parts.
  for (const auto& [name, value] : variables)
    for (const auto part : secrets::secret_pair_parts(name, value)) add(std::string_view(value).substr(part.begin, part.end - part.begin));
  // The auth's fields and the credentials they make (Basic, OAuth's client_secret_basic).
  for (const auto& v : resolve::auth_secret_values(request.auth, variables)) add(v);

  const std::string_view url = resolved.url;
  UrlParts parts = url_parts(url);
  if (auto info = secrets::url_user_info(url); !info.whole.empty()) {
    const secrets::Span s = info.password.empty() ? info.whole : info.password;
    add(url.substr(s.begin, s.end - s.begin));
  }
  if (parts.queryStart != std::string_view::npos) {
    std::string_view query = url.substr(parts.queryStart, parts.queryEnd - parts.queryStart);
    for_each_pair(query, 0, [&](std::string_view key, std::size_t b, std::size_t e) {
      if (secrets::is_secret_query_pair(key, query.substr(b, e - b))) add(query.substr(b, e - b));
    });
  }
  for (const auto& [name, value] : resolved.headers) learn_header(name, value);
  if (const auto* text = std::get_if<resolve::BodyText>(&resolved.body)) learn_body(text->text);
  if (const auto* form = std::get_if<resolve::BodyForm>(&resolved.body)) {
    for (const auto& [name, value] : form->fields) {
      if (secrets::is_secret_name(name)) add(value);
    }
  }
  if (const auto* multipart = std::get_if<resolve::BodyMultipart>(&resolved.body)) {
    for (const auto& part : multipart->parts) {
      if (!part.isFile && secrets::is_secret_name(part.name)) add(part.value);
    }
  }
}

void Masker::learn_header(std::string_view name, std::string_view value) {
  for_each_scheme_credential(value, [&](std::size_t b, std::size_t e) { add(value.substr(b, e - b)); });
  const std::string lower = util::lower_ascii(name);
  if (!secrets::is_secret_name(name)) return;
  if (is_cookie_header(lower)) {
    for (auto v : cookie_values(lower, value)) add(v);
    return;
  }
  add(value);
  if (std::size_t blank = value.find(' '); blank != std::string_view::npos) add(value.substr(blank + 1));
}

void Masker::add(std::string_view value) {
  std::string_view v = util::trim_ascii(value);
  if (v.size() < kShortestSecret || v == kMasked) return;
  set_.add(v);
}

std::string Masker::scrub(std::string_view text) const {
  // In every spelling a host echoes a value in: percent-encoded, JSON-escaped, HTML entities.
  return set_.mask(text, kMasked);
}

std::string Masker::url(std::string_view url) const { return scrub(secrets::mask_url(url, kMasked)); }

std::string Masker::header(std::string_view name, std::string_view value) const {
  // A credential after a scheme word, or a pair such as "#access_token=" in a Location, under a
  // name no rule knows is a credential all the same.
  return body(mask_header_value(name, value));
}

std::string Masker::field(std::string_view name, std::string_view value) const {
  return secrets::is_secret_name(name) ? std::string(kMasked) : scrub(value);
}

void Masker::learn_body(std::string_view text) {
  for (const auto& v : secrets::body_secret_values(text)) add(text.substr(v.begin, v.end - v.begin));
  // Credentials by their value under any name: tokens, keys, URL passwords, webhooks, "Bearer x".
  for (const auto part : secrets::secret_value_parts(text)) add(text.substr(part.begin, part.end - part.begin));
}

std::string Masker::body(std::string_view text) const {
  // Spans of the one body reader and of the credentials known by their value (shapes, secret
  // query pairs of URLs, credentials after scheme words), in text order.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::vector<std::string_view> quotes;
  for (const auto& v : secrets::body_secret_values(text)) {
    spans.emplace_back(v.begin, v.end);
    quotes.push_back(v.scalar_quote);
  }
  for (const auto part : secrets::secret_value_parts(text)) {
    spans.emplace_back(part.begin, part.end);
    quotes.emplace_back();
  }
  std::vector<std::size_t> order(spans.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return spans[a].first < spans[b].first; });
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t i : order) {
    const auto [b, e] = spans[i];
    if (b < copied) continue;
    out.append(text.substr(copied, b - copied));
    // A JSON number or literal becomes a string once masked.
    out += std::string(quotes[i]) + std::string(kMasked) + std::string(quotes[i]);
    copied = e;
  }
  out.append(text.substr(copied));
  return scrub(out);
}

}  // namespace molvek::ai
