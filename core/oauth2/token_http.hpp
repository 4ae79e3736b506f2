#pragma once
// The one HTTP call of a token request: POST a form, read status, headers and body. A seam so
// the grants can be tested against any server and the client set-up stays in one place.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/transport/send_options.hpp"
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

/// The most a token answer may hold once decoded; a token is a few KiB at most, so an
/// endpoint that sends more is broken or hostile.
inline constexpr std::uint64_t kMaxTokenAnswerBytes = 1024 * 1024;

class TokenHttp {
 public:
  virtual ~TokenHttp() = default;
  /// Performs the call and resumes on the caller's executor. A failure to send or read comes
  /// back as an Error whose message is the client's own text (the grant adds "token endpoint:
  /// "). A non-success status is not an error here.
  virtual boost::asio::awaitable<Result<TokenReply>> post_form(TokenCall call) = 0;
};

/// The default client: the send engine (http::execute_http) with the proxy, TLS and
/// verification rules of `options` for the token URL and the call's time limit; user agent
/// http::kUserAgent; no redirects followed (a 307/308 would re-post secrets to another host), no
/// trace headers, no cookie jar; only http and https; the answer bounded at
/// kMaxTokenAnswerBytes ("the response is larger than 1 MiB"). Any thread.
std::shared_ptr<TokenHttp> engine_token_http(transport::SendOptions options);

}  // namespace molvek::oauth2
