#pragma once
// The one HTTP call of a token request: POST a form, read status, headers and body. A seam so
// the grants can be tested against any server and the client set-up stays in one place.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include <boost/asio/awaitable.hpp>

#include "core/util/result.hpp"

namespace molvek::oauth2 {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct TokenCall {
  std::string url;
  HeaderList headers;
  std::string body;
  std::uint64_t timeoutMs = 30000;  // 0 counts as 1
};

struct TokenReply {
  std::uint16_t status = 0;
  HeaderList headers;
  std::string body;
};

class TokenHttp {
 public:
  virtual ~TokenHttp() = default;
  /// Performs the call off the caller's thread and resumes on the caller's executor. A failure
  /// to send or read comes back as an Error whose message is the client's own text (the grant
  /// adds "token endpoint: "). A non-success status is not an error here.
  virtual boost::asio::awaitable<Result<TokenReply>> post_form(TokenCall call) = 0;
};

/// Sets up one libcurl easy handle for the target URL (proxy, TLS roots, client certificate);
/// what it returns is kept alive until the transfer ends (libcurl calls back into it). Its
/// error text fails the token request as Transport.
using PrepareHandle = std::function<Result<std::shared_ptr<void>>(CURL* easy, const std::string& url)>;

/// The default client: one libcurl easy handle per call, user agent "Molvek/1.0.9", no
/// redirects followed (a 307/308 would re-post secrets to another host), only http and https,
/// configured by `prepare` when given. Each call runs on its own thread.
std::shared_ptr<TokenHttp> curl_token_http(PrepareHandle prepare = {});

}  // namespace molvek::oauth2
