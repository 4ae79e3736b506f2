// Every sample that can run here runs: each target's program is sent to a local echo peer
// (tests/peers/http) and what the peer received is compared with what the HTTP engine sends
// for the same resolved request, over a table of requests. Samples are written from the wire
// form (as_sent); a request the engine refuses gets the engine's refusal and no sample at all,
// so nothing of it runs and no file outside its collection folder is read. Where a library cannot send what the
// engine sends, the difference is named in kDifferences and in a comment of the sample. Rust runs
// only where reqwest is in cargo's offline cache and C# where dotnet is installed (Debian has no
// compiler for top-level programs); a target whose toolchain is missing skips with the reason and
// is checked by its goldens (codegen_test). Go samples are
// built in one `go build`, Java samples in one `javac`; the fetch, axios, Python and Java samples
// each run in one process of their interpreter or JVM; the targets run side by side.

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "core/codegen/codegen.hpp"
#include "core/docs/docs.hpp"
#include "core/http/encoding.hpp"
#include "core/http/send.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"
#include "tests/codegen/cases.hpp"
#include "tests/support/node_peer.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::codegen {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using resolve::BodyForm;
using resolve::BodyMultipart;
using resolve::BodyText;
using testing::make;

// ---- the peer and its log ----------------------------------------------------------------------

struct Received {
  std::string method, url, body;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, wire order
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return "<absent>";
  }
};

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

std::string latin1_bytes(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80 || i + 1 >= utf8.size()) out += static_cast<char>(c);
    else out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
  }
  return out;
}

// The peer's certificates: a server certificate for 127.0.0.1 under a test CA.
const test::TestCa& test_ca() {
  static const test::TempDir dir;
  static const test::TestCa ca(dir.path);
  return ca;
}

struct Echo {
  test::ChildPeer peer{{"node", test::source_dir() + "/tests/peers/http/server.js", test_ca().server_pem, test_ca().server_key}};
  std::string base() const { return "http://127.0.0.1:" + std::to_string(peer.port("plain")); }
  std::string tls() const { return "https://127.0.0.1:" + std::to_string(peer.port("tls13")); }
  // The requests carrying "x-sample: <tag>", in arrival order.
  std::vector<Received> received(const std::string& tag) const {
    std::vector<Received> out;
    auto log = nlohmann::json::parse(test::plain_get(base() + "/__log"));
    for (const auto& e : log) {
      // The peer writes bytes as Latin-1 characters: back to the bytes.
      Received r{e["method"], e["url"], latin1_bytes(e["body"]), {}};
      for (const auto& h : e["headers"]) r.headers.emplace_back(h[0], latin1_bytes(h[1]));
      if (r.header("x-sample") == tag) out.push_back(std::move(r));
    }
    return out;
  }
};

Echo& echo() {
  static Echo e;
  return e;
}

// ---- the cases ---------------------------------------------------------------------------------

// The send settings of most rows: a bounded send, no proxy from the environment.
transport::SendOptions base_options() {
  transport::SendOptions o;
  o.timeoutMs = 10000;
  o.proxy.mode = transport::ProxyMode::none;
  return o;
}

struct Sample {
  std::string name;
  resolve::ResolvedRequest request;
  std::string folder;    // the collection folder its file parts are read from; empty: none
  std::string refusal;   // the start of the engine's message when it refuses the request
  transport::SendOptions options = base_options();  // the send settings, the engine's and the sample's
  std::string failure;   // the start of the engine's message when its send fails after reaching the peer
};

// The base options changed by CHANGE.
template <class F>
transport::SendOptions options_with(F change) {
  transport::SendOptions o = base_options();
  change(o);
  return o;
}

const test::TempDir& files_dir() {
  static const test::TempDir dir;
  return dir;
}

std::string upload_file() {
  static const std::string path = [] {
    files_dir().write("report.txt", "file\r\ncontent \"quoted\"\n");
    return (files_dir() / "report.txt").string();
  }();
  return path;
}

// A file whose name holds a quote and a blank: curl's --form reads its path between quotes.
std::string odd_file() {
  static const std::string path = [] {
    files_dir().write("we\"ird name.txt", "odd\n");
    return (files_dir() / "we\"ird name.txt").string();
  }();
  return path;
}

// A file whose name holds a backslash and a tab, which the engine sends as part of the name.
std::string backslash_tab_file() {
  static const std::string path = [] {
    files_dir().write("back\\slash\ttab.txt", "odd name\n");
    return (files_dir() / "back\\slash\ttab.txt").string();
  }();
  return path;
}

// A collection folder beside the files above: they are outside it.
std::string collection_folder() {
  static const std::string path = [] {
    files_dir().write("collection/inside.txt", "inside the folder\n");
    return (files_dir() / "collection").string();
  }();
  return path;
}

resolve::ResolvedRequest with_api_key(resolve::ResolvedRequest r) {
  r.apiKeyHeader = "X-API-Key";
  return r;
}

// A text body past what one Java string constant holds, with two-byte characters on its way.
std::string big_text() {
  std::string out;
  while (out.size() < 70000) out += "0123456789 caf\xC3\xA9 ";
  return out;
}

using H = resolve::Pairs;
const H kJson = {{"Content-Type", "application/json"}};
const H kText = {{"Content-Type", "text/plain; charset=utf-8"}};
const H kForm = {{"Content-Type", "application/x-www-form-urlencoded"}};

std::vector<Sample> samples() {
  const std::string base = echo().base();
  return {
      {"get", make("GET", base + "/echo/items?q=a%20b&x=1", {{"Accept", "application/json"}, {"X-Token", "abc 'quoted' $HOME"}}, {})},
      {"json", make("POST", base + "/echo/users", kJson,
                    BodyText{R"({"name":"Ada \"the first\"","tags":["a","b"],"n":1.5,"ok":true,"none":null})"})},
      {"odd-method-crlf", make("PURGE", base + "/echo/text", {{"Content-Type", "text/plain"}},
                               BodyText{"line1\r\nsays \"hi\" `tick` $x\n\ttab"})},
      {"form", make("POST", base + "/echo/form", kForm, BodyForm{{{"name", "Ada Lovelace"}, {"q", "c&d=e"}, {"plus", "1+1"}}})},
      {"multipart", make("POST", base + "/echo/upload", {}, BodyMultipart{{{"title", "Report"}, {"file", upload_file(), true}, {"n", "2"},
                                          // a text value that curl's --form would read as part options
                                          {"note", "a;type=text/html;filename=evil.html"}}})},
      {"head", make("HEAD", base + "/echo/head", {{"Accept", "*/*"}}, {})},
      {"delete", make("DELETE", base + "/echo/items/7", {}, {})},
      {"options", make("OPTIONS", base + "/echo/items", {{"Origin", "http://example.test"}}, {})},
      {"query-escapes", make("GET", base + "/echo/q?a=%2B1&b=%26x%3D&c=%C3%A9&d=1%2B1", {}, {})},
      {"query-repeated", make("GET", base + "/echo/q?tag=a&tag=b&tag=c&empty&x=", {}, {})},
      {"query-api-key", make("GET", base + "/echo/q?page=2&api_key=k%2By%2F", {}, {})},
      {"headers-repeated", make("GET", base + "/echo/h", {{"X-Multi", "one"}, {"Accept", "text/plain"}, {"X-Multi", "two"}}, {})},
      {"header-empty", make("GET", base + "/echo/h", {{"X-Empty", ""}, {"X-After", "1"}}, {})},
      {"header-leading-blanks", make("GET", base + "/echo/h", {{"X-Padded", "  padded value"}}, {})},
      {"header-non-ascii", make("GET", base + "/echo/h", {{"X-Name", "Zo\xC3\xAB \xE5\x90\x8D"}}, {})},
      {"auth-basic", make("GET", base + "/echo/me", {{"Authorization", "Basic YWRhOnMzY3IzdCQn"}}, {})},
      {"auth-bearer", make("GET", base + "/echo/me", {{"Authorization", "Bearer eyJhbGciOi.J9'$x`y`"}}, {})},
      {"auth-api-key", make("GET", base + "/echo/me", {{"X-API-Key", "k$(id)"}}, {})},
      {"json-big-int", make("POST", base + "/echo/j", kJson, BodyText{R"({"id":12345678901234567890123,"n":1})"})},
      {"json-2p53-plus-1", make("POST", base + "/echo/j", kJson, BodyText{R"({"n":9007199254740993})"})},
      {"json-duplicate-keys", make("POST", base + "/echo/j", kJson, BodyText{R"({"dup":1,"dup":2})"})},
      {"json-pretty", make("PUT", base + "/echo/j", kJson, BodyText{"{\n  \"a\": [1, 2],\n  \"b\": {\"c\": null}\n}"})},
      {"json-unicode", make("POST", base + "/echo/j", {{"Content-Type", "application/json; charset=utf-8"}},
                            BodyText{"{\"name\":\"Zo\xC3\xAB \xE2\x80\x94 \xE5\x90\x8D\xE5\x89\x8D \xF0\x9F\x98\x80\"}"})},
      {"json-escapes", make("POST", base + "/echo/j", kJson, BodyText{R"({"s":"\u00e9\/\n","e":1e2,"f":1.50})"})},
      {"json-invalid", make("POST", base + "/echo/j", kJson, BodyText{"{not json, 'at all'"})},
      {"json-array", make("POST", base + "/echo/j", kJson, BodyText{"[1,2,3]"})},
      {"json-string", make("POST", base + "/echo/j", kJson, BodyText{R"("just a string")"})},
      {"graphql", make("POST", base + "/echo/graphql", kJson,
                       BodyText{R"({"query":"query Me($id: ID!) { user(id: $id) { name } }","variables":{"id":"7"},"operationName":"Me"})"})},
      {"patch-json", make("PATCH", base + "/echo/users/1", kJson, BodyText{R"({"active":false})"})},
      {"text-shell-chars", make("POST", base + "/echo/t", kText, BodyText{"He said \"hi\" $HOME `whoami` 'single' \\ back"})},
      {"text-non-latin", make("POST", base + "/echo/t", kText, BodyText{"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xE3\x81\x93\xE3\x82\x93 \xF0\x9F\x98\x80"})},
      {"text-latin1-range", make("PUT", base + "/echo/t", kText, BodyText{"caf\xC3\xA9 na\xC3\xAFve"})},
      {"text-line-separators", make("POST", base + "/echo/t", kText, BodyText{"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xEF\xBB\xBF" "d\n"})},
      {"xml", make("POST", base + "/echo/x", {{"Content-Type", "application/xml"}},
                   BodyText{"<?xml version=\"1.0\"?>\n<order id=\"1\"><item>Tea &amp; cake</item></order>"})},
      {"text-no-type", make("POST", base + "/echo/t", {}, BodyText{"raw body, no type"})},
      {"form-repeated", make("POST", base + "/echo/form", kForm, BodyForm{{{"a", "1"}, {"b", "x"}, {"a", "2"}}})},
      {"form-special", make("POST", base + "/echo/form", kForm,
                            BodyForm{{{"\xE5\x90\x8D", "\xE5\x80\xA4 &=+%"}, {"*-._~", "a b"}, {"empty", ""}, {"", "no name"}}})},
      {"multipart-text-only", make("POST", base + "/echo/upload", {}, BodyMultipart{{{"a", "1"}, {"b", "two words"}, {"a", "3"}}})},
      {"multipart-odd-names", make("POST", base + "/echo/upload", {},
                                   BodyMultipart{{{"with space", "1"}, {"na\"me", "2"}, {"\xC3\xBCn\xC3\xAF", "3"}, {"x%22y", "4"}, {"back\\slash", "5"}}})},
      {"multipart-odd-file", make("POST", base + "/echo/upload", {}, BodyMultipart{{{"f", odd_file(), true}}})},
      {"multipart-user-type", make("POST", base + "/echo/upload", {{"Content-Type", "multipart/form-data; boundary=wrong"}},
                                   BodyMultipart{{{"a", "1"}, {"b", "2"}}})},
      {"get-with-body", make("GET", base + "/echo/search", kJson, BodyText{R"({"q":"x"})"})},
      {"url-shell-chars", make("GET", base + "/echo/a$b(c)!%20x?q=$(id)&r=*", {}, {})},
      // The widened rows: hostile values, URL shapes, lengths, names and files.
      {"header-crlf", make("GET", base + "/echo/h", {{"X-Inject", "a\r\nX-Evil: 1"}}, {}), "", "invalid header value for X-Inject"},
      {"bearer-crlf", make("GET", base + "/echo/me", {{"Authorization", "Bearer tok\r\nX-Evil: 1"}}, {}), "", "invalid header value for Authorization"},
      {"header-nul", make("GET", base + "/echo/h", {{"X-Nul", std::string("a\0b", 3)}}, {}), "", "invalid header value for X-Nul"},
      {"url-dash", make("GET", "-K" + (files_dir() / "evil.cfg").string(), {}, {}), "", "invalid URL -K"},
      {"head-with-body", make("HEAD", base + "/echo/head", {{"Content-Type", "text/plain"}}, BodyText{"a body HEAD never sends"})},
      {"head-with-length", make("HEAD", base + "/echo/head", {{"Content-Length", "5"}}, {})},
      {"url-space-brackets", make("GET", base + "/echo/a b/{x}[y]|z?q=a b&r={}[]|", {}, {})},
      {"url-user-info", make("GET", "http://u%40x:p%3Aw@" + base.substr(7) + "/echo/me", {}, {})},
      {"url-user-info-and-basic", make("GET", "http://u%40x:p%3Aw@" + base.substr(7) + "/echo/me", {{"Authorization", "Basic dGFiOnRhYg=="}}, {})},
      {"url-dot-segments", make("GET", base + "/echo/a/../b/./c//d?", {}, {})},
      {"url-fragment-blank", make("GET", base + "/echo/f?q=1#a b", {}, {})},
      {"url-lone-percent", make("GET", base + "/echo/%zz%/a?q=%&r=%2", {}, {})},
      {"user-host", make("GET", base + "/echo/h", {{"Host", "api.example.test"}}, {})},
      {"user-length-wrong", make("POST", base + "/echo/t", {{"Content-Type", "text/plain"}, {"Content-Length", "10"}}, BodyText{"abc"})},
      {"user-length-form", make("POST", base + "/echo/form", {{"Content-Type", "application/x-www-form-urlencoded"}, {"Content-Length", "1"}},
                                BodyForm{{{"a", "1"}, {"b", "2"}}})},
      {"big-body", make("POST", base + "/echo/t", kText, BodyText{big_text()})},
      {"multipart-name-equals", make("POST", base + "/echo/upload", {}, BodyMultipart{{{"a=b", "1"}, {"c", "x=y"}, {"k=", "@not-a-file;type=x"}}})},
      {"multipart-file-name-equals", make("POST", base + "/echo/upload", {}, BodyMultipart{{{"f=1", upload_file(), true}, {"t", "2"}}})},
      {"cookie-repeated", make("GET", base + "/echo/h", {{"Cookie", "a=1"}, {"Cookie", "b=2"}}, {})},
      {"graphql-line-separators", make("POST", base + "/echo/graphql", kJson,
                                       BodyText{"{\"query\":\"{ a }\",\"variables\":{\"s\":\"x\xE2\x80\xA8y\xE2\x80\xA9z\"}}"})},
      {"text-nul", make("POST", base + "/echo/t", kText, BodyText{std::string("a\0b %s \\0 \\n\0", 13)})},
      {"file-relative", make("POST", base + "/echo/upload", {}, BodyMultipart{{{"f", "inside.txt", true}}}), collection_folder()},
      {"file-absolute", make("POST", base + "/echo/upload", {}, BodyMultipart{{{"f", collection_folder() + "/inside.txt", true}}}), collection_folder()},
      {"file-outside", make("POST", base + "/echo/upload", {}, BodyMultipart{{{"f", upload_file(), true}}}), collection_folder(),
       "could not read file " + upload_file() + ": it is outside the collection folder"},
      {"file-outside-relative", make("POST", base + "/echo/upload", {}, BodyMultipart{{{"a", "1"}, {"f", "../report.txt", true}}}), collection_folder(),
       "could not read file ../report.txt: it is outside the collection folder"},
      {"redirect-api-key", with_api_key(make("GET", base + "/redirect/307?to=" + http::percent_encode("http://localhost:" + base.substr(base.rfind(':') + 1) + "/echo/landed"),
                                             {{"X-API-Key", "k-123"}}, {}))},
      // The send settings, each as the engine and every sample apply it.
      {"redirect-followed", make("GET", base + "/redirect/307?to=%2Fecho%2Flanded", {}, {})},
      // The engine's limit: ten redirects followed, the eleventh refused.
      {"redirect-limit-reached", make("GET", base + "/chain/10", {}, {})},
      {"redirect-limit-passed", make("GET", base + "/chain/11", {}, {}), "", "", base_options(), "too many redirects (10)"},
      {"redirect-off", make("GET", base + "/redirect/307?to=%2Fecho%2Flanded", {}, {}), "", "",
       options_with([](auto& o) { o.followRedirects = false; })},
      {"redirect-post-302", make("POST", base + "/redirect/302?to=%2Fecho%2Flanded", kText, BodyText{"moved"})},
      // A query's API key stays with the first hop: the next, at another origin, names no URL.
      {"redirect-query-key", make("GET", base + "/redirect/307?api_key=k-123&to=" + http::percent_encode("http://localhost:" + base.substr(base.rfind(':') + 1) + "/echo/landed"), {}, {})},
      {"time-limit", make("GET", base + "/slow-head?ms=4000", {}, {}), "", "", options_with([](auto& o) { o.timeoutMs = 1000; }), "Timeout was reached"},
      {"proxy-manual", make("GET", "http://proxied.test/echo/through", {{"Accept", "text/plain"}}, {}), "", "",
       options_with([&](auto& o) {
         o.proxy = {transport::ProxyMode::manual, base, "pro xy", "p@ss:w", ""};
       })},
      {"proxy-bypassed", make("GET", base + "/echo/direct", {}, {}), "", "",
       options_with([&](auto& o) { o.proxy = {transport::ProxyMode::manual, "http://127.0.0.1:9", "u", "p", "127.0.0.1"}; })},
      {"tls-insecure", make("GET", echo().tls() + "/echo/tls", {}, {}), "", "", options_with([](auto& o) { o.verifyTls = false; })},
      {"tls-insecure-host", make("GET", echo().tls() + "/echo/tls", {}, {}), "", "", options_with([](auto& o) { o.tls.insecureHosts = {"127.0.0.1"}; })},
      {"tls-ca-file", make("POST", echo().tls() + "/echo/tls", kText, BodyText{"trusted"}), "", "",
       options_with([](auto& o) { o.tls.ca = {{"ca", "test CA", test_ca().ca_pem, true}}; })},
      {"tls-ca-only-and-client-cert", make("GET", echo().tls() + "/echo/tls", {}, {}), "", "",
       options_with([](auto& o) {
         o.tls.useSystemCa = false;
         o.tls.ca = {{"ca", "test CA", test_ca().ca_pem, true}};
         o.tls.client = {{"c", "127.0.0.1", test_ca().server_pem, test_ca().server_key, "", "", true}};
       })},
      // User info whose password is a control byte: it stays in the credentials.
      {"url-user-info-line-feed", make("GET", "http://u%22%27%24:%0A@" + base.substr(7) + "/echo/me", {}, {})},
      // A Transfer-Encoding of the request's own frames the body: no length goes with it.
      {"user-chunked", make("POST", base + "/echo/t", {{"Content-Type", "text/plain"}, {"Transfer-Encoding", "chunked"}, {"Content-Length", "7"}}, BodyText{"abcdefg"})},
      {"user-gzip-coding", make("POST", base + "/echo/t", {{"Transfer-Encoding", "gzip"}}, BodyText{"abc"}), "", "invalid header value for Transfer-Encoding"},
      // What a library would write otherwise, named where it cannot be told.
      {"url-encoded-dot-segments", make("GET", base + "/echo/a/%2e%2e/b/%2E/c", {}, {})},
      {"multipart-lone-cr", make("POST", base + "/echo/upload", {}, BodyMultipart{{{"a", "x\ry\nz\r\n"}, {"b", "1"}}})},
      {"form-nul", make("POST", base + "/echo/form", kForm, BodyForm{{{"a", std::string("x\0y", 3)}, {"b", "2"}}})},
      {"headers-hop-by-hop", make("GET", base + "/echo/h", {{"Connection", "keep-alive"}, {"Upgrade", "x-test/1"}}, {})},
      {"multipart-empty", make("POST", base + "/echo/upload", {{"Content-Type", "multipart/form-data"}}, BodyMultipart{})},
      {"multipart-file-backslash-tab", make("POST", base + "/echo/upload", {}, BodyMultipart{{{"f", backslash_tab_file(), true}}})},
      {"header-control-bytes", make("GET", base + "/echo/h", {{"X-Ctl", "a\x01b\x7f"}}, {}), "", "invalid header value for X-Ctl: control characters"},
      {"user-chunked-no-body", make("GET", base + "/echo/t", {{"Transfer-Encoding", "chunked"}}, {}), "", "invalid header value for Transfer-Encoding"},
  };
}

// ---- comparison --------------------------------------------------------------------------------

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size()) out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)), i += 2;
    else out += s[i];
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t start = 0; start <= body.size() && !body.empty();) {
    std::size_t amp = body.find('&', start);
    std::string_view pair = body.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    std::size_t eq = pair.find('=');
    out.emplace_back(percent_decode(pair.substr(0, eq)), eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

// Each part as "name|filename|content"; boundaries differ between clients.
std::vector<std::string> multipart_parts(const Received& r) {
  std::string ct = r.header("content-type");
  std::size_t at = ct.find("boundary=");
  if (at == std::string::npos) return {"<no boundary in " + ct + ">"};
  std::string boundary = ct.substr(at + 9);
  if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  const std::string delim = "--" + boundary;
  std::vector<std::string> out;
  std::size_t pos = r.body.find(delim);
  while (pos != std::string::npos) {
    std::size_t start = pos + delim.size();
    if (r.body.compare(start, 2, "--") == 0) break;
    start += 2;  // CRLF
    std::size_t next = r.body.find("\r\n" + delim, start);
    if (next == std::string::npos) break;
    std::string part = r.body.substr(start, next - start);
    std::size_t head_end = part.find("\r\n\r\n");
    std::string head = part.substr(0, head_end);
    std::string content = head_end == std::string::npos ? "" : part.substr(head_end + 4);
    // A quoted parameter read both ways it is written: a backslash before a character, or the
    // browsers' %22, %0D and %0A.
    auto param = [&](std::string key) {
      std::string lower_head = util::lower_ascii(head);
      std::size_t k = lower_head.find("; " + key + "=\"");
      if (k == std::string::npos) return std::string();
      std::string value;
      for (k += key.size() + 4; k < head.size() && head[k] != '"'; ++k) {
        if (head[k] == '\\' && k + 1 < head.size()) ++k;
        value += head[k];
      }
      for (auto [escape, c] : {std::pair{"%22", "\""}, {"%0D", "\r"}, {"%0A", "\n"}}) value = replaced(value, escape, c);
      return value;
    };
    // A file part's own type too (a text part's type is the default of every client).
    std::string type;
    const std::string lines = "\r\n" + head + "\r\n";
    if (std::size_t t = util::lower_ascii(lines).find("\r\ncontent-type:"); t != std::string::npos && !param("filename").empty())
      type = std::string(util::trim_ascii(lines.substr(t + 15, lines.find("\r\n", t + 2) - t - 15)));
    out.push_back(param("name") + "|" + param("filename") + "|" + type + "|" + content);
    pos = next + 2;
  }
  return out;
}

std::string normalized_body(const resolve::ResolvedRequest& sent, const Received& r, bool sort_form, bool sort_parts) {
  if (std::holds_alternative<std::monostate>(sent.body)) return r.body;
  if (std::holds_alternative<BodyForm>(sent.body)) {
    auto pairs = form_pairs(r.body);
    if (sort_form) std::stable_sort(pairs.begin(), pairs.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [k, v] : pairs) out += k + "=" + v + "\n";
    return out;
  }
  if (std::holds_alternative<BodyMultipart>(sent.body)) {
    std::string out;
    auto parts = multipart_parts(r);
    if (sort_parts) std::sort(parts.begin(), parts.end());
    for (const auto& p : parts) out += p + "\n";
    return out;
  }
  // A JSON body written as a literal is written again by the client, with its own spacing.
  if (auto parsed = literal_json(sent.headers, std::get<BodyText>(sent.body).text)) {
    if (auto got = json_body(sent.headers, r.body)) return got->dump();
    return r.body;
  }
  return r.body;
}

// ---- running ------------------------------------------------------------------------------------

struct Target {
  std::string name;
  CodeTarget target;
  std::string file;     // the program's file in the case's folder; INDEX stands for the case's index
  std::string build;    // run once in the target's folder before the samples, or empty
  std::string command;  // run in the case's folder (NAME: the case's name), or empty for a batch
  std::string batch;    // run once in the target's folder with every case's folder after it: it
                        // runs them one after another and leaves out.txt and status in each
  std::string probe;    // exit status 0 when the toolchain exists
  std::string skip;     // why a missing toolchain skips
};

// Debian's own Python, where python3-requests lives, before whatever else is on PATH.
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

std::string peers() { return fs::absolute(test::source_dir() + "/tests/peers/codegen").string(); }
std::string node_modules() { return peers() + "/node_modules"; }

// One process per interpreter or JVM for all of its samples: what the suite costs is mostly
// start-up, and a sample's run is bounded all the same (the batch by 600 s).
const std::vector<Target>& targets() {
  static const std::vector<Target> t = {
      {"curl", CodeTarget::curl, "sample.sh", "", "sh sample.sh", "", "command -v curl", "curl is not installed"},
      {"fetch", CodeTarget::javascriptFetch, "sample.mjs", "", "", "node " + peers() + "/run_samples.mjs fetch", "command -v node",
       "node is not installed"},
      {"axios", CodeTarget::nodeAxios, "sample.cjs", "", "", "NODE_PATH=" + node_modules() + " node " + peers() + "/run_samples.mjs axios",
       "test -d " + node_modules() + "/axios", "axios is not installed (scripts/npm-deps.sh)"},
      {"python", CodeTarget::pythonRequests, "sample.py", "", "", python() + " " + peers() + "/run_samples.py",
       python() + " -c 'import requests'", "python3 with requests is not installed (Debian python3-requests)"},
      // One module, one build of every sample: the compiler runs once and in parallel.
      {"go", CodeTarget::goNetHttp, "main.go", "printf 'module samples\\ngo 1.18\\n' > go.mod && go build -o bin/ ./...", "../bin/NAME", "",
       "command -v go", "go is not installed (Debian golang-go)"},
      // Each sample's class renamed so one javac compiles them all, and one JVM runs them; under
      // the POSIX locale, where a non-ASCII source literal or getBytes() would change the text.
      {"java", CodeTarget::javaHttpClient, "MainINDEX.java", "LC_ALL=C javac -d classes */Main*.java " + peers() + "/RunSamples.java", "",
       "LC_ALL=C java -cp classes RunSamples", "command -v javac && java -version 2>&1 | grep -q '\"1[1-9]\\|\"[2-9][0-9]'",
       "javac 11 or later is not installed (Debian default-jdk-headless)"},
      // One crate, one binary per sample; only where reqwest is already in cargo's cache.
      {"rust", CodeTarget::rustReqwest, "../src/bin/sINDEX.rs",
       "printf '[package]\\nname = \"samples\"\\nversion = \"0.1.0\"\\nedition = \"2021\"\\n[dependencies]\\n"
       "reqwest = { version = \"0.12\", features = [\"multipart\", \"stream\"] }\\ntokio = { version = \"1\", features = [\"full\"] }\\n' > Cargo.toml"
       " && cargo build --offline --quiet",
       "../target/debug/sINDEX", "", "command -v cargo && ls ~/.cargo/registry/cache/*/reqwest-0.12.* >/dev/null 2>&1",
       "cargo with reqwest 0.12 in its offline cache is not here (the crate cannot be fetched)"},
      {"csharp", CodeTarget::csharpHttpClient, "Program.cs", "",
       "printf '<Project Sdk=\"Microsoft.NET.Sdk\"><PropertyGroup><OutputType>Exe</OutputType><TargetFramework>net8.0</TargetFramework>"
       "<ImplicitUsings>enable</ImplicitUsings></PropertyGroup></Project>' > s.csproj && dotnet run",
       "", "command -v dotnet", "dotnet is not installed (Debian has no compiler for C# top-level programs)"},
  };
  return t;
}

bool shell_ok(const std::string& command) { return molvek::test::run_shell(command, true).status == 0; }

resolve::ResolvedRequest tagged(resolve::ResolvedRequest r, const std::string& tag) {
  r.headers.emplace_back("X-Sample", tag);
  return r;
}


// Differences a library cannot avoid: what differs, and a text the sample's comment holds.
enum class Aspect { headers, body, url, all };
struct Difference {
  std::string target, sample;
  Aspect aspect;
  std::string comment;  // found in the generated sample
};
const std::vector<Difference> kDifferences = {
    {"fetch", "multipart", Aspect::all, "fileInput.files[0]"},        // reads a browser file input
    {"fetch", "multipart-odd-file", Aspect::all, "fileInput.files[0]"},
    {"fetch", "get-with-body", Aspect::body, "fetch refuses a body on GET"},
    {"fetch", "headers-repeated", Aspect::headers, "joins the values of a repeated header"},
    {"fetch", "header-non-ascii", Aspect::all, "Molvek sends UTF-8"},
    {"axios", "header-non-ascii", Aspect::headers, "Molvek sends UTF-8"},
    {"python", "headers-repeated", Aspect::headers, "are joined with"},
    {"python", "header-leading-blanks", Aspect::headers, "refuses blanks at the start"},
    {"python", "multipart-odd-names", Aspect::body, "writes a backslash in a field name twice"},
    {"java", "header-non-ascii", Aspect::all, "Molvek sends UTF-8"},
    {"java", "head-with-length", Aspect::headers, "HttpClient sends HEAD with \"Content-Length: 0\""},
    {"fetch", "multipart-file-name-equals", Aspect::all, "fileInput.files[0]"},
    {"fetch", "file-relative", Aspect::all, "fileInput.files[0]"},
    {"fetch", "file-absolute", Aspect::all, "fileInput.files[0]"},
    {"fetch", "user-host", Aspect::headers, "fetch sends the URL's host as Host"},
    {"java", "user-host", Aspect::headers, "HttpClient sends the URL's host as Host"},
    {"fetch", "url-space-brackets", Aspect::url, "fetch writes some of {}|^`"},
    {"axios", "url-space-brackets", Aspect::url, "axios writes some of {}|^`"},
    {"python", "url-space-brackets", Aspect::url, "requests writes {, }, | and a"},
    {"python", "url-lone-percent", Aspect::url, "requests writes {, }, | and a"},
    {"java", "url-space-brackets", Aspect::url, "java.net.URI refuses some characters"},
    {"java", "url-lone-percent", Aspect::url, "java.net.URI refuses some characters"},
    // The settings a library cannot be told.
    {"fetch", "proxy-manual", Aspect::all, "fetch takes no proxy"},
    {"fetch", "redirect-limit-passed", Aspect::all, "fetch follows up to 20 redirects"},
    // One JVM runs every Java sample here, and HttpClient reads its redirect limit once in it.
    {"java", "redirect-limit-reached", Aspect::all, "jdk.httpclient.redirects.retrylimit\", \"11\""},
    {"java", "redirect-limit-passed", Aspect::all, "HttpClient answers the last one"},
    {"fetch", "tls-insecure", Aspect::all, "fetch always verifies the server's certificate"},
    {"fetch", "tls-insecure-host", Aspect::all, "fetch always verifies the server's certificate"},
    {"fetch", "tls-ca-file", Aspect::all, "fetch takes no CA file"},
    {"fetch", "tls-ca-only-and-client-cert", Aspect::all, "fetch takes no CA file"},
    {"fetch", "multipart-file-backslash-tab", Aspect::all, "fileInput.files[0]"},
    {"python", "multipart-file-backslash-tab", Aspect::body, "writes a backslash in a field name twice (in a file name too)"},
    {"fetch", "url-encoded-dot-segments", Aspect::url, "fetch resolves \"%2e\" segments"},
    {"axios", "url-encoded-dot-segments", Aspect::url, "axios resolves \"%2e\" segments"},
    {"python", "url-encoded-dot-segments", Aspect::url, "requests writes \"%2e\" as \".\""},
    {"fetch", "multipart-lone-cr", Aspect::body, "FormData writes a lone CR or LF"},
    {"axios", "multipart-lone-cr", Aspect::body, "FormData writes a lone CR or LF"},
    {"fetch", "headers-hop-by-hop", Aspect::headers, "fetch refuses a program's own Connection, Upgrade"},
    {"java", "headers-hop-by-hop", Aspect::headers, "HttpClient refuses a program's own Connection header"},
    {"python", "multipart-empty", Aspect::all, "requests sends no body for a form without fields"},
    {"curl", "redirect-post-302", Aspect::headers, "curl keeps Content-Type on the GET"},
    {"java", "redirect-post-302", Aspect::headers, "HttpClient keeps Content-Type on the GET"},
    {"fetch", "user-chunked", Aspect::headers, "fetch refuses a program's own Transfer-Encoding"},
    {"java", "user-chunked", Aspect::headers, "HttpClient refuses a program's own Transfer-Encoding"},
};

const Difference* difference(const std::string& target, const std::string& sample) {
  for (const auto& d : kDifferences)
    if (d.target == target && d.sample == sample) return &d;
  return nullptr;
}

// The case as a send takes it: its file parts read from its collection folder.
resolve::ResolvedRequest for_engine(const Sample& s) {
  resolve::ResolvedRequest r = s.request;
  if (auto* m = std::get_if<BodyMultipart>(&r.body)) m->collectionFolder = s.folder;
  return r;
}

// The case as its samples are written: the engine's wire form, or the engine's refusal.
Result<resolve::ResolvedRequest> for_samples(const Sample& s, const std::string& tag) {
  return as_sent(tagged(s.request, tag), util::FolderRule{s.folder, false});
}

// The case's sample for a target, as the Code dialog makes it: the wire form, then the send
// settings for its URL.
std::string program_of(const Target& t, const Sample& s, const resolve::ResolvedRequest& sent) {
  auto settings = sample_settings(s.options, sent.url);
  EXPECT_TRUE(settings) << settings.error().message;
  return generate(t.target, sent, settings ? *settings : SampleSettings{});
}

// What the HTTP engine did for each case, sent once for all targets: the requests the peer
// received (a redirect's hops in order), or the message of its refusal.
struct EngineSends {
  std::map<std::string, std::vector<Received>> received;
  std::map<std::string, std::string> refused;
};

const EngineSends& engine_sends() {
  static const EngineSends sent = [] {
    EngineSends out;
    asio::thread_pool pool(2);
    for (const auto& s : samples()) {
      auto f = asio::co_spawn(pool, http::send_http(pool.get_executor(), tagged(for_engine(s), "engine-" + s.name), s.options, nullptr),
                              asio::use_future);
      auto result = f.get();
      const std::string& expected = s.refusal.empty() ? s.failure : s.refusal;
      if (auto* e = std::get_if<http::SendError>(&result)) {
        if (expected.empty() || !e->error.message.starts_with(expected)) ADD_FAILURE() << s.name << ": " << e->error.message;
        out.refused.emplace(s.name, e->error.message);
      } else if (!expected.empty()) {
        ADD_FAILURE() << s.name << ": the engine sent what it should refuse";
      }
      auto got = echo().received("engine-" + s.name);
      if (!got.empty()) out.received.emplace(s.name, std::move(got));
    }
    pool.join();
    return out;
  }();
  return sent;
}

struct TargetRun {
  std::vector<std::string> folders;
  std::shared_future<std::vector<int>> statuses;
};

// Every target starts on first use, side by side; a target runs its samples one after another.
// Each run is bounded: a sample that hangs fails after 120 s instead of holding the suite.
std::map<std::string, TargetRun>& runs() {
  static test::TempDir dir;
  static std::map<std::string, TargetRun> all = [] {
    std::map<std::string, TargetRun> out;
    for (const auto& t : targets()) {
      if (!shell_ok(t.probe)) continue;
      TargetRun run;
      std::vector<std::string> commands;
      const std::string root = dir.path + "/" + t.name;
      std::string batch = t.batch.empty() ? "" : "cd '" + root + "' && timeout 600 env " + t.batch;
      std::vector<Sample> cases = samples();
      for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& s = cases[i];
        const std::string index = std::to_string(i);
        // A request the engine refuses gets no sample: the Code dialog shows the refusal.
        auto sent = for_samples(s, t.name + "-" + s.name);
        if (!sent) {
          run.folders.emplace_back();
          commands.emplace_back();
          continue;
        }
        std::string folder = root + "/" + s.name;
        fs::create_directories(folder);
        std::string program = program_of(t, s, *sent);
        if (t.target == CodeTarget::javaHttpClient) program = replaced(program, "public class Main {", "public class Main" + index + " {");
        const fs::path file = folder + "/" + replaced(t.file, "INDEX", index);
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << program;
        run.folders.push_back(folder);
        if (!batch.empty()) {
          batch += " " + shell_quote(folder);
          continue;
        }
        const std::string command = replaced(replaced(t.command, "INDEX", index), "NAME", s.name);
        commands.push_back("cd '" + folder + "' && timeout 120 env " + command + " > out.txt 2>&1");
      }
      std::string build = t.build.empty() ? "" : "cd '" + root + "' && timeout 600 sh -c " + shell_quote(t.build) + " > build.txt 2>&1";
      std::vector<std::string> folders = run.folders;
      run.statuses = std::async(std::launch::async, [commands, build, batch, folders] {
                       std::vector<int> statuses;
                       if (!build.empty()) std::system(build.c_str());  // a failed build shows in each sample's run
                       if (batch.empty()) {
                         for (const auto& c : commands) statuses.push_back(c.empty() ? 0 : std::system(c.c_str()));
                         return statuses;
                       }
                       std::system((batch + " > batch.txt 2>&1").c_str());
                       for (const auto& f : folders) {
                         if (f.empty()) {  // refused: nothing ran
                           statuses.push_back(0);
                           continue;
                         }
                         std::ifstream in(f + "/status");
                         int status = -1;  // the batch never reached it
                         in >> status;
                         statuses.push_back(status);
                       }
                       return statuses;
                     }).share();
      out.emplace(t.name, std::move(run));
    }
    return out;
  }();
  return all;
}

std::string values_of(const Received& r, const std::string& lower) {
  std::string out;
  for (const auto& [n, v] : r.headers)
    if (n == lower) out += (out.empty() ? "" : "\n") + v;
  return out.empty() ? "<absent>" : out;
}

class Samples : public ::testing::TestWithParam<Target> {};

TEST_P(Samples, ReachTheEchoPeerAsTheEngineSends) {
  const Target& t = GetParam();
  if (!shell_ok(t.probe)) GTEST_SKIP() << t.skip;
  const auto& engine = engine_sends();
  const TargetRun& mine = runs().at(t.name);
  std::vector<Sample> cases = samples();
  ASSERT_GE(cases.size(), 84u);
  const std::vector<int>& statuses = mine.statuses.get();
  ASSERT_EQ(statuses.size(), cases.size());
  std::size_t same = 0, named = 0, respaced = 0, refused = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& s = cases[i];
    SCOPED_TRACE(t.name + " " + s.name);
    auto sent = for_samples(s, t.name + "-" + s.name);
    if (!s.refusal.empty()) {
      // Refused with the engine's own words, and nothing of it ran or reached the peer.
      ++refused;
      ASSERT_FALSE(sent) << generate(t.target, *sent);
      EXPECT_TRUE(sent.error().message.starts_with(s.refusal)) << sent.error().message;
      EXPECT_EQ(engine.refused.count(s.name) ? engine.refused.at(s.name) : "<sent>", sent.error().message);
      EXPECT_TRUE(mine.folders[i].empty());
      EXPECT_EQ(echo().received(t.name + "-" + s.name).size(), 0u);
      continue;
    }
    ASSERT_TRUE(sent) << sent.error().message;
    const std::string program = program_of(t, s, *sent);
    std::ifstream out_file(mine.folders[i] + "/out.txt");
    std::string output((std::istreambuf_iterator<char>(out_file)), {});
    const Difference* d = difference(t.name, s.name);
    if (d) {
      ++named;
      EXPECT_NE(program.find(d->comment), std::string::npos) << "the sample does not say: " << d->comment;
      if (d->aspect == Aspect::all) continue;
    }
    // A send that fails once it reached the peer (its time limit) fails in the sample too.
    if (s.failure.empty()) EXPECT_EQ(statuses[i], 0) << output;
    else EXPECT_NE(statuses[i], 0) << "the sample succeeded where the engine's send failed: " << output;
    // As many hops as the engine's: a sample that followed a redirect the engine does not
    // follow, or follows without its key, would show one more.
    auto got = echo().received(t.name + "-" + s.name);
    EXPECT_TRUE(engine.received.count(s.name));
    if (!engine.received.count(s.name)) continue;
    // Where a library would send a credential on to another origin, the sample follows none
    // and says so: its one hop is the engine's first.
    const bool unfollowed = program.find("Redirects are not followed") != std::string::npos;
    EXPECT_EQ(got.size(), unfollowed ? 1u : engine.received.at(s.name).size()) << output;
    if (got.size() != (unfollowed ? 1u : engine.received.at(s.name).size())) continue;
    bool ok = true;
    for (std::size_t hop = 0; hop < got.size(); ++hop) {
    SCOPED_TRACE("hop " + std::to_string(hop));
    const Received& want = engine.received.at(s.name)[hop];
    const Received& r = got[hop];
    ok = ok && r.method == want.method && (r.url == want.url || (d && d->aspect == Aspect::url));
    EXPECT_EQ(r.method, want.method);
    if (!d || d->aspect != Aspect::url) {
      EXPECT_EQ(r.url, want.url);
    }
    const bool multipart = std::holds_alternative<BodyMultipart>(s.request.body);
    if (!d || d->aspect != Aspect::headers) {
      // And what a library or a setting adds: a Referer of its own, an upgrade, the proxy's credentials.
      std::vector<std::string> names = {"content-type", "host", "authorization", "referer", "upgrade", "proxy-authorization"};
      for (const auto& h : s.request.headers) names.push_back(util::lower_ascii(h.first));
      if (has_header(s.request.headers, "transfer-encoding")) names.push_back("content-length");
      for (const auto& lower : names) {
        std::string mine_value = values_of(r, lower), engine_value = values_of(want, lower);
        // A client sets its own multipart boundary, so the length of its body is its own too.
        if (multipart && lower == "content-length") continue;
        if (lower == "content-type" && multipart) mine_value = mine_value.substr(0, mine_value.find(';')), engine_value = engine_value.substr(0, engine_value.find(';'));
        ok = ok && mine_value == engine_value;
        EXPECT_EQ(mine_value, engine_value) << lower;
      }
    }
    if (!d || d->aspect != Aspect::body) {
      // Go's url.Values.Encode writes the pairs sorted by name: the same form in another order.
      bool sort_form = t.target == CodeTarget::goNetHttp;
      std::string mine_body = normalized_body(*sent, r, sort_form, false), engine_body = normalized_body(*sent, want, sort_form, false);
      ok = ok && mine_body == engine_body;
      EXPECT_EQ(mine_body, engine_body);
      // JSON that a client writes again with its own spacing is a difference the sample names.
      if (mine_body == engine_body && std::holds_alternative<BodyText>(sent->body) && r.body != want.body) {
        ++respaced;
        EXPECT_NE(program.find("the same JSON value"), std::string::npos) << "the sample does not name its spacing";
      }
    }
    }
    if (ok && !d) ++same;
  }
  std::printf("%s: %zu of %zu samples send what the engine sends (%zu of them the same JSON respaced, as their comment says); "
              "%zu differences named; %zu refused as the engine refuses them\n", t.name.c_str(), same, cases.size(), respaced, named, refused);
}

// The engine's side of the widened rows: a HEAD goes without body or length, a length of the
// request's own says the body's, and a cross-origin 307 loses the API key.
TEST(EngineSends, WhatTheSamplesAreComparedWith) {
  const auto& engine = engine_sends();
  auto first = [&](const std::string& name) { return engine.received.at(name).front(); };
  EXPECT_EQ(first("head-with-body").header("content-length"), "<absent>");
  EXPECT_EQ(first("head-with-body").body, "");
  EXPECT_EQ(first("head-with-length").header("content-length"), "<absent>");
  EXPECT_EQ(first("user-length-wrong").header("content-length"), "3");
  EXPECT_EQ(first("user-length-form").header("content-length"), "7");
  EXPECT_EQ(first("url-space-brackets").url, "/echo/a%20b/{x}[y]|z?q=a+b&r={}[]|");
  EXPECT_EQ(first("url-user-info").header("authorization"), "Basic " + util::base64_encode("u@x:p:w"));
  EXPECT_EQ(first("url-user-info-and-basic").header("authorization"), "Basic dGFiOnRhYg==");
  EXPECT_EQ(first("user-host").header("host"), "api.example.test");
  const auto& hops = engine.received.at("redirect-api-key");
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_EQ(hops[0].header("x-api-key"), "k-123");
  EXPECT_EQ(hops[1].url, "/echo/landed");
  EXPECT_EQ(hops[1].header("x-api-key"), "<absent>");
}

// A value that curl would read as one of its options reads nothing: the URL comes after --url,
// every other value after the option it belongs to. The config would write a file and send.
TEST(CurlSample, NoValueBecomesACurlOption) {
  if (!shell_ok("command -v curl")) GTEST_SKIP() << "curl is not installed";
  test::TempDir dir;
  const std::string pwned = dir.path + "/pwned", config = dir.path + "/evil.cfg";
  dir.write("evil.cfg", "output = \"" + pwned + "\"\nurl = \"" + echo().base() + "/echo/pwned\"\n");
  const std::string k = "-K" + config;
  for (const auto& r : {make("GET", k, {}, {}), make("HEAD", k, {}, {}), make("GET", "http://127.0.0.1:9/", {{k, k}}, {}),
                        make(k, "http://127.0.0.1:9/", {}, BodyText{k}), make("POST", "http://127.0.0.1:9/", {}, BodyForm{{{k, k}}}),
                        make("POST", "http://127.0.0.1:9/", {}, BodyMultipart{{{k, k}, {k + "=", k}}}),
                        make("GET", "{-K" + config + "}", {}, {})}) {
    const std::string sample = curl(r);
    SCOPED_TRACE(sample);
    dir.write("sample.sh", sample);
    test::run_shell("cd " + shell_quote(dir.path) + " && timeout 20 sh sample.sh", true);
    EXPECT_FALSE(fs::exists(pwned));
  }
  for (const auto& e : nlohmann::json::parse(test::plain_get(echo().base() + "/__log"))) EXPECT_NE(e["url"], "/echo/pwned");
}

// Odd field names sent by the engine are read back by the parsers servers use: busboy (Node)
// and Python's email package. The quote and line breaks arrive as the %22 and %0A that a
// browser's form gives them too.
TEST(MultipartNames, ReadBackByBusboyAndPython) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"with space", "with space"}, {"\xC3\xBCn\xC3\xAF \xE5\x90\x8D", "\xC3\xBCn\xC3\xAF \xE5\x90\x8D"}, {"a;b=c'd", "a;b=c'd"},
      {"na\"me", "na%22me"}, {"line\nbreak", "line%0Abreak"}, {"file name", "file name"}};
  BodyMultipart body;
  for (std::size_t i = 0; i < names.size(); ++i) body.parts.push_back({names[i].first, i + 1 == names.size() ? upload_file() : "v", i + 1 == names.size()});
  transport::SendOptions o;
  o.timeoutMs = 10000;
  o.proxy.mode = transport::ProxyMode::none;
  asio::thread_pool pool(1);
  auto sent = asio::co_spawn(pool, http::send_http(pool.get_executor(), tagged(make("POST", echo().base() + "/echo/names", {}, body), "names"), o, nullptr),
                             asio::use_future).get();
  pool.join();
  ASSERT_FALSE(std::holds_alternative<http::SendError>(sent));
  auto got = echo().received("names");
  ASSERT_EQ(got.size(), 1u);
  files_dir().write("names.bin", got[0].body);
  const std::string file = (files_dir() / "names.bin").string(), type = shell_quote(got[0].header("content-type"));
  nlohmann::json want = nlohmann::json::array();
  for (const auto& n : names) want.push_back(n.second);
  struct Reader {
    std::string name, probe, command;
  };
  for (const Reader& reader : {Reader{"busboy", "test -d " + node_modules() + "/busboy", "NODE_PATH=" + node_modules() + " node " + peers() + "/read_names.cjs"},
                               Reader{"python", python() + " -c 'import email.policy'", python() + " " + peers() + "/read_names.py"}}) {
    SCOPED_TRACE(reader.name);
    if (!shell_ok(reader.probe)) {
      std::printf("%s is not installed: its read-back is skipped\n", reader.name.c_str());
      continue;
    }
    auto ran = test::run_shell(reader.command + " " + shell_quote(file) + " " + type);
    ASSERT_EQ(ran.status, 0) << ran.out;
    EXPECT_EQ(nlohmann::json::parse(ran.out), want);
  }
}

std::string html_text(std::string text) {
  for (auto [entity, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) text = replaced(text, entity, c);
  return text;
}

// The documentation page's cURL blocks, run by sh, send what the engine sends for the same
// request; a request the engine refuses (a file outside the collection folder, a header with a
// line break) has no block, only the engine's refusal.
TEST(DocsPageSamples, SendWhatTheEngineSendsOrAreRefused) {
  if (!shell_ok("command -v curl")) GTEST_SKIP() << "curl is not installed";
  const std::string base = echo().base();
  struct Row {
    std::string name, request, refusal;  // the request's JSON without its headers' tag; the start of the refusal
  };
  const std::string tag = R"({"key":"X-Sample","value":"docs-NAME","enabled":true})";
  auto file_part = [](const std::string& path) {
    return R"("body":{"type":"multipart","fields":[{"key":"title","value":"Report","enabled":true},{"key":"f","value":)" + nlohmann::json(path).dump() +
           R"(,"isFile":true,"enabled":true}]})";
  };
  const std::vector<Row> rows = {
      {"get", R"("method":"GET","url":")" + base + R"(/echo/d?q=a%20b","headers":[{"key":"Accept","value":"it's","enabled":true},TAG])", ""},
      {"form", R"("method":"POST","url":")" + base + R"(/echo/d","headers":[TAG],"body":{"type":"formUrlEncoded","fields":[{"key":"a b","value":"c&d=e","enabled":true}]})", ""},
      {"file-inside", R"("method":"POST","url":")" + base + R"(/echo/d","headers":[TAG],)" + file_part("inside.txt"), ""},
      {"redirect", R"("method":"GET","url":")" + base + R"(/redirect/302?to=%2Fecho%2Fd","headers":[TAG])", ""},
      {"file-outside", R"("method":"POST","url":")" + base + R"(/echo/d","headers":[TAG],)" + file_part(upload_file()),
       "could not read file " + upload_file() + ": it is outside the collection folder"},
      {"header-crlf", R"("method":"GET","url":")" + base + R"(/echo/d","headers":[{"key":"X-Inject","value":"a\r\nX-Evil: 1","enabled":true},TAG])",
       "invalid header value for X-Inject"},
  };
  std::string requests;
  for (std::size_t i = 0; i < rows.size(); ++i)
    requests += std::string(i ? "," : "") + R"({"id":")" + rows[i].name + R"(","name":")" + rows[i].name + R"(",)" +
                replaced(replaced(rows[i].request, "TAG", tag), "NAME", rows[i].name) + "}";
  auto collection = model::Collection::from_json_str(R"({"name":"Docs","path":)" + nlohmann::json(collection_folder()).dump() +
                                                     R"(,"requests":[)" + requests + "]}");
  ASSERT_TRUE(collection) << collection.error().message;
  docs::DocsOptions o;
  o.hideSecrets = false;
  o.includeExamples = false;
  docs::SampleRule rule{util::FolderRule{collection_folder(), false}, {}};
  rule.settings.timeoutMs = 10000;
  const std::string page = docs::render_html(*collection, o, rule);

  transport::SendOptions options = base_options();
  test::TempDir dir;
  asio::thread_pool pool(1);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t at = page.find("<section class=\"req\" id=\"get-" + row.name);
    const std::size_t at_post = page.find("<section class=\"req\" id=\"post-" + row.name);
    const std::size_t start = at != std::string::npos ? at : at_post;
    ASSERT_NE(start, std::string::npos);
    const std::string section = page.substr(start, page.find("</section>", start) - start);
    // What the engine does with the same request.
    const model::HttpRequest& request = *std::find_if(collection->requests.begin(), collection->requests.end(),
                                                      [&](const auto& r) { return r.id == row.name; });
    resolve::ResolvedRequest wire = resolve::resolve_request(request, {});
    if (auto* m = std::get_if<BodyMultipart>(&wire.body)) m->collectionFolder = collection_folder();
    resolve::ResolvedRequest engine_wire = wire;
    for (auto& h : engine_wire.headers)
      if (h.first == "X-Sample") h.second = "engine-docs-" + row.name;
    auto result = asio::co_spawn(pool, http::send_http(pool.get_executor(), engine_wire, options, nullptr), asio::use_future).get();
    const auto engine = echo().received("engine-docs-" + row.name);
    const std::size_t pre = section.find("<pre class=\"code\">");
    if (!row.refusal.empty()) {
      EXPECT_TRUE(std::holds_alternative<http::SendError>(result));
      if (!std::holds_alternative<http::SendError>(result)) continue;
      const std::string message = std::get<http::SendError>(result).error.message;
      EXPECT_TRUE(message.starts_with(row.refusal)) << message;
      EXPECT_EQ(pre, std::string::npos) << "a refused request has a block to run";
      EXPECT_NE(section.find("Not sent as it stands: " + util::escape_html(message)), std::string::npos) << section;
      continue;
    }
    ASSERT_NE(pre, std::string::npos) << section;
    const std::string sample = html_text(section.substr(pre + 18, section.find("</pre>", pre) - pre - 18));
    dir.write(row.name + ".sh", sample);
    auto ran = test::run_shell("cd " + shell_quote(dir.path) + " && timeout 60 sh " + shell_quote(row.name + ".sh"), true);
    EXPECT_EQ(ran.status, 0) << sample << "\n" << ran.out;
    const auto got = echo().received("docs-" + row.name);
    EXPECT_EQ(got.size(), engine.size()) << sample;
    auto sent = as_sent(wire, rule.files);
    if (got.size() != engine.size() || !sent) continue;
    for (std::size_t hop = 0; hop < got.size(); ++hop) {
      EXPECT_EQ(got[hop].method, engine[hop].method);
      EXPECT_EQ(got[hop].url, engine[hop].url);
      for (const std::string name : {"accept", "content-type"}) {
        std::string mine = values_of(got[hop], name), theirs = values_of(engine[hop], name);
        if (name == "content-type") mine = mine.substr(0, mine.find(';')), theirs = theirs.substr(0, theirs.find(';'));
        EXPECT_EQ(mine, theirs) << name;
      }
      EXPECT_EQ(normalized_body(*sent, got[hop], false, false), normalized_body(*sent, engine[hop], false, false));
    }
  }
  pool.join();
  // Nothing of a refused request reached the peer.
  EXPECT_EQ(echo().received("docs-file-outside").size(), 0u);
  EXPECT_EQ(echo().received("docs-header-crlf").size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Targets, Samples, ::testing::ValuesIn(targets()),
                         [](const ::testing::TestParamInfo<Target>& i) { return i.param.name; });

}  // namespace
}  // namespace molvek::codegen
