// The load engine's own HTTP/1.1 client against hand-written peers on 127.0.0.1: what it sends,
// keep-alive reuse, framing, cookies, redirects, the time limit, a stop, hostile servers, and
// the same outcome as the libcurl path for the same exchange.

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <zlib.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "core/http/send.hpp"
#include "core/load/engine.hpp"
#include "core/load/plain_http.hpp"
#include "core/util/text.hpp"
#include "tests/peers/tls/pki.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/node_peer.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace load = molvek::load;
namespace http = molvek::http;
using molvek::Error;

// What a scripted peer does with one request.
struct Reply {
  std::string bytes;     // written at once
  bool close = false;    // then the connection ends
  bool hold = false;     // then nothing more is written; the connection stays until the client leaves
  std::string endless;   // then written again and again until the client leaves
  std::vector<std::string> pieces;  // after `bytes`, each once the one before was acknowledged
  bool endWith = false;  // instead: the end of the server's side goes with `bytes`, in one
                         // segment; then the server reads on and throws away what comes (no reset)
};

// A peer that reads each request (head and Content-Length body) and answers by its script,
// `n` counting requests over all connections. Records every request's bytes.
class ScriptedPeer {
 public:
  using Script = std::function<Reply(int n, const std::string& request)>;
  explicit ScriptedPeer(Script script) : script_(std::move(script)), listener_(molvek::test::listen_loopback(64, port_)) {
    acceptor_ = std::thread([this] {
      for (int fd; (fd = ::accept(listener_, nullptr, nullptr)) >= 0;) {
        std::lock_guard lock(mutex_);
        fds_.push_back(fd);
        ++connections_;
        workers_.emplace_back([this, fd] { serve(fd); });
      }
    });
  }
  ~ScriptedPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listener_);
  }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  /// Writes `bytes` on the newest connection outside any exchange, then ends it (`close`: its
  /// writing side, as a server that closes does), and waits until the client's side has them
  /// all.
  void write_idle(const std::string& bytes, bool close) {
    int fd;
    {
      std::lock_guard lock(mutex_);
      fd = fds_.back();
    }
    ASSERT_TRUE(send_all(fd, bytes));
    if (close) ::shutdown(fd, SHUT_WR);
    ASSERT_TRUE(acknowledged(fd));
  }
  /// Waits until `n` requests have come.
  void await_requests(std::size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return requests_.size() >= n; });
  }

 private:
  void serve(int fd) {
    std::string in;
    char buf[65536];
    for (;;) {
      auto end = in.find("\r\n\r\n");
      while (end == std::string::npos) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        in.append(buf, static_cast<std::size_t>(n));
        end = in.find("\r\n\r\n");
      }
      std::size_t length = 0;
      std::smatch m;
      std::string head = in.substr(0, end + 4);
      if (std::regex_search(head, m, std::regex("\r\ncontent-length: *([0-9]+)", std::regex::icase))) length = std::stoul(m[1]);
      while (in.size() < head.size() + length) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        in.append(buf, static_cast<std::size_t>(n));
      }
      std::string request = in.substr(0, head.size() + length);
      in.erase(0, request.size());
      int index;
      {
        std::lock_guard lock(mutex_);
        index = static_cast<int>(requests_.size());
        requests_.push_back(request);
      }
      cv_.notify_all();
      Reply r = script_(index, request);
      if (r.endWith) {
        // Held back (MSG_MORE) until the end of the side, which then goes with them.
        if (!send_all(fd, r.bytes, MSG_MORE)) return;
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        return;
      }
      if (!send_all(fd, r.bytes)) return;
      for (const auto& piece : r.pieces) {
        if (!acknowledged(fd) || !send_all(fd, piece)) return;
      }
      if (!r.endless.empty()) {
        while (send_all(fd, r.endless)) {
        }
        return;
      }
      if (r.hold) {
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        return;
      }
      if (r.close) {
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        return;
      }
    }
  }
  // Waits until the client's side has everything written on `fd` (acknowledged is received:
  // nothing left unacknowledged in the send queue).
  static bool acknowledged(int fd) {
    for (int unacked = 1; unacked > 0;) {
      if (::ioctl(fd, SIOCOUTQ, &unacked) != 0) return false;
      if (unacked > 0) std::this_thread::yield();
    }
    return true;
  }
  bool send_all(int fd, const std::string& bytes, int flags = 0) {
    for (std::size_t done = 0; done < bytes.size();) {
      auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | flags);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  Script script_;
  int port_ = 0;
  int listener_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
  std::vector<std::string> requests_;
  int connections_ = 0;
  bool stopping_ = false;
  std::thread acceptor_;
};

Reply answer(std::string bytes) { return Reply{std::move(bytes)}; }

std::string gzip(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One outcome as the engine records it, from either path.
struct Seen {
  int status = 0;
  std::string body;
  std::uint64_t bytes = 0;
  std::string failure;  // its digits as "#": times and sizes differ from run to run
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Seen& s) {
  return o << "{" << s.status << ", \"" << s.body.substr(0, 80) << "\", " << s.bytes << ", \"" << s.failure << "\"}";
}
std::string hashed(const std::string& text) { return std::regex_replace(text, std::regex("[0-9]+"), "#"); }

// Runs one send to its end (a client's timer may stay armed after it: run() would wait for it).
struct Loop {
  asio::io_context io;
  template <class T>
  T run(asio::awaitable<T> work) {
    std::optional<T> out;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
      failure = e;
      out = std::move(value);
      io.stop();
    });
    io.restart();
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }
};

http::Request request(const std::string& url, const std::string& method = "GET") {
  http::Request r;
  r.method = method;
  r.url = url;
  return r;
}

molvek::transport::SendOptions quiet_options() {
  molvek::transport::SendOptions o;
  o.trace = false;
  o.proxy.mode = molvek::transport::ProxyMode::none;
  return o;
}

Seen by_plain(Loop& loop, load::PlainClient& client, http::Request r, const molvek::transport::SendOptions& o,
              molvek::cookies::CookieJar* jar = nullptr, std::uint64_t max = http::kMaxResponseBytes) {
  auto out = loop.run(client.send(std::move(r), o, jar, load::kKeptBodyBytes, max));
  Seen s;
  if (auto* e = std::get_if<Error>(&out)) s.failure = hashed(load::failure_text(e->message));
  else if (auto* p = std::get_if<load::PlainResponse>(&out)) {
    s.status = p->status;
    s.body = p->body;
    s.bytes = p->received;
  } else s.failure = "handed over";
  return s;
}

Seen by_curl(Loop& loop, http::Request r, const molvek::transport::SendOptions& o,
             std::uint64_t max = http::kMaxResponseBytes) {
  http::SendParams params;
  params.userAgent = load::kUserAgent;
  params.keepTimeline = false;
  params.keepBodyBytes = load::kKeptBodyBytes;
  params.maxBodyBytes = max;
  auto out = loop.run(http::send_http(loop.io.get_executor(), std::move(r), o, nullptr, std::move(params)));
  Seen s;
  if (auto* e = std::get_if<http::SendError>(&out)) s.failure = hashed(load::failure_text(e->error.message));
  else {
    auto& resp = std::get<http::HttpResponse>(out);
    s.status = resp.status;
    s.body = resp.bodyIsBase64 ? "(base64)" : resp.body;
    s.bytes = resp.sizeBytes;
  }
  return s;
}

std::string ok(const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

TEST(PlainHttp, TakesHttpAndHttpsWithoutProxyUserNameOrMultipart) {
  asio::io_context io;
  load::PlainClient client(io.get_executor());
  auto o = quiet_options();
  EXPECT_TRUE(client.takes(request("http://127.0.0.1:8080/a?b=1"), o));
  EXPECT_TRUE(client.takes(request("http://[::1]:8080/"), o));
  EXPECT_TRUE(client.takes(request("https://127.0.0.1/"), o));
  EXPECT_TRUE(client.takes(request("http://localhost:8080/"), o));
  EXPECT_TRUE(client.takes(request("https://staging.example.com/"), o));
  EXPECT_FALSE(client.takes(request("ftp://127.0.0.1/"), o));
  EXPECT_FALSE(client.takes(request("http://user:pw@127.0.0.1:8080/"), o));
  EXPECT_FALSE(client.takes(request("https://user@localhost/"), o));
  http::Request multipart = request("http://127.0.0.1:8080/", "POST");
  multipart.body = molvek::resolve::BodyMultipart{};
  EXPECT_FALSE(client.takes(multipart, o));
  auto proxied = o;
  proxied.proxy.mode = molvek::transport::ProxyMode::manual;
  proxied.proxy.url = "http://127.0.0.1:3128";
  proxied.proxy.bypass = "direct.test";
  load::PlainClient other(io.get_executor());
  EXPECT_FALSE(other.takes(request("http://127.0.0.1:8080/"), proxied));
  EXPECT_FALSE(other.takes(request("https://api.local:8443/"), proxied));
  EXPECT_TRUE(other.takes(request("http://direct.test/"), proxied)) << "a bypassed host goes direct";
}

// A host name is looked up once for the user: localhost's first address may be one the peer
// does not listen on (::1); the next is taken, and the connection is kept as for an address.
TEST(PlainHttp, AHostNameIsLookedUpAndItsConnectionKeptAlive) {
  ScriptedPeer peer([](int, const std::string&) { return answer(ok("hello")); });
  Loop loop;
  load::PlainClient client(loop.io.get_executor());
  auto o = quiet_options();
  const std::string url = "http://localhost:" + peer.url().substr(std::string("http://127.0.0.1:").size());
  ASSERT_TRUE(client.takes(request(url), o));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(by_plain(loop, client, request(url), o), (Seen{200, "hello", 5, ""}));
  EXPECT_EQ(peer.connections(), 1);
  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0].find("\r\nHost: localhost:"), std::string::npos) << seen[0];
  // The same bytes as the libcurl path sends to a name.
  by_curl(loop, request(url), o);
  EXPECT_EQ(peer.requests().back(), seen[0]);
  // A name that does not resolve fails in libcurl's words.
  load::PlainClient fresh(loop.io.get_executor());
  EXPECT_EQ(by_plain(loop, fresh, request("http://nohost.invalid/"), o), by_curl(loop, request("http://nohost.invalid/"), o));
}

TEST(PlainHttp, SendsTheSameBytesAsTheLibcurlPath) {
  ScriptedPeer peer([](int, const std::string&) { return answer(ok("x")); });
  Loop loop;
  auto o = quiet_options();
  struct Case {
    const char* name;
    http::Request r;
  };
  http::Request headers = request(peer.url("/h?q=a%20b&r"));
  headers.headers = {{"X-A", "1"}, {"x-b", ""}, {"X-a", "2"}, {"Accept", "text/plain"}};
  http::Request own_host = request(peer.url("/"));
  own_host.headers = {{"X-First", "f"}, {"Host", "example.test"}, {"Range", "bytes=0-1"}, {"User-Agent", "mine"}};
  http::Request text = request(peer.url("/t"), "POST");
  text.headers = {{"Content-Type", "application/json"}};
  text.body = molvek::resolve::BodyText{"{\"a\": 1}"};
  http::Request form = request(peer.url("/f"), "PUT");
  form.body = molvek::resolve::BodyForm{{{"a b", "c&d"}, {"e", "é"}}};
  http::Request head = request(peer.url("/"), "HEAD");
  // HEAD goes without its body or a length, and a length of the request's own says the body's.
  http::Request head_body = request(peer.url("/"), "HEAD");
  head_body.headers = {{"Content-Type", "text/plain"}, {"Content-Length", "9"}};
  head_body.body = molvek::resolve::BodyText{"no body"};
  http::Request wrong_length = request(peer.url("/t"), "POST");
  wrong_length.headers = {{"Content-Length", "10"}, {"X", "y"}, {"content-length", "1"}};
  wrong_length.body = molvek::resolve::BodyText{"abc"};
  Case cases[] = {{"get", request(peer.url("/"))}, {"headers", headers}, {"own host", own_host},
                  {"text body", text},             {"form body", form},  {"head", head},
                  {"head with a body", head_body}, {"a length of its own", wrong_length}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    load::PlainClient client(loop.io.get_executor());
    const auto before = peer.requests().size();
    by_curl(loop, c.r, o);
    by_plain(loop, client, c.r, o);
    auto seen = peer.requests();
    ASSERT_EQ(seen.size(), before + 2);
    EXPECT_EQ(seen[before + 1], seen[before]);
    if (std::string(c.name) == "head with a body") {
      EXPECT_EQ(molvek::util::lower_ascii(seen[before]).find("content-length"), std::string::npos) << seen[before];
      EXPECT_TRUE(seen[before].ends_with("\r\n\r\n")) << seen[before];
    }
    if (std::string(c.name) == "a length of its own") {
      const std::string lower = molvek::util::lower_ascii(seen[before]);
      EXPECT_NE(lower.find("\r\ncontent-length: 3\r\n"), std::string::npos) << seen[before];
      EXPECT_EQ(lower.find("content-length", lower.find("content-length") + 1), std::string::npos) << seen[before];
    }
  }
}

// The trace headers' values of a request head, and the head with them blanked.
struct Traced {
  std::string parent, requestId, blanked;
};
Traced traced(const std::string& head) {
  static const std::regex kParent("\r\ntraceparent: ([^\r]*)"), kRequestId("\r\nx-request-id: ([^\r]*)");
  Traced t;
  std::smatch m;
  if (std::regex_search(head, m, kParent)) t.parent = m[1];
  if (std::regex_search(head, m, kRequestId)) t.requestId = m[1];
  t.blanked = std::regex_replace(std::regex_replace(head, kParent, "\r\ntraceparent: -"), kRequestId, "\r\nx-request-id: -");
  return t;
}

TEST(PlainHttp, TraceHeadersAreDrawnAfreshEachSendWhereTheLibcurlPathPutsThem) {
  ScriptedPeer peer([](int, const std::string& req) {
    if (req.starts_with("GET /moved")) return answer("HTTP/1.1 307 Temporary\r\nLocation: /h\r\nContent-Length: 0\r\n\r\n");
    if (req.starts_with("GET /away"))
      return answer("HTTP/1.1 307 Temporary\r\nLocation: http://user@127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n");
    return answer(ok("x"));
  });
  Loop loop;
  auto o = quiet_options();
  o.trace = true;
  const std::regex drawn("00-[0-9a-f]{32}-[0-9a-f]{16}-01");
  http::Request r = request(peer.url("/h?q=1"));
  r.headers = {{"X-A", "1"}, {"Accept", "text/plain"}};
  load::PlainClient client(loop.io.get_executor());
  by_curl(loop, r, o);
  by_plain(loop, client, r, o);
  by_plain(loop, client, r, o);  // the head kept from the send before, its trace drawn again
  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 3u);
  const Traced curl = traced(seen[0]), first = traced(seen[1]), second = traced(seen[2]);
  for (const Traced* t : {&curl, &first, &second}) {
    EXPECT_TRUE(std::regex_match(t->parent, drawn)) << t->parent;
    EXPECT_EQ(t->requestId, t->parent.substr(3, 32));
  }
  EXPECT_EQ(first.blanked, curl.blanked);
  EXPECT_EQ(second.blanked, curl.blanked);
  EXPECT_NE(first.parent, second.parent);
  EXPECT_EQ(peer.connections(), 2);  // the libcurl path's, and the plain client's kept one

  // Every hop of one send carries its trace; a hand-over takes it along.
  by_plain(loop, client, request(peer.url("/moved")), o);
  seen = peer.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(traced(seen[3]).parent, traced(seen[4]).parent);
  EXPECT_NE(traced(seen[3]).parent, second.parent);
  auto out = loop.run(client.send(request(peer.url("/away")), o, nullptr, 0));
  auto* rest = std::get_if<load::PlainHandOver>(&out);
  ASSERT_NE(rest, nullptr);
  const std::string away = traced(peer.requests().back()).parent;
  EXPECT_EQ(rest->request.headers,
            (std::vector<http::HeaderPair>{{"traceparent", away}, {"x-request-id", away.substr(3, 32)}}));

  // A request's own trace id is carried, as the libcurl path carries it.
  http::Request own = request(peer.url("/h"));
  own.headers = {{"TraceParent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"}};
  by_curl(loop, own, o);
  by_plain(loop, client, own, o);
  seen = peer.requests();
  EXPECT_EQ(seen[seen.size() - 1], seen[seen.size() - 2]);
  EXPECT_EQ(traced(seen.back()).requestId, "0af7651916cd43dd8448eb211c80319c");
}

TEST(PlainHttp, KeepsOneConnectionAliveAndReusesIt) {
  ScriptedPeer peer([](int n, const std::string&) {
    if (n % 2) return answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    return answer(ok("hello"));
  });
  Loop loop;
  load::PlainClient client(loop.io.get_executor());
  for (int i = 0; i < 6; ++i) {
    auto s = by_plain(loop, client, request(peer.url("/" + std::to_string(i))), quiet_options());
    EXPECT_EQ(s, (Seen{200, i % 2 ? "abc" : "hello", i % 2 ? 3u : 5u, ""}));
  }
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_EQ(peer.requests().size(), 6u);
}

TEST(PlainHttp, AClosedKeptConnectionIsMadeAgainAndAClosingAnswerEndsIt) {
  ScriptedPeer peer([](int n, const std::string&) {
    if (n == 0) return Reply{ok("one"), true};                       // closes after answering
    if (n == 1) return answer(ok("two", "Connection: close\r\n"));  // says it closes
    return Reply{"HTTP/1.0 200 OK\r\n\r\nthree", true};               // ends at the close
  });
  Loop loop;
  load::PlainClient client(loop.io.get_executor());
  auto o = quiet_options();
  EXPECT_EQ(by_plain(loop, client, request(peer.url("/1")), o), (Seen{200, "one", 3, ""}));
  EXPECT_EQ(by_plain(loop, client, request(peer.url("/2")), o), (Seen{200, "two", 3, ""}));
  EXPECT_EQ(by_plain(loop, client, request(peer.url("/3")), o), (Seen{200, "three", 5, ""}));
  EXPECT_EQ(peer.connections(), 3);
}

// On a kept connection the read after the request waits for the loop's report of the answer:
// an answer in pieces, a close in the middle of one and no answer within the time limit end
// as on a new connection.
TEST(PlainHttp, AKeptConnectionsAnswerInPiecesOrCutOrLateEndsAsOnANewOne) {
  struct Case {
    const char* name;
    Reply second;
    Seen seen;
  } cases[] = {
      {"in pieces", Reply{"HTTP/1.1 200 OK\r\nContent-", false, false, "", {"Length: 3\r\n\r", "\n", "tw", "o"}},
       Seen{200, "two", 3, ""}},
      {"cut in the body", Reply{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", true, false, "", {"two"}},
       Seen{0, "", 0, "Transferred a partial file: transfer closed with # bytes remaining to read"}},
      {"cut in the head", Reply{"HTTP/1.1 200 OK\r\nContent-", true},
       Seen{0, "", 0, "Failure when receiving data from the peer: Connection died before the whole head came"}},
      {"none within the time limit", Reply{"", false, true},
       Seen{0, "", 0, "Timeout was reached: Operation timed out after # milliseconds with # bytes received"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer([&](int n, const std::string&) { return n == 0 ? answer(ok("one")) : c.second; });
    Loop loop;
    load::PlainClient client(loop.io.get_executor());
    auto o = quiet_options();
    o.timeoutMs = 300;
    EXPECT_EQ(by_plain(loop, client, request(peer.url("/1")), o), (Seen{200, "one", 3, ""}));
    EXPECT_EQ(by_plain(loop, client, request(peer.url("/2")), o), c.seen);
    EXPECT_EQ(peer.connections(), 1);
  }
}

// A kept connection on which the server sent something after the answer ended (a time-out
// answer and a close once it was idle, as servers do after their keep-alive time, or stray
// bytes) or that the server ended together with its answer carries no next request: that one
// goes on a new connection and gets its own answer. Each case on a connection's first reuse and
// on a connection that already carried a request after its first.
TEST(PlainHttp, AKeptConnectionTheServerWroteOnAfterItsAnswerIsNotReused) {
  // An answer as large as the client's first read takes, so the bytes after it stay unread.
  auto filling = [](std::size_t size) {
    std::string body(size - ok("").size(), 'f');
    while (ok(body).size() > size) body.pop_back();
    return ok(body);
  };
  struct Case {
    const char* name;
    Reply first;        // the answer to watch and what comes right after it
    std::string idle;   // written once the client is idle
    bool close = false; // and then the server closes
  } cases[] = {
      {"a time-out answer and a close while idle", answer(ok("one")),
       "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true},
      {"stray bytes while idle, kept open", answer(ok("one")), "stray"},
      {"stray bytes right after the answer", answer(ok("one") + "stray")},
      {"stray bytes right after an answer that fills a read", answer(filling(16384) + "stray")},
      {"the server's end with the answer", Reply{.bytes = ok("one"), .endWith = true}},
  };
  for (const auto& c : cases) {
    for (const bool reused : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reused ? ", on a reused connection" : ", on its first reuse"));
      const int watched = reused ? 1 : 0;  // the request whose answer is c.first
      ScriptedPeer peer([&](int n, const std::string&) {
        return n < watched ? answer(ok("zero")) : n == watched ? c.first : answer(ok("two"));
      });
      Loop loop;
      load::PlainClient client(loop.io.get_executor());
      auto o = quiet_options();
      o.timeoutMs = 5000;  // a request left waiting on a dead connection fails within it
      for (int i = 0; i <= watched; ++i) EXPECT_EQ(by_plain(loop, client, request(peer.url("/1")), o).status, 200);
      if (!c.idle.empty()) peer.write_idle(c.idle, c.close);
      EXPECT_EQ(by_plain(loop, client, request(peer.url("/2")), o), (Seen{200, "two", 3, ""}));
      EXPECT_EQ(peer.connections(), 2);
      EXPECT_EQ(peer.requests().size(), static_cast<std::size_t>(watched) + 2);
    }
  }
}

TEST(PlainHttp, CookiesSetAreSentBackThroughTheUsersJar) {
  ScriptedPeer peer([](int n, const std::string&) {
    if (n == 0) return answer(ok("in", "Set-Cookie: u=7; Path=/\r\n"));
    return answer(ok("again"));
  });
  Loop loop;
  load::PlainClient client(loop.io.get_executor());
  auto jar = molvek::cookies::CookieJar::in_memory();
  auto o = quiet_options();
  by_plain(loop, client, request(peer.url("/login")), o, jar.get());
  by_plain(loop, client, request(peer.url("/me")), o, jar.get());
  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].find("cookie:"), std::string::npos);
  EXPECT_NE(seen[1].find("\r\ncookie: u=7\r\n"), std::string::npos) << seen[1];
}

TEST(PlainHttp, FollowsRedirectsByTheSendPipelinesRules) {
  ScriptedPeer peer([](int, const std::string& req) {
    if (req.starts_with("POST /start")) return answer("HTTP/1.1 303 See Other\r\nLocation: /next\r\nContent-Length: 4\r\n\r\nskip");
    if (req.starts_with("GET /next")) return answer("HTTP/1.1 307 Temporary\r\nLocation: /final\r\nContent-Length: 0\r\n\r\n");
    if (req.starts_with("GET /loop")) return answer("HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n");
    return answer(ok("end"));
  });
  Loop loop;
  load::PlainClient client(loop.io.get_executor());
  http::Request post = request(peer.url("/start"), "POST");
  post.body = molvek::resolve::BodyText{"data"};
  auto o = quiet_options();
  EXPECT_EQ(by_plain(loop, client, post, o), (Seen{200, "end", 3, ""}));
  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[2].starts_with("GET /final HTTP/1.1\r\n")) << seen[2];
  EXPECT_EQ(seen[2].find("content-length"), std::string::npos) << seen[2];  // the body went at the 303
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_EQ(by_plain(loop, client, request(peer.url("/loop")), o), (Seen{0, "", 0, "too many redirects (#)"}));
  EXPECT_EQ(peer.requests().size(), 3u + 11u);
  auto unfollowed = o;
  unfollowed.followRedirects = false;
  EXPECT_EQ(by_plain(loop, client, request(peer.url("/loop")), unfollowed).status, 302);
}

TEST(PlainHttp, ARedirectToWhereItDoesNotGoIsHandedOver) {
  ScriptedPeer peer([](int, const std::string&) {
    return answer("HTTP/1.1 301 Moved\r\nLocation: http://user@127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n");
  });
  Loop loop;
  load::PlainClient client(loop.io.get_executor());
  auto out = loop.run(client.send(request(peer.url("/")), quiet_options(), nullptr, 0));
  auto* rest = std::get_if<load::PlainHandOver>(&out);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->request.url, "http://user@127.0.0.1:1/x");
  EXPECT_EQ(rest->request.method, "GET");
  EXPECT_GE(rest->timeoutMs, 1u);
}

TEST(PlainHttp, AStopEndsASendInFlightAtOnce) {
  ScriptedPeer peer([](int, const std::string&) { return Reply{"", false, true}; });
  Loop loop;
  load::PlainClient client(loop.io.get_executor());
  asio::cancellation_signal signal;
  auto o = quiet_options();
  o.timeoutMs = 60000;
  std::optional<load::PlainOutcome> out;
  asio::co_spawn(loop.io, client.send(request(peer.url("/")), o, nullptr, 0),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, load::PlainOutcome value) {
                   out = std::move(value);
                   loop.io.stop();
                 }));
  std::thread stopper([&] {
    peer.await_requests(1);
    asio::post(loop.io, [&] { signal.emit(asio::cancellation_type::terminal); });
  });
  const auto start = std::chrono::steady_clock::now();
  loop.io.run();
  stopper.join();
  ASSERT_TRUE(out && std::holds_alternative<Error>(*out));
  EXPECT_EQ(std::get<Error>(*out).message, "Request cancelled.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The same exchange through both paths: the same status, body, bytes and failure words.
TEST(PlainHttp, RecordsWhatTheLibcurlPathRecordsForTheSameExchange) {
  const std::string big(300000, 'b');
  struct Case {
    const char* name;
    Reply reply;
    std::uint64_t timeoutMs = 30000;
    std::uint64_t maxBody = http::kMaxResponseBytes;
    const char* method = "GET";
  } cases[] = {
      {"length", answer(ok("hello"))},
      {"chunked", answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nT: 1\r\n\r\n")},
      {"close delimited", Reply{"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end", true}},
      {"gzip", answer(ok(gzip("packed text packed text"), "Content-Encoding: gzip\r\n"))},
      // Stacked codings, as the send pipeline (libcurl) decodes and bounds them.
      {"gzip twice", answer(ok(gzip(gzip("packed twice packed twice")), "Content-Encoding: gzip, gzip\r\n"))},
      {"gzip on two lines", answer(ok(gzip(gzip("two lines")), "Content-Encoding: gzip\r\nContent-Encoding: x-gzip\r\n"))},
      {"identity then gzip", answer(ok(gzip("plain then packed"), "Content-Encoding: identity, gzip\r\n"))},
      {"five codings", answer(ok(gzip(gzip(gzip(gzip(gzip("deep"))))), "Content-Encoding: gzip, gzip, gzip, gzip, gzip\r\n"))},
      {"six codings", answer(ok(gzip(gzip(gzip(gzip(gzip(gzip("deeper")))))), "Content-Encoding: gzip, gzip, gzip, gzip, gzip, gzip\r\n"))},
      {"three and three", answer(ok(gzip(gzip(gzip(gzip(gzip(gzip("lines")))))), "Content-Encoding: gzip, gzip, gzip\r\nContent-Encoding: gzip, gzip, gzip\r\n"))},
      {"not found", answer("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone")},
      {"interim head", answer("HTTP/1.1 100 Continue\r\n\r\n" + ok("after"))},
      {"no content", answer("HTTP/1.1 204 No Content\r\n\r\n")},
      {"head", answer("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n"), 30000, http::kMaxResponseBytes, "HEAD"},
      {"big body kept in part", answer(ok(std::string(2 << 20, 'k')))},
      {"empty reply", Reply{"", true}},
      {"cut body", Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", true}},
      {"cut chunk", Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc", true}},
      {"bad chunk size", Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc", false, true}},
      {"garbage", Reply{"garbage garbage\r\n\r\n", false, true}},
      {"bad status", Reply{"HTTP/1.1 2x0 OK\r\n\r\n", false, true}},
      {"huge head", Reply{"HTTP/1.1 200 OK\r\n" + [] {
                            std::string h;
                            for (int i = 0; i < 400; ++i) h += "X-A: " + std::string(1000, 'a') + "\r\n";
                            return h;
                          }(),
                          false, true}},
      {"huge header line", Reply{"HTTP/1.1 200 OK\r\nX-A: " + big + "\r\n", false, true}},
      {"announced too large", Reply{"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", false, true}, 30000, 4096},
      {"endless chunks", Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false, false, "400\r\n" + std::string(1024, 'c') + "\r\n"}, 30000, 1 << 20},
      {"time-out before the head", Reply{"", false, true}, 300},
      {"time-out in the body", Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", false, true}, 300},
  };
  auto o = quiet_options();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer([&](int, const std::string&) { return c.reply; });
    Loop loop;
    load::PlainClient client(loop.io.get_executor());
    o.timeoutMs = c.timeoutMs;
    const auto start = std::chrono::steady_clock::now();
    Seen curl = by_curl(loop, request(peer.url("/"), c.method), o, c.maxBody);
    Seen plain = by_plain(loop, client, request(peer.url("/"), c.method), o, nullptr, c.maxBody);
    EXPECT_EQ(plain, curl);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
  // Nothing listening: the same refusal.
  int port = 0;
  ::close(molvek::test::listen_loopback(1, port));
  Loop loop;
  load::PlainClient client(loop.io.get_executor());
  const std::string gone = "http://127.0.0.1:" + std::to_string(port) + "/";
  Seen curl = by_curl(loop, request(gone), o);
  EXPECT_EQ(by_plain(loop, client, request(gone), o), curl);
  EXPECT_EQ(curl.failure, hashed("Couldn't connect to server: Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server"));
}

}  // namespace

namespace {

TEST(PlainHttp, AHeadKeepsOnlyWhatTheClientReadsWhenNoCheckReadsHeaders) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nServer: x\r\n  folded onto server\r\nContent-Length: 3\r\nSet-Cookie: a=1\r\n"
      "X-Other: y\r\n\tfolded onto x-other\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\n"
      "TRANSFER-ENCODING: identity\r\nContent-Type: text/plain\r\nContent-Encoding: identity\r\nlocation: /x\r\n"
      "Content-Lengths: 4\r\n\r\nabc";
  struct Case {
    bool all;
    std::vector<http::HeaderPair> headers;
  } cases[] = {
      {true,
       {{"server", "x folded onto server"}, {"content-length", "3"}, {"set-cookie", "a=1"},
        {"x-other", "y folded onto x-other"}, {"connection", "keep-alive"}, {"keep-alive", "timeout=5"},
        {"transfer-encoding", "identity"}, {"content-type", "text/plain"}, {"content-encoding", "identity"},
        {"location", "/x"}, {"content-lengths", "4"}}},
      // Names of the same length as one it reads (Keep-Alive beside Connection) are not kept.
      {false,
       {{"content-length", "3"}, {"set-cookie", "a=1"}, {"connection", "keep-alive"}, {"transfer-encoding", "identity"},
        {"content-encoding", "identity"}, {"location", "/x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.all);
    auto parsed = load::parse_response_head(head, c.all);
    ASSERT_TRUE(parsed && *parsed);
    EXPECT_EQ((*parsed)->status, 200);
    EXPECT_EQ((*parsed)->size, head.size() - 3);
    EXPECT_EQ((*parsed)->headers, c.headers);
  }
  // Cut anywhere before its blank line, a head is not complete yet.
  for (std::size_t n = 0; n < head.size() - 3; ++n) {
    auto parsed = load::parse_response_head(std::string_view(head).substr(0, n));
    ASSERT_TRUE(parsed) << n << ": " << parsed.error().message;
    EXPECT_FALSE(*parsed) << n;
  }
}


// ---- https ----------------------------------------------------------------------------------

// A Node https peer on 127.0.0.1 with a certificate of a throwaway CA for localhost and
// 127.0.0.1 ("https"), one for another host ("https2"), and one that asks for a client
// certificate of that CA ("mtls").
struct TlsPeers {
  molvek::test::TempDir dir;
  molvek::testpeers::Pki pki{dir.path};
  molvek::testpeers::Issued good = pki.issue({.cn = "localhost", .dns = {"localhost"}, .ips = {"127.0.0.1"}, .stem = "good"});
  molvek::testpeers::Issued other = pki.issue({.cn = "other.test", .dns = {"other.test"}, .stem = "other"});
  molvek::testpeers::Issued client = pki.issue({.cn = "client-1", .stem = "client"});
  molvek::test::ChildPeer node{{"node", molvek::test::source_dir() + "/tests/peers/load/server.js", good.cert.string(),
                                good.key.string(), other.cert.string(), other.key.string(), pki.ca().cert.string()}};
  std::string url(const std::string& host, const std::string& path, const char* server = "https") const {
    return "https://" + host + ":" + std::to_string(node.port(server)) + path;
  }
  molvek::transport::SendOptions trusting() const {
    auto o = quiet_options();
    o.tls.ca.push_back({"ca", "test CA", pki.ca().cert.string(), true});
    return o;
  }
};

TlsPeers& tls_peers() {
  static TlsPeers peers;
  return peers;
}

// Verification as the options say it, for the host sent to: a trusted CA, verification off,
// a host let through unverified; an unknown issuer and a certificate for another host fail in
// the libcurl path's own words.
TEST(PlainHttps, VerifiesAsTheOptionsSayAndFailsAsTheLibcurlPath) {
  TlsPeers& peers = tls_peers();
  auto trusting = peers.trusting();
  auto unverified = quiet_options();
  unverified.verifyTls = false;
  auto insecure_localhost = quiet_options();
  insecure_localhost.tls.insecureHosts = {"localhost"};
  struct Case {
    const char* name;
    std::string url;
    molvek::transport::SendOptions options;
    bool ok;
  } cases[] = {
      {"trusted CA, by name", peers.url("localhost", "/whoami"), trusting, true},
      {"trusted CA, by address", peers.url("127.0.0.1", "/whoami"), trusting, true},
      {"verification off", peers.url("localhost", "/whoami"), unverified, true},
      {"an insecure host", peers.url("localhost", "/whoami"), insecure_localhost, true},
      {"an insecure host is that host only", peers.url("127.0.0.1", "/whoami"), insecure_localhost, false},
      {"unknown issuer", peers.url("localhost", "/whoami"), quiet_options(), false},
      {"another host's certificate, by name", peers.url("localhost", "/whoami", "https2"), trusting, false},
      {"another host's certificate, by address", peers.url("127.0.0.1", "/whoami", "https2"), trusting, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loop loop;
    load::PlainClient client(loop.io.get_executor());
    ASSERT_TRUE(client.takes(request(c.url), c.options));
    const Seen plain = by_plain(loop, client, request(c.url), c.options);
    EXPECT_EQ(plain, by_curl(loop, request(c.url), c.options));
    if (c.ok) EXPECT_EQ(plain.status, 200);
    else EXPECT_NE(plain.failure.find("SSL"), std::string::npos) << plain.failure;
  }
}

// The client certificate the options choose for the host is offered; without one the server's
// refusal reads as the libcurl path's.
TEST(PlainHttps, OffersTheClientCertificateChosenForTheHost) {
  TlsPeers& peers = tls_peers();
  auto with_cert = peers.trusting();
  with_cert.tls.client.push_back({"c", "localhost", peers.client.cert.string(), peers.client.key.string(), "", "", true});
  auto for_another_host = with_cert;
  for_another_host.tls.client[0].host = "other.test";
  const std::string url = peers.url("localhost", "/peer", "mtls");
  struct Case {
    const char* name;
    molvek::transport::SendOptions options;
    std::string body;
  } cases[] = {
      {"chosen for the host", with_cert, R"({"cn":"client-1"})"},
      {"chosen for another host only", for_another_host, ""},
      {"none", peers.trusting(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loop loop;
    load::PlainClient client(loop.io.get_executor());
    const Seen plain = by_plain(loop, client, request(url), c.options);
    EXPECT_EQ(plain, by_curl(loop, request(url), c.options));
    EXPECT_EQ(plain.body, c.body);
    if (c.body.empty()) {
      EXPECT_FALSE(plain.failure.empty());
    }
  }
}

// A server that takes the connection and says nothing: the time limit ends the handshake in
// the libcurl path's words.
TEST(PlainHttps, ATimeLimitDuringTheHandshakeReadsAsTheLibcurlPath) {
  molvek::test::SilentPeer silent;
  Loop loop;
  load::PlainClient client(loop.io.get_executor());
  auto o = quiet_options();
  o.timeoutMs = 150;
  const std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/";
  const Seen plain = by_plain(loop, client, request(url), o);
  EXPECT_EQ(plain, by_curl(loop, request(url), o));
  EXPECT_NE(plain.failure.find("timed out"), std::string::npos) << plain.failure;
}

// On a kept TLS connection the answer's ciphertext is read by the loop and handed to OpenSSL:
// a server that ends the connection instead of answering, one that answers after the time
// limit and one whose answer is a few records end as on the libcurl path.
TEST(PlainHttps, AKeptConnectionsEndOrLateAnswerReadsAsTheLibcurlPath) {
  TlsPeers& peers = tls_peers();
  struct Case {
    const char* path;
    std::uint64_t timeoutMs;
    const char* failure;  // a piece of the failure, "" for an answer
  } cases[] = {
      {"/reset", 5000, "Empty reply from server"},
      {"/slow?ms=1500", 200, "timed out"},
      {"/flood?mib=1", 5000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Loop loop;
    load::PlainClient client(loop.io.get_executor());
    auto o = peers.trusting();
    ASSERT_EQ(by_plain(loop, client, request(peers.url("localhost", "/tls")), o).status, 200);
    o.timeoutMs = c.timeoutMs;
    const std::string url = peers.url("localhost", c.path);
    const Seen plain = by_plain(loop, client, request(url), o);
    EXPECT_EQ(plain, by_curl(loop, request(url), o));
    if (*c.failure) EXPECT_NE(plain.failure.find(c.failure), std::string::npos) << plain.failure;
    else EXPECT_EQ(plain.status, 200) << plain.failure;
  }
}

// A connection the server closes is made again, and the TLS session of the last one resumed.
TEST(PlainHttps, ReconnectsOnCloseAndResumesTheSession) {
  TlsPeers& peers = tls_peers();
  Loop loop;
  load::PlainClient client(loop.io.get_executor());
  auto o = peers.trusting();
  const std::string tls = peers.url("localhost", "/tls");
  EXPECT_EQ(by_plain(loop, client, request(tls), o).body, R"({"reused":false})");
  EXPECT_EQ(by_plain(loop, client, request(tls), o).body, R"({"reused":false})") << "the same connection";
  EXPECT_EQ(by_plain(loop, client, request(peers.url("localhost", "/bye")), o).status, 200);
  EXPECT_EQ(by_plain(loop, client, request(tls), o).body, R"({"reused":true})");
  // A chunked answer and a body of some size over the same connection.
  const Seen big = by_plain(loop, client, request(peers.url("localhost", "/flood?mib=2")), o);
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.bytes, 4u + 2u * 1024 * 1024);
  const Seen echo = by_plain(loop, client, [&] {
    auto r = request(peers.url("localhost", "/echo"), "POST");
    r.body = molvek::resolve::BodyText{std::string(300 * 1024, 'b')};
    return r;
  }(), o);
  EXPECT_EQ(echo.status, 200);
  EXPECT_NE(echo.body.find(R"("content-length":"307200")"), std::string::npos) << echo.body.substr(0, 200);
}

}  // namespace
