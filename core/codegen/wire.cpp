// The request as the HTTP engine puts it on the wire, for the samples: the engine's own checks
// and rules applied to a resolved request, so that a sample sends what the engine sends or is
// refused as the engine refuses it.

#include <filesystem>

#include "core/codegen/codegen.hpp"
#include "core/http/encoding.hpp"
#include "core/http/send.hpp"
#include "core/http/url.hpp"
#include "core/util/base64.hpp"
#include "core/util/curl.hpp"
#include "core/util/text.hpp"

namespace molvek::codegen {

namespace {

// The engine's URL without its user info, and the Basic credentials libcurl makes of that.
struct WireUrl {
  std::string url;
  std::optional<std::string> basic;  // "Basic …" when the URL names a user or password
};

Result<WireUrl> wire_url(const std::string& reference) {
  auto parsed = http::parse_url(reference);
  if (!parsed) return std::move(parsed).error();
  WireUrl out{parsed->text, std::nullopt};
  auto handle = util::parse_curl_url(parsed->text, CURLU_NON_SUPPORT_SCHEME);
  if (!handle) return out;
  CURLU* u = handle->get();
  // Taken as written and decoded here: libcurl's own decoding refuses a control byte and
  // answers nothing, while an HTTP send takes every byte but NUL into the credentials.
  auto user = util::url_part(u, CURLUPART_USER, 0);
  auto password = util::url_part(u, CURLUPART_PASSWORD, 0);
  if (!user && !password) return out;
  const std::string login = http::percent_decode_bytes(user.value_or(""), http::PlusSign::literal) + ":" +
                            http::percent_decode_bytes(password.value_or(""), http::PlusSign::literal);
  if (login.find('\0') != std::string::npos) return make_error(Errc::invalid_input, "invalid URL " + reference + ": a NUL byte in its user info");
  // libcurl sends the user info as Basic credentials, never in the request line.
  out.basic = "Basic " + util::base64_encode(login);
  curl_url_set(u, CURLUPART_USER, nullptr, 0);
  curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
  out.url = util::url_part(u, CURLUPART_URL, CURLU_NO_DEFAULT_PORT).value_or(parsed->text);
  return out;
}

}  // namespace

Result<ResolvedRequest> as_sent(ResolvedRequest r, const util::FolderRule& files) {
  // In the order a send checks them: the method, the hop's URL, the headers, the files.
  if (auto checked = http::check_method(r.method); !checked) return std::move(checked).error();
  auto url = wire_url(r.url);
  if (!url) return std::move(url).error();
  if (auto checked = http::check_request_headers(r.headers); !checked) return std::move(checked).error();
  r.url = std::move(url->url);
  // An Authorization of the request's own wins over the URL's user info, as in libcurl.
  if (url->basic && !has_header(r.headers, "authorization")) r.headers.emplace_back("Authorization", *url->basic);

  const bool head = r.method == "HEAD";
  if (head) r.body = std::monostate{};
  // The engine makes a Content-Length of the request's own say the body's length (HEAD has none):
  // with a body each library counts it itself, without one it says 0.
  const bool bodiless = std::holds_alternative<std::monostate>(r.body);
  // A Transfer-Encoding of the request's own frames the body, and no length goes with it.
  auto chunked = http::chunked_by_request(r.headers, !bodiless);
  if (!chunked) return std::move(chunked).error();
  // A repeated Cookie goes as one line, its values joined by "; ", where the first stood.
  Pairs headers;
  bool length_kept = false;
  std::optional<std::size_t> cookie;
  for (auto& h : r.headers) {
    if (util::iequals_ascii(h.first, "content-length")) {
      if (head || !bodiless || length_kept || *chunked) continue;
      h.second = "0";
      length_kept = true;
    }
    if (util::iequals_ascii(h.first, "cookie")) {
      if (cookie) {
        headers[*cookie].second += "; " + h.second;
        continue;
      }
      cookie = headers.size();
    }
    headers.push_back(std::move(h));
  }
  r.headers = std::move(headers);

  if (auto* m = std::get_if<resolve::BodyMultipart>(&r.body)) {
    for (auto& p : m->parts) {
      if (!p.isFile) continue;
      if (auto checked = http::check_file_part(p.value, files); !checked) return std::move(checked).error();
      // The path the engine opens: a relative one from the collection folder, else from the
      // program's working directory.
      const std::filesystem::path read = util::anchored(p.value, files);
      std::error_code unknown_cwd;
      const std::filesystem::path full = std::filesystem::absolute(read, unknown_cwd);
      p.value = (unknown_cwd ? read : full).string();
    }
  }
  return r;
}

}  // namespace molvek::codegen
