/*
 * Wraps libcurl's URL parser and option codes so that callers get owned values and Errors: parsed
 * handles free themselves, URL parts are copied into strings, and the code that CurlOptions::set
 * stored becomes an Error in status().
 */
#include "core/util/curl.hpp"

namespace molvek::util {

Result<CurlUrl> parse_curl_url(const std::string& url, unsigned flags) {
  CurlUrl u = make_curl_url();
  if (!u) return make_error(Errc::internal, "out of memory");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), flags); rc != CURLUE_OK)
    return make_error(Errc::invalid_input, curl_url_strerror(rc));
  return u;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* out = nullptr;
  if (curl_url_get(url, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

namespace detail {

const char* easy_option_name(CURLoption option) {
  const curl_easyoption* o = curl_easy_option_by_id(option);
  return o != nullptr && o->name != nullptr ? o->name : "(unknown)";
}

Error refused_option(const char* name, const char* reason) {
  // A null `reason` becomes an empty detail, since std::string cannot be built from a null
  // pointer.
  return make_error(Errc::internal, std::string("libcurl refused the option ") + name, reason ? reason : "");
}

}  // namespace detail

Status CurlOptions::status() const {
  if (rc_ == CURLE_OK) return {};
  Error e = detail::refused_option((std::string("CURLOPT_") + detail::easy_option_name(failed_)).c_str(),
                                   curl_easy_strerror(rc_));
  // These two codes mean that this libcurl lacks the option, so callers can tell that from an
  // internal fault.
  if (rc_ == CURLE_UNKNOWN_OPTION || rc_ == CURLE_NOT_BUILT_IN) e.code = Errc::unsupported;
  return e;
}

}  // namespace molvek::util
