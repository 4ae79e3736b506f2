#include "core/oauth2/token_http.hpp"

#include <memory>
#include <thread>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/oauth2/url.hpp"

namespace molvek::oauth2 {

namespace asio = boost::asio;

namespace {

constexpr const char* kUserAgent = "Molvek/1.0.9";

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<HeaderList*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) headers->clear();  // a 100 Continue before the answer
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

Result<TokenReply> perform(const TokenCall& call, const PrepareHandle& prepare) {
  if (auto scheme = web_scheme(call.url); !scheme) return scheme.error();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return make_error(Errc::internal, "could not create an HTTP client");
  CURL* h = easy.get();
  TokenReply reply;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : call.headers) {
    std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return make_error(Errc::internal, "out of memory");
    (void)headers.release();
    headers.reset(next);
  }
  curl_easy_setopt(h, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(call.timeoutMs == 0 ? 1 : std::min<std::uint64_t>(call.timeoutMs, 0x7fffffff)));
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, call.body.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  std::shared_ptr<void> keep_alive;
  if (prepare) {
    auto prepared = prepare(h, call.url);
    if (!prepared) return prepared.error();
    keep_alive = std::move(*prepared);
  }
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    if (errbuf[0] != '\0' && text != errbuf) text += std::string(": ") + errbuf;
    return make_error(rc == CURLE_OPERATION_TIMEDOUT ? Errc::timeout : Errc::network, text, errbuf);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  reply.status = static_cast<std::uint16_t>(status);
  return reply;
}

class CurlTokenHttp final : public TokenHttp {
 public:
  explicit CurlTokenHttp(PrepareHandle prepare) : prepare_(std::move(prepare)) {}

  asio::awaitable<Result<TokenReply>> post_form(TokenCall call) override {
    return asio::async_initiate<decltype(asio::use_awaitable), void(Result<TokenReply>)>(
        [prepare = prepare_](auto handler, TokenCall call) {
          auto work = asio::make_work_guard(asio::get_associated_executor(handler));
          // A blocking libcurl call on its own thread; the caller's executor gets the answer.
          std::thread([handler = std::move(handler), work = std::move(work), call = std::move(call), prepare]() mutable {
            auto result = perform(call, prepare);
            auto ex = work.get_executor();
            asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
              std::move(handler)(std::move(result));
            });
          }).detach();
        },
        asio::use_awaitable, std::move(call));
  }

 private:
  PrepareHandle prepare_;
};

}  // namespace

std::shared_ptr<TokenHttp> curl_token_http(PrepareHandle prepare) {
  return std::make_shared<CurlTokenHttp>(std::move(prepare));
}

}  // namespace molvek::oauth2
