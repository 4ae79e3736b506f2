// .http files: the parser's edge cases, and export followed by parse.

#include <gtest/gtest.h>

#include "core/import/httpfile.hpp"
#include "core/util/base64.hpp"

namespace molvek::import::httpfile {
namespace {

using model::KeyValue;

ParsedHttpFile parse(std::string_view text) {
  auto r = parse_http_file(text);
  if (auto* e = std::get_if<HttpFileError>(&r)) {
    ADD_FAILURE() << line_error(*e);
    return {};
  }
  return std::get<ParsedHttpFile>(r);
}

std::string error_of(std::string_view text) {
  auto r = parse_http_file(text);
  if (auto* e = std::get_if<HttpFileError>(&r)) return line_error(*e);
  return "<parsed>";
}

TEST(ParseHttpFile, RequestLines) {
  struct Case {
    const char* text;
    const char* method;
    const char* url;
  };
  const Case cases[] = {
      {"GET https://a.test/x", "GET", "https://a.test/x"},
      {"post https://a.test/x", "POST", "https://a.test/x"},
      {"https://a.test/x", "GET", "https://a.test/x"},
      {"GET https://a.test/x HTTP/1.1", "GET", "https://a.test/x"},
      {"GET   a    b", "GET", "a b"},
      {"  DELETE\thttps://a.test/1 ", "DELETE", "https://a.test/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto p = parse(c.text);
    ASSERT_EQ(p.requests.size(), 1u);
    EXPECT_EQ(p.requests[0].method, c.method);
    EXPECT_EQ(p.requests[0].url, c.url);
    EXPECT_EQ(p.requests[0].name, "");
    EXPECT_TRUE(p.requests[0].headers.empty());
    EXPECT_EQ(p.requests[0].body, model::Body{});
  }
  const auto q = parse("GET https://a.test/x?a=1\n  &b=2\n");
  EXPECT_EQ(q.requests[0].params, (std::vector<KeyValue>{{"a", "1", true}, {"b", "2", true}}));
}

TEST(ParseHttpFile, VariablesNamesAndBlocks) {
  const auto p = parse(
      "@host = https://a.test\n@token=abc\n\n### first\nGET {{host}}/a\n\n###\n# @name second\n@host = "
      "https://b.test\nGET {{host}}/b\n\n### only comments\n# nothing here\n// nor here\n");
  EXPECT_EQ(p.variables, (std::vector<KeyValue>{{"token", "abc", true}, {"host", "https://b.test", true}}));
  ASSERT_EQ(p.requests.size(), 2u);
  EXPECT_EQ(p.requests[0].name, "first");
  EXPECT_EQ(p.requests[0].url, "{{host}}/a");
  EXPECT_EQ(p.requests[1].name, "second");
  // Two requests in one block: the second request line reads as a header line.
  EXPECT_EQ(parse("GET a\nPOST http://b\n").requests[0].headers, (std::vector<KeyValue>{{"POST http", "//b", true}}));
  EXPECT_EQ(error_of("GET a\nNoColonHere\n"), "line 2: expected a header, got \"NoColonHere\"");
}

TEST(ParseHttpFile, Errors) {
  EXPECT_EQ(error_of("###\nGET\n"), "line 2: missing URL");
  EXPECT_EQ(error_of("GET a\nX: 1\n# c\nY: 2\nbad line\n"), "line 5: expected a header, got \"bad line\"");
  EXPECT_EQ(error_of("GET a HTTP/1.1\n"), "<parsed>");
}

TEST(ParseHttpFile, AuthAndBodies) {
  struct Case {
    const char* text;
    model::Body body;
    std::vector<KeyValue> headers;
  };
  const Case cases[] = {
      {"POST a\nContent-Type: application/json\n\n{\"a\": 1}\n", model::BodyJson{"{\"a\": 1}"}, {}},
      {"POST a\nContent-Type: application/json; charset=utf-8\n\n{}\n", model::BodyJson{"{}"},
       {{"Content-Type", "application/json; charset=utf-8", true}}},
      {"POST a\nContent-Type: text/plain\n\nhello\n", model::BodyRaw{"hello", std::string("text/plain")}, {}},
      {"POST a\n\n[1, 2]\n", model::BodyJson{"[1, 2]"}, {}},
      {"POST a\n\n[not json\n", model::BodyRaw{"[not json", std::nullopt}, {}},
      {"POST a\nContent-Type: application/x-www-form-urlencoded\n\na=1&b=x+y&c=%41&d&e=%2B\n",
       model::BodyFormUrlEncoded{{{"a", "1", true}, {"b", "x y", true}, {"c", "A", true}, {"d", "", true}, {"e", "+", true}}},
       {}},
      {"POST a\n\n\nline\n", model::BodyRaw{"\nline", std::nullopt}, {}},
      {"POST a\n\n  indented\n\n  more\n\n\n", model::BodyRaw{"  indented\n\n  more", std::nullopt}, {}},
      {"POST a\n\nbody\n> {% client.test(); %}\n> {%\nmulti\n%}\n> ./out.json\n>> saved.json\n>>! forced.json\n",
       model::BodyRaw{"body", std::nullopt}, {}},
      {"POST a\nX: 1\n\n   \n", model::BodyNone{}, {{"X", "1", true}}},
      {"GET a\n\nX: 1\n", model::BodyRaw{"X: 1", std::nullopt}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto p = parse(c.text);
    ASSERT_EQ(p.requests.size(), 1u);
    EXPECT_EQ(p.requests[0].body, c.body);
    EXPECT_EQ(p.requests[0].headers, c.headers);
  }
  const auto bearer = parse("GET a\nAuthorization: Bearer  tok \n").requests[0];
  EXPECT_EQ(bearer.auth, model::Auth(model::AuthBearer{"tok"}));
  EXPECT_TRUE(bearer.headers.empty());
  const auto lower = parse("GET a\nAuthorization: bearer tok\n").requests[0];
  EXPECT_TRUE(lower.auth.is_none());
  EXPECT_EQ(lower.headers.size(), 1u);
}

TEST(FormDecode, ReplacesInvalidUtf8) {
  EXPECT_EQ(form_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(form_decode("%FF"), "\xEF\xBF\xBD");
}

model::HttpRequest request(std::string name, std::string method, std::string url) {
  model::HttpRequest r;
  r.name = std::move(name);
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

TEST(ExportHttp, Texts) {
  EXPECT_EQ(export_http({}, {}), "");
  EXPECT_EQ(export_http({}, {{"a", "1", true}, {"b", "2", false}, {"", "3", true}}), "@a = 1\n");
  auto named = request("list  ", "get", "{{base}}/items");
  named.params = {{"page", "2", true}, {"off", "x", false}};
  auto unnamed = request("", "GET", "https://a.test");
  EXPECT_EQ(export_http({named, unnamed}, {{"base", "https://a.test", true}}),
            "@base = https://a.test\n\n### list\nGET {{base}}/items?page=2\n\n###\nGET https://a.test\n");
}

TEST(ExportHttp, AuthAndBodies) {
  auto basic = request("b", "GET", "u");
  basic.auth = model::AuthBasic{"{{user}}", "{{pass}}"};
  EXPECT_EQ(export_http({basic}, {}), "### b\nGET u\nAuthorization: Basic {{user}}:{{pass}}\n");
  basic.auth = model::AuthBasic{"alice", "s3cret"};
  EXPECT_EQ(export_http({basic}, {}), "### b\nGET u\nAuthorization: Basic " + util::base64_encode("alice:s3cret") + "\n");
  auto bearer = request("t", "GET", "u");
  bearer.headers = {{"X", "1", true}};
  bearer.auth = model::AuthBearer{"tok"};
  const std::string bearer_text = export_http({bearer}, {});
  EXPECT_NE(bearer_text.find("Authorization: Bearer tok\n"), std::string::npos);
  auto js = request("j", "POST", "u");
  js.body = model::BodyJson{"{\"a\": 1}  \n\n"};
  EXPECT_EQ(export_http({js}, {}), "### j\nPOST u\nContent-Type: application/json\n\n{\"a\": 1}\n");
  auto mp = request("m", "POST", "u");
  mp.body = model::BodyMultipart{{{"title", "x", false, true}, {"file", "/tmp/dir/photo.png", true, true}}};
  EXPECT_EQ(export_http({mp}, {}),
            "### m\nPOST u\nContent-Type: multipart/form-data; boundary=----MolvekBoundary\n\n"
            "------MolvekBoundary\nContent-Disposition: form-data; name=\"title\"\n\nx\n"
            "------MolvekBoundary\nContent-Disposition: form-data; name=\"file\"; filename=\"photo.png\"\n\n"
            "< /tmp/dir/photo.png\n------MolvekBoundary--\n");
  auto dynamic = request("d", "GET", "u");
  dynamic.headers = {{"X-Time", "{{$timestamp}}", true}};
  const std::string dyn = export_http({dynamic}, {});
  EXPECT_EQ(dyn.find("{{$timestamp}}"), std::string::npos);
  EXPECT_NE(dyn.find("X-Time: "), std::string::npos);
}

TEST(ExportHttp, ParseGivesTheRequestsBack) {
  auto a = request("create", "POST", "{{base}}/users");
  a.headers = {{"X-Trace", "1", true}};
  a.body = model::BodyJson{"{\"name\": \"Ada\"}"};
  a.auth = model::AuthBearer{"{{token}}"};
  auto b = request("search", "GET", "https://a.test/s");
  b.params = {{"q", "x y", true}};
  auto c = request("login", "POST", "https://a.test/login");
  c.body = model::BodyFormUrlEncoded{{{"user", "ada", true}, {"pass", "p&w", true}}};
  auto d = request("note", "PUT", "https://a.test/n");
  d.body = model::BodyRaw{"plain text", std::string("text/plain")};
  const std::string text = export_http({a, b, c, d}, {{"base", "https://a.test", true}});
  const auto back = parse(text);
  EXPECT_EQ(back.variables, (std::vector<KeyValue>{{"base", "https://a.test", true}}));
  ASSERT_EQ(back.requests.size(), 4u);
  EXPECT_EQ(back.requests[0].name, "create");
  EXPECT_EQ(back.requests[0].url, "{{base}}/users");
  EXPECT_EQ(back.requests[0].headers, (std::vector<KeyValue>{{"X-Trace", "1", true}}));
  EXPECT_EQ(back.requests[0].body, a.body);
  EXPECT_EQ(back.requests[0].auth, a.auth);
  EXPECT_EQ(back.requests[1].params.size(), 1u);
  EXPECT_EQ(back.requests[2].body, c.body);
  EXPECT_EQ(back.requests[3].body, d.body);
  EXPECT_TRUE(back.requests[3].headers.empty());
}

}  // namespace
}  // namespace molvek::import::httpfile
