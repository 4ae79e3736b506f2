#include <cstdio>

#include "core/oauth2/signin.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/http/encoding.hpp"
#include "core/oauth2/error.hpp"
#include "core/oauth2/pkce.hpp"
#include "core/oauth2/url.hpp"
#include "core/util/text.hpp"
#include "core/util/text_input.hpp"
#include "core/util/utf8.hpp"
#include "core/util/task_hooks.hpp"

namespace molvek::oauth2 {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// ---- the slot ----

std::shared_ptr<SignInChannel> SignInSlot::replace(std::shared_ptr<SignInChannel> sender) {
  std::lock_guard lock(mu_);
  std::swap(sender_, sender);
  return sender;
}

void SignInSlot::release(const std::shared_ptr<SignInChannel>& sender) {
  std::lock_guard lock(mu_);
  if (sender_ == sender) sender_.reset();
}

std::shared_ptr<SignInChannel> SignInSlot::take() {
  std::lock_guard lock(mu_);
  return std::exchange(sender_, nullptr);
}

std::shared_ptr<SignInChannel> SignInSlot::peek() const {
  std::lock_guard lock(mu_);
  return sender_;
}

namespace {

constexpr std::string_view kPageHead =
    "<!doctype html><meta charset=utf-8><title>Molvek</title>"
    "<body style=\"font-family:system-ui;background:#faf9f5;color:#141413;display:grid;place-items:center;height:90vh\">"
    "<div style=\"text-align:center\"><h2 style=\"font-family:Georgia,serif;font-weight:500\">";

std::string success_page() {
  return std::string(kPageHead) + "Signed in</h2><p>You can close this tab and go back to Molvek.</p></div>";
}

std::string failure_page(const Error& e) {
  return std::string(kPageHead) + "Sign-in failed</h2><p>" + util::escape_html(e.message) +
         "</p><p>Go back to Molvek and try again.</p></div>";
}

std::string http_answer(std::string_view status_line, std::string_view page) {
  std::string out(status_line);
  out += "\r\n";
  if (!page.empty()) out += "Content-Type: text/html; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n";
  out += page;
  return out;
}

// What ends the wait from the listener: the code of a callback, the failure a callback with
// this sign-in's state carries, or a failure to accept.
struct Callback {
  std::optional<std::string> code;
  Error error;
};
using CallbackChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Callback)>;

// One browser connection: read the request head (bounded in size and time), answer 404 for
// any other path, else check the redirect first and show the page that fits the outcome. Any
// local process and any web page can reach the listener, so only a callback that carries this
// sign-in's state may end the wait; the others see the failure page and the wait goes on.
asio::awaitable<void> serve_connection(tcp::socket socket, std::string expected_path, std::string state,
                                       std::shared_ptr<CallbackChannel> results, std::chrono::milliseconds read_timeout) {
  constexpr size_t kLimit = 16384;
  std::string head;
  char chunk[4096];
  asio::steady_timer deadline(socket.get_executor());
  deadline.expires_after(read_timeout);
  while (head.size() < kLimit && head.find("\r\n\r\n") == std::string::npos) {
    size_t room = std::min(sizeof chunk, kLimit - head.size());
    auto got = co_await (socket.async_read_some(asio::buffer(chunk, room), kTuple) || deadline.async_wait(kTuple));
    if (got.index() == 1) co_return;  // idle or slow peer: drop it, the listener goes on
    auto [ec, n] = std::get<0>(got);
    if (ec || n == 0) break;
    head.append(chunk, n);
  }
  std::string text = util::lossy_utf8(head);
  std::string_view line = util::first_line(text);
  std::string_view target;
  if (size_t sp = line.find(' '); sp != std::string_view::npos) {
    target = line.substr(sp + 1);
    target = target.substr(0, target.find(' '));
  }
  std::string_view path = target.substr(0, target.find('?'));
  boost::system::error_code ignored;
  if (path != expected_path) {
    std::string answer = http_answer("HTTP/1.1 404 Not Found", "");
    co_await asio::async_write(socket, asio::buffer(answer), kTuple);
    socket.close(ignored);
    co_return;
  }
  const std::string callback_text = "http://localhost" + std::string(target);
  const bool ours = detail::carries_state(callback_text, state);
  auto outcome = ours ? detail::read_redirect(callback_text, state) : Result<std::string>(state_mismatch());
  Callback callback;
  std::string answer;
  if (outcome) {
    callback.code = *outcome;
    answer = http_answer("HTTP/1.1 200 OK", success_page());
  } else {
    callback.error = outcome.error();
    answer = http_answer("HTTP/1.1 200 OK", failure_page(outcome.error()));
  }
  co_await asio::async_write(socket, asio::buffer(answer), kTuple);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
  if (ours) results->try_send(boost::system::error_code{}, std::move(callback));  // the first such callback decides
}

// The listener's sockets, one per address family the redirect host names; they and every
// connection live on one strand, and the sign-in closes them through it.
struct Listener {
  asio::strand<asio::any_io_executor> strand;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  std::shared_ptr<CallbackChannel> results;

  // Closes every acceptor on the strand; the port is free again when this returns. A post to
  // the strand alone would resume this coroutine on its own executor, off the strand that the
  // accept loops run on, so the close runs as a task of the strand's own.
  asio::awaitable<void> close() {
    auto on_strand = [](std::vector<std::shared_ptr<tcp::acceptor>> list) -> asio::awaitable<void> {
      boost::system::error_code ignored;
      for (const auto& a : list) a->close(ignored);
      co_return;
    };
    co_await asio::co_spawn(strand, on_strand(acceptors), asio::use_awaitable);
  }
};

// Accepts until the acceptor is closed; each connection is served on its own strand for its
// whole life, so none can hold up another and its time-out, reads, writes and close never run
// at once. A failure to accept ends the wait.
asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, asio::any_io_executor pool, std::string path,
                                  std::string state, std::shared_ptr<CallbackChannel> results,
                                  std::chrono::milliseconds read_timeout) {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::make_strand(pool), kTuple);
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
    if (ec) {
      results->try_send(boost::system::error_code{}, Callback{std::nullopt, transport(ec.message())});
      co_return;
    }
    const auto connection_strand = socket.get_executor();
    asio::co_spawn(connection_strand, serve_connection(std::move(socket), path, state, results, read_timeout),
                   ::molvek::util::report_detached);
  }
}

Result<std::shared_ptr<tcp::acceptor>> open_acceptor(const asio::strand<asio::any_io_executor>& strand,
                                                     const std::string& bind_host, std::uint16_t port,
                                                     const std::string& address_text, bool& no_such_family) {
  std::string host = bind_host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) return listen(address_text, "could not resolve to any address");
  tcp::endpoint endpoint(address, port);
  auto acceptor = std::make_shared<tcp::acceptor>(strand);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec && address.is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  no_such_family = ec == boost::system::errc::address_family_not_supported || ec == boost::system::errc::address_not_available;
  if (ec) return listen(address_text, ec.message());
  return acceptor;
}

// Opens every address of the target. For "localhost" a browser may try either family, so the
// port is taken on both loopback addresses: no other process can then sit on the one we left
// free. A system without IPv6 loopback has no such address for anyone, so it is skipped.
Result<Listener> open_listener(const asio::any_io_executor& ex, const detail::LoopbackTarget& target) {
  Listener listener{asio::make_strand(ex), {}, std::make_shared<CallbackChannel>(ex, 1)};
  const auto addresses = target.addresses();
  for (std::size_t i = 0; i < target.bindHosts.size(); ++i) {
    bool no_such_family = false;
    auto acceptor = open_acceptor(listener.strand, target.bindHosts[i], target.port, addresses[i], no_such_family);
    if (!acceptor) {
      if (i > 0 && no_such_family) continue;
      return acceptor.error();  // the acceptors opened so far close as they go
    }
    listener.acceptors.push_back(std::move(*acceptor));
  }
  return listener;
}

asio::awaitable<Result<Token>> authorization_code(const model::OAuth2& cfg, const Endpoint& endpoint, SignInSlot& slot,
                                                  const Opener& opener, const SignInLimits& limits) {
  std::optional<std::string> verifier;
  std::optional<std::string> challenge;
  if (cfg.usePkce) {
    verifier = make_verifier();
    challenge = code_challenge(*verifier);
  }
  const std::string state = make_state();
  if (cfg.authUrl.empty()) co_return required("Auth URL");
  if (cfg.clientId.empty()) co_return required("Client ID");
  // Only web URLs are handed to the browser: another scheme could start a local program.
  if (!web_scheme(cfg.authUrl)) co_return invalid_url(cfg.authUrl);
  const std::string auth_url = detail::authorization_url(cfg, state, challenge);

  auto ex = co_await asio::this_coro::executor;
  auto target = detail::loopback_target(cfg.redirectUri);
  std::optional<Listener> listener;
  if (target) {
    auto opened = open_listener(ex, *target);
    if (!opened) co_return opened.error();
    listener.emplace(std::move(*opened));
  }

  auto channel = std::make_shared<SignInChannel>(ex, 1);
  if (auto previous = slot.replace(channel)) co_await previous->async_send(boost::system::error_code{}, std::nullopt, kTuple);
  if (auto opened = opener(auth_url); !opened) {
    slot.release(channel);
    channel->close();
    if (listener) co_await listener->close();
    co_return transport(opened.error().message);
  }

  asio::steady_timer deadline(ex);
  deadline.expires_after(limits.wait);
  Result<std::string> code = cancelled();
  auto pasted = [&](std::tuple<boost::system::error_code, std::optional<std::string>> got) -> Result<std::string> {
    auto& [ec, text] = got;
    if (ec || !text) return cancelled();
    return detail::read_redirect(*text, state);
  };
  if (listener) {
    for (const auto& acceptor : listener->acceptors)
      asio::co_spawn(listener->strand, accept_loop(acceptor, listener->strand.get_inner_executor(), target->path, state,
                                                      listener->results, limits.readTimeout),
                     ::molvek::util::report_detached);
    auto got = co_await (listener->results->async_receive(kTuple) || channel->async_receive(kTuple) ||
                         deadline.async_wait(kTuple));
    switch (got.index()) {
      case 0: {
        auto& cb = std::get<0>(got);
        if (std::get<0>(cb)) code = cancelled();
        else if (std::get<1>(cb).code) code = *std::get<1>(cb).code;
        else code = std::get<1>(cb).error;
        break;
      }
      case 1: code = pasted(std::get<1>(std::move(got))); break;
      default: code = timed_out();
    }
  } else {
    auto got = co_await (channel->async_receive(kTuple) || deadline.async_wait(kTuple));
    code = got.index() == 0 ? pasted(std::get<0>(std::move(got))) : timed_out();
  }
  slot.release(channel);
  channel->close();
  if (listener) co_await listener->close();
  if (!code) co_return code.error();

  Form form = {{"grant_type", "authorization_code"}, {"code", *code}};
  if (!cfg.redirectUri.empty()) form.emplace_back("redirect_uri", cfg.redirectUri);
  if (verifier) form.emplace_back("code_verifier", *verifier);
  co_return co_await request_token(std::move(form), cfg, endpoint);
}

}  // namespace

namespace detail {

std::vector<std::string> LoopbackTarget::addresses() const {
  std::vector<std::string> out;
  for (const auto& host : bindHosts) out.push_back(host + ":" + std::to_string(port));
  return out;
}

std::optional<LoopbackTarget> loopback_target(const std::string& redirect_uri) {
  auto url = parse_url(redirect_uri);
  if (!url || url->scheme != "http") return std::nullopt;
  LoopbackTarget t;
  if (url->host == "[::1]") t.bindHosts = {"[::1]"};
  else if (url->host == "127.0.0.1") t.bindHosts = {"127.0.0.1"};
  else if (url->host == "localhost") t.bindHosts = {"127.0.0.1", "[::1]"};
  else return std::nullopt;
  t.port = url->port.value_or(80);
  t.path = url->path;
  return t;
}

std::string authorization_url(const model::OAuth2& cfg, const std::string& state,
                              const std::optional<std::string>& challenge) {
  Form pairs = {{"response_type", "code"}, {"client_id", cfg.clientId}};
  if (!cfg.redirectUri.empty()) pairs.emplace_back("redirect_uri", cfg.redirectUri);
  if (!cfg.scope.empty()) pairs.emplace_back("scope", cfg.scope);
  if (!cfg.audience.empty()) pairs.emplace_back("audience", cfg.audience);
  pairs.emplace_back("state", state);
  if (challenge) {
    pairs.emplace_back("code_challenge", *challenge);
    pairs.emplace_back("code_challenge_method", "S256");
  }
  std::string_view url = cfg.authUrl;
  size_t hash = url.find('#');
  std::string out(url.substr(0, hash));
  size_t question = out.find('?');
  if (question == std::string::npos) out += '?';
  else if (question + 1 < out.size()) out += '&';
  out += http::encode_query(pairs);
  if (hash != std::string_view::npos) out.append(url.substr(hash));
  return out;
}

}  // namespace detail

namespace {
// The pairs of a redirect text's query (the whole text without "?"); a later name wins.
std::map<std::string, std::string> redirect_params(std::string_view text) {
  size_t question = text.find('?');
  std::string_view query = question == std::string_view::npos ? text : text.substr(question + 1);
  std::map<std::string, std::string> params;
  for (auto& [name, value] : form_decode(query)) params[name] = value;
  return params;
}
}  // namespace

namespace detail {

bool carries_state(std::string_view text, const std::string& state) {
  auto params = redirect_params(text);
  auto got = params.find("state");
  return got != params.end() && got->second == state;
}

Result<std::string> read_redirect(std::string_view text, const std::string& state) {
  auto params = redirect_params(text);
  if (params.empty()) return no_code();
  if (auto error = params.find("error"); error != params.end()) {
    auto description = params.find("error_description");
    return server(error->second, description == params.end() ? std::nullopt : std::optional<std::string>(description->second));
  }
  if (auto got = params.find("state"); got == params.end() || got->second != state) return state_mismatch();
  auto code = params.find("code");
  if (code == params.end() || code->second.empty()) return no_code();
  return code->second;
}

}  // namespace detail

asio::awaitable<Result<Token>> sign_in(model::Auth auth, Variables vars, std::string collection_id, Endpoint endpoint,
                                       TokenStore& store, SignInSlot& slot, Opener opener, SignInLimits limits) {
  const auto* written = std::get_if<model::OAuth2>(&auth);
  if (!written) co_return required("OAuth 2.0 auth");
  const model::OAuth2 cfg = resolve_config(*written, vars);
  // Two plain statements: g++ 12 miscompiles co_await inside a conditional expression.
  std::optional<Result<Token>> token;
  if (cfg.grant == model::OAuth2Grant::authorizationCode)
    token.emplace(co_await authorization_code(cfg, endpoint, slot, opener, limits));
  else
    token.emplace(co_await direct_grant(cfg, endpoint));
  if (*token) {
    if (auto st = store.insert(token_key(cfg, collection_id), **token); !st)
      std::fprintf(stderr, "oauth2: the token could not be stored: %s\n", st.error().message.c_str());
  }
  co_return std::move(*token);
}

asio::awaitable<Status> submit_callback(SignInSlot& slot, std::string url) {
  auto sender = slot.peek();
  if (!sender) co_return make_error(Errc::not_found, "no sign-in is waiting");
  auto [ec] = co_await sender->async_send(boost::system::error_code{}, std::optional<std::string>(std::move(url)), kTuple);
  if (ec) co_return make_error(Errc::conflict, kChannelClosed);
  co_return Status{};
}

asio::awaitable<void> cancel_sign_in(SignInSlot& slot) {
  if (auto sender = slot.take()) co_await sender->async_send(boost::system::error_code{}, std::nullopt, kTuple);
}

}  // namespace molvek::oauth2
