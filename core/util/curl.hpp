#pragma once
// Thin RAII over libcurl's handles, and options set through one checked path: a refused
// option comes back as an Error naming it, never as a transfer that quietly runs without it.

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "core/util/result.hpp"

namespace molvek::util {

struct CurlEasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* h) const noexcept { curl_multi_cleanup(h); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* h) const noexcept { curl_url_cleanup(h); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

/// A new easy handle; empty when libcurl is out of memory. Any thread.
inline CurlEasy make_curl_easy() { return CurlEasy(curl_easy_init()); }
/// A new multi handle; empty when libcurl is out of memory. Any thread.
inline CurlMulti make_curl_multi() { return CurlMulti(curl_multi_init()); }
/// A new URL handle; empty when libcurl is out of memory. Any thread.
inline CurlUrl make_curl_url() { return CurlUrl(curl_url()); }

/// A URL handle holding `url` parsed with `flags` (CURLU_*), or the parser's code.
Result<CurlUrl> parse_curl_url(const std::string& url, unsigned flags = 0);

/// One part of a parsed URL as text (`flags`: CURLU_*), nullopt when the URL has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0);

namespace detail {
// The types libcurl's variadic setters read: long, curl_off_t, pointers (strings, data,
// callbacks). An int or a bool would be read as a long from the wrong bytes.
template <class T>
inline constexpr bool kCurlArgument = std::is_same_v<T, long> || std::is_same_v<T, curl_off_t> ||
                                      std::is_pointer_v<T> || std::is_null_pointer_v<T>;

Error refused_option(const char* name, const char* reason);
const char* easy_option_name(CURLoption option);
}  // namespace detail

/// Sets options on one easy handle; after the first refusal the rest are skipped, and
/// `status()` names the refused option. Same thread as the handle's other calls.
///   CurlOptions o(easy); o.set(CURLOPT_URL, url.c_str()).set(CURLOPT_NOSIGNAL, 1L);
///   if (auto st = o.status(); !st) return st.error();
class CurlOptions {
 public:
  explicit CurlOptions(CURL* easy) noexcept : easy_(easy) {}

  template <class T>
  CurlOptions& set(CURLoption option, T value) {
    static_assert(detail::kCurlArgument<T>, "pass libcurl a long (1L), a curl_off_t or a pointer");
    if (rc_ == CURLE_OK) {
      rc_ = curl_easy_setopt(easy_, option, value);
      if (rc_ != CURLE_OK) failed_ = option;
    }
    return *this;
  }

  /// Success, or an Error (internal; unsupported when this libcurl lacks the option) that
  /// names the first refused option and carries libcurl's reason as its detail.
  Status status() const;

 private:
  CURL* easy_;
  CURLcode rc_ = CURLE_OK;
  CURLoption failed_{};
};

/// One easy option, checked as CurlOptions does.
template <class T>
Status set_curl_option(CURL* easy, CURLoption option, T value) {
  return CurlOptions(easy).set(option, value).status();
}

/// One multi option, checked: an internal Error naming it when libcurl refuses.
template <class T>
Status set_curl_option(CURLM* multi, CURLMoption option, T value) {
  static_assert(detail::kCurlArgument<T>, "pass libcurl a long (1L), a curl_off_t or a pointer");
  const CURLMcode rc = curl_multi_setopt(multi, option, value);
  if (rc == CURLM_OK) return {};
  return detail::refused_option(("CURLMOPT " + std::to_string(static_cast<int>(option))).c_str(), curl_multi_strerror(rc));
}

}  // namespace molvek::util
