/*
 * Checks how request and metadata TOML is read and written. Bad texts go through request_from_toml
 * and are compared by the last line of the error, while a separate test covers the position and
 * excerpt before it. Good texts show the defaults and the looser forms that are accepted. The
 * writing tests pin the exact layout, then send a request through write_request_toml and back to
 * show that nothing is lost.
 */
#include "core/store/request_toml.hpp"

#include <gtest/gtest.h>

namespace molvek::store {
namespace {

using namespace model;

// Gives the text after the last newline, which is the fault without its position and source
// excerpt. For a five-line message such as the one in FaultsArePlaced only the "invalid value"
// line is left. A message without a newline comes back whole.
std::string problem(const Error& e) {
  const std::size_t nl = e.message.rfind('\n');
  return nl == std::string::npos ? e.message : e.message.substr(nl + 1);
}

const std::string kHead = "method = \"GET\"\nurl = \"u\"\n";

struct BadCase {
  const char* what;
  std::string text;
  std::string problem;
};

// Names are matched by exact case, keys as well as values: Status = 200 is skipped as an unknown
// key, so the example lacks status, while a type of JSON is an unknown variant. When several
// fields are missing the first is named, so basic auth with neither field reports username. A
// number of the right kind but out of range is an invalid value, whereas 200.0 for a status is an
// invalid type.
TEST(RequestToml, FaultTexts) {
  // In an array body the first element is the type and the rest are its fields by position. The
  // lengths in the errors leave out the type: ["raw", "x"] has length 1 where raw needs 2, and
  // ["json", "x", "y"] has length 2 where json takes 1. A format may be a string or a table with
  // one key, whose value must be an empty table; the format rows break each part of that rule in
  // turn.
  const BadCase cases[] = {
      {"neither method nor url", "id = \"x\"\n", "missing field `method`"},
      {"no url", "method = \"GET\"\n", "missing field `url`"},
      {"method not a string", "method = 1\nurl = \"u\"\n", "invalid type: integer `1`, expected a string"},
      {"body a string", kHead + "body = \"x\"\n", "invalid type: string \"x\", expected internally tagged enum Body"},
      {"body without type", kHead + "[body]\ncontent = \"x\"\n", "missing field `type`"},
      {"body empty array", kHead + "body = []\n", "missing field `type`"},
      {"body type in other case", kHead + "[body]\ntype = \"JSON\"\n",
       "unknown variant `JSON`, expected one of `none`, `raw`, `json`, `formUrlEncoded`, `multipart`, `graphql`"},
      {"body type a number", kHead + "[body]\ntype = 2\n", "invalid type: integer `2`, expected variant identifier"},
      {"raw without content", kHead + "[body]\ntype = \"raw\"\n", "missing field `content`"},
      {"form without fields", kHead + "[body]\ntype = \"formUrlEncoded\"\n", "missing field `fields`"},
      {"graphql without query", kHead + "[body]\ntype = \"graphql\"\n", "missing field `query`"},
      {"array body too short", kHead + "body = [\"raw\", \"x\"]\n",
       "invalid length 1, expected struct variant Body::Raw with 2 elements"},
      {"array body too long", kHead + "body = [\"json\", \"x\", \"y\"]\n", "invalid length 2, expected 1 element in sequence"},
      {"headers a table", kHead + "[headers]\nkey = \"a\"\n", "invalid type: map, expected a sequence"},
      {"row a string", kHead + "headers = [\"a\"]\n", "invalid type: string \"a\", expected struct KeyValue"},
      {"row without key", kHead + "[[headers]]\nvalue = \"v\"\n", "missing field `key`"},
      {"row without value", kHead + "[[headers]]\nkey = \"k\"\n", "missing field `value`"},
      {"enabled a string", kHead + "[[params]]\nkey = \"k\"\nvalue = \"v\"\nenabled = \"false\"\n",
       "invalid type: string \"false\", expected a boolean"},
      {"array row too short", kHead + "headers = [[\"k\"]]\n", "invalid length 1, expected struct KeyValue with 3 elements"},
      {"auth a string", kHead + "auth = \"x\"\n", "invalid type: string \"x\", expected internally tagged enum Auth"},
      {"auth type in other case", kHead + "[auth]\ntype = \"Basic\"\n",
       "unknown variant `Basic`, expected one of `none`, `inherit`, `basic`, `bearer`, `apiKey`, `oauth2`"},
      {"auth type a boolean", kHead + "[auth]\ntype = true\n", "invalid type: boolean `true`, expected variant identifier"},
      {"basic without password", kHead + "[auth]\ntype = \"basic\"\nusername = \"u\"\n", "missing field `password`"},
      {"basic without both", kHead + "[auth]\ntype = \"basic\"\n", "missing field `username`"},
      {"apiKey without location", kHead + "[auth]\ntype = \"apiKey\"\nkey = \"k\"\nvalue = \"v\"\n", "missing field `location`"},
      {"location in other case", kHead + "[auth]\ntype = \"apiKey\"\nkey = \"k\"\nvalue = \"v\"\nlocation = \"Query\"\n",
       "unknown variant `Query`, expected `header` or `query`"},
      {"extraction without variable", kHead + "[[extract]]\npath = \"p\"\n", "missing field `variable`"},
      {"assertion without op", kHead + "[[assertions]]\nsource = \"status\"\n", "missing field `op`"},
      {"op spelled EQ", kHead + "[[assertions]]\nop = \"EQ\"\n",
       "unknown variant `EQ`, expected one of `eq`, `ne`, `lt`, `lte`, `gt`, `gte`, `contains`, `notContains`, "
       "`exists`, `notExists`, `matches`"},
      {"source spelled Body", kHead + "[[assertions]]\nop = \"eq\"\nsource = \"Body\"\n",
       "unknown variant `Body`, expected one of `body`, `header`, `status`, `time`"},
      {"expected a number", kHead + "[[assertions]]\nop = \"eq\"\nexpected = 200\n",
       "invalid type: integer `200`, expected a string"},
      {"assertion array too short", kHead + "assertions = [[\"status\", \"\"]]\n",
       "invalid length 2, expected struct Assertion with 5 elements"},
      {"extract not an array", kHead + "extract = 1\n", "invalid type: integer `1`, expected a sequence"},
      {"example without status", kHead + "[[examples]]\nStatus = 200\n", "missing field `status`"},
      {"status too large", kHead + "[[examples]]\nstatus = 65536\n", "invalid value: integer `65536`, expected u16"},
      {"status negative", kHead + "[[examples]]\nstatus = -1\n", "invalid value: integer `-1`, expected u16"},
      {"status a float", kHead + "[[examples]]\nstatus = 200.0\n", "invalid type: floating point `200.0`, expected u16"},
      {"status above the signed range", kHead + "[[examples]]\nstatus = 18446744073709551615\n",
       "invalid value: integer `18446744073709551615`, expected u16"},
      {"big integer where a string belongs", "method = 9223372036854775808\nurl = \"u\"\n",
       "invalid type: integer `9223372036854775808`, expected a string"},
      {"delay negative", kHead + "[[examples]]\nstatus = 200\ndelayMs = -1\n", "invalid value: integer `-1`, expected u64"},
      {"examples a table", kHead + "[examples]\nstatus = 200\n", "invalid type: map, expected a sequence"},
      {"example array too short", kHead + "examples = [[\"a\", \"b\"]]\n", "invalid length 2, expected struct Example with 8 elements"},
      {"example a date-time", kHead + "examples = [1979-05-27T07:32:00Z]\n", "missing field `status`"},
      {"format in other case", kHead + "[ws]\nformat = \"JSON\"\n", "unknown variant `JSON`, expected `text` or `json`"},
      {"source in other case", kHead + "[grpc]\nsource = \"Proto\"\n", "unknown variant `Proto`, expected `reflection` or `proto`"},
      {"format a number", kHead + "[ws]\nformat = 1\n", "wanted string or table"},
      {"format a table with two keys", kHead + "[ws]\nformat = { text = {}, json = {} }\n",
       "wanted exactly 1 element, more than 1 element"},
      {"format an empty table", kHead + "[ws]\nformat = {}\n", "wanted exactly 1 element, found 0 elements"},
      {"format table not empty", kHead + "[ws]\nformat = { json = { a = 1 } }\n", "expected empty table"},
      {"format table holding a string", kHead + "[ws]\nformat = { json = \"x\" }\n", "expected table, found string"},
      {"saved message without body", kHead + "[ws]\n[[ws.saved]]\nid = \"m\"\n", "missing field `body`"},
      {"saved a table", kHead + "[ws]\nsaved = { body = \"x\" }\n", "invalid type: map, expected a sequence"},
      {"protoFiles element a number", kHead + "[grpc]\nprotoFiles = [1]\n", "invalid type: integer `1`, expected a string"},
      {"mock without status", kHead + "[mock]\nbody = \"x\"\n", "missing field `status`"},
      {"mock status out of range", kHead + "[mock]\nstatus = 70000\n", "invalid value: integer `70000`, expected u16"},
  };
  // ASSERT_FALSE leaves the test function, so a bad text that is accepted also stops the rows
  // after it. A wrong message only fails its own row and prints the whole error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = request_from_toml(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(problem(r.error()), c.problem) << r.error().message;
  }
}

TEST(RequestToml, FaultsArePlaced) {
  auto r = request_from_toml(kHead + "\n[[examples]]\nstatus = 70000\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "TOML parse error at line 5, column 10\n"
            "  |\n"
            "5 | status = 70000\n"
            "  |          ^\n"
            "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(r.error().line, 5u);
  EXPECT_EQ(r.error().column, 10u);
  // A repeated key is a fault of the TOML itself, found at the second method. It carries a line
  // number just as a wrong value does.
  auto syntax = request_from_toml("method = \"GET\"\nmethod = \"POST\"\n");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().message.rfind("TOML parse error at line 2", 0), 0u) << syntax.error().message;
  EXPECT_EQ(syntax.error().line, 2u);
}

TEST(RequestToml, DefaultsAndLenientForms) {
  auto minimal = request_from_toml(kHead);
  ASSERT_TRUE(minimal) << minimal.error().message;
  // Comparing the whole value shows that fields missing from the text equal those of a request
  // built with only method and url.
  EXPECT_EQ(*minimal, (HttpRequest{.method = "GET", .url = "u"}));

  // Method and folder_id are unknown keys and leave method and folderId alone, and content_type is
  // ignored for a json body. Rows may be arrays read by position: a missing third header element
  // means enabled, and a fourth is ignored, unlike the extra element of an array body, which is an
  // error.
  auto r = request_from_toml(kHead +
                             "Method = \"POST\"\nfolder_id = \"x\"\nfolderId = \"f\"\n"
                             "headers = [[\"Accept\", \"text/plain\"], [\"A\", \"b\", false, \"extra\"]]\n"
                             "extract = [[\"token\", \"header\", \"x-token\"]]\n"
                             "[body]\ncontent_type = \"left over\"\ntype = \"json\"\ncontent = \"{}\"\n"
                             "[auth]\ntype = \"oauth2\"\nheaderPrefix = \"\"\n"
                             "[[assertions]]\nop = \"eq\"\ncomment = \"skipped\"\n"
                             "[[examples]]\nstatus = 200\nheaders = [{ key = \"k\", value = \"v\" }]\n"
                             "[ws]\nformat = { json = {} }\n"
                             "[grpc]\n");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->folderId, "f");
  EXPECT_EQ(r->headers, (std::vector<KeyValue>{{"Accept", "text/plain", true}, {"A", "b", false}}));
  EXPECT_EQ(r->extract, (std::vector<Extraction>{{"token", ValueSource::header, "x-token", true}}));
  EXPECT_EQ(r->body, Body(BodyJson{"{}"}));
  // The prefix is set to the empty string because the file gives it so; the other fields stay at
  // their defaults, as only the type and the prefix are in the text.
  OAuth2 oauth;
  oauth.headerPrefix = "";
  EXPECT_EQ(r->auth, Auth(oauth));
  // The text gives only op = "eq", so a default Assertion must have eq as its operator for this to
  // hold. The comment key is skipped.
  EXPECT_EQ(r->assertions, (std::vector<Assertion>{Assertion{}}));
  ASSERT_EQ(r->examples.size(), 1u);
  EXPECT_EQ(r->examples[0].headers, (std::vector<KeyValue>{{"k", "v", true}}));
  EXPECT_FALSE(r->examples[0].requestBody);
  ASSERT_TRUE(r->ws);
  EXPECT_EQ(r->ws->format, MessageFormat::json);
  // An empty [grpc] header still creates the settings, with default values, so a block that is
  // present but empty differs from one that is absent.
  EXPECT_EQ(r->grpc, GrpcSettings{});

  // A date-time where a block is expected reads as a table of one unknown key.
  auto dt = request_from_toml(kHead + "ws = 1979-05-27\n");
  ASSERT_TRUE(dt) << dt.error().message;
  EXPECT_EQ(dt->ws, WsSettings{});
}

TEST(RequestToml, DelayTakesTheWholeUnsignedRange) {
  // This delay is 2^64 - 1, beyond the signed 64-bit range that TOML integers normally have. It
  // must be read and written without turning negative. One more, 18446744073709551616, does not
  // fit in 64 bits and fails the read.
  const std::string text = kHead + "\n[[examples]]\nstatus = 200\ndelayMs = 18446744073709551615\nbody = \"a\"\n";
  auto r = request_from_toml(text);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->examples.size(), 1u);
  EXPECT_EQ(r->examples[0].delayMs, 18446744073709551615ULL);
  EXPECT_NE(write_request_toml(*r).find("delayMs = 18446744073709551615\n"), std::string::npos);
  auto beyond = request_from_toml(kHead + "[[examples]]\nstatus = 200\ndelayMs = 18446744073709551616\n");
  ASSERT_FALSE(beyond);
  EXPECT_NE(beyond.error().message.find("not representable in 64 bits"), std::string::npos) << beyond.error().message;
}

TEST(RequestToml, LegacyMockIsReadAsIs) {
  auto r = request_from_toml(kHead + "[mock]\nstatus = 201\nbody = \"made\"\nextra = 1\n");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(r->mock);
  EXPECT_EQ(r->mock->status, 201);
  // Reading leaves the mock where it was; this separate step turns it into an example and points
  // mockExample at it. Afterwards the writer has no [mock] table to put out, so the old form
  // disappears at the next save.
  migrate_legacy_mock(*r);
  ASSERT_EQ(r->examples.size(), 1u);
  EXPECT_EQ(r->mockExample, "mock");
  EXPECT_EQ(write_request_toml(*r).find("[mock]"), std::string::npos);
}

TEST(RequestToml, WrittenLayout) {
  HttpRequest r;
  r.id = "r1";
  r.method = "POST";
  r.url = "u";
  // The form has no fields, to show that empty lists are written as [] rather than left out. Plain
  // keys come before the tables in the expected text, because a key after a table header would
  // belong to that table. Optional parts that are unset, such as grpc, are not written.
  r.body = BodyFormUrlEncoded{};
  r.examples = {Example{}};
  r.ws = WsSettings{};
  EXPECT_EQ(write_request_toml(r),
            "id = \"r1\"\nname = \"\"\nmethod = \"POST\"\nurl = \"u\"\nparams = []\nheaders = []\n"
            "\n[body]\ntype = \"formUrlEncoded\"\nfields = []\n"
            "\n[auth]\ntype = \"none\"\n"
            "\n[[examples]]\nid = \"\"\nname = \"\"\nstatus = 200\nheaders = []\nbody = \"\"\ndelayMs = 0\n"
            "\n[ws]\nmessage = \"\"\nformat = \"text\"\nsaved = []\n");

  OAuth2 oauth;
  // A new request replaces the old one so that no examples or ws block follows [auth]. The count
  // below runs from that header to the end of the text and would include their lines.
  r = HttpRequest{.method = "GET", .url = "u", .auth = oauth};
  const std::string text = write_request_toml(r);
  const std::string auth = text.substr(text.find("[auth]"));
  EXPECT_EQ(std::count(auth.begin(), auth.end(), '\n'), 16) << auth;  // header and fifteen keys

  // An empty content type and an unset one are different: the first is written as an empty string,
  // the second leaves the key out.
  r.body = BodyRaw{"x", ""};
  EXPECT_NE(write_request_toml(r).find("content_type = \"\"\n"), std::string::npos);
  r.body = BodyRaw{"x", std::nullopt};
  EXPECT_EQ(write_request_toml(r).find("content_type"), std::string::npos);
}

TEST(RequestToml, WriteThenReadGivesTheSameRequest) {
  HttpRequest r;
  r.id = "id";
  r.name = "All";
  r.method = "PATCH";
  // Both kinds of quote are in the url, and the rows below add line breaks, a tab and a carriage
  // return, so the writer has to quote or escape each correctly for the text to read back the
  // same.
  r.url = "https://x/{{a}}?q='\"";
  // The two rows share the key a and must both survive in this order, with the second still
  // disabled.
  r.params = {{"a", "line\nbreak", true}, {"a", "\t tab", false}};
  r.headers = {{"H", "\r\n", true}};
  r.body = BodyGraphQl{"query { x }", "{\"v\": 1}", "Op"};
  r.auth = AuthApiKey{"X-Key", "{{secret:k}}", ApiKeyLocation::query};
  // Uses the largest values the reader accepts, 65535 for the status and 2^64 - 1 for the delay.
  r.examples = {Example{"e", "E", 65535, {{"a", "b", true}}, "body", 18446744073709551615ULL, "", "d"}};
  r.mockExample = "e";
  // Holds both triple quotes, so neither multi-line string form of TOML can take it without
  // escaping.
  r.description = "'''\"\"\"";
  GrpcSettings g;
  g.saved = {WsSavedMessage{"s", "S", "b", MessageFormat::text}};
  r.grpc = g;
  auto back = request_from_toml(write_request_toml(r));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, r);
}

TEST(MetaToml, LayoutAndDefaults) {
  FolderMeta m;
  m.id = "f";
  m.order = {"a.toml", "b.toml"};
  // The order goes one name to a line with a comma after the last. The unset auth is left out of
  // the text.
  EXPECT_EQ(write_meta(m), "id = \"f\"\nname = \"\"\norder = [\n    \"a.toml\",\n    \"b.toml\",\n]\n");
  auto empty = meta_from_toml("");
  ASSERT_TRUE(empty);
  // A missing auth stays unset, apart from the explicit none below. The loader needs the
  // difference: for a folder, unset means inherit, while none turns auth off.
  EXPECT_FALSE(empty->auth);
  auto none = meta_from_toml("unknown = 1\n[auth]\ntype = \"none\"\n");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->auth, Auth(AuthNone{}));
  auto bad = meta_from_toml("order = \"a\"\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(problem(bad.error()), "invalid type: string \"a\", expected a sequence");
}

}  // namespace
}  // namespace molvek::store
