// The browser sign-in: against oidc-provider (the test plays the browser and follows the
// provider's redirects to the loopback listener), and against a recorded token endpoint for
// the paths a real provider cannot steer (paste, cancel, replace, idle sockets, busy ports).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/oauth2/form.hpp"
#include "core/oauth2/pkce.hpp"
#include "core/oauth2/signin.hpp"
#include "tests/oauth2/peer.hpp"
#include "tests/oauth2/run.hpp"
#include "tests/support/loopback.hpp"

namespace molvek::oauth2 {
namespace {

namespace asio = boost::asio;
using model::OAuth2;
using model::OAuth2Grant;
using namespace std::chrono_literals;

// Takes a full URL or a bare query and returns the decoded value of the first parameter with that
// name, or an empty string when there is none.
std::string query_value(const std::string& url, const std::string& name) {
  auto q = url.find('?');
  for (auto& [k, v] : form_decode(q == std::string::npos ? url : url.substr(q + 1)))
    if (k == name) return v;
  return {};
}

// Sends one raw HTTP request to the loopback listener (127.0.0.1, or [::1] when asked) and
// reads the whole answer: what any local process can do.
std::string raw_request(int port, const std::string& text, bool v6 = false) {
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  // Has room for an address of either family; len tells connect how much of it is used.
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<std::uint16_t>(port));
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<std::uint16_t>(port));
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0) {
    ::close(fd);
    // A marker no HTTP answer can equal; tests compare against it to show that a listener has
    // gone.
    return "<no connection>";
  }
  ::send(fd, text.data(), text.size(), 0);
  std::string out;
  char buf[4096];
  // Reads until the other side closes, so this returns only once the listener ends the connection
  // after its answer.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// Connects and sends nothing, leaving the listener waiting for a request. The caller owns the
// descriptor and has to close it.
int idle_connection(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; }

// A token endpoint that records each form and answers a fixed token.
class RecordedEndpoint : public TokenHttp {
 public:
  // There is no co_await in the body, so the lock is not held across a suspension. It guards the
  // list when sign-ins on different threads post at once.
  asio::awaitable<Result<TokenReply>> post_form(TokenCall call) override {
    std::lock_guard lock(mu_);
    calls.push_back(call);
    co_return TokenReply{200, {}, R"({"access_token":"signed","refresh_token":"r","expires_in":60})"};
  }
  std::vector<TokenCall> calls;
  std::mutex mu_;
};

// Holds what a sign-in shares with the threads that play its user. Each test gets a fresh fixture,
// but several sign-ins within one test use the same store, slot, call list and opened URLs, so
// counts add up across them.
class SignIn : public ::testing::Test {
 protected:
  // The authorization URL already has a query and a fragment, so added parameters must join with &
  // and land before #frag. The redirect decides how the answer comes back: an https one has to be
  // pasted, while a plain http loopback one is listened on.
  OAuth2 code_config(const std::string& redirect) {
    OAuth2 c;
    c.authUrl = "http://idp.test/authorize?tenant=1#frag";
    c.tokenUrl = "http://idp.test/token";
    c.clientId = "app";
    c.redirectUri = redirect;
    c.scope = "read write";
    return c;
  }
  Endpoint endpoint() { return Endpoint{http_, 5000}; }

  // Runs a sign-in on `io` while `browser` plays the user's side once the URL is "opened".
  Result<Token> sign_in_with(const OAuth2& cfg, std::function<void(const std::string& url)> browser,
                             SignInLimits limits = {5000ms, 1000ms}) {
    // Records the URL before calling the browser, so a null browser still leaves a trace. The
    // callback runs inside the sign-in; blocking work belongs in later(), or it would hold up the
    // sign-in that has to answer it.
    Opener opener = [this, browser](const std::string& url) {
      opened_.push_back(url);
      if (browser) browser(url);
      return Status{};
    };
    // With 3, run() starts two extra threads and uses the calling one as the third, so connections
    // can be handled in parallel.
    auto r = testing::run(sign_in(cfg, {}, "c1", endpoint(), store_, slot_, opener, limits), 3);
    // Must come before the return: the browser threads write to locals of the test by reference,
    // and the test reads them right afterwards.
    join_all();
    return r;
  }
  // Runs `fn` on its own thread (the browser or the user pasting), joined after the sign-in.
  // Such threads may start further ones, so the list is guarded.
  void later(std::function<void()> fn) {
    std::lock_guard lock(threads_mu_);
    threads_.emplace_back(std::move(fn));
  }
  // Takes one thread out under the lock but joins it without the lock, because that thread may
  // itself call later() and need the mutex. The list is checked again after each join, since the
  // finished thread may have added another; it is done when nothing is left to add more.
  void join_all() {
    for (;;) {
      std::thread t;
      {
        std::lock_guard lock(threads_mu_);
        if (threads_.empty()) return;
        t = std::move(threads_.back());
        threads_.pop_back();
      }
      t.join();
    }
  }

  std::shared_ptr<RecordedEndpoint> http_ = std::make_shared<RecordedEndpoint>();
  TokenStore store_;
  // The meeting point between a waiting sign-in and submit_callback or cancel_sign_in, which run
  // on other threads with their own io_context. It must be empty again once a sign-in ends.
  SignInSlot slot_;
  // URLs passed to the opener, in order; an empty list shows that no browser was started.
  std::vector<std::string> opened_;
  std::mutex threads_mu_;
  std::vector<std::thread> threads_;
};

TEST_F(SignIn, PastedRedirectWithPkce) {
  auto cfg = code_config("https://app.example/cb");
  std::string pasted_state;
  auto r = sign_in_with(cfg, [&](const std::string& url) {
    pasted_state = query_value(url, "state");
    // The URL is captured by value because the opener's argument may be gone by the time the
    // thread runs.
    later([this, url] {
      // The code is pasted in its encoded form, "the+code", and has to reach the token endpoint as
      // "the code".
      auto st = testing::run(submit_callback(slot_, "https://app.example/cb?code=the+code&state=" + query_value(url, "state")));
      EXPECT_TRUE(st);
    });
  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->accessToken, "signed");
  // The storage key joins the collection, grant kind, token URL, client ID and scope with bars,
  // and here ends in an empty part.
  EXPECT_EQ(store_.get("collection:c1|code|http://idp.test/token|app|read write|"), *r);

  ASSERT_EQ(opened_.size(), 1u);
  const std::string& url = opened_[0];
  // Compares the part before the random state, which can be known in advance: tenant=1 is kept and
  // the new parameters follow it.
  EXPECT_EQ(url.substr(0, url.find("&state=")),
            "http://idp.test/authorize?tenant=1&response_type=code&client_id=app&redirect_uri=https%3A%2F%2Fapp.example%2Fcb"
            "&scope=read+write");
  EXPECT_EQ(url.substr(url.size() - 5), "#frag");
  EXPECT_EQ(pasted_state.size(), 32u);
  EXPECT_EQ(query_value(url, "code_challenge_method"), "S256");

  ASSERT_EQ(http_->calls.size(), 1u);
  const auto form = form_decode(http_->calls[0].body);
  // Exactly four fields, so the client ID is not part of this form.
  ASSERT_EQ(form.size(), 4u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
  EXPECT_EQ(form[1].second, "the code");
  EXPECT_EQ(form[2].second, "https://app.example/cb");
  EXPECT_EQ(form[3].first, "code_verifier");
  // Both values are random, so the test derives the challenge again from the verifier that was
  // posted and compares it with the one in the opened URL.
  EXPECT_EQ(code_challenge(form[3].second), query_value(url, "code_challenge"));
  EXPECT_FALSE(slot_.peek());
}

TEST_F(SignIn, WithoutPkceNoChallengeAndNoVerifier) {
  auto cfg = code_config("https://app.example/cb");
  cfg.usePkce = false;
  auto r = sign_in_with(cfg, [&](const std::string& url) {
    // Pastes a bare query with no question mark, a form the sign-in accepts as well.
    later([this, url] { (void)testing::run(submit_callback(slot_, "code=c&state=" + query_value(url, "state"))); });
  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(opened_[0].find("code_challenge"), std::string::npos);
  EXPECT_EQ(http_->calls[0].body.find("code_verifier"), std::string::npos);
}

// Each case runs a whole sign-in that the pasted text ends with an error. Unlike a callback at the
// listener, a pasted provider error is reported even when its state is wrong.
TEST_F(SignIn, PastedRedirectOutcomes) {
  struct Case {
    const char* name;
    std::string pasted;  // "{state}" is replaced by the sign-in's state
    std::string want;
  };
  // The last two rows differ by one character: with a ? the query is empty once #x is cut off, so
  // there is no code to find; without it the whole URL is read as a query, which is not empty but
  // carries no matching state.
  const Case kCases[] = {
      {"provider error wins over a wrong state", "x?error=access_denied&error_description=no+way&state=bad", "access_denied: no way"},
      {"code without state", "https://app.example/cb?code=c", "the browser sign-in returned a different state; try again"},
      {"wrong state", "?code=c&state=other", "the browser sign-in returned a different state; try again"},
      {"empty code", "?code=&state={state}", "the redirect has no authorization code"},
      {"nothing pasted", "", "the redirect has no authorization code"},
      {"an empty query", "https://app.example/cb?#x", "the redirect has no authorization code"},
      {"text without ? is read as the query", "https://app.example/cb", "the browser sign-in returned a different state; try again"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = sign_in_with(code_config("https://app.example/cb"), [&](const std::string& url) {
      std::string text = c.pasted;
      // 7 is the length of "{state}". The real state exists only once the URL is opened, so it is
      // filled in here.
      if (auto at = text.find("{state}"); at != std::string::npos) text.replace(at, 7, query_value(url, "state"));
      later([this, text] { (void)testing::run(submit_callback(slot_, text)); });
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.want);
  }
  // None of the refused pastes got as far as the token request, and so nothing was stored either.
  EXPECT_TRUE(http_->calls.empty());
  EXPECT_FALSE(store_.get("collection:c1|code|http://idp.test/token|app|read write|"));
}

TEST_F(SignIn, CancelTimeoutAndReplace) {
  auto cancelled = sign_in_with(code_config("https://app.example/cb"), [&](const std::string&) {
    later([this] { testing::run(cancel_sign_in(slot_)); });
  });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "sign-in was cancelled");

  // With no browser nobody answers, and the first limit, 200 ms for the whole wait, ends the
  // sign-in.
  auto timed_out = sign_in_with(code_config("https://app.example/cb"), nullptr, {200ms, 100ms});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, "sign-in timed out");
  EXPECT_FALSE(slot_.peek());

  // A second sign-in while one waits: the first is cancelled, the second completes.
  std::optional<Result<Token>> second;
  // The first sign-in's opener starts a thread that runs the second on its own io_context but with
  // the same slot. Taking the slot cancels the first, whose call returns only after join_all has
  // also waited for the second.
  auto first = sign_in_with(code_config("https://app.example/cb"), [&](const std::string&) {
    later([&] {
      Opener paste = [&](const std::string& url) {
        // Called from a thread that join_all may already be joining, which is the nested case its
        // loop handles.
        later([this, url] { (void)testing::run(submit_callback(slot_, "?code=2&state=" + query_value(url, "state"))); });
        return Status{};
      };
      second = testing::run(sign_in(code_config("https://app.example/cb"), {}, "c1", endpoint(), store_, slot_, paste, {5000ms, 1000ms}));
    });
  });
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "sign-in was cancelled");
  // The first check is that the second sign-in ran at all, the other that it returned a token.
  ASSERT_TRUE(second && *second) << (second ? second->error().message : "no second sign-in");
  EXPECT_EQ((*second)->accessToken, "signed");

  auto nobody = testing::run(submit_callback(slot_, "?code=1"));
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().message, "no sign-in is waiting");
  testing::run(cancel_sign_in(slot_));  // nothing waits: nothing happens
}

TEST_F(SignIn, LoopbackListenerServesConcurrentlyAndChecksBeforeSayingSignedIn) {
  const int port = molvek::test::reserved_port();
  const std::string redirect = "http://localhost:" + std::to_string(port) + "/cb";
  std::string icon, page;
  auto r = sign_in_with(code_config(redirect), [&](const std::string& url) {
    later([&, url] {
      // Opened before the two requests, so a listener that served one connection at a time would
      // keep them waiting behind this one.
      int idle = idle_connection(port);  // a browser's spare socket that never speaks
      // A path other than the redirect's gets a 404 and leaves the sign-in waiting, so the next
      // request can still complete it.
      icon = raw_request(port, get("/favicon.ico"));
      page = raw_request(port, get("/cb?code=abc&state=" + query_value(url, "state")));
      ::close(idle);
    });
  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(icon, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(icon.size(), 64u);
  const std::string body =
      "<!doctype html><meta charset=utf-8><title>Molvek</title><body style=\"font-family:system-ui;background:#faf9f5;"
      "color:#141413;display:grid;place-items:center;height:90vh\"><div style=\"text-align:center\"><h2 "
      "style=\"font-family:Georgia,serif;font-weight:500\">Signed in</h2><p>You can close this tab and go back to "
      "Molvek.</p></div>";
  EXPECT_EQ(page, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  // Field 1 is the code, right after grant_type.
  EXPECT_EQ(form_decode(http_->calls.at(0).body).at(1).second, "abc");
  // The listener is closed once the wait is over.
  EXPECT_EQ(raw_request(port, get("/cb")), "<no connection>");

}

// Regression: rounds of idle connections that time out together, each on its own strand, and
// the listener still takes the real callback afterwards.
TEST_F(SignIn, IdleConnectionsTimingOutTogether) {
  const int port = molvek::test::reserved_port();
  const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/cb";
  // Written by the browser thread alone and read after sign_in_with has joined it, so it needs no
  // lock.
  int closed_by_listener = 0;
  std::string page;
  auto r = sign_in_with(
      code_config(redirect),
      [&](const std::string& url) {
        later([&, url] {
          // Five rounds of 250 make 1250 connections. With an idle limit of 100 ms the rounds fit
          // well within the 20 s allowed for the whole wait.
          for (int round = 0; round < 5; ++round) {
            std::vector<int> idle;
            for (int i = 0; i < 250; ++i) idle.push_back(idle_connection(port));
            for (int fd : idle) {
              char c;
              // Blocks until the listener acts. A result of 0 means an orderly close; a reset
              // gives -1 and is not counted, so the total checked below would fall short.
              if (::recv(fd, &c, 1, 0) == 0) ++closed_by_listener;  // the listener's time-out closed it
              ::close(fd);
            }
          }
          page = raw_request(port, get("/cb?code=abc&state=" + query_value(url, "state")));
        });
      },
      {20000ms, 100ms});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(closed_by_listener, 5 * 250);
  EXPECT_NE(page.find("Signed in"), std::string::npos);
}

// Any local process or web page can reach the listener; before, the first callback on the
// path ended the sign-in with whatever it carried. Now only this sign-in's state ends it.
TEST_F(SignIn, CallbacksWithoutTheStateAreRefusedAndTheWaitGoesOn) {
  const int port = molvek::test::reserved_port();
  const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/cb";
  const char* kForged[] = {
      "/cb?error=access_denied&error_description=%3Cb%3Egotcha%3C%2Fb%3E",  // no state: would end it with its text
      "/cb?error=access_denied&state=forged",
      "/cb?code=evil&state=forged",
      "/cb?code=evil",
      "/cb",
  };
  std::vector<std::string> refused;
  std::string page;
  auto r = sign_in_with(code_config(redirect), [&](const std::string& url) {
    later([&, url] {
      // The requests go out one after another, and each answer is read to its end, so all five
      // have been refused before the real callback is sent.
      for (const char* target : kForged) refused.push_back(raw_request(port, get(target)));
      page = raw_request(port, get("/cb?code=real&state=" + query_value(url, "state")));
    });
  });
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(refused.size(), std::size(kForged));
  for (std::size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(kForged[i]);
    // A refusal also has status 200; the page text is what tells it from a success. 15 is the
    // length of the expected status line.
    EXPECT_EQ(refused[i].substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(refused[i].find("Sign-in failed</h2><p>the browser sign-in returned a different state; try again"),
              std::string::npos);
    // The forged description must not show up in the page, either as markup or as text.
    EXPECT_EQ(refused[i].find("gotcha"), std::string::npos);
  }
  EXPECT_NE(page.find("Signed in"), std::string::npos);
  // A single token request shows that the codes sent with a forged or absent state were not
  // exchanged.
  ASSERT_EQ(http_->calls.size(), 1u);
  EXPECT_EQ(form_decode(http_->calls[0].body).at(1).second, "real");

  // With the right state, the provider's own error still ends the sign-in.
  auto denied = sign_in_with(code_config(redirect), [&](const std::string& url) {
    later([&, url] { page = raw_request(port, get("/cb?error=access_denied&state=" + query_value(url, "state"))); });
  });
  ASSERT_FALSE(denied);
  // Without an error_description the message is the bare error code, with no colon after it.
  EXPECT_EQ(denied.error().message, "access_denied");
  EXPECT_NE(page.find("Sign-in failed"), std::string::npos);
}

// A browser may reach "localhost" over either family; were only 127.0.0.1 taken, another
// process could listen on [::1] with the same port and receive the code.
TEST_F(SignIn, LocalhostListensOnBothLoopbackFamilies) {
  const int port = molvek::test::reserved_port();
  const std::string redirect = "http://localhost:" + std::to_string(port) + "/cb";
  std::string over_v6, over_v4;
  auto r = sign_in_with(code_config(redirect), [&](const std::string& url) {
    later([&, url] {
      // The forged state lets the IPv6 side show that it answers without ending the sign-in, so
      // the IPv4 side can be tried in the same wait.
      over_v6 = raw_request(port, get("/cb?code=six&state=forged"), true);
      over_v4 = raw_request(port, get("/cb?code=four&state=" + query_value(url, "state")));
    });
  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_NE(over_v6.find("Sign-in failed"), std::string::npos) << over_v6;
  EXPECT_NE(over_v4.find("Signed in"), std::string::npos) << over_v4;
  EXPECT_EQ(form_decode(http_->calls.at(0).body).at(1).second, "four");
  EXPECT_EQ(raw_request(port, get("/cb"), true), "<no connection>");  // both are closed after the wait

  asio::io_context io;
  asio::ip::tcp::acceptor squatter(io, {asio::ip::make_address("::1"), static_cast<std::uint16_t>(port)});
  auto taken = sign_in_with(code_config(redirect), nullptr);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "could not listen on [::1]:" + std::to_string(port) + ": Address already in use");
  EXPECT_EQ(opened_.size(), 1u);  // only the first sign-in opened the browser
  EXPECT_EQ(raw_request(port, get("/cb")), "<no connection>");  // the 127.0.0.1 side was let go
}

TEST_F(SignIn, ListenerPortInUseOpensNoBrowser) {
  asio::io_context io;
  // Port 0 lets the system pick a free port; the acceptor holds it until the test ends.
  asio::ip::tcp::acceptor busy(io, {asio::ip::make_address("127.0.0.1"), 0});
  const int port = busy.local_endpoint().port();
  auto r = sign_in_with(code_config("http://127.0.0.1:" + std::to_string(port) + "/callback"), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "could not listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use");
  // Listening comes before opening the browser, so a busy port is reported without sending the
  // user to a page whose redirect could not be received.
  EXPECT_TRUE(opened_.empty());
}

TEST_F(SignIn, ConfigurationErrors) {
  struct Case {
    const char* name;
    model::Auth auth;
    std::string want;
  };
  // Starts from a configuration that works and applies one change, so each error can be traced to
  // that change.
  auto with = [&](auto change) {
    OAuth2 c = code_config("https://app.example/cb");
    change(c);
    return model::Auth(c);
  };
  // An auth URL of one space counts as empty. The password case keeps its browser settings, yet
  // the error is about the username, as that grant asks for different fields.
  const Case kCases[] = {
      {"not oauth2", model::AuthBearer{"t"}, "OAuth 2.0 auth is required"},
      {"no auth URL", with([](OAuth2& c) { c.authUrl = " "; }), "Auth URL is required"},
      {"no client id", with([](OAuth2& c) { c.clientId = ""; }), "Client ID is required"},
      {"auth URL not a URL", with([](OAuth2& c) { c.authUrl = "idp/authorize"; }), "invalid URL idp/authorize"},
      {"auth URL not a web URL", with([](OAuth2& c) { c.authUrl = "file:///etc/passwd"; }), "invalid URL file:///etc/passwd"},
      {"password grant without user", with([](OAuth2& c) { c.grant = OAuth2Grant::password; }), "Username is required"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The opener records the URL instead of failing, so a check that came too late would show up
    // in opened_ below.
    auto r = testing::run(sign_in(c.auth, {}, "c1", endpoint(), store_, slot_, [&](const std::string& url) {
      opened_.push_back(url);
      return Status{};
    }));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.want);
  }
  EXPECT_TRUE(opened_.empty());

  // When the opener itself fails, the sign-in gives up at once with that error behind a "token
  // endpoint: " prefix, and frees the slot.
  auto no_browser = testing::run(sign_in(model::Auth(code_config("https://app.example/cb")), {}, "c1", endpoint(), store_, slot_,
                                         [](const std::string&) { return Status(make_error(Errc::unsupported, "no browser")); }));
  ASSERT_FALSE(no_browser);
  EXPECT_EQ(no_browser.error().message, "token endpoint: no browser");
  EXPECT_FALSE(slot_.peek());
}

TEST_F(SignIn, DirectGrantsNeedNoBrowser) {
  OAuth2 c = code_config("https://app.example/cb");
  c.grant = OAuth2Grant::clientCredentials;
  // No thread plays the user here: the client credentials grant goes straight to the token
  // endpoint and would hang on nothing.
  auto r = testing::run(sign_in(c, {}, "c1", endpoint(), store_, slot_, [&](const std::string& url) {
    opened_.push_back(url);
    return Status{};
  }));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(opened_.empty());
  // The grant part of the key is "client" here and "code" in the browser flow, so tokens from the
  // two grants are kept apart.
  EXPECT_EQ(store_.get("collection:c1|client|http://idp.test/token|app|read write|"), *r);
}

TEST(LoopbackTarget, OnlyPlainHttpOnLoopbackHosts) {
  struct Case {
    std::string uri;
    // nullopt stands for a redirect that the sign-in does not listen on.
    std::optional<std::vector<std::string>> addresses;
    std::string path;
  };
  using V = std::vector<std::string>;
  const Case kCases[] = {
      {"http://127.0.0.1:7890/callback", V{"127.0.0.1:7890"}, "/callback"},
      {"http://localhost:9000", V{"127.0.0.1:9000", "[::1]:9000"}, "/"},
      {"http://LOCALHOST:9000/x?y=1", V{"127.0.0.1:9000", "[::1]:9000"}, "/x"},
      {"http://[::1]:8080/cb", V{"[::1]:8080"}, "/cb"},
      {"http://127.0.0.1/cb", V{"127.0.0.1:80"}, "/cb"},
      {"https://localhost:7890/callback", std::nullopt, ""},
      {"http://example.com/cb", std::nullopt, ""},
      {"http://127.0.0.2/cb", std::nullopt, ""},
      {"myapp://callback", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.uri);
    auto t = detail::loopback_target(c.uri);
    // Has to hold before the values are read: past this point a target implies that the case has
    // addresses to compare.
    ASSERT_EQ(t.has_value(), c.addresses.has_value());
    if (!t) continue;
    EXPECT_EQ(t->addresses(), *c.addresses);
    EXPECT_EQ(t->path, c.path);
  }
}

// ---- against oidc-provider ----

class OidcSignIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The port is chosen first because redirect() is built from it, and the provider is given that
    // redirect when it starts.
    port_ = molvek::test::reserved_port();
    peers_ = new testing::OAuthPeers(redirect());
  }
  static void TearDownTestSuite() {
    delete peers_;
    peers_ = nullptr;
  }
  // Used both to start the provider and in config(), so the two agree on the address.
  static std::string redirect() { return "http://127.0.0.1:" + std::to_string(port_) + "/callback"; }
  static OAuth2 config() {
    OAuth2 c;
    c.authUrl = peers_->oidc("/auth");
    c.tokenUrl = peers_->oidc("/token");
    c.clientId = "molvek-app";
    c.clientSecret = "app secret+1";
    c.scope = "openid offline_access";
    c.redirectUri = redirect();
    return c;
  }
  // Plays the browser: opens the authorization URL and follows every redirect (with cookies)
  // to the loopback listener; keeps the page it finally shows.
  Result<Token> sign_in_playing_browser(const OAuth2& cfg, SignInLimits limits = {20000ms, 5000ms}) {
    std::thread browser;
    Opener opener = [&](const std::string& url) {
      // The GET ends only when the listener has answered the last redirect. Run inside the opener
      // it would block the sign-in that has to give that answer, so it gets its own thread.
      browser = std::thread([this, url] { page_ = testing::http_get(url, true); });
      return Status{};
    };
    transport::SendOptions options;
    options.proxy.mode = transport::ProxyMode::none;
    auto r = testing::run(sign_in(cfg, {}, "c1", endpoint_for(options), store_, slot_, opener, limits), 3);
    // The thread is not joinable if the sign-in failed before opening the browser. If it did
    // start, it has to be joined, since destroying a running std::thread ends the process.
    if (browser.joinable()) browser.join();
    return r;
  }

  static int port_;
  // One node process serves the whole suite, so its recorded requests pile up across tests; the
  // tests look at the newest with back().
  static testing::OAuthPeers* peers_;
  TokenStore store_;
  SignInSlot slot_;
  testing::HttpGot page_;
};
int OidcSignIn::port_ = 0;
testing::OAuthPeers* OidcSignIn::peers_ = nullptr;

TEST_F(OidcSignIn, AuthorizationCodeWithPkceThenRefresh) {
  auto r = sign_in_playing_browser(config());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_NE(page_.body.find("Signed in"), std::string::npos);
  // The last URL is the redirect plus its query, which shows that the browser went through the
  // provider and ended at the listener.
  EXPECT_EQ(page_.last_url.substr(0, redirect().size()), redirect());
  EXPECT_TRUE(r->refreshToken);
  EXPECT_TRUE(r->idToken);
  EXPECT_EQ(store_.get("collection:c1|code|" + peers_->oidc("/token") + "|molvek-app|openid offline_access|"), *r);

  auto got = peers_->received(peers_->oidc()).back();
  EXPECT_EQ(got["params"]["grant_type"], "authorization_code");
  EXPECT_EQ(got["params"]["code_verifier"].get<std::string>().size(), 64u);
  EXPECT_EQ(got["params"]["redirect_uri"], redirect());

  transport::SendOptions options;
  options.proxy.mode = transport::ProxyMode::none;
  // The provider dropped offline_access (no consent prompt), so asking for it again is refused...
  auto wider = testing::run(refresh_grant(resolve_config(config(), {}), *r->refreshToken, endpoint_for(options)));
  ASSERT_FALSE(wider);
  EXPECT_EQ(wider.error().message, "invalid_scope: refresh token missing requested scope");
  // ...while a refresh within the granted scope succeeds.
  auto granted = config();
  // Uses the scope the provider reported with the token in place of the one that was asked for.
  granted.scope = r->scope.value_or("");
  auto refreshed = testing::run(refresh_grant(resolve_config(granted, {}), *r->refreshToken, endpoint_for(options)));
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  EXPECT_NE(refreshed->accessToken, r->accessToken);
  EXPECT_EQ(peers_->received(peers_->oidc()).back()["params"]["grant_type"], "refresh_token");
}

// A local process answers first with its own error and no state; the sign-in ignores it and
// the provider's redirect completes it.
TEST_F(OidcSignIn, AForgedCallbackFirstThenTheProviderCompletes) {
  std::string forged;
  std::thread browser;
  Opener opener = [&](const std::string& url) {
    browser = std::thread([this, url, &forged] {
      // Runs in the same thread ahead of the real browser request, so the forged callback has been
      // answered before the provider can redirect.
      forged = raw_request(port_, get("/callback?error=access_denied&error_description=you+lost"));
      page_ = testing::http_get(url, true);
    });
    return Status{};
  };
  transport::SendOptions options;
  options.proxy.mode = transport::ProxyMode::none;
  auto r = testing::run(sign_in(config(), {}, "c1", endpoint_for(options), store_, slot_, opener, {20000ms, 5000ms}), 3);
  // Also makes the reads of forged and page_ below valid, as both are written by that thread.
  if (browser.joinable()) browser.join();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_NE(forged.find("Sign-in failed"), std::string::npos);
  EXPECT_NE(page_.body.find("Signed in"), std::string::npos);
  EXPECT_EQ(peers_->received(peers_->oidc()).back()["params"]["grant_type"], "authorization_code");
}

TEST_F(OidcSignIn, ProviderRequiringPkceRefusesASignInWithout) {
  auto cfg = config();
  cfg.usePkce = false;
  auto r = sign_in_playing_browser(cfg);
  ASSERT_FALSE(r);
  // 17 is the length of the prefix including its colon and space; the provider's own wording after
  // it is left open.
  EXPECT_EQ(r.error().message.substr(0, 17), "invalid_request: ") << r.error().message;
  EXPECT_NE(page_.body.find("Sign-in failed"), std::string::npos);
}

TEST_F(OidcSignIn, UnregisteredRedirectNeverComesBack) {
  auto cfg = config();
  // Neither this port nor this path is in the redirect the provider was started with. The sign-in
  // still listens there, but no callback arrives.
  cfg.redirectUri = "http://127.0.0.1:" + std::to_string(molvek::test::reserved_port()) + "/elsewhere";
  // A short wait of 1500 ms, since this sign-in is meant to run into its limit.
  auto r = sign_in_playing_browser(cfg, {1500ms, 500ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "sign-in timed out");
  EXPECT_EQ(page_.status, 400);  // the provider shows its own error page instead of redirecting
}

}  // namespace
}  // namespace molvek::oauth2
