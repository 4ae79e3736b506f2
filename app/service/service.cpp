/*
 * Finds the web service's base address and fetches from it over libcurl, one blocking request at a
 * time. Environment overrides count only under test automation, and there each hop must also stay
 * on the loopback address. service_fetch follows redirects itself, with a new handle and a new
 * Transfer per hop, so that it can compare origins before it goes on. The callbacks record in that
 * Transfer why they ended a transfer, and service_fetch reads it to tell a wanted stop from a
 * failure.
 */
#include "app/service/service.hpp"

#include <cstdlib>
#include <string_view>

#include <curl/curl.h>

#include "core/http/send.hpp"
#include "core/util/curl.hpp"
#include "core/util/text.hpp"

// The build's setting (the CMake cache entry of the same name); empty: this copy has no service.
#ifndef MOLVEK_SERVICE_BASE
#define MOLVEK_SERVICE_BASE ""
#endif

namespace molvek_lib::service {

namespace {

bool under_test_automation() {
  const char* automation = std::getenv("MOLVEK_AUTOMATION");
  return automation != nullptr && std::string_view(automation) == "1";
}

// "http://127.0.0.1:PORT", optionally followed by a path: the only stand-in a test may name.
bool is_loopback_http(std::string_view url) {
  // The colon belongs to the prefix, so a port must follow. Port 8080 with or without a path
  // passes; "80@host" fails, because after its two digits comes neither the end nor a slash.
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!url.starts_with(kPrefix)) return false;
  const std::string_view rest = url.substr(kPrefix.size());
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  return digits > 0 && digits <= 5 && (digits == rest.size() || rest[digits] == '/');
}

}  // namespace

std::optional<std::string> test_setting(const char* name) {
  if (!under_test_automation()) return std::nullopt;
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> service_base() {
  std::string base = MOLVEK_SERVICE_BASE;
  // A test value that is not a loopback address is ignored, and the build's setting stays in
  // force.
  if (auto test = test_setting("MOLVEK_SERVICE_BASE"); test && is_loopback_http(*test)) base = *test;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return std::nullopt;
  return base;
}

std::string service_host() {
  const auto base = service_base();
  if (!base) return {};
  auto url = molvek::util::parse_curl_url(*base);
  if (url) {
    if (auto host = molvek::util::url_part(url->get(), CURLUPART_HOST)) return *host;
  }
  // A base that does not parse is named whole, so a message still has something to show.
  return *base;
}

std::string service_address(std::string_view path) {
  const auto base = service_base();
  return base ? *base + std::string(path) : std::string();
}

namespace {

namespace util = molvek::util;
using molvek::Errc;
using molvek::make_error;

constexpr std::size_t kMaxRefusalBody = 64 * 1024;

// The state of one hop, shared with the C callbacks through their user pointer. It must outlive
// curl_easy_perform.
struct Transfer {
  const ServiceRequest* request = nullptr;
  CURL* easy = nullptr;
  ServiceAnswer answer;
  std::uint64_t received = 0;
  bool tooLarge = false;
  bool stopped = false;
  bool sawStatus = false;

  // libcurl reports -1 when the server sent no length; the caller then has only the received bytes
  // to count.
  std::optional<std::uint64_t> announced() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) return std::nullopt;
    return static_cast<std::uint64_t>(length);
  }
};

long status_of(CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// C callbacks: nothing may escape them.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  try {
    // One transfer can bring several header blocks, such as an interim 100 before the final
    // answer. Each status line drops the value kept from the block before it.
    if (line.starts_with("HTTP/")) t->answer.retryAfter.reset();
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && util::iequals_ascii(line.substr(0, colon), "retry-after")) {
      t->answer.retryAfter = std::string(util::trim_ascii(line.substr(colon + 1)));
    }
  } catch (...) {
    // A count other than the one handed in makes libcurl end the transfer with a write error.
    return 0;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  try {
    const long status = status_of(t->easy);
    // Returning n reports the bytes as taken, so the transfer goes on although nothing is stored.
    if (is_redirect(status)) return n;  // the redirect's own body is not wanted
    // With 60 KiB kept, a chunk of 8 KiB would pass the 64 KiB limit: it is dropped whole and the
    // transfer stops.
    if (t->request->onChunk && (status < 200 || status > 299)) {
      // A refused download's body only explains the refusal: keep its start, stop reading.
      if (t->answer.body.size() + n > kMaxRefusalBody) {
        t->stopped = true;
        return 0;
      }
      t->answer.body.append(data, n);
      return n;
    }
    const auto total = t->announced();
    // An announced size over the limit is refused at the first chunk, before anything is stored or
    // passed on. The running sum catches answers that announce no size.
    if ((total && *total > t->request->maxBody) || t->received + n > t->request->maxBody) {
      t->tooLarge = true;
      return 0;
    }
    t->received += n;
    if (t->request->onChunk) {
      if (!t->request->onChunk(std::string_view(data, n), total)) {
        t->stopped = true;
        return 0;
      }
    } else {
      t->answer.body.append(data, n);
    }
  } catch (...) {
    return 0;
  }
  return n;
}

std::string origin_of(const std::string& url) {
  auto parsed = util::parse_curl_url(url, CURLU_NON_SUPPORT_SCHEME);
  if (!parsed) return {};
  auto scheme = util::url_part(parsed->get(), CURLUPART_SCHEME);
  auto host = util::url_part(parsed->get(), CURLUPART_HOST);
  // The default port is filled in, so for https "Host" and "host:443" give the same origin.
  auto port = util::url_part(parsed->get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host) return {};
  return util::lower_ascii(*scheme) + "://" + util::lower_ascii(*host) + ":" + port.value_or("");
}

}  // namespace

std::string status_text(long status) {
  const auto phrase = molvek::http::reason_phrase(static_cast<unsigned>(status));
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

molvek::Result<ServiceAnswer> service_fetch(const ServiceRequest& request) {
  std::string url = request.url;
  // A copy built without a service sends nothing, not even a name lookup.
  if (url.empty()) return make_error(Errc::unsupported, kNoService);
  // Each redirect is compared with this first origin, not with that of the previous hop.
  const std::string origin = origin_of(url);
  constexpr int kMaxHops = 5;
  for (int hop = 0;; ++hop) {
    // Tests reach only their stand-in: not even a name lookup of the real service goes out.
    if (under_test_automation() && !is_loopback_http(url)) {
      return make_error(Errc::network, "under test automation only 127.0.0.1 is reached");
    }
    auto easy = util::make_curl_easy();
    if (!easy) return make_error(Errc::internal, "out of memory");
    Transfer t;
    t.request = &request;
    t.easy = easy.get();
    char errors[CURL_ERROR_SIZE] = {0};
    util::CurlSlist headers;
    util::CurlOptions o(easy.get());
    o.set(CURLOPT_URL, url.c_str())
        .set(CURLOPT_NOSIGNAL, 1L)
        .set(CURLOPT_ERRORBUFFER, static_cast<char*>(errors))
        .set(CURLOPT_FOLLOWLOCATION, 0L)
        // The service is reached directly: http_proxy and https_proxy of the environment are not
        // this program's settings, and a proxy there would see every report and feedback.
        .set(CURLOPT_PROXY, "")
        .set(CURLOPT_PROTOCOLS_STR, "http,https")
        .set(CURLOPT_HEADERFUNCTION, &on_header)
        .set(CURLOPT_HEADERDATA, static_cast<void*>(&t))
        .set(CURLOPT_WRITEFUNCTION, &on_body)
        .set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    if (request.totalTimeoutMs > 0) o.set(CURLOPT_TIMEOUT_MS, request.totalTimeoutMs);
    if (request.connectTimeoutMs > 0) o.set(CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
    if (request.lowSpeedBytes > 0) {
      o.set(CURLOPT_LOW_SPEED_LIMIT, request.lowSpeedBytes).set(CURLOPT_LOW_SPEED_TIME, request.lowSpeedSeconds);
    }
    if (request.jsonBody) {
      headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
      // libcurl does not copy the POSTFIELDS bytes, so the request's body must stay unchanged
      // until the transfer ends.
      o.set(CURLOPT_POST, 1L)
          .set(CURLOPT_POSTFIELDS, request.jsonBody->data())
          .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.jsonBody->size()))
          .set(CURLOPT_HTTPHEADER, headers.get());
    }
    if (auto st = o.status(); !st) return st.error();

    const CURLcode rc = curl_easy_perform(easy.get());
    // Checked before rc, since on_body ends such a transfer by returning 0, which would otherwise
    // show as a plain write error.
    if (t.tooLarge) {
      auto e = make_error(Errc::invalid_input, "the answer is larger than " + std::to_string(request.maxBody >> 20) + " MB");
      e.kind = kAnswerTooLarge;
      return e;
    }
    // A stop asked for by on_body also arrives as a write error, but it is no failure: the status
    // and the body kept so far become the answer.
    if (rc != CURLE_OK && !(t.stopped && rc == CURLE_WRITE_ERROR)) {
      std::string text = errors[0] != '\0' ? std::string(errors) : std::string(curl_easy_strerror(rc));
      while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
      return make_error(rc == CURLE_OPERATION_TIMEDOUT ? Errc::timeout : Errc::network, text);
    }
    t.answer.status = status_of(easy.get());
    if (t.stopped || !is_redirect(t.answer.status)) return std::move(t.answer);
    char* next = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &next);
    // A redirected POST is handed back as the answer, so its body is not sent a second time. The
    // same happens to a redirect that names no target.
    if (next == nullptr || request.jsonBody) return std::move(t.answer);
    // An origin that did not parse is empty, and two empty ones would compare equal; the second
    // test refuses that case.
    if (origin_of(next) != origin || origin.empty()) {
      return make_error(Errc::network, "the service redirected to another host (" + std::string(next) + "), which is not followed");
    }
    // hop starts at 0, so a redirect in the fifth answer ends here.
    if (hop + 1 >= kMaxHops) return make_error(Errc::network, "too many redirects");
    // next belongs to the handle, which is freed at the end of this pass, so the text is copied
    // into url now.
    url = next;
  }
}

}  // namespace molvek_lib::service
