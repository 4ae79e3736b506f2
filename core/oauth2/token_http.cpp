/*
 * Posts a form through the shared send engine and gathers the whole answer in memory. Each call
 * copies the stored send options and overrides a few, so one client can serve many calls without
 * changing its own settings. Control runs from the scheme check to the engine's start and then to
 * a loop over the body's pieces, with the size bound applied to the announced length and again to
 * the bytes read.
 */
#include "core/oauth2/token_http.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/http/send.hpp"
#include "core/oauth2/url.hpp"

namespace molvek::oauth2 {

namespace asio = boost::asio;

namespace {

class EngineTokenHttp final : public TokenHttp {
 public:
  explicit EngineTokenHttp(transport::SendOptions options) : options_(std::move(options)) {}

  asio::awaitable<Result<TokenReply>> post_form(TokenCall call) override {
    // Must come before the URL is moved into the request below.
    if (auto scheme = web_scheme(call.url); !scheme) co_return scheme.error();
    http::Request request;
    request.method = "POST";
    request.url = std::move(call.url);
    request.headers = std::move(call.headers);
    request.body = resolve::BodyText{std::move(call.body)};
    transport::SendOptions options = options_;
    options.timeoutMs = call.timeoutMs;
    options.followRedirects = false;
    options.trace = false;
    options.cookies = false;
    http::SendParams params;
    params.maxBodyBytes = kMaxTokenAnswerBytes;

    auto ex = co_await asio::this_coro::executor;
    auto head = co_await http::execute_http(ex, std::move(request), std::move(options), nullptr, params);
    if (auto* failed = std::get_if<http::SendError>(&head)) co_return std::move(failed->error);
    auto& execution = *std::get<0>(head);
    TokenReply reply;
    reply.status = execution.status();
    reply.headers = execution.headers();
    // Refuses by the announced length before the body is read here; an answer without one is left
    // to the loop.
    if (auto announced = http::announced_length(reply.headers); announced && *announced > kMaxTokenAnswerBytes)
      co_return http::response_too_large(kMaxTokenAnswerBytes);
    // The engine ends the transfer past the bound; the check here keeps the rule in one sight.
    for (;;) {
      auto piece = co_await execution.read_some();
      if (!piece) co_return std::move(piece).error();
      if (!*piece) break;
      // The subtraction cannot wrap because the body never grows past the bound: with 1048000
      // bytes held, a piece of 576 still fits and one of 577 fails.
      if ((*piece)->size() > kMaxTokenAnswerBytes - reply.body.size())
        co_return http::response_too_large(kMaxTokenAnswerBytes);
      reply.body += **piece;
    }
    co_return reply;
  }

 private:
  transport::SendOptions options_;
};

}  // namespace

std::shared_ptr<TokenHttp> engine_token_http(transport::SendOptions options) {
  return std::make_shared<EngineTokenHttp>(std::move(options));
}

}  // namespace molvek::oauth2
