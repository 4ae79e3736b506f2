// Loading contracts from files and from a local HTTP peer (tests/peers/contract), with the
// cache's freshness rules; responses of the peer's own endpoints held against the document.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/contract/load.hpp"
#include "core/contract/verify.hpp"
#include "core/cookies/cookie_jar.hpp"
#include "core/http/send.hpp"
#include "tests/support/node_peer.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::contract {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs the contract server as a node child process and gives it the fixtures folder, from which it
// can serve the same documents the other tests read.
struct Peer {
  Peer() : child({"node", molvek::test::source_dir() + "/tests/peers/contract/server.js",
                  molvek::test::source_dir() + "/tests/contract/fixtures"}) {}
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(child.port("http")) + path; }
  // A path the server has not counted gives 0. The counts run on for the life of the server, so a
  // test must compare with a number taken beforehand, not with an absolute one.
  int hits(const std::string& path) const {
    auto all = nlohmann::json::parse(molvek::test::plain_get(url("/__hits")));
    return all.value(path, 0);
  }
  molvek::test::ChildPeer child;
};

// The server starts on the first call and is then shared by the tests of this process, since a
// function's static is built once.
Peer& peer() {
  static Peer p;
  return p;
}

transport::SendOptions options() {
  transport::SendOptions o;
  o.timeoutMs = 30000;  // generous: the machine may be busy with other builds
  return o;
}

Result<LoadedSpec> load(SpecCache& cache, std::string source, std::optional<std::string> folder = std::nullopt,
                        transport::SendOptions o = options()) {
  // Runs the coroutine on a pool of its own and blocks until it is done, so tests can call
  // load_spec like a plain function. The cache comes from the caller and outlives the pool; that
  // is how two calls in a row can share an entry.
  asio::thread_pool pool(1);
  auto ex = pool.get_executor();
  // The coroutine reads its captures through the lambda object, so run must stay alive until
  // f.get() returns. The optional gives co_spawn a result type that can be built empty, which it
  // needs when the coroutine ends with an exception.
  auto run = [&]() -> asio::awaitable<std::optional<Result<LoadedSpec>>> {
    co_return co_await load_spec(ex, cache, std::move(source), std::move(folder), std::move(o));
  };
  auto f = asio::co_spawn(pool, run(), asio::use_future);
  // An exception from the coroutine is thrown again here. Past this line the optional holds a
  // value, because the only co_return fills it.
  auto out = f.get();
  pool.join();
  return std::move(*out);
}

// Time stands still until a test moves now. The function from fn() keeps a pointer to this object,
// so the clock must be declared before the cache that uses it and must not be moved.
struct FakeClock {
  Clock::time_point now = Clock::now();
  SpecCache::Clock fn() {
    return [this] { return now; };
  }
};

TEST(LoadSpec, BlankSourceIsNoSpec) {
  SpecCache cache;
  // Spaces, tabs and line breaks alone count as blank, the same as an empty source.
  for (const char* source : {"", "  \n\t"}) {
    auto r = load(cache, source);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "no spec set");
  }
}

TEST(LoadSpec, UrlIsFetchedOnceWhileFresh) {
  FakeClock clock;
  SpecCache cache(clock.fn());
  const std::string url = peer().url("/shop.yaml");
  const int before = peer().hits("/shop.yaml");
  // The blanks around the URL are trimmed before the lookup: the next load passes the bare URL and
  // still finds this entry.
  auto first = load(cache, "  " + url + " ");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(spec_label(*first->spec), "Corner Shop 1.4.0");
  // 29,900 ms after the fetch the entry is still fresh. The 100 ms added later make it exactly
  // 30,000 ms, so the limit itself already counts as stale.
  clock.now += std::chrono::milliseconds(29900);
  auto second = load(cache, url);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->spec, first->spec);  // shared, not parsed again
  EXPECT_EQ(peer().hits("/shop.yaml"), before + 1);
  clock.now += std::chrono::milliseconds(100);  // 30 s after the fetch: stale
  auto third = load(cache, url);
  ASSERT_TRUE(third);
  EXPECT_EQ(peer().hits("/shop.yaml"), before + 2);
  // The document has not changed, yet the pointers differ: a stale entry is fetched and parsed
  // again, and the new result does not overwrite the one the first caller holds.
  EXPECT_NE(third->spec, first->spec);
  EXPECT_EQ(*first->text, *third->text);  // the first caller's copy stays valid
}

TEST(LoadSpec, SendsTheAcceptHeader) {
  SpecCache cache;
  auto r = load(cache, peer().url("/accept"));
  ASSERT_FALSE(r);  // the answer is no document, but it names what was asked for
  EXPECT_EQ(r.error().message, "not an OpenAPI or Swagger document (no \"openapi\" or \"swagger\" field)");
}

TEST(LoadSpec, UrlFailures) {
  SpecCache cache;
  struct Case {
    std::string source;
    std::string error_start;
  };
  // The last source points at a port where no server is expected, so the text after the URL is the
  // system's connection error and is left out of the comparison.
  const Case cases[] = {
      {peer().url("/missing"), peer().url("/missing") + ": HTTP 404 Not Found"},
      {peer().url("/broken"), peer().url("/broken") + ": HTTP 500 Internal Server Error"},
      {peer().url("/latin1"), peer().url("/latin1") + ": the body is not valid UTF-8 text"},
      {peer().url("/bomb"), peer().url("/bomb") + ": the response is larger than 32 MiB"},
      {"http://127.0.0.1:1/spec.json", "http://127.0.0.1:1/spec.json: "},
  };
  for (const auto& c : cases) {
    auto r = load(cache, c.source);
    ASSERT_FALSE(r) << c.source;
    EXPECT_TRUE(r.error().message.starts_with(c.error_start)) << r.error().message;
    // Compared in full, so nothing from the error response's body may be added after the status
    // line.
    if (c.source.ends_with("/broken")) {
      EXPECT_EQ(r.error().message, c.error_start);
    }
  }
}

TEST(LoadSpec, AFailedRefetchKeepsNothingAndChangesNothing) {
  FakeClock clock;
  SpecCache cache(clock.fn());
  auto good = load(cache, peer().url("/shop.json"));
  ASSERT_TRUE(good);
  // This is another URL than the good one. Its failure must leave the entry for /shop.json alone,
  // and as the clock has not moved, the next load gets the very same spec.
  auto bad = load(cache, peer().url("/broken"));
  EXPECT_FALSE(bad);
  auto again = load(cache, peer().url("/shop.json"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->spec, good->spec);
}

using TempFolder = molvek::test::TempDir;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the text is on disk before a test
  // loads the file.
  std::ofstream(p) << text;
}

TEST(LoadSpec, FileIsReadAgainOnlyWhenItChanges) {
  TempFolder dir;
  const fs::path file = dir / "spec" / "openapi.yaml";
  write(file, "openapi: 3.0.0\ninfo: {title: A, version: '1'}\npaths: {}\n");
  SpecCache cache;
  auto first = load(cache, "spec/openapi.yaml", dir.path);
  ASSERT_TRUE(first) << first.error().message;
  auto second = load(cache, "spec/openapi.yaml", dir.path);
  EXPECT_EQ(second->spec, first->spec);
  // Same size, new modification time: read again.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  // The access time is left as it is and the modification time goes back to 12,345 s after the
  // epoch. The file now looks older than when it was cached, so the cache has to look for a
  // different time, not a later one.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  auto third = load(cache, "spec/openapi.yaml", dir.path);
  ASSERT_TRUE(third);
  EXPECT_NE(third->spec, first->spec);
  // ./spec/openapi.yaml is another key: parsed on its own.
  auto fourth = load(cache, "./spec/openapi.yaml", dir.path);
  ASSERT_TRUE(fourth);
  EXPECT_NE(fourth->spec, third->spec);
  // An absolute path ignores the collection folder.
  auto absolute = load(cache, file.string(), "/nowhere");
  EXPECT_TRUE(absolute);
}

TEST(LoadSpec, HomeRelativeCollectionFolder) {
  TempFolder home;
  // The ~ in the collection folder is resolved through HOME, so the variable has to point at the
  // temporary folder before the load.
  const molvek::test::ScopedEnv home_env("HOME", home.path);
  write(home / "work" / "shop" / "spec" / "openapi.json", R"({"openapi": "3.0.0", "paths": {"/a": {"get": {}}}})");
  SpecCache cache;
  auto r = load(cache, "spec/openapi.json", std::string("~/work/shop"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->spec->operations.size(), 1u);
}

TEST(LoadSpec, FileFailures) {
  TempFolder dir;
  write(dir / "bad.yaml", "openapi: [unclosed\n");
  // Byte E9 is a letter in Latin-1, but in UTF-8 it opens a sequence of three bytes. A quote
  // follows instead, so the text must be refused before it is parsed.
  write(dir / "latin1.json", "{\"openapi\": \"\xe9\", \"paths\": {}}");
  write(dir / "nopaths.json", R"({"openapi": "3.0.0"})");
  // Opening a FIFO for reading normally waits for a writer, and there is none. The loader has to
  // look at the file type first, or this test would hang instead of fail.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  SpecCache cache;
  const std::string d = dir.path;
  struct Case {
    std::string source;
    std::string error;  // starts with
  };
  const Case cases[] = {
      {"missing.json", d + "/missing.json: No such file or directory"},
      {"bad.yaml", "not JSON or YAML: "},
      {"latin1.json", d + "/latin1.json: stream did not contain valid UTF-8"},
      {"nopaths.json", "the document has no paths"},
      {"fifo.json", d + "/fifo.json: not a regular file"},
      {".", d + "/.: not a regular file"},
  };
  for (const auto& c : cases) {
    auto r = load(cache, c.source, d);
    ASSERT_FALSE(r) << c.source;
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
  }
}

http::HttpResponse fetch(const std::string& url) {
  // Same pattern as load(), for a plain GET. The in-memory cookie jar keeps the request free of
  // cookies stored on the machine.
  asio::thread_pool pool(1);
  auto f = asio::co_spawn(pool,
                          http::send_http(pool.get_executor(), http::Request{"GET", url, {}, {}}, options(),
                                          cookies::CookieJar::in_memory()),
                          asio::use_future);
  auto out = f.get();
  pool.join();
  EXPECT_TRUE(std::holds_alternative<http::HttpResponse>(out));
  // If the send failed, std::get throws here, so the test ends instead of checking an empty
  // response.
  return std::get<http::HttpResponse>(out);
}

TEST(LoadSpec, RecordedResponsesThatFollowAndBreakTheDocument) {
  SpecCache cache;
  auto spec = load(cache, peer().url("/shop.json"));
  ASSERT_TRUE(spec);
  auto good = verify_response(*spec->spec, "GET", peer().url("/v1/items"), fetch(peer().url("/v1/items")));
  EXPECT_TRUE(good.bodyChecked);
  EXPECT_TRUE(good.issues.empty()) << json::to_text(good);
  // The query only makes the server answer with a faulty body and without X-Total. It plays no
  // part in finding the operation, which is GET /items as before.
  auto bad = verify_response(*spec->spec, "GET", peer().url("/v1/items?broken"), fetch(peer().url("/v1/items?broken")));
  std::vector<std::string> messages;
  for (const Issue& i : bad.issues) messages.push_back(i.path + " " + i.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"$[*].id Expected integer (int64), got string",
                                                "$[*].kind \"toy\" is not one of \"food\", \"tool\"",
                                                " Required header X-Total is missing"}));
}

TEST(LoadSpec, ARemoteDocumentNeverReadsALocalFile) {
  // The shop's schemas refer only inside the document; a reference to a file beside the
  // program is never read: the body is left unchecked with one warning, never an error.
  auto doc = R"({"openapi": "3.0.0", "paths": {"/p": {"get": {"responses": {"200": {"content": {"application/json":
      {"schema": {"$ref": "tests/contract/fixtures/shop.json#/components/schemas/Item"}}}}}}}}})";
  auto spec = parse_spec(doc);
  ASSERT_TRUE(spec);
  http::HttpResponse r;
  r.status = 200;
  r.headers.emplace_back("content-type", "application/json");
  r.body = R"({"anything": true})";
  auto report = verify_response(*spec, "GET", "/p", r);
  // bodyChecked tells a body that was not looked at from one that passed; without it, the single
  // warning could be taken for a checked body.
  EXPECT_FALSE(report.bodyChecked);
  ASSERT_EQ(report.issues.size(), 1u) << json::to_text(report);
  EXPECT_EQ(report.issues[0].severity, Severity::warning);
  EXPECT_NE(report.issues[0].message.find("is defined in another file"), std::string::npos) << report.issues[0].message;
}

}  // namespace
}  // namespace molvek::contract
