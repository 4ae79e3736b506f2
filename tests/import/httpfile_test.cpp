// .http files: the parser's edge cases, and export followed by parse.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/import/httpfile.hpp"
#include "core/resolve/request.hpp"
#include "core/util/text.hpp"
#include "core/util/base64.hpp"

namespace molvek::import::httpfile {
namespace {

using model::KeyValue;

// Parses .http text into requests and variables, exports requests to such text, and checks that
// the two agree. parse() is for text that must be accepted: a parse error becomes a test failure
// and an empty file comes back, so size assertions have to precede indexing. error_of() is its
// counterpart for text that must be refused, and returns a marker when the text parses after all.
// The export tests first pin exact output, then feed the output back through parse(). Where the
// written form may differ from the original, sent() reduces both requests to what goes over the
// wire and compares that.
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
  // Runs of white space in a URL become one space, and version words at the end drop off, two of
  // them if need be. A first word that is not a known method belongs to the URL, so "GETa b" is a
  // GET of "GETa b". Bytes that are not UTF-8 pass through unchanged. The string literals are cut
  // after their hex escapes because such an escape takes in every hex digit that follows: "\xA0b"
  // would be read as one oversized character.
  const Case cases[] = {
      {"GET https://a.test/x", "GET", "https://a.test/x"},
      {"post https://a.test/x", "POST", "https://a.test/x"},
      {"https://a.test/x", "GET", "https://a.test/x"},
      {"GET https://a.test/x HTTP/1.1", "GET", "https://a.test/x"},
      {"GET   a    b", "GET", "a b"},
      {"  DELETE\thttps://a.test/1 ", "DELETE", "https://a.test/1"},
      {"\xC2\xA0" "PUT\xE2\x80\x83" "a\xC2\xA0" "\xC2\xA0" "b\xE2\x80\x83" "HTTP/1.1\xC2\xA0", "PUT", "a b"},
      {"GET a\xFF" " b", "GET", "a\xFF" " b"},
      // Plain ASCII with single spaces, read without cutting into pieces: the same answers.
      {"PATCH a b HTTP/1.1", "PATCH", "a b"},
      {"Options a\x7F" "b", "OPTIONS", "a\x7F" "b"},
      {"GET a HTTP/2 HTTP/1.1", "GET", "a"},
      {"GETa b", "GET", "GETa b"},
      {"GET a  b", "GET", "a b"},
      // A method's name is told without ASCII case to its last byte.
      {"posT a", "POST", "a"},
      {"OPTIONs a", "OPTIONS", "a"},
      {"DELETf a", "GET", "DELETf a"},
      {"OPTIONt a", "GET", "OPTIONt a"},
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
  // An indented line that starts with "&" continues the query of the URL above it, and the whole
  // query is split into params.
  const auto q = parse("GET https://a.test/x?a=1\n  &b=2\n");
  EXPECT_EQ(q.requests[0].params, (std::vector<KeyValue>{{"a", "1", true}, {"b", "2", true}}));
}

TEST(ParseHttpFile, VariablesNamesAndBlocks) {
  const auto p = parse(
      "@host = https://a.test\n@token=abc\n\n### first\nGET {{host}}/a\n\n###\n# @name second\n@host = "
      "https://b.test\nGET {{host}}/b\n\n### only comments\n# nothing here\n// nor here\n");
  // A variable set twice keeps its last value and also the later position, so host comes after
  // token.
  EXPECT_EQ(p.variables, (std::vector<KeyValue>{{"token", "abc", true}, {"host", "https://b.test", true}}));
  // Three separators but two requests, for a block of nothing but comments gives none.
  ASSERT_EQ(p.requests.size(), 2u);
  EXPECT_EQ(p.requests[0].name, "first");
  EXPECT_EQ(p.requests[0].url, "{{host}}/a");
  // The separator of this block has no name, so the "# @name" line supplies it.
  EXPECT_EQ(p.requests[1].name, "second");
  // Each request has its own headers, none of the request before.
  const auto two = parse("### a\nGET x\nA: 1\nB: 2\n\n### b\nGET y\n\n### c\nGET z\nC: 3\n");
  ASSERT_EQ(two.requests.size(), 3u);
  EXPECT_EQ(two.requests[0].headers, (std::vector<KeyValue>{{"A", "1", true}, {"B", "2", true}}));
  EXPECT_TRUE(two.requests[1].headers.empty());
  EXPECT_EQ(two.requests[2].headers, (std::vector<KeyValue>{{"C", "3", true}}));
  // Two requests in one block: the second request line reads as a header line.
  EXPECT_EQ(parse("GET a\nPOST http://b\n").requests[0].headers, (std::vector<KeyValue>{{"POST http", "//b", true}}));
  // A line after the request line has to contain a colon; without one the whole file is refused,
  // and the error quotes the line.
  EXPECT_EQ(error_of("GET a\nNoColonHere\n"), "line 2: expected a header, got \"NoColonHere\"");
}

TEST(ParseHttpFile, Errors) {
  EXPECT_EQ(error_of("###\nGET\n"), "line 2: missing URL");
  EXPECT_EQ(error_of("GET a\nX: 1\n# c\nY: 2\nbad line\n"), "line 5: expected a header, got \"bad line\"");
  EXPECT_EQ(error_of("GET a HTTP/1.1\n"), "<parsed>");
  // A body's lines count toward the line of a fault after it, however the body is read.
  const struct {
    const char* text;
    const char* error;
  } kAfterBody[] = {
      {"POST a\n\n{\n  \"x\": \"# y\"\n}\n\n\n### b\nGET c\nbad\n", "line 10: expected a header, got \"bad\""},
      {"POST a\n\none\n  ## two\n\t###\nGET c\nbad\n", "line 7: expected a header, got \"bad\""},
      {"POST a\n\n> {%\n%}\nbody\n### b\nGET c\nbad\n", "line 8: expected a header, got \"bad\""},
      {"POST a\r\n\r\none\r\n\r\n###\r\nGET c\r\nbad\r\n", "line 7: expected a header, got \"bad\""},
      {"POST a\n\n{}\n\xe2\x80\x83###\nGET c\nbad", "line 6: expected a header, got \"bad\""},
  };
  for (const auto& c : kAfterBody) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(ParseHttpFile, AuthAndBodies) {
  struct Case {
    const char* text;
    model::Body body;
    // What remains after the parser has taken out the headers that the body type or the auth
    // already expresses.
    std::vector<KeyValue> headers;
  };
  // One blank line ends the headers; further ones belong to the body, while blank lines at its end
  // are cut. Response scripts and redirects (">" and ">>" lines) are taken out wherever they
  // stand. Without a Content-Type the text decides: "[1, 2]" parses and is JSON, "[not json" is
  // raw. With one, a type that contains "json" gives a JSON body even for "x", but its header goes
  // only when it is exactly application/json, since a charset would be lost otherwise. In forms
  // "+" is a space, "%2B" a plus, and "d" alone has an empty value.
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
      // Lines cut out of the text, or cut short, are joined with a line feed alone.
      {"POST a\r\n\r\none\r\ntwo\r\n", model::BodyRaw{"one\ntwo", std::nullopt}, {}},
      {"POST a\n\none\n>> saved.json\ntwo\n", model::BodyRaw{"one\ntwo", std::nullopt}, {}},
      {"POST a\n\none\ntwo\n\n", model::BodyRaw{"one\ntwo", std::nullopt}, {}},
      {"POST a\n\none\n>> saved.json\ntwo\n\n>> again.json\n\n", model::BodyRaw{"one\ntwo", std::nullopt}, {}},
      {"POST a\n\none\n\n>> saved.json\n\n", model::BodyRaw{"one", std::nullopt}, {}},
      // Media types compare without ASCII case; only the plain JSON type leaves the headers.
      {"POST a\nContent-Type: APPLICATION/Json\n\n{}\n", model::BodyJson{"{}"}, {}},
      {"POST a\nContent-Type: text/JSON-seq\n\nx\n", model::BodyJson{"x"}, {{"Content-Type", "text/JSON-seq", true}}},
      {"POST a\ncontent-type: Application/X-WWW-Form-Urlencoded; charset=utf-8\n\na=1\n",
       model::BodyFormUrlEncoded{{{"a", "1", true}}}, {}},
      {"POST a\nContent-Type: Text/Plain\n\nhi\n", model::BodyRaw{"hi", std::string("Text/Plain")}, {}},
      // Header names and media types are told to their last byte.
      {"POST a\nCONTENT-TYPE: application/JSON\n\n{}\n", model::BodyJson{"{}"}, {}},
      {"POST a\nContent-Typf: application/json\n\n{}\n", model::BodyJson{"{}"}, {{"Content-Typf", "application/json", true}}},
      {"POST a\nContent-Type: application/jsoo\n\nx\n", model::BodyRaw{"x", std::string("application/jsoo")}, {}},
      // Unicode white space (no-break space, em space) is trimmed like ASCII white space.
      {"POST a\n\xC2\xA0" "X\xE2\x80\x83" ":\t\xC2\xA0" "1 \xE2\x80\x83" "\n\n\xC2\xA0" "body\xC2\xA0" "\n\xE2\x80\x83" "\n",
       model::BodyRaw{"\xC2\xA0" "body\xC2\xA0", std::nullopt}, {{"X", "1", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto p = parse(c.text);
    ASSERT_EQ(p.requests.size(), 1u);
    EXPECT_EQ(p.requests[0].body, c.body);
    EXPECT_EQ(p.requests[0].headers, c.headers);
  }
  // Extra blanks around the token are trimmed, and the header itself goes, or it would be sent
  // beside the auth.
  const auto bearer = parse("GET a\nAuthorization: Bearer  tok \n").requests[0];
  EXPECT_EQ(bearer.auth, model::Auth(model::AuthBearer{"tok"}));
  EXPECT_TRUE(bearer.headers.empty());
  EXPECT_EQ(parse("GET a\nAUTHORIZATIOn: Bearer t\n").requests[0].auth, model::Auth(model::AuthBearer{"t"}));
  // One wrong letter at the end of the name makes it an ordinary header.
  EXPECT_EQ(parse("GET a\nAuthorizatioo: Bearer t\n").requests[0].headers.size(), 1u);
  // The header name matches in any case, but the scheme must be written "Bearer"; in lower case
  // the line stays a header and the auth stays none.
  const auto lower = parse("GET a\nAuthorization: bearer tok\n").requests[0];
  EXPECT_TRUE(lower.auth.is_none());
  EXPECT_EQ(lower.headers.size(), 1u);
}

TEST(FormDecode, ReplacesInvalidUtf8) {
  // Escapes with bad digits, or cut short, stay as literal text.
  EXPECT_EQ(form_decode("%zz%4"), "%zz%4");
  // %FF decodes to a byte that is never valid in UTF-8, so it is replaced by U+FFFD, which is EF
  // BF BD.
  EXPECT_EQ(form_decode("%FF"), "\xEF\xBF\xBD");
}

// Fields not set here keep their defaults, so a test only states what it is about.
model::HttpRequest request(std::string name, std::string method, std::string url) {
  model::HttpRequest r;
  r.name = std::move(name);
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

TEST(ExportHttp, Texts) {
  EXPECT_EQ(export_http({}, {}), "");
  // A disabled variable and one without a name are both skipped.
  EXPECT_EQ(export_http({}, {{"a", "1", true}, {"b", "2", false}, {"", "3", true}}), "@a = 1\n");
  // The export trims the name, writes the method in upper case and adds only the enabled
  // parameters to the URL.
  auto named = request("list  ", "get", "{{base}}/items");
  named.params = {{"page", "2", true}, {"off", "x", false}};
  auto unnamed = request("", "GET", "https://a.test");
  EXPECT_EQ(export_http({named, unnamed}, {{"base", "https://a.test", true}}),
            "@base = https://a.test\n\n### list\nGET {{base}}/items?page=2\n\n###\nGET https://a.test\n");
}

TEST(ExportHttp, AuthAndBodies) {
  auto basic = request("b", "GET", "u");
  // Credentials with a reference are written as plain user:password, because base64 would bury
  // {{user}} where nothing could fill it in. Literal ones, as below, are encoded.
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
  // Trailing white space of a body is not written, and the content type follows from the kind of
  // body.
  js.body = model::BodyJson{"{\"a\": 1}  \n\n"};
  EXPECT_EQ(export_http({js}, {}), "### j\nPOST u\nContent-Type: application/json\n\n{\"a\": 1}\n");
  auto mp = request("m", "POST", "u");
  // The boundary has four dashes of its own and each delimiter line puts two more in front, hence
  // six in the text; the closing line ends with two as well. A file is written as "< path", and
  // only the last part of its path becomes the filename.
  mp.body = model::BodyMultipart{{{"title", "x", false, true}, {"file", "/tmp/dir/photo.png", true, true}}};
  EXPECT_EQ(export_http({mp}, {}),
            "### m\nPOST u\nContent-Type: multipart/form-data; boundary=----MolvekBoundary\n\n"
            "------MolvekBoundary\nContent-Disposition: form-data; name=\"title\"\n\nx\n"
            "------MolvekBoundary\nContent-Disposition: form-data; name=\"file\"; filename=\"photo.png\"\n\n"
            "< /tmp/dir/photo.png\n------MolvekBoundary--\n");
  auto dynamic = request("d", "GET", "u");
  dynamic.headers = {{"X-Time", "{{$timestamp}}", true}};
  const std::string dyn = export_http({dynamic}, {});
  // A dynamic reference is replaced by its value at export. That value changes from run to run, so
  // the test only asks that the reference is gone and the header is still there.
  EXPECT_EQ(dyn.find("{{$timestamp}}"), std::string::npos);
  EXPECT_NE(dyn.find("X-Time: "), std::string::npos);
}

// A reference in a form body was percent-encoded ("%7B%7Bsecret%3Apass%7D%7D"), so the file no
// longer named the secret; the rest of the form is encoded as it is sent.
TEST(ExportHttp, AFormKeepsItsReferences) {
  auto login = request("login", "POST", "https://a.test/login");
  // The fields cover encoding without a reference, a reference alone, one amid text that needs
  // encoding, and braces around something that is no reference.
  login.body = model::BodyFormUrlEncoded{{{"user", "ada lee", true},
                                          {"password", "{{secret:pass}}", true},
                                          {"note", "a&b {{ who }}!", true},
                                          {"odd", "{{a&b}}", true}}};
  const std::string text = export_http({login}, {});
  // Around a reference the text is still encoded: "a&b " becomes "a%26b+" and "!" becomes "%21".
  // In "{{a&b}}" the braces are encoded as well, since a bare "&" would split the field in two.
  EXPECT_NE(text.find("\n\nuser=ada+lee&password={{secret:pass}}&note=a%26b+{{ who }}%21&odd=%7B%7Ba%26b%7D%7D\n"),
            std::string::npos)
      << text;
  const auto back = parse(text);
  ASSERT_EQ(back.requests.size(), 1u);
  // Reading decodes the escapes and leaves the references alone, so the body comes back equal.
  EXPECT_EQ(back.requests[0].body, login.body);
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
  // The export also wrote Content-Type and Authorization lines; the parser turned them back into
  // the body type and the auth, so only the request's own header is left.
  EXPECT_EQ(back.requests[0].headers, (std::vector<KeyValue>{{"X-Trace", "1", true}}));
  EXPECT_EQ(back.requests[0].body, a.body);
  EXPECT_EQ(back.requests[0].auth, a.auth);
  EXPECT_EQ(back.requests[1].params.size(), 1u);
  EXPECT_EQ(back.requests[2].body, c.body);
  EXPECT_EQ(back.requests[3].body, d.body);
  // The text/plain type lives in the raw body, so it must not turn up a second time as a header.
  EXPECT_TRUE(back.requests[3].headers.empty());
}

// What a request sends, for comparing a request with its export read back: method, URL, the
// headers as a set (names in lower case, values trimmed, as the reader trims them) and the body
// with line ends as the reader gives them (CRLF to LF) and trailing white space removed.
std::string sent(const model::HttpRequest& r) {
  // Resolving first means that auth, params and implied headers are compared in the form in which
  // they are sent, not in the fields they were stored in.
  const auto resolved = resolve::resolve_request(r, {});
  std::vector<std::string> headers;
  for (const auto& [name, value] : resolved.headers)
    headers.push_back(util::lower_ascii(name) + ": " + std::string(util::trim_unicode(value)));
  // Sorted because the reader may give headers in another order; duplicates are kept and so still
  // count.
  std::sort(headers.begin(), headers.end());
  std::string out = resolved.method + " " + resolved.url + "\n";
  for (const auto& h : headers) out += h + "\n";
  if (const auto* text = std::get_if<resolve::BodyText>(&resolved.body)) {
    std::string body = text->text;
    // Erases the CR of each CRLF pair and leaves the LF. The search starts over each time and ends
    // when no pair is left; a CR on its own stays.
    for (std::size_t at; (at = body.find("\r\n")) != std::string::npos;) body.erase(at, 1);
    while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back()))) body.pop_back();
    out += "\n" + body;
  } else if (const auto* form = std::get_if<resolve::BodyForm>(&resolved.body)) {
    // The fields are joined as a query string, so their order and encoding count in the
    // comparison.
    out += "\n" + http::encode_query(form->fields);
  }
  return out;
}

// Line breaks inside names, header values, variables and bodies were written as they
// were, so the file read back as other requests (four POSTs to another host, the original GET
// lost). Each hostile request is exported between two plain ones and read back: what the format
// holds comes back as the same request, what it cannot hold is left out, and the neighbours
// are never touched.
TEST(ExportHttp, HostileRequestsReadBackAsThemselvesOrNotAtAll) {
  // Begins with a line break and holds a separator line of its own: copied into a file as it
  // stands, it would end the current request and start another.
  const std::string evil = "\nPOST http://evil.test/x\n\n### \nPOST http://evil.test/y\n";
  auto base = [] { return request("hostile", "POST", "https://a.test/p"); };
  // Applies a change to a fresh copy of the base request, so no case can affect the next. The
  // parameter is auto because every lambda has its own type.
  auto with = [&](auto change) {
    auto r = base();
    change(r);
    return r;
  };
  struct Case {
    const char* name;
    model::HttpRequest request;
    // nullopt: the request is left out; else what it reads back as (the request itself when empty)
    std::optional<std::string> back;
  };
  // The empty string can serve as a marker because sent() always returns at least a space and a
  // line feed.
  const auto same = std::optional<std::string>("");
  // The outcomes follow what the format can hold. Line breaks in a name become spaces, and those
  // in a URL are percent-encoded: CR, LF and tab give %0D, %0A and %09. A header or credential
  // that cannot be written is dropped by itself and the request stays. A body that would be read
  // as a separator, script or redirect cannot be altered without changing what is sent, so the
  // whole request is left out. A quoted "### x" is fine, as its line starts with the quotation
  // mark, and so are comment-like lines, which are plain text within a body.
  const std::vector<Case> cases = {
      {"plain, for reference", base(), same},
      {"name with line breaks", with([&](auto& r) { r.name = "n" + evil; }), same},
      {"header value with line breaks", with([&](auto& r) { r.headers = {{"X-A", "1" + evil, true}, {"X-B", "2", true}}; }),
       sent(with([](auto& r) { r.headers = {{"X-B", "2", true}}; }))},
      {"header name with a line break", with([&](auto& r) { r.headers = {{"X" + evil, "1", true}, {"X-B", "2", true}}; }),
       sent(with([](auto& r) { r.headers = {{"X-B", "2", true}}; }))},
      {"header name read as a comment", with([](auto& r) { r.headers = {{"#X", "1", true}}; }), sent(base())},
      {"header name read as a query line", with([](auto& r) { r.headers = {{"&x", "1", true}}; }), sent(base())},
      {"header name with a colon", with([](auto& r) { r.headers = {{"A:B", "1", true}}; }), sent(base())},
      {"bearer token with a line break", with([&](auto& r) { r.auth = model::AuthBearer{"t" + evil}; }), sent(base())},
      {"basic credentials with a reference and a line break",
       with([&](auto& r) { r.auth = model::AuthBasic{"{{user}}", "p" + evil}; }), sent(base())},
      // (no "#": the reader, like the wire, leaves a fragment out)
      {"URL with line breaks and blanks", with([](auto& r) { r.url = "https://a.test/a b\r\nPOST http://evil.test/ HTTP/1.1\n\nX:\ty"; }),
       sent(with([](auto& r) { r.url = "https://a.test/a%20b%0D%0APOST%20http://evil.test/%20HTTP/1.1%0A%0AX:%09y"; }))},
      {"body with a separator line", with([](auto& r) { r.body = model::BodyRaw{"a\n  ### b\nPOST http://evil.test/", "text/plain"}; }),
       std::nullopt},
      {"body with a response script", with([](auto& r) { r.body = model::BodyRaw{"a\n> {% client.global.set('x', 1) %}", "text/plain"}; }),
       std::nullopt},
      {"body with a response redirect", with([](auto& r) { r.body = model::BodyRaw{">> /tmp/out.json\n", "text/plain"}; }),
       std::nullopt},
      {"body with comment-like lines and CRLF", with([](auto& r) { r.body = model::BodyRaw{"# a\r\n// b\r\n@c = d\r\n>x", "text/plain"}; }),
       same},
      {"JSON body with a quoted separator, not at a line start", with([](auto& r) { r.body = model::BodyJson{"{\"a\":\n\"### x\"}"}; }),
       same},
      {"JSON-like body with a separator line", with([](auto& r) { r.body = model::BodyJson{"{\n### x\n}"}; }), std::nullopt},
      {"method the reader does not know", with([](auto& r) { r.method = "PURGE"; }), std::nullopt},
      {"method with a line break", with([&](auto& r) { r.method = "GET" + evil; }), std::nullopt},
      {"no URL", with([](auto& r) { r.url = "  "; }), std::nullopt},
      {"multipart name with a quotation mark",
       with([](auto& r) { r.body = model::BodyMultipart{{{"a\"; filename=\"x", "1", false, true}}}; }), std::nullopt},
      {"multipart value holding the boundary",
       with([](auto& r) { r.body = model::BodyMultipart{{{"a", "x\n------MolvekBoundary--\n", false, true}}}; }), std::nullopt},
      {"multipart value with a separator line",
       with([](auto& r) { r.body = model::BodyMultipart{{{"a", "### x\nGET http://evil.test/", false, true}}}; }), std::nullopt},
      {"multipart file path with a line break",
       with([&](auto& r) { r.body = model::BodyMultipart{{{"f", "/tmp/a" + evil, true, true}}}; }), std::nullopt},
  };
  const auto before = request("before", "GET", "https://a.test/before");
  auto after = request("after", "DELETE", "https://a.test/after");
  // A header on the last request shows that its block is still read in full after the hostile one.
  after.headers = {{"X-After", "1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = export_http({before, c.request, after}, {});
    const auto back = parse(text);
    // The text holds the two neighbours and, unless it was left out, the request between them. Any
    // other count means that text leaked out as a request or swallowed one.
    ASSERT_EQ(back.requests.size(), c.back ? 3u : 2u) << text;
    EXPECT_EQ(sent(back.requests.front()), sent(before));
    EXPECT_EQ(back.requests.front().name, "before");
    EXPECT_EQ(sent(back.requests.back()), sent(after));
    EXPECT_EQ(back.requests.back().name, "after");
    if (!c.back) {
      // A request that is left out leaves a comment in the file, which the parser skips.
      EXPECT_NE(text.find("# Left out: "), std::string::npos);
      continue;
    }
    const auto& got = back.requests[1];
    // The marker means that the request must equal itself; any other string is the expected form
    // after the loss of a header or credential.
    EXPECT_EQ(sent(got), c.back->empty() ? sent(c.request) : *c.back) << text;
    std::string one_line = c.request.name;
    // Mirrors the export, which puts each line break down as one space; the reader then trims the
    // ends, so the expected name is trimmed as well.
    std::replace(one_line.begin(), one_line.end(), '\n', ' ');
    EXPECT_EQ(got.name, util::trim_unicode(one_line));
  }
}

TEST(ExportHttp, VariablesThatCannotBeWrittenAreLeftOut) {
  // Three of the five cannot be written. In "a=b" the name could not be told from the value, and a
  // line break in a name or value would begin a line of its own. "last" shows that variables after
  // a dropped one are still written.
  const std::vector<KeyValue> variables = {
      {"host", "a.test", true}, {"a=b", "1", true}, {"v", "1\n### x\nPOST http://evil.test/", true},
      {"k\nPOST http://evil.test/", "1", true}, {"last", "2", true}};
  const std::string text = export_http({request("r", "GET", "https://{{host}}/")}, variables);
  const auto back = parse(text);
  EXPECT_EQ(back.variables, (std::vector<KeyValue>{{"host", "a.test", true}, {"last", "2", true}}));
  // The "### x" inside the value of "v" must not have opened a second request.
  ASSERT_EQ(back.requests.size(), 1u);
  EXPECT_EQ(back.requests[0].url, "https://{{host}}/");
}

}  // namespace
}  // namespace molvek::import::httpfile
