// The send pipeline against Node's own http, https and http2 servers (tests/peers/http).

#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>

#include "core/http/send.hpp"
#include "core/prepare/prepare.hpp"
#include "tests/http/peer.hpp"
#include "tests/peers/tls/pki.hpp"
#include "tests/secrets/plain_named_bodies.hpp"
#include "tests/secrets/redirect_table.hpp"
#include "tests/support/loopback.hpp"

namespace molvek::http {
namespace {

namespace asio = boost::asio;
using test::Peer;

transport::SendOptions options() { return test::peer_send_options(); }

Outcome<HttpResponse> send(Request request, transport::SendOptions o = options(),
                           std::shared_ptr<cookies::CookieJar> jar = nullptr, SendParams params = {}) {
  asio::thread_pool pool(2);
  auto ex = pool.get_executor();
  auto f = asio::co_spawn(pool, send_http(ex, std::move(request), std::move(o), std::move(jar), std::move(params)),
                          asio::use_future);
  auto out = f.get();
  pool.join();
  return out;
}

Request get(std::string url) { return Request{"GET", std::move(url), {}, {}}; }

// By value, so `const auto& r = ok(send(...))` keeps what it refers to alive.
HttpResponse ok(Outcome<HttpResponse> out) {
  if (auto* e = std::get_if<SendError>(&out)) {
    ADD_FAILURE() << "send failed: " << e->error.message;
    return {};
  }
  return std::get<HttpResponse>(std::move(out));
}

SendError failed(Outcome<HttpResponse> out) {
  if (std::holds_alternative<HttpResponse>(out)) {
    ADD_FAILURE() << "send succeeded unexpectedly";
    return {};
  }
  return std::get<SendError>(std::move(out));
}

// The step API with a cancel after the first piece of the body: the failure it ends with.
SendError cancelled_after_first_piece(const std::string& url) {
  asio::thread_pool pool(2);
  auto ex = pool.get_executor();
  SendParams params;
  params.clientTimeout = false;
  auto run = [&]() -> asio::awaitable<SendError> {
    auto out = co_await execute_http(ex, get(url), options(), nullptr, params);
    if (auto* e = std::get_if<SendError>(&out)) co_return std::move(*e);
    auto exec = std::move(std::get<0>(out));
    auto first = co_await exec->read_some();
    EXPECT_TRUE(first && *first);
    exec->cancel();
    auto next = co_await exec->read_some();
    co_return exec->fail(next ? make_error(Errc::internal, "not cancelled") : next.error());
  };
  auto e = asio::co_spawn(pool, run(), asio::use_future).get();
  pool.join();
  return e;
}

std::vector<HeaderPair> names_values(const std::vector<SentHeader>& sent) {
  std::vector<HeaderPair> out;
  for (const auto& h : sent) out.emplace_back(h.name, h.value);
  return out;
}

std::vector<HeaderPair> peer_headers(const nlohmann::json& entry) {
  std::vector<HeaderPair> out;
  for (const auto& h : entry["headers"]) out.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
  return out;
}

std::string lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string header(const std::vector<HeaderPair>& headers, const std::string& name) {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return "<none>";
}

// What the peer received is exactly what the hop record says was sent, in order.
TEST(SendWire, PeerReceivedTheRecordedHeadersAndBody) {
  std::string file = Peer::get().dir.path + "/upload.bin";
  std::ofstream(file) << "0123456789";
  struct Case {
    const char* name;
    Request request;
    const char* body_kind;
  } cases[] = {
      {"plain GET", get(Peer::get().url("plain", "/echo")), nullptr},
      {"repeated names group together",
       {"GET", Peer::get().url("plain", "/echo"), {{"A", "1"}, {"B", "2"}, {"A", "3"}, {"X-Empty", ""}}, {}},
       nullptr},

      {"text body keeps its type",
       {"POST", Peer::get().url("plain", "/echo"), {{"Content-Type", "application/json"}},
        resolve::BodyText{"{\"a\":1}"}},
       "text"},
      {"form body",
       {"PUT", Peer::get().url("plain", "/echo"), {}, resolve::BodyForm{{{"a b", "1+2"}, {"", ""}}}},
       "form"},
      {"multipart replaces the user's content type",
       {"POST", Peer::get().url("plain", "/echo"), {{"content-type", "text/plain"}},
        resolve::BodyMultipart{{{"a", "1", false}, {"f", file, true}}}},
       "multipart"},
      {"user agent, accept and range of the user",
       {"GET", Peer::get().url("plain", "/echo"), {{"User-Agent", "me"}, {"Accept", "text/html"}, {"Range", "bytes=0-1"}}, {}},
       nullptr},
      {"QUERY method goes out unchanged",
       {"QUERY", Peer::get().url("plain", "/echo"), {}, resolve::BodyText{"q"}},
       "text"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer::get().reset();
    const auto& r = ok(send(c.request));
    ASSERT_TRUE(r.timeline);
    ASSERT_EQ(r.timeline->exchanges.size(), 1u);
    const auto& ex = r.timeline->exchanges[0];
    auto got = Peer::get().received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["method"], c.request.method);
    // The record holds the trace headers and the automatic ones too, exactly as sent.
    EXPECT_EQ(peer_headers(got[0]), names_values(ex.requestHeaders));
    if (c.body_kind) {
      ASSERT_TRUE(ex.requestBody);
      EXPECT_EQ(ex.requestBody->kind, c.body_kind);
      std::string body = got[0]["body"];
      EXPECT_EQ(header(names_values(ex.requestHeaders), "content-length"), std::to_string(body.size()));
      if (std::string(c.body_kind) == "multipart") {
        EXPECT_EQ(ex.requestBody->text, "a: 1\nf: @" + file + " (10 bytes)");
        EXPECT_NE(body.find("filename=\"upload.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n0123456789\r\n"), std::string::npos);
      } else {
        EXPECT_EQ(ex.requestBody->text, body);
      }
    } else {
      EXPECT_FALSE(ex.requestBody);
    }
  }
}

// A fragment never goes on the wire: a blank in it fails no send, and the path and query go as they are.
TEST(SendWire, AFragmentWithABlankIsNotSent) {
  Peer::get().reset();
  const auto& r = ok(send(get(Peer::get().url("plain", "/echo?q=1#a b\tc"))));
  auto got = Peer::get().received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["url"], "/echo?q=1");
  EXPECT_EQ(r.finalUrl, Peer::get().url("plain", "/echo?q=1#a%20b%09c"));
}

// A repeated Cookie of the request's own goes as one line, as the libraries and RFC 6265 send it.
TEST(SendWire, RepeatedCookiesGoAsOneLine) {
  Peer::get().reset();
  const auto& r = ok(send({"GET", Peer::get().url("plain", "/echo"), {{"Cookie", "a=1"}, {"X", "y"}, {"cookie", "b=2"}}, {}}));
  ASSERT_TRUE(r.timeline);
  auto got = Peer::get().received();
  ASSERT_EQ(got.size(), 1u);
  std::vector<std::string> cookies;
  for (const auto& [n, v] : peer_headers(got[0]))
    if (n == "cookie") cookies.push_back(v);
  EXPECT_EQ(cookies, std::vector<std::string>{"a=1; b=2"});
  EXPECT_EQ(peer_headers(got[0]), names_values(r.timeline->exchanges[0].requestHeaders));
}

// HEAD goes without a body and without a length, and says so in its record; a Content-Length
// of the request's own says the length of the body that goes (0 without one), once.
TEST(SendWire, HeadHasNoBodyAndALengthSaysTheBodys) {
  std::string file = Peer::get().dir.path + "/upload.bin";
  std::ofstream(file) << "0123456789";
  const std::string url = Peer::get().url("plain", "/echo");
  struct Case {
    const char* name;
    Request request;
    std::string length, body;  // as the peer receives them
  } cases[] = {
      {"HEAD with a text body", {"HEAD", url, {{"Content-Type", "text/plain"}}, resolve::BodyText{"x"}}, "<none>", ""},
      {"HEAD with a length of its own", {"HEAD", url, {{"Content-Length", "5"}}, {}}, "<none>", ""},
      {"HEAD with a form", {"HEAD", url, {}, resolve::BodyForm{{{"a", "1"}}}}, "<none>", ""},
      {"a length past the body", {"POST", url, {{"Content-Length", "10"}}, resolve::BodyText{"abc"}}, "3", "abc"},
      {"a length short of the body", {"PUT", url, {{"Content-Length", "1"}}, resolve::BodyForm{{{"a", "1"}, {"b", "2"}}}}, "7", "a=1&b=2"},
      {"two lengths", {"POST", url, {{"Content-Length", "1"}, {"X", "y"}, {"content-length", "2"}}, resolve::BodyText{"abc"}}, "3", "abc"},
      {"a length without a body", {"POST", url, {{"Content-Length", "7"}}, {}}, "0", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer::get().reset();
    const auto& r = ok(send(c.request));
    ASSERT_TRUE(r.timeline);
    ASSERT_EQ(r.timeline->exchanges.size(), 1u);
    const auto& ex = r.timeline->exchanges[0];
    auto got = Peer::get().received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["method"], c.request.method);
    EXPECT_EQ(peer_headers(got[0]), names_values(ex.requestHeaders));
    EXPECT_EQ(header(peer_headers(got[0]), "content-length"), c.length);
    EXPECT_EQ(got[0]["body"], c.body);
    if (c.request.method == "HEAD" && !std::holds_alternative<std::monostate>(c.request.body)) {
      ASSERT_TRUE(ex.requestBody);
      EXPECT_EQ(ex.requestBody->text, kHeadBodyLeftOut);
      EXPECT_EQ(ex.requestBody->sizeBytes, 0u);
    }
  }
}

// Each file part names its media type (RFC 7578 4.4); a text part names none.
TEST(SendWire, FilePartsCarryTheirMediaType) {
  struct Case {
    const char* file;
    const char* type;
  } cases[] = {
      {"photo.PNG", "image/png"},
      {"data.json", "application/json"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"blob.unknownext", "application/octet-stream"},
      {"no-extension", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = Peer::get().dir.path + "/" + c.file;
    std::ofstream(path) << "bytes";
    Peer::get().reset();
    ok(send({"POST", Peer::get().url("plain", "/echo"), {}, resolve::BodyMultipart{{{"note", "hi", false}, {"f", path, true}}}}));
    auto got = Peer::get().received();
    ASSERT_EQ(got.size(), 1u);
    const std::string body = got[0]["body"];
    // The part headers as the peer received them, between the part's boundary line and its blank line.
    const auto file_part = body.find("name=\"f\"");
    ASSERT_NE(file_part, std::string::npos);
    const auto head_end = body.find("\r\n\r\n", file_part);
    EXPECT_EQ(body.substr(file_part, head_end - file_part),
              "name=\"f\"; filename=\"" + std::string(c.file) + "\"\r\nContent-Type: " + c.type);
    const auto text_part = body.find("name=\"note\"");
    EXPECT_EQ(body.substr(text_part, body.find("\r\n\r\n", text_part) - text_part), "name=\"note\"");
  }
}

TEST(SendRecord, AutomaticHeadersAndSources) {
  const auto r = ok(send({"GET", Peer::get().url("plain", "/echo"), {{"Host", "example.test"}, {"Range", "bytes=0-"}}, {}}));
  ASSERT_TRUE(r.timeline);
  const auto& ex = r.timeline->exchanges.at(0);
  std::vector<std::pair<std::string, HeaderSource>> expect = {
      {"host", HeaderSource::client},      {"host", HeaderSource::request},       {"range", HeaderSource::request},
      {"traceparent", HeaderSource::trace}, {"x-request-id", HeaderSource::trace}, {"user-agent", HeaderSource::client},
      {"accept", HeaderSource::client}};
  ASSERT_EQ(ex.requestHeaders.size(), expect.size());
  for (std::size_t i = 0; i < expect.size(); ++i) {
    EXPECT_EQ(ex.requestHeaders[i].name, expect[i].first) << i;
    EXPECT_EQ(ex.requestHeaders[i].source, expect[i].second) << i;
  }
  EXPECT_EQ(ex.requestHeaders[0].value, "127.0.0.1:" + std::to_string(Peer::get().port("plain")));
  EXPECT_EQ(ex.requestHeaders[5].value, "Molvek/1.0.9");
  ASSERT_TRUE(r.traceId);
  EXPECT_EQ(ex.requestHeaders[3].value, "00-" + *r.traceId + "-" + ex.requestHeaders[3].value.substr(36, 16) + "-01");
  EXPECT_EQ(ex.requestHeaders[4].value, *r.traceId);
}

TEST(SendRedirects, MethodAndBodyRules) {
  struct Case {
    const char* method;
    int code;
    const char* next_method;
    bool body_kept;
    bool type_kept;
  } cases[] = {
      {"POST", 301, "GET", false, false}, {"POST", 302, "GET", false, false}, {"POST", 303, "GET", false, false},
      {"PUT", 301, "PUT", true, true},    {"PUT", 302, "PUT", true, true},    {"PUT", 303, "GET", false, false},
      {"POST", 307, "POST", true, true},  {"POST", 308, "POST", true, true},  {"HEAD", 303, "HEAD", false, true},
      {"DELETE", 303, "GET", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.code));
    Peer::get().reset();
    Request r{c.method, Peer::get().url("plain", "/redirect/" + std::to_string(c.code) + "?to=/echo"),
              {{"Content-Type", "text/plain"}}, {}};
    if (std::string(c.method) != "HEAD") r.body = resolve::BodyText{"payload"};
    const auto& resp = ok(send(r));
    ASSERT_TRUE(resp.timeline);
    ASSERT_EQ(resp.timeline->exchanges.size(), 2u);
    const auto& second = resp.timeline->exchanges[1];
    EXPECT_EQ(second.method, c.next_method);
    auto got = Peer::get().received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1]["method"], c.next_method);
    auto hs = peer_headers(got[1]);
    if (c.body_kept) {
      EXPECT_EQ(got[1]["body"], "payload");
      EXPECT_EQ(header(hs, "content-type"), "text/plain");
      ASSERT_TRUE(second.requestBody);
    } else {
      EXPECT_EQ(got[1]["body"], "");
      EXPECT_EQ(header(hs, "content-type") != "<none>", c.type_kept);
      EXPECT_EQ(header(hs, "content-length"), "<none>");
      EXPECT_FALSE(second.requestBody);
    }
    EXPECT_EQ(resp.finalUrl, Peer::get().url("plain", "/echo"));
  }
}

// A caller that reads only status, headers and body (a load test's user) asks for no timeline:
// the answer is otherwise the same, after redirects too.
TEST(SendRecord, WithoutTimelineTheAnswerIsTheSame) {
  for (const char* path : {"/echo", "/redirect/302?to=/echo"}) {
    SCOPED_TRACE(path);
    Request r{"GET", Peer::get().url("plain", path), {{"X-Mark", "m"}}, {}};
    const auto kept = ok(send(r));
    SendParams params;
    params.keepTimeline = false;
    const auto bare = ok(send(r, options(), nullptr, params));
    ASSERT_TRUE(kept.timeline);
    EXPECT_FALSE(bare.timeline);
    EXPECT_EQ(bare.status, kept.status);
    EXPECT_EQ(bare.statusText, kept.statusText);
    EXPECT_EQ(bare.finalUrl, kept.finalUrl);
    EXPECT_EQ(bare.finalUrl, Peer::get().url("plain", "/echo"));
    EXPECT_EQ(bare.sizeBytes, kept.sizeBytes);
    EXPECT_EQ(bare.body, "ok");
    EXPECT_EQ(bare.body, kept.body);
    ASSERT_EQ(bare.headers.size(), kept.headers.size());
    for (std::size_t i = 0; i < bare.headers.size(); ++i) {
      EXPECT_EQ(bare.headers[i].first, kept.headers[i].first);
      if (bare.headers[i].first != "date") {
        EXPECT_EQ(bare.headers[i].second, kept.headers[i].second);
      }
    }
  }
}

// Sends that go to one URL again and again parse it once, in the caller's memo; a memo that
// holds another URL's parse is never used for this one, and a redirect's target is not kept.
TEST(SendRecord, UrlMemoKeepsTheCallersUrlOnly) {
  const std::string echo = Peer::get().url("plain", "/echo");
  const std::string redirect = Peer::get().url("plain", "/redirect/302?to=/echo");
  UrlMemo memo;
  memo.reference = Peer::get().url("plain", "/elsewhere");
  memo.url = parse_url("http://127.0.0.1:1/elsewhere").value();  // a parse that is not of that text
  for (const std::string& url : {echo, echo, redirect}) {
    SCOPED_TRACE(url);
    SendParams params;
    params.urlMemo = &memo;
    params.keepTimeline = false;
    const auto r = ok(send(Request{"GET", url, {}, {}}, options(), nullptr, params));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(r.finalUrl, echo);
    EXPECT_EQ(memo.reference, url);
    ASSERT_TRUE(memo.url);
    EXPECT_EQ(memo.url->text, url);
  }
}

TEST(SendRedirects, MultipartIsBuiltAnewForEachHop) {
  std::string file = Peer::get().dir.path + "/again.txt";
  std::ofstream(file) << "v1";
  Peer::get().reset();
  Request r{"POST", Peer::get().url("plain", "/redirect/307?to=/echo"), {},
            resolve::BodyMultipart{{{"f", file, true}}}};
  ok(send(r));
  auto got = Peer::get().received();
  ASSERT_EQ(got.size(), 2u);
  auto boundary = [](const nlohmann::json& e) { return header(peer_headers(e), "content-type"); };
  EXPECT_NE(boundary(got[0]), boundary(got[1]));
  EXPECT_NE(got[1]["body"].get<std::string>().find("v1"), std::string::npos);
}

// A request file of a collection folder names its upload; a hostile folder must not make it send
// what lies outside (a credentials file) or hang on a FIFO.
TEST(SendMultipart, FilePartsStayInsideTheCollectionFolder) {
  namespace fs = std::filesystem;
  const fs::path top = fs::path(Peer::get().dir.path) / "parts";
  fs::remove_all(top);
  const fs::path folder = top / "api";
  fs::create_directories(folder / "sub");
  fs::create_directories(top / "home");
  std::ofstream(folder / "inside.txt") << "INSIDE";
  std::ofstream(top / "home" / "credentials") << "SECRET";
  fs::create_symlink("../inside.txt", folder / "sub" / "linked.txt");
  fs::create_symlink("../home/credentials", folder / "out-link");
  fs::create_symlink("/dev/zero", folder / "zero");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  const std::string secret = (top / "home" / "credentials").string();
  const std::string outside = ": it is outside the collection folder " + folder.string() +
                              "; turn on \"Allow files outside the collection folder\" (Settings, Requests) to send it";
  struct Case {
    const char* name;
    std::string path;
    std::string folder;
    bool allow_outside;
    std::string sent;   // the file's bytes on the wire; empty: the send fails with `error`
    std::string error;
  } cases[] = {
      {"relative, inside", "inside.txt", folder.string(), false, "INSIDE", ""},
      {"a link that stays inside", "sub/linked.txt", folder.string(), false, "INSIDE", ""},
      {"absolute, inside", (folder / "inside.txt").string(), folder.string(), false, "INSIDE", ""},
      {"a link out", "out-link", folder.string(), false, "", "could not read file out-link" + outside},
      {"a ../ path", "../home/credentials", folder.string(), false, "", "could not read file ../home/credentials" + outside},
      {"an absolute path outside", secret, folder.string(), false, "", "could not read file " + secret + outside},
      {"a link to a device", "zero", folder.string(), false, "", "could not read file zero" + outside},
      {"a FIFO", "pipe", folder.string(), false, "", "could not read file pipe: it is not a regular file"},
      {"missing", "gone.txt", folder.string(), false, "", "could not read file gone.txt: No such file or directory"},
      {"the setting lets a link out", "out-link", folder.string(), true, "SECRET", ""},
      {"the setting lets ../ out", "../home/credentials", folder.string(), true, "SECRET", ""},
      {"the setting still refuses a device", "zero", folder.string(), true, "", "could not read file zero: it is not a regular file"},
      {"no file chosen", "", folder.string(), false, "", "the file part \u201cf\u201d has no file chosen"},
      {"no file chosen, kept in the app", " ", "", false, "", "the file part \u201cf\u201d has no file chosen"},
      {"a request kept in the app", secret, "", false, "SECRET", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer::get().reset();
    resolve::BodyMultipart body{{{"f", c.path, true}}, c.folder};
    auto o = options();
    o.allowFilesOutsideCollection = c.allow_outside;
    auto out = send({"POST", Peer::get().url("plain", "/echo"), {}, body}, o);
    if (c.sent.empty()) {
      EXPECT_EQ(failed(std::move(out)).error.message, c.error);
      EXPECT_EQ(Peer::get().received().size(), 0u);
    } else {
      ok(std::move(out));
      auto got = Peer::get().received();
      ASSERT_EQ(got.size(), 1u);
      EXPECT_NE(got[0]["body"].get<std::string>().find(c.sent), std::string::npos);
    }
  }
}

TEST(SendRedirects, ChainLimitAndUnfollowed) {
  {
    const auto& r = ok(send(get(Peer::get().url("plain", "/chain/10"))));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.timeline->exchanges.size(), 11u);
    EXPECT_TRUE(r.timeline->exchanges[1].reused);  // same origin rides the same connection
    EXPECT_TRUE(r.timeline->exchanges[1].resolved.empty());
  }
  {
    const auto e = failed(send(get(Peer::get().url("plain", "/chain/11"))));
    EXPECT_EQ(e.error.message, "too many redirects (10)");
    ASSERT_TRUE(e.exchanges);
    ASSERT_EQ(e.exchanges->size(), 11u);
    EXPECT_EQ(e.exchanges->back().status, 302);
    EXPECT_EQ(e.exchanges->back().error, "too many redirects (10)");
    auto value = error_value(e);
    EXPECT_EQ(value["timeline"]["exchanges"].size(), 11u);
  }
  {
    auto o = options();
    o.followRedirects = false;
    const auto& r = ok(send(get(Peer::get().url("plain", "/redirect/301")), o));
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.statusText, "Moved Permanently");
    EXPECT_EQ(r.timeline->exchanges.size(), 1u);
  }
  {
    // A Location with a byte outside visible ASCII is no target: the 302 is final.
    const auto& r = ok(send(get(Peer::get().url("plain", "/raw-location"))));
    EXPECT_EQ(r.status, 302);
  }
}

TEST(SendRedirects, OriginChangeDropsCredentials) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Authorization", "Bearer t"}, {"Cookie", "c=1"},    {"Proxy-Authorization", "Basic x"},
      {"X-Api-Key", "k"},            {"X-Session-Id", "s"}, {"X-Keep", "yes"}, {"Custom-Key", "auth"},
      // Names the store's secret test does not know
      {"Ocp-Apim-Subscription-Key", "sub"}, {"X-Auth-Key", "ak"}, {"X-Hub-Signature-256", "sig"},
      {"Idempotency-Key", "once"}};
  struct Case {
    const char* name;
    std::string to;  // query of /redirect/307
    bool cross;
  } cases[] = {{"same origin", "to=/echo", false}, {"to another scheme and port", "server=tls13&to=/echo", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer::get().reset();
    Request r{"GET", Peer::get().url("plain", "/redirect/307?" + c.to), headers, {}};
    r.apiKeyHeader = "custom-key";
    ok(send(r));
    auto got = Peer::get().received();
    ASSERT_EQ(got.size(), 2u);
    auto hs = peer_headers(got[1]);
    EXPECT_EQ(header(hs, "x-keep"), "yes");
    EXPECT_EQ(header(hs, "idempotency-key"), "once");
    EXPECT_NE(header(hs, "traceparent"), "<none>");
    for (const char* secret : {"authorization", "cookie", "proxy-authorization", "x-api-key", "x-session-id", "custom-key",
                               "ocp-apim-subscription-key", "x-auth-key", "x-hub-signature-256"}) {
      EXPECT_EQ(header(hs, secret) == "<none>", c.cross) << secret;
    }
  }
}

// A 307 or 308 sends the body again: a body that holds a secret by the one rule does not go to
// another origin (its headers were dropped, its password was not); the send stops and names it.
TEST(SendRedirects, ABodySecretGoesToNoOtherOrigin) {
  struct Body {
    const char* what;
    resolve::ResolvedBody body;
    bool secret;
  };
  const Body bodies[] = {
      {"json password", resolve::BodyText{R"({"user":"ann","password":"Hunt3r-Two"})"}, true},
      {"form token", resolve::BodyForm{{{"user", "ann"}, {"access_token", "T0k3n-v4lue"}}}, true},
      {"token by its shape", resolve::BodyText{"note=ghp_" + std::string(36, 'a').replace(0, 8, "Q7wE9rT2")}, true},
      {"db URL with a password", resolve::BodyText{R"({"dsn":"postgres://app:Pg-s3cr3t@db/prod"})"}, true},
      {"plain", resolve::BodyText{R"({"user":"ann","passwordPolicy":"strict"})"}, false},
      {"a reference only", resolve::BodyForm{{{"password", "{{secret:pw}}"}}}, false},
  };
  const std::string other = Peer::get().url("tls13", "/");
  const auto target = http::parse_url(other);
  ASSERT_TRUE(target);
  const std::string origin = target->scheme + "://" + target->authority();
  for (int code : {307, 308}) {
    for (bool cross : {false, true}) {
      for (const auto& b : bodies) {
        SCOPED_TRACE(std::to_string(code) + (cross ? " cross " : " same ") + b.what);
        Peer::get().reset();
        Request r{"POST", Peer::get().url("plain", "/redirect/" + std::to_string(code) + (cross ? "?server=tls13&" : "?") + "to=/echo"),
                  {}, b.body};
        auto sent = send(r);
        if (cross && b.secret) {
          const auto e = failed(std::move(sent));
          EXPECT_NE(e.error.message.find("Redirect to " + origin + " not followed"), std::string::npos) << e.error.message;
          ASSERT_TRUE(e.exchanges);
          EXPECT_EQ(e.exchanges->back().status, code);
          EXPECT_EQ(Peer::get().received().size(), 1u);
        } else {
          ok(std::move(sent));
          EXPECT_EQ(Peer::get().received().size(), 2u);
        }
      }
    }
  }
}

// A saved secret goes to no other origin under whatever name the body gives it. Each
// body type holds the secret under the plain name `p`, as the user's sends prepare it; the
// plain name with a plain value is followed, so the other origin's record shows what it got.
TEST(SendRedirects, ASavedSecretUnderAPlainBodyNameGoesToNoOtherOrigin) {
  using namespace secrets::testing;
  const std::string& secret = kSavedPassword;
  const Variables vars{{"secret:pw", secret}, {"user", kPlainValue}};
  const std::string other = Peer::get().url("tls13", "/");
  const auto target = http::parse_url(other);
  ASSERT_TRUE(target);
  const std::string origin = target->scheme + "://" + target->authority();
  for (int code : {307, 308}) {
    for (const auto& b : plain_named_bodies()) {
      // The saved secret by its reference and typed out as it is saved; a plain value.
      for (const std::string& value : {std::string("{{secret:pw}}"), secret, std::string("{{user}}")}) {
        const bool saved = value != "{{user}}";
        SCOPED_TRACE(std::to_string(code) + " " + b.what + " " + value);
        Peer::get().reset();
        model::HttpRequest request;
        request.method = "POST";
        request.url = Peer::get().url("plain", "/redirect/" + std::to_string(code) + "?server=tls13&to=/echo");
        request.body = with_value(b.body, value);
        auto wire = prepare::prepare_now(request, vars, {}, options()).wire;
        auto sent = send(std::move(wire));
        const auto got = Peer::get().received();
        ASSERT_GE(got.size(), 1u);
        EXPECT_EQ(got[0]["server"], "plain");
        EXPECT_NE(got[0]["body"].get<std::string>().find(saved ? secret : kPlainValue), std::string::npos)
            << got[0]["body"];  // its own origin got it
        if (saved) {
          const auto e = failed(std::move(sent));
          EXPECT_NE(e.error.message.find("Redirect to " + origin + " not followed: the request body holds a secret ("),
                    std::string::npos)
              << e.error.message;
          EXPECT_EQ(e.error.message.find(secret), std::string::npos) << e.error.message;
          EXPECT_TRUE(e.exchanges && e.exchanges->back().status == code);
          EXPECT_EQ(got.size(), 1u);  // the other origin received nothing
        } else {
          ok(std::move(sent));
          ASSERT_EQ(got.size(), 2u);
          EXPECT_EQ(got[1]["server"], "tls13");
          EXPECT_NE(got[1]["body"].get<std::string>().find(kPlainValue), std::string::npos) << got[1]["body"];
        }
      }
    }
  }
}

// The one redirect table through the send pipeline: the fetch rule changes the method and the
// body; a saved secret anywhere else than a credential header stops a send to another origin at
// every status, and what is followed brings the other origin no trace of it.
TEST(SendRedirects, TheGateDecidesWhatCrossesForEveryStatusAndPlace) {
  using namespace secrets::testing;
  const Variables vars{{"secret:pw", kSavedPassword}};
  const auto target = http::parse_url(Peer::get().url("tls13", "/"));
  ASSERT_TRUE(target);
  const std::string other = target->scheme + "://" + target->authority();
  for (const auto& c : redirect_cases()) {
    SCOPED_TRACE(c.name());
    Peer::get().reset();
    const std::string to = c.place.kind == SecretPlace::Kind::location ? "%2Fecho%3Fk%3D{{secret:pw}}" : "%2Fecho";
    const std::string from =
        Peer::get().url("plain", "/redirect/" + std::to_string(c.status) + (c.cross ? "?server=tls13&" : "?") + "to=" + to);
    auto wire = prepare::prepare_now(redirect_request(c, from), vars, {}, options()).wire;
    auto sent = send(std::move(wire));
    const auto got = Peer::get().received();
    if (c.refused()) {
      const auto e = failed(std::move(sent));
      EXPECT_NE(e.error.message.find("Redirect to " + other + " not followed: the request "), std::string::npos)
          << e.error.message;
      EXPECT_EQ(e.error.message.find(kSavedPassword), std::string::npos) << e.error.message;
      EXPECT_EQ(got.size(), 1u);
      continue;
    }
    ok(std::move(sent));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1]["method"], c.method_after());
    EXPECT_EQ(header(peer_headers(got[1]), "x-keep"), "yes");
    if (c.cross) {
      EXPECT_EQ(got[1].dump().find(kSavedPassword), std::string::npos) << got[1].dump();
    }
  }
}

// The first hop asks the gate too: a value the request holds as a secret of another origin (one a
// run read from that origin's answer) goes only there, whatever header carries it.
TEST(SendGate, AValueOfAnotherOriginGoesOnlyThere) {
  const std::string value = "tok-9f8e7d6c5b-read";
  const auto here = http::parse_url(Peer::get().url("plain", "/"));
  ASSERT_TRUE(here);
  const std::string origin = here->scheme + "://" + here->authority();
  const struct {
    const char* name;
    std::string owner;
    bool refused;
  } cases[] = {{"its own origin", origin, false}, {"another origin", "http://issuer.test:8443", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer::get().reset();
    auto set = std::make_shared<secrets::WireSecrets>();
    set->add(value, c.owner);
    Request r{"GET", Peer::get().url("plain", "/echo"), {{"X-Trace", "t=" + value}}, {}};
    r.savedSecrets.set = set;
    auto sent = send(r);
    if (c.refused) {
      const auto e = failed(std::move(sent));
      EXPECT_EQ(e.error.message, "Not sent to " + origin + ": the request header X-Trace holds a secret of " + c.owner +
                                     ", which that origin may not have.");
      EXPECT_EQ(Peer::get().received().size(), 0u);
    } else {
      ok(std::move(sent));
      EXPECT_EQ(Peer::get().received().size(), 1u);
    }
  }
}

// An API-key header whose name holds a dynamic value is named once, at resolution: the name
// dropped on a change of origin is the name that was sent.
TEST(SendRedirects, DynamicApiKeyHeaderNameIsDroppedToo) {
  model::HttpRequest saved;
  saved.method = "GET";
  saved.url = Peer::get().url("plain", "/redirect/307?server=tls13&to=/echo");
  saved.auth = model::AuthApiKey{"X-Key-{{$randomInt}}", "secret", model::ApiKeyLocation::header};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    Peer::get().reset();
    auto request = resolve::resolve_request(saved, {});
    ASSERT_FALSE(request.apiKeyHeader.empty());
    EXPECT_EQ(request.headers.back().first, request.apiKeyHeader);
    ok(send(request));
    auto got = Peer::get().received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(header(peer_headers(got[0]), lower_ascii(request.apiKeyHeader)), "secret");
    for (const auto& [name, value] : peer_headers(got[1])) EXPECT_NE(value, "secret") << name;
  }
}

TEST(SendBody, DecodingAndText) {
  for (const char* enc : {"gzip", "deflate", "br"}) {
    SCOPED_TRACE(enc);
    const auto& r = ok(send(get(Peer::get().url("plain", std::string("/coded/") + enc))));
    std::string text;
    for (int i = 0; i < 20; ++i) text += "hello, compressed world ";
    EXPECT_EQ(r.body, text);
    EXPECT_EQ(r.sizeBytes, text.size());
    EXPECT_EQ(header(r.headers, "content-encoding"), "<none>");
    EXPECT_EQ(header(r.headers, "content-length"), "<none>");
    EXPECT_EQ(header(r.headers, "content-type"), "text/plain");
  }
  struct Case {
    const char* path;
    const char* body;
    bool base64;
    std::uint64_t size;
  } cases[] = {{"/chunked", "piece 0\npiece 1\npiece 2\npiece 3\npiece 4\n", false, 40},
               {"/bytes", "Yf/+Yg==", true, 4},
               {"/empty", "", false, 0},
               {"/status/418", "status 418", false, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto& r = ok(send(get(Peer::get().url("plain", c.path))));
    std::string body = c.body;
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.bodyIsBase64, c.base64);
    EXPECT_EQ(r.sizeBytes, c.size);
  }
  EXPECT_EQ(ok(send(get(Peer::get().url("plain", "/status/418")))).statusText, "I'm a teapot");
  EXPECT_EQ(ok(send(get(Peer::get().url("plain", "/status/299")))).statusText, "");
}

TEST(SendFailures, CarryTheHopsSoFar) {
  // A port that was just free: nothing listens there.
  int closed = Peer::get().port("plain") == 1 ? 2 : 1;
  struct Case {
    const char* name;
    Request request;
    std::uint64_t timeout;
    const char* message_part;
    std::size_t exchanges;
    std::optional<std::uint16_t> last_status;
  } cases[] = {
      {"refused", get("http://127.0.0.1:" + std::to_string(closed) + "/"), 2000, "Couldn't connect", 1, std::nullopt},
      {"head too late", get(Peer::get().url("plain", "/slow-head?ms=3000")), 300, "timed out", 1, std::nullopt},
      {"body too late", get(Peer::get().url("plain", "/slow-body?ms=3000")), 300, "timed out", 1, 200},
      {"body cut short", get(Peer::get().url("plain", "/cut-body")), 2000, "partial", 1, 200},
      // A 1 ms limit can run out while the address resolves (a slow or sanitized build), which
      // curl words otherwise than a wait for the head: its code's text is the same.
      {"timeout 0 is 1 ms", get(Peer::get().url("plain", "/slow-head?ms=500")), 0, "Timeout was reached", 1, std::nullopt},
      {"redirect then refused", get(Peer::get().url("plain", "/redirect/302?to=http://127.0.0.1:" + std::to_string(closed) + "/")),
       2000, "Couldn't connect", 2, std::nullopt},
      {"missing upload",
       {"POST", Peer::get().url("plain", "/echo"), {}, resolve::BodyMultipart{{{"f", "/no/such/file", true}}}},
       2000, "could not read file /no/such/file: No such file or directory", 1, std::nullopt},
      {"line break in a header value", {"GET", Peer::get().url("plain", "/echo"), {{"X-A", "1\r\nX-B: 2"}}, {}}, 2000,
       "invalid header value for X-A: CR, LF and NUL are not allowed", 1, std::nullopt},
      {"NUL in a header value", {"GET", Peer::get().url("plain", "/echo"), {{"X-A", std::string("1\0", 2)}}, {}}, 2000,
       "invalid header value for X-A", 1, std::nullopt},
      {"blank in a header name", {"GET", Peer::get().url("plain", "/echo"), {{"X A", "1"}}, {}}, 2000,
       "invalid header name: X A", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer::get().reset();
    auto o = options();
    o.timeoutMs = c.timeout;
    const auto e = failed(send(c.request, o));
    EXPECT_NE(e.error.message.find(c.message_part), std::string::npos) << e.error.message;
    ASSERT_TRUE(e.exchanges);
    ASSERT_EQ(e.exchanges->size(), c.exchanges);
    const auto& last = e.exchanges->back();
    EXPECT_EQ(last.error, e.error.message);
    EXPECT_EQ(last.status, c.last_status);
    if (std::string(c.name).find("header") != std::string::npos || std::string(c.name) == "missing upload") {
      EXPECT_TRUE(last.requestHeaders.empty());  // refused before anything went out
      EXPECT_TRUE(Peer::get().received().empty());
    }
  }
}

// The decoded body is bounded: a small gzip answer can inflate without limit, and a head can
// announce a gigabyte it never sends. Both sides of each bound.
TEST(SendBounds, BodyPastTheBoundEndsTheTransfer) {
  constexpr std::uint64_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    std::string path;
    std::uint64_t limit;
    const char* message;  // empty: the send succeeds with `size` bytes
    std::uint64_t size;
  } cases[] = {
      {"plain body at the bound", "/big?mb=1", kMiB, "", kMiB},
      {"announced one byte past the bound", "/big?mb=1", kMiB - 1, "the response is larger than 1048575 bytes", 0},
      {"gzip inflating to the bound", "/inflate?kb=1024", kMiB, "", kMiB},
      {"gzip inflating past the bound", "/inflate?kb=4096", kMiB, "the response is larger than 1 MiB", 0},
      {"chunked past the bound", "/chunked", 16, "the response is larger than 16 bytes", 0},
      {"a head announcing 2 GiB fails at once", "/announce?bytes=2147483648", kMaxResponseBytes,
       "the response is larger than 100 MiB", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SendParams params;
    params.maxBodyBytes = c.limit;
    auto out = send(get(Peer::get().url("plain", c.path)), options(), nullptr, params);
    if (!*c.message) {
      EXPECT_EQ(ok(std::move(out)).sizeBytes, c.size);
      continue;
    }
    const auto e = failed(std::move(out));
    EXPECT_EQ(e.error.message, c.message);
    ASSERT_TRUE(e.exchanges);
    ASSERT_EQ(e.exchanges->size(), 1u);
    EXPECT_EQ(e.exchanges->back().status, 200);  // the head is kept for the user to see
    EXPECT_EQ(e.exchanges->back().error, c.message);
  }
}

TEST(SendFailures, BeforeTheFirstHopCarryNoTimeline) {
  struct Case {
    const char* name;
    Request request;
    transport::SendOptions options;
    const char* message;
  } cases[] = {
      {"blank in the method", {"GE T", Peer::get().url("plain", "/echo"), {}, {}}, options(), "invalid method: GE T"},
      {"line break in the method", {"GET\r\n", Peer::get().url("plain", "/echo"), {}, {}}, options(), "invalid method: GET\r\n"},
      {"empty method", {"", Peer::get().url("plain", "/echo"), {}, {}}, options(), "invalid method: "},
      {"manual proxy without URL", get(Peer::get().url("plain", "/echo")),
       [] {
         auto o = options();
         o.proxy.mode = transport::ProxyMode::manual;
         return o;
       }(),
       "Proxy: no proxy URL set (Settings → Proxy)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& e = failed(send(c.request, c.options));
    EXPECT_EQ(e.error.message, c.message);
    EXPECT_FALSE(e.exchanges);
    EXPECT_TRUE(error_value(e)["timeline"].is_null());
  }
}

// A send that never reached a server spent its time connecting, none of it waiting for an
// answer; one that met a plain-HTTP server with https says so in words a person reads.
TEST(SendFailures, NeverConnectedIsNotWaiting) {
  const int closed = Peer::get().port("plain") == 1 ? 2 : 1;
  std::string tls_to_plain = Peer::get().url("plain", "/echo");
  tls_to_plain.replace(0, 4, "https");
  struct Case {
    const char* name;
    std::string url;
    const char* message;  // exact
    bool connected;       // a connection was made (the time past it is the handshake's)
  } cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(closed) + "/", nullptr, false},
      {"https to a plain-HTTP port", tls_to_plain, "The server answered in plain HTTP; try http://", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& e = failed(send(get(c.url)));
    if (c.message) {
      EXPECT_EQ(e.error.message, c.message);
    }
    ASSERT_TRUE(e.exchanges);
    const Timing& t = e.exchanges->back().timing;
    EXPECT_EQ(t.wait, 0.0);
    EXPECT_EQ(t.download, 0.0);
    EXPECT_GT(t.connect + t.tls + t.dns, 0.0);
    EXPECT_EQ(t.tls > 0.0, c.connected);
  }
}

// A send refused on this side before its transfer began sent nothing: its one hop says why,
// and its time is all preparation, none of it waiting for an answer.
TEST(SendFailures, RefusedBeforeTheTransferIsPreparation) {
  const std::string folder = Peer::get().dir.path;
  struct Case {
    const char* name;
    Request request;
    const char* message;
  } cases[] = {
      {"empty URL", get(""), "invalid URL: the URL is empty"},
      {"URL of blanks", get("  "), "invalid URL: the URL is empty"},
      // Resolution keeps a reference whose variable has no value as written: that is the reason.
      {"a variable with no value", get("{{baseUrl}}/echo"), "invalid URL {{baseUrl}}/echo: the variable \u201cbaseUrl\u201d has no value"},
      {"a variable with no value, blanks inside", get("{{ host }}:8080/x"), "invalid URL {{ host }}:8080/x: the variable \u201chost\u201d has no value"},
      {"a file outside the folder", {"POST", Peer::get().url("plain", "/echo"), {}, resolve::BodyMultipart{{{"f", "/etc/hostname", true}}, folder}},
       nullptr},
      {"a file part without a file", {"POST", Peer::get().url("plain", "/echo"), {}, resolve::BodyMultipart{{{"f", "", true}}, folder}},
       "the file part \u201cf\u201d has no file chosen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer::get().reset();
    const auto& e = failed(send(c.request));
    if (c.message) {
      EXPECT_EQ(e.error.message, c.message);
    }
    EXPECT_EQ(Peer::get().received().size(), 0u);
    ASSERT_TRUE(e.exchanges);
    ASSERT_EQ(e.exchanges->size(), 1u);
    const Timing& t = e.exchanges->front().timing;
    EXPECT_EQ(e.exchanges->front().error, e.error.message);
    EXPECT_EQ(t.wait, 0.0);
    EXPECT_EQ(t.connect, 0.0);
    EXPECT_DOUBLE_EQ(t.prepare, t.total);
  }
}

// A caller branches on the code of a failure (and its kind and errno), never on its text: one
// case per hostile peer or refused input, each checked against what it must be.
TEST(SendFailures, CodeKindAndErrnoOfEachFailure) {
  const int closed = Peer::get().port("plain") == 1 ? 2 : 1;
  auto quick = options();
  quick.timeoutMs = 200;
  auto untrusted = options();
  untrusted.tls.ca.clear();
  auto bad_certs = options();
  bad_certs.tls.ca = {{"ca", "bad certificates' CA", test::BadCertPeers::get().ca_file, true}};
  auto bounded = [](std::uint64_t bytes) {
    SendParams p;
    p.maxBodyBytes = bytes;
    return p;
  };
  struct Case {
    const char* name;
    std::function<SendError()> fail;
    Errc code;
    std::string_view kind;
    int os_error;         // 0: not checked
    const char* message;  // the start of what a person reads
  } cases[] = {
      {"refused port", [&] { return failed(send(get("http://127.0.0.1:" + std::to_string(closed) + "/"))); },
       Errc::network, {}, ECONNREFUSED, "Couldn't connect to server"},
      {"no head in time", [&] { return failed(send(get(Peer::get().url("plain", "/slow-head?ms=3000")), quick)); },
       Errc::timeout, {}, 0, ""},
      {"body not in time", [&] { return failed(send(get(Peer::get().url("plain", "/slow-body?ms=3000")), quick)); },
       Errc::timeout, {}, 0, ""},
      {"cancelled", [] { return cancelled_after_first_piece(Peer::get().url("plain", "/slow-body?ms=5000")); },
       Errc::cancelled, {}, 0, "Request cancelled."},
      {"unknown issuer", [&] { return failed(send(get(Peer::get().url("tls13", "/echo")), untrusted)); }, Errc::tls,
       kCertUnknownIssuer, 0, "SSL peer certificate or SSH remote key was not OK"},
      {"expired", [&] { return failed(send(get(test::BadCertPeers::get().url("expired")), bad_certs)); }, Errc::tls,
       kCertExpired, 0, "SSL peer certificate or SSH remote key was not OK"},
      {"wrong host name", [&] { return failed(send(get(test::BadCertPeers::get().url("wrong-host")), bad_certs)); },
       Errc::tls, kCertWrongName, 0, "SSL peer certificate or SSH remote key was not OK"},
      {"announced body past its bound",
       [&] { return failed(send(get(Peer::get().url("plain", "/big?mb=1")), options(), nullptr, bounded(1024))); },
       Errc::network, kResponseTooLarge, 0, "the response is larger than 1 KiB"},
      {"inflated body past its bound",
       [&] { return failed(send(get(Peer::get().url("plain", "/inflate?kb=64")), options(), nullptr, bounded(1024))); },
       Errc::network, kResponseTooLarge, 0, "the response is larger than 1 KiB"},
      {"a 10 MiB header line", [&] { return failed(send(get(Peer::get().url("plain", "/big-header?mb=10")))); },
       Errc::network, kHeaderTooLarge, 0, "the response has a header line longer than the 100 KiB a header may hold"},
      {"body cut short", [&] { return failed(send(get(Peer::get().url("plain", "/cut-body")))); }, Errc::network, {}, 0,
       "Transferred a partial file"},
      {"invalid method", [&] { return failed(send({"GE T", Peer::get().url("plain", "/echo"), {}, {}})); },
       Errc::invalid_input, {}, 0, "invalid method: GE T"},
      {"invalid header value", [&] { return failed(send({"GET", Peer::get().url("plain", "/echo"), {{"X-A", "1\n"}}, {}})); },
       Errc::invalid_input, {}, 0, "invalid header value for X-A"},
      {"invalid header name", [&] { return failed(send({"GET", Peer::get().url("plain", "/echo"), {{"X:A", "1"}}, {}})); },
       Errc::invalid_input, {}, 0, "invalid header name: X:A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SendError e = c.fail();
    EXPECT_EQ(e.error.code, c.code) << e.error.message;
    EXPECT_EQ(e.error.kind, c.kind) << e.error.message;
    if (c.os_error) {
      EXPECT_EQ(e.error.osError, c.os_error) << e.error.message;
    }
    EXPECT_FALSE(e.error.message.empty());
    EXPECT_EQ(e.error.message.rfind(c.message, 0), 0u) << e.error.message;
    if (e.exchanges) {
      EXPECT_EQ(e.exchanges->back().error, e.error.message);  // the hop shows the same words
    }
  }
}

TEST(SendTls, VersionsCipherAndChain) {
  struct Case {
    const char* server;
    const char* version;
    bool cipher;
  } cases[] = {{"tls12", "TLSv1.2", false}, {"tls13", "TLSv1.3", true}, {"h2both", "TLSv1.3", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    const auto& r = ok(send(get(Peer::get().url(c.server, "/echo"))));
    ASSERT_TRUE(r.timeline);
    const auto& ex = r.timeline->exchanges.at(0);
    EXPECT_EQ(ex.httpVersion, "HTTP/1.1");  // only http/1.1 is offered, also to an h2 server
    ASSERT_TRUE(ex.tls);
    EXPECT_EQ(ex.tls->version, c.version);
    EXPECT_EQ(ex.tls->cipher.has_value(), c.cipher);
    if (c.cipher) {
      EXPECT_EQ(ex.tls->cipher->rfind("TLS13_", 0), 0u);
    }
    EXPECT_TRUE(ex.tls->keyExchange);
    EXPECT_EQ(ex.tls->serverName, "127.0.0.1");
    EXPECT_TRUE(ex.tls->verified);
    ASSERT_EQ(ex.tls->certificates.size(), 1u);
    EXPECT_EQ(ex.tls->certificates[0].commonName, "localhost");
    EXPECT_GT(ex.timing.tls, 0.0);
    ASSERT_TRUE(r.network);
    EXPECT_TRUE(r.network->verifyTls);
    EXPECT_EQ(r.network->customCa, 1u);
  }
}

// A hop on a new connection to a host seen before resumes the TLS session: the server sends no
// certificates then, and the hop still shows the chain the session was made with.
TEST(SendTls, ResumedSessionsStillShowTheChain) {
  for (const char* server : {"tls12", "tls13"}) {
    SCOPED_TRACE(server);
    const auto& r = ok(send(get(Peer::get().url(server, "/chain/2?close=1"))));
    ASSERT_TRUE(r.timeline);
    ASSERT_EQ(r.timeline->exchanges.size(), 3u);
    for (const auto& ex : r.timeline->exchanges) {
      SCOPED_TRACE(ex.url);
      ASSERT_TRUE(ex.tls);
      EXPECT_TRUE(ex.tls->verified);
      ASSERT_EQ(ex.tls->certificates.size(), 1u);
      EXPECT_EQ(ex.tls->certificates[0].commonName, "localhost");
    }
  }
}

TEST(SendTls, UntrustedServerStillShowsItsChain) {
  auto o = options();
  o.tls.ca.clear();
  const auto& e = failed(send(get(Peer::get().url("tls13", "/echo")), o));
  ASSERT_TRUE(e.exchanges);
  ASSERT_EQ(e.exchanges->size(), 1u);
  const auto& ex = e.exchanges->at(0);
  ASSERT_TRUE(ex.tls);
  EXPECT_TRUE(ex.tls->verified);
  ASSERT_EQ(ex.tls->certificates.size(), 1u);
  EXPECT_EQ(ex.tls->certificates[0].issuerCommonName, "Molvek Test CA");

  o.tls.insecureHosts = {"127.0.0.1"};
  const auto& r = ok(send(get(Peer::get().url("tls13", "/echo")), o));
  EXPECT_FALSE(r.timeline->exchanges[0].tls->verified);
  EXPECT_FALSE(r.network->verifyTls);
}

// Each hop reports the verification the client chose for that hop's own host, also across a
// redirect between a host listed in insecureHosts and one that is not.
TEST(SendTls, EachHopReportsItsOwnHostsVerification) {
  struct Case {
    const char* from;
    const char* to;
    const char* insecure;
    bool first, second;
  } cases[] = {
      {"tls12", "tls13", "tls12", false, true},
      {"tls12", "tls13", "tls13", true, false},
      {"tls12", "tls13", "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to + ", insecure " + c.insecure);
    auto o = options();
    if (*c.insecure) o.tls.insecureHosts = {"127.0.0.1:" + std::to_string(Peer::get().port(c.insecure))};
    const auto& r =
        ok(send(get(Peer::get().url(c.from, std::string("/redirect/302?server=") + c.to + "&to=/echo")), o));
    ASSERT_TRUE(r.timeline);
    ASSERT_EQ(r.timeline->exchanges.size(), 2u);
    ASSERT_TRUE(r.timeline->exchanges[0].tls);
    ASSERT_TRUE(r.timeline->exchanges[1].tls);
    EXPECT_EQ(r.timeline->exchanges[0].tls->verified, c.first);
    EXPECT_EQ(r.timeline->exchanges[1].tls->verified, c.second);
  }
}

TEST(SendTls, HttpTwoOnlyServerIsRefused) {
  auto o = options();
  o.timeoutMs = 2000;
  const auto& e = failed(send(get(Peer::get().url("h2only", "/echo")), o));
  ASSERT_TRUE(e.exchanges);
  EXPECT_EQ(e.exchanges->size(), 1u);
}

TEST(SendCookies, JarPerHopAndSwitch) {
  for (bool use : {true, false}) {
    SCOPED_TRACE(use ? "jar on" : "jar off");
    auto jar = cookies::CookieJar::in_memory();
    auto o = options();
    o.cookies = use;
    Peer::get().reset();
    const auto& r = ok(send(get(Peer::get().url("plain", "/cookies?status=302")), o, jar));
    ASSERT_EQ(r.timeline->exchanges.size(), 2u);
    const auto& second = r.timeline->exchanges[1];
    auto got = Peer::get().received();
    ASSERT_EQ(got.size(), 2u);
    std::string sent = header(peer_headers(got[1]), "cookie");
    if (use) {
      EXPECT_EQ(sent, "a=1; b=two");
      EXPECT_EQ(second.requestHeaders.back().source, HeaderSource::cookie);
      EXPECT_EQ(jar->list().size(), 2u);
    } else {
      EXPECT_EQ(sent, "<none>");
      EXPECT_TRUE(jar->list().empty());
    }
    // Both Set-Cookie headers of the first hop are listed, next to each other.
    const auto& first = r.timeline->exchanges[0].responseHeaders;
    std::size_t count = 0;
    for (const auto& h : first) count += h.first == "set-cookie";
    EXPECT_EQ(count, 3u);
  }
}

TEST(SendRecord, RoundTripsThroughJson) {
  const auto& r = ok(send(get(Peer::get().url("tls13", "/redirect/302?to=/echo"))));
  auto text = r.serialize();
  EXPECT_EQ(text, to_json(r).dump(-1, ' ', false, Json::error_handler_t::replace));
  HttpResponse odd = r;
  odd.body = "tab\t quote\" back\\ nul" + std::string(1, '\0') + " \x1f bad \xC3(";
  odd.headers.push_back({"x-bad", "\xFF\xFE"});
  EXPECT_EQ(odd.serialize(), to_json(odd).dump(-1, ' ', false, Json::error_handler_t::replace));
  auto back = HttpResponse::from_value(Json::parse(text));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, r);
  EXPECT_EQ(back->serialize(), text);
  const auto& hops = r.timeline->exchanges;
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_FALSE(hops[0].reused);
  EXPECT_TRUE(hops[1].reused);
  EXPECT_FALSE(hops[1].tls);  // a kept-alive connection made no handshake
  EXPECT_EQ(hops[1].timing.dns + hops[1].timing.connect + hops[1].timing.tls, 0.0);
  EXPECT_GE(hops[1].timing.start, hops[0].timing.start + hops[0].timing.total);
  EXPECT_TRUE(hops[0].remoteAddr);
  EXPECT_EQ(*hops[0].remoteAddr, "127.0.0.1:" + std::to_string(Peer::get().port("tls13")));
}

}  // namespace
}  // namespace molvek::http

namespace molvek::http {
namespace {

// The step API the streamed send uses: the head first, then the body piece by piece.
TEST(SendSteps, HeadThenPiecesThenFinish) {
  asio::thread_pool pool(2);
  auto ex = pool.get_executor();
  SendParams params;
  params.clientTimeout = false;
  auto run = [&]() -> asio::awaitable<std::pair<HttpResponse, std::vector<std::string>>> {
    auto out = co_await execute_http(ex, get(Peer::get().url("plain", "/chunked")), options(), nullptr, params);
    if (auto* e = std::get_if<SendError>(&out)) throw std::runtime_error(e->error.message);
    auto exec = std::move(std::get<0>(out));
    EXPECT_EQ(exec->status(), 200);
    std::vector<std::string> pieces;
    std::string body;
    for (;;) {
      auto piece = co_await exec->read_some();
      if (!piece) throw std::runtime_error(piece.error().message);
      if (!*piece) break;
      body += **piece;
      pieces.push_back(std::move(**piece));
    }
    co_return std::pair{exec->finish(std::move(body)), pieces};
  };
  auto [r, pieces] = asio::co_spawn(pool, run(), asio::use_future).get();
  EXPECT_GT(pieces.size(), 1u);  // the chunks arrive 25 ms apart, apart even on a busy machine
  EXPECT_EQ(r.body, "piece 0\npiece 1\npiece 2\npiece 3\npiece 4\n");
  ASSERT_TRUE(r.timeline);
  EXPECT_FALSE(r.timeline->exchanges[0].error);
  pool.join();
}

TEST(SendSteps, CancelWhileReadingAndAfterTheHead) {
  const auto e = cancelled_after_first_piece(Peer::get().url("plain", "/slow-body?ms=5000"));
  EXPECT_EQ(e.error.message, "Request cancelled.");
  EXPECT_EQ(e.error.code, Errc::cancelled);
  ASSERT_TRUE(e.exchanges);
  ASSERT_EQ(e.exchanges->size(), 1u);
  EXPECT_EQ(e.exchanges->back().status, 200);
  EXPECT_EQ(e.exchanges->back().error, "Request cancelled.");
}

// A redirect whose body outgrows the streamed reader's buffer (the transfer pauses) is still
// drained and followed.
TEST(SendSteps, LargeRedirectBodyIsDrainedAndFollowed) {
  asio::thread_pool pool(2);
  auto ex = pool.get_executor();
  SendParams params;
  params.clientTimeout = false;
  auto run = [&]() -> asio::awaitable<std::string> {
    auto out = co_await execute_http(ex, get(Peer::get().url("plain", "/big-redirect?mb=8")), options(), nullptr, params);
    if (auto* e = std::get_if<SendError>(&out)) co_return e->error.message;
    co_return std::to_string(std::get<0>(out)->status());
  };
  EXPECT_EQ(asio::co_spawn(pool, run(), asio::use_future).get(), "200");
  pool.join();
}

// The streamed send gives libcurl no timeout: the send's own deadline bounds a redirect's body.
TEST(SendSteps, SlowRedirectBodyMeetsTheDeadline) {
  asio::thread_pool pool(2);
  auto ex = pool.get_executor();
  SendParams params;
  params.clientTimeout = false;
  auto o = options();
  o.timeoutMs = 300;
  auto run = [&]() -> asio::awaitable<SendError> {
    auto out = co_await execute_http(ex, get(Peer::get().url("plain", "/slow-redirect?ms=5000")), o, nullptr, params);
    if (auto* e = std::get_if<SendError>(&out)) co_return std::move(*e);
    co_return SendError{make_error(Errc::internal, "the head of /echo arrived"), std::nullopt};
  };
  auto e = asio::co_spawn(pool, run(), asio::use_future).get();
  EXPECT_EQ(e.error.message, "timed out after 300 ms");
  ASSERT_TRUE(e.exchanges);
  ASSERT_EQ(e.exchanges->size(), 1u);
  EXPECT_EQ(e.exchanges->back().status, 302);
  pool.join();
}

}  // namespace
}  // namespace molvek::http

namespace molvek::http {
namespace {

// The caller's cancellation (here the losing side of `||`) reaches a send that waits for its
// head on a session it shares: the send ends as cancelled before any head came (a send that
// only noticed the cancel once the late head was in would record that head).
TEST(SendSteps, CallersCancellationEndsAWaitingSend) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  auto session = Session::create(io.get_executor());
  std::optional<SendError> failure;
  auto sender = [&]() -> asio::awaitable<void> {
    SendParams params;
    params.session = session;
    auto out = co_await send_http(session->strand(), get(Peer::get().url("plain", "/slow-head?ms=3000")), options(),
                                  nullptr, std::move(params));
    if (auto* e = std::get_if<SendError>(&out)) failure = std::move(*e);
  };
  auto run = [&]() -> asio::awaitable<void> {
    asio::steady_timer trigger(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
    co_await (asio::co_spawn(session->strand(), sender(), asio::use_awaitable) || trigger.async_wait(asio::use_awaitable));
  };
  auto done = asio::co_spawn(io, run(), asio::use_future);
  io.run();
  done.get();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error.message, "Request cancelled.");
  ASSERT_TRUE(failure->exchanges);
  ASSERT_EQ(failure->exchanges->size(), 1u);
  EXPECT_EQ(failure->exchanges->back().status, std::nullopt);
}

}  // namespace
}  // namespace molvek::http

namespace molvek::http {
namespace {

// libcurl times every transfer on a shared session (here by an hour's time limit), yet once
// the last send has ended no wait is left behind: the loop runs out of work at once, whether
// the sends run on the loop's own session one after another or through a strand of its own.
// The slow head in the middle outlasts the connect's short wait, so the hour's wait is armed.
TEST(SendSteps, SharedSessionLeavesNoWaitBehind) {
  for (const bool on_loop : {true, false}) {
    SCOPED_TRACE(on_loop ? "session on the loop" : "session on a strand");
    asio::io_context io;
    auto session = on_loop ? Session::create_on_loop(io.get_executor()) : Session::create(io.get_executor());
    const std::string url = Peer::get().url("plain", "/echo");
    auto client = transport::build_client(options(), url);
    ASSERT_TRUE(client) << client.error().message;
    std::vector<unsigned> statuses;
    auto run = [&]() -> asio::awaitable<void> {
      auto pool = std::make_shared<ConnectionPool>(session);
      for (const char* path : {"/echo", "/slow-head?ms=400", "/echo"}) {
        auto o = options();
        o.timeoutMs = 3'600'000;
        SendParams params;
        params.connections = pool;
        params.client = &*client;
        auto out = co_await send_http(session->strand(), get(Peer::get().url("plain", path)), o, nullptr, std::move(params));
        statuses.push_back(std::holds_alternative<HttpResponse>(out) ? std::get<HttpResponse>(out).status : 0);
      }
    };
    auto done = asio::co_spawn(on_loop ? session->strand() : asio::any_io_executor(io.get_executor()), run(), asio::use_future);
    io.run_for(std::chrono::seconds(20));  // far below the time limit: a wait left armed keeps it running
    EXPECT_TRUE(io.stopped());
    ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    done.get();
    EXPECT_EQ(statuses, (std::vector<unsigned>{200, 200, 200}));
  }
}

// A pooled handle keeps what a send set on it for the next send of the same shape, yet every
// send's time limit is its own: the same request to a head that comes after 600 ms, in turn
// with 300 ms and 5 s, a streamed send (no libcurl time limit) between them.
TEST(SendSteps, PooledSendsKeepTheirOwnTimeLimits) {
  asio::io_context io;
  auto session = Session::create_on_loop(io.get_executor());
  const std::string url = Peer::get().url("plain", "/slow-head?ms=600");
  auto client = transport::build_client(options(), url);
  ASSERT_TRUE(client) << client.error().message;
  struct Step {
    std::uint64_t limitMs;
    bool streamed;
    const char* outcome;
  } steps[] = {{300, false, "timeout"}, {5000, true, "200 late"}, {5000, false, "200 late"},
               {300, false, "timeout"}, {5000, false, "200 late"}, {300, true, "timeout"}};
  std::vector<std::string> outcomes;
  auto run = [&]() -> asio::awaitable<void> {
    auto pool = std::make_shared<ConnectionPool>(session);
    for (const Step& step : steps) {
      auto o = options();
      o.timeoutMs = step.limitMs;
      SendParams params;
      params.connections = pool;
      params.client = &*client;
      params.clientTimeout = !step.streamed;
      auto describe = [](const Error& e) { return e.code == Errc::timeout ? std::string("timeout") : e.message; };
      if (!step.streamed) {
        auto out = co_await send_http(session->strand(), get(url), o, nullptr, std::move(params));
        if (auto* e = std::get_if<SendError>(&out)) outcomes.push_back(describe(e->error));
        else outcomes.push_back(std::to_string(std::get<HttpResponse>(out).status) + " " + std::get<HttpResponse>(out).body);
        continue;
      }
      auto out = co_await execute_http(session->strand(), get(url), o, nullptr, std::move(params));
      if (auto* e = std::get_if<SendError>(&out)) {
        outcomes.push_back(describe(e->error));
        continue;
      }
      auto exec = std::move(std::get<0>(out));
      std::string body;
      for (;;) {
        auto piece = co_await exec->read_some();
        if (!piece || !*piece) break;
        body += **piece;
      }
      outcomes.push_back(std::to_string(exec->status()) + " " + body);
    }
  };
  auto done = asio::co_spawn(session->strand(), run(), asio::use_future);
  io.run();
  done.get();
  std::vector<std::string> expected;
  for (const Step& step : steps) expected.push_back(step.outcome);
  EXPECT_EQ(outcomes, expected);
}

// A pooled handle kept for sends to one URL hands libcurl that URL parsed once: each send,
// to the same URL again or another one (a query, escapes, a redirect) between them, asks for
// exactly the target a send on a fresh handle asks for.
TEST(SendSteps, PooledSendsAskForTheirOwnTargets) {
  const std::vector<std::string> paths = {"/echo?a=1&b=%41%20x", "/echo?a=1&b=%41%20x", "/echo/%7Eme/../x?q",
                                          "/redirect/302?to=/echo%3Fc%3D3", "/echo?a=1&b=%41%20x", "/echo"};
  // What each URL puts on the wire from a handle of its own.
  Peer::get().reset();
  for (const auto& path : paths) ok(send(Request{"GET", Peer::get().url("plain", path), {}, {}}));
  std::vector<std::string> fresh;
  for (const auto& e : Peer::get().received()) fresh.push_back(e["url"].get<std::string>());

  asio::io_context io;
  auto session = Session::create_on_loop(io.get_executor());
  auto client = transport::build_client(options(), Peer::get().url("plain", "/"));
  ASSERT_TRUE(client) << client.error().message;
  Peer::get().reset();
  auto run = [&]() -> asio::awaitable<void> {
    auto pool = std::make_shared<ConnectionPool>(session);
    UrlMemo memo;
    for (int round = 0; round < 2; ++round) {
      for (const auto& path : paths) {
        SendParams params;
        params.connections = pool;
        params.client = &*client;
        params.urlMemo = &memo;
        Request request{"GET", Peer::get().url("plain", path), {}, {}};
        auto out = co_await send_http(session->strand(), std::move(request), options(), nullptr, std::move(params));
        ok(std::move(out));
      }
    }
  };
  auto done = asio::co_spawn(session->strand(), run(), asio::use_future);
  io.run();
  done.get();
  std::vector<std::string> pooled;
  for (const auto& e : Peer::get().received()) pooled.push_back(e["url"].get<std::string>());
  ASSERT_EQ(pooled.size(), 2 * fresh.size());
  for (std::size_t i = 0; i < pooled.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pooled[i], fresh[i % fresh.size()]);
  }
}

// Sends of one shape on a pooled handle each put their own header lines on the wire, whichever
// line changed (the first, the request's own Host; the trace headers; a value, and back; an
// empty value), and each record is what went out.
TEST(SendSteps, PooledSendsSendTheirOwnHeaders) {
  asio::io_context io;
  auto session = Session::create_on_loop(io.get_executor());
  const std::string url = Peer::get().url("plain", "/echo");
  auto client = transport::build_client(options(), url);
  ASSERT_TRUE(client) << client.error().message;
  const std::vector<std::vector<HeaderPair>> sent = {
      {{"Host", "a.test"}, {"X-N", "1"}, {"X-Empty", ""}},
      {{"Host", "b.test"}, {"X-N", "2"}, {"X-Empty", ""}},
      {{"Host", "a.test"}, {"X-N", "1"}, {"X-Empty", "now"}},  // back to the first send's lines
      {{"Host", "a.test"}, {"X-N", "1"}, {"X-Empty", "now"}},
      // More lines, then fewer again: no line of a longer send is left over for a shorter one.
      {{"Host", "a.test"}, {"X-N", "1"}, {"X-Empty", "now"}, {"X-Long-Header-Name", std::string(200, 'v')}},
      {{"Host", "a.test"}, {"X-N", "3"}, {"X-Empty", "again"}},
      {{"Host", "a.test"}, {"X-N", "3"}, {"X-Empty", "again"}},
  };
  std::vector<HttpResponse> responses;
  Peer::get().reset();
  auto run = [&]() -> asio::awaitable<void> {
    auto pool = std::make_shared<ConnectionPool>(session);
    for (const auto& headers : sent) {
      SendParams params;
      params.connections = pool;
      params.client = &*client;
      Request request{"GET", url, headers, {}};
      auto out = co_await send_http(session->strand(), std::move(request), options(), nullptr, std::move(params));
      responses.push_back(ok(std::move(out)));
    }
  };
  auto done = asio::co_spawn(session->strand(), run(), asio::use_future);
  io.run();
  done.get();
  auto got = Peer::get().received();
  ASSERT_EQ(got.size(), sent.size());
  ASSERT_EQ(responses.size(), sent.size());
  std::vector<std::string> trace_ids;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(responses[i].timeline);
    const auto& ex = responses[i].timeline->exchanges.at(0);
    const auto wire = peer_headers(got[i]);
    // The record keeps the client's Host first, which the request's own replaced on the wire.
    auto recorded = names_values(ex.requestHeaders);
    ASSERT_FALSE(recorded.empty());
    recorded.erase(recorded.begin());
    EXPECT_EQ(wire, recorded);
    EXPECT_EQ(header(wire, "host"), sent[i][0].second);
    EXPECT_EQ(header(wire, "x-n"), sent[i][1].second);
    EXPECT_EQ(header(wire, "x-empty"), sent[i][2].second);
    ASSERT_TRUE(responses[i].traceId);
    EXPECT_EQ(header(wire, "x-request-id"), *responses[i].traceId);
    trace_ids.push_back(*responses[i].traceId);
  }
  std::sort(trace_ids.begin(), trace_ids.end());
  EXPECT_EQ(std::unique(trace_ids.begin(), trace_ids.end()), trace_ids.end());
}

}  // namespace
}  // namespace molvek::http

namespace molvek::http {
namespace {

// Every hop's phases sit where their time went and add up to its total: a fresh connection, a
// redirect over the kept-alive one (its wait is the server's delay, not preparation), and both
// through a proxy (the tunnel is connecting, the handshake begins at its ClientHello).
TEST(PhaseTimes, EachPhaseInItsPlaceOverRealConnections) {
  molvek::test::TempDir dir;
  int port = molvek::test::reserved_port();
  std::ofstream((dir / "tinyproxy.conf").string())
      << "Port " << port << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 10\nLogLevel Info\nMaxClients 10\n";
  testpeers::Process proxy({"tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()}, "Accepting connections");
  auto via_proxy = [&] {
    auto o = options();
    o.proxy = {transport::ProxyMode::manual, "http://127.0.0.1:" + std::to_string(port), "", "", ""};
    return o;
  };
  const std::string slow = "/slow-head?ms=120";
  const std::string to_slow = "/redirect/302?to=%2Fslow-head%3Fms%3D120";
  struct Case {
    const char* name;
    std::string url;
    bool proxied;
    bool tls;
    bool reused;  // the redirect's hop rides the first hop's connection
  } cases[] = {
      {"fresh plain", Peer::get().url("plain", slow), false, false, false},
      {"fresh TLS", Peer::get().url("tls13", slow), false, true, false},
      {"reused plain after a redirect", Peer::get().url("plain", to_slow), false, false, true},
      {"reused TLS after a redirect", Peer::get().url("tls13", to_slow), false, true, true},
      // tinyproxy closes a plain connection after each answer: the second hop connects afresh.
      {"plain through a proxy", Peer::get().url("plain", to_slow), true, false, false},
      {"TLS through a proxy tunnel", Peer::get().url("tls13", to_slow), true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = ok(send(get(c.url), c.proxied ? via_proxy() : options()));
    ASSERT_TRUE(r.timeline);
    const auto& hops = r.timeline->exchanges;
    ASSERT_FALSE(hops.empty());
    for (std::size_t i = 0; i < hops.size(); ++i) {
      SCOPED_TRACE("hop " + std::to_string(i));
      const auto& t = hops[i].timing;
      for (double phase : {t.prepare, t.dns, t.connect, t.tls, t.wait, t.download}) EXPECT_GE(phase, 0.0);
      EXPECT_NEAR(t.prepare + t.dns + t.connect + t.tls + t.wait + t.download, t.total, 1e-6);
      if (i == 0 || !c.reused) {
        EXPECT_FALSE(hops[i].reused);
        EXPECT_GT(t.connect, 0.0);
        EXPECT_EQ(t.tls > 0.0, c.tls);
      } else {
        EXPECT_TRUE(hops[i].reused);
        EXPECT_EQ(t.dns + t.connect + t.tls, 0.0);
      }
    }
    // The last hop waited for the server's delayed head; that is Waiting, not Prepare.
    const auto& last = hops.back().timing;
    EXPECT_GE(last.wait, 100.0);
    EXPECT_LT(last.prepare, last.wait);
  }
}

// A handshake that began and never ended (the server took the connection and never answered
// the ClientHello): its time is the handshake's, not connecting's nor waiting's.
TEST(PhaseTimes, AFailedHandshakeIsBookedAsTls) {
  molvek::test::SilentPeer silent;
  auto o = options();
  o.timeoutMs = 300;
  const auto e = failed(send(get("https://127.0.0.1:" + std::to_string(silent.port()) + "/"), o));
  ASSERT_TRUE(e.exchanges);
  ASSERT_EQ(e.exchanges->size(), 1u);
  const auto& t = e.exchanges->front().timing;
  EXPECT_GE(t.tls, 200.0);
  EXPECT_LT(t.connect, 100.0);
  EXPECT_EQ(t.wait, 0.0);
  EXPECT_NEAR(t.prepare + t.dns + t.connect + t.tls + t.wait + t.download, t.total, 1e-6);
}

}  // namespace
}  // namespace molvek::http
