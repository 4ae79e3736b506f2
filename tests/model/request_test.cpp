/*
 * Exercises the request, the type that holds the other parts: body, auth, extractions, assertions,
 * examples and the protocol blocks. The table checks defaults, exact error texts and positions
 * through the shared runner. Further tests cover nesting depth, a round trip of a richly filled
 * request, lists, and the method names that mark WebSocket and gRPC. The last one follows the
 * migration of an old `mock` into an example. `mock` is read but not written, so a request that
 * still holds one does not survive a round trip unchanged.
 */
#include <gtest/gtest.h>

#include "core/model/model.hpp"
#include "tests/model/cases.hpp"

namespace molvek::model {
namespace {

using molvek::testing::ReadCase;

// The members that are written even when they hold their defaults. It is a macro because the
// expected texts are built by joining neighbouring string literals, which a constant could not do.
// It has no comma at either end: the literal before it must end in one, and the closing brace
// follows separately.
#define MINIMAL R"("params":[],"headers":[],"body":{"type":"none"},"auth":{"type":"none"})"

// Null means absent for `folderId`, `mockExample`, `ws`, `grpc` and `mock`, but is an error for
// `description`, `params`, `body` and `auth`. An empty string in `folderId` or `mockExample`
// counts as present and is written. A `mock` is dropped on writing, yet it is still read in full,
// so a bad one makes the request fail.
const ReadCase kRequestCases[] = {
    {"method and url", R"({"method":"GET","url":"u"})", "", nullptr, R"({"id":"","name":"","method":"GET","url":"u",)" MINIMAL "}"},
    {"no url", R"({"method":"GET"})", "missing field `url`", "missing field `url` at line 1 column 16"},
    {"nothing", "{}", "missing field `method`"},
    {"folderId case", R"({"method":"GET","url":"u","folderID":"f"})", "", nullptr, R"({"id":"","name":"","method":"GET","url":"u",)" MINIMAL "}"},
    {"method kept as read", R"({"method":"wS","url":"u"})", "", nullptr, R"({"id":"","name":"","method":"wS","url":"u",)" MINIMAL "}"},
    {"null optionals are absent", R"({"method":"GET","url":"u","folderId":null,"mockExample":null,"ws":null,"grpc":null,"mock":null})", "", nullptr,
     R"({"id":"","name":"","method":"GET","url":"u",)" MINIMAL "}"},
    {"null description", R"({"method":"GET","url":"u","description":null})", "invalid type: null, expected a string"},
    {"null params", R"({"method":"GET","url":"u","params":null})", "invalid type: null, expected a sequence"},
    {"null body", R"({"method":"GET","url":"u","body":null})", "invalid type: null, expected internally tagged enum Body"},
    {"null auth", R"({"method":"GET","url":"u","auth":null})", "invalid type: null, expected internally tagged enum Auth"},
    {"empty optionals are present", R"({"method":"GET","url":"u","folderId":"","mockExample":""})", "", nullptr,
     R"({"id":"","name":"","method":"GET","url":"u",)" MINIMAL R"(,"mockExample":"","folderId":""})"},
    {"empty lists and description left out", R"({"method":"GET","url":"u","extract":[],"assertions":[],"examples":[],"description":""})", "", nullptr,
     R"({"id":"","name":"","method":"GET","url":"u",)" MINIMAL "}"},
    {"mock never written", R"({"method":"GET","url":"u","mock":{"status":404}})", "", nullptr, R"({"id":"","name":"","method":"GET","url":"u",)" MINIMAL "}"},
    {"bad mock fails", R"({"method":"GET","url":"u","mock":{}})", "missing field `status`"},
    {"array of four", R"(["i","n","POST","u"])", "", nullptr, R"({"id":"i","name":"n","method":"POST","url":"u",)" MINIMAL "}"},
    {"empty array", "[]", "invalid length 2, expected struct HttpRequest with 17 elements"},
    {"array of three", R"(["i","n","GET"])", "invalid length 3, expected struct HttpRequest with 17 elements"},
    {"array too long", R"(["i","n","GET","u",[],[],["none"],["none"],[],[],[],null,"",null,null,null,null,1])",
     "invalid length 18, expected fewer elements in array", "trailing characters at line 1 column 81"},
    {"string", R"("GET /")", "invalid type: string \"GET /\", expected struct HttpRequest"},
    {"number", "5", "invalid type: integer `5`, expected struct HttpRequest"},
    {"body fault placed after the request", R"({"method":"GET","url":"u","body":{"type":"raw"}})", "missing field `content`",
     "missing field `content` at line 1 column 48"},
    {"body fault placed after the body", R"({"method":"GET","url":"u","body":{"type":"raw"},"name":"n"})", "missing field `content`",
     "missing field `content` at line 1 column 47"},
    {"line counting", "{\n  \"method\": \"GET\",\n  \"url\": 7\n}", "invalid type: integer `7`, expected a string",
     "invalid type: integer `7`, expected a string at line 3 column 10"},
    {"array with union elements", R"(["i","n","GET","u",[["a","1"]],[],["json","x"],["bearer","t"]])", "", nullptr,
     R"({"id":"i","name":"n","method":"GET","url":"u","params":[{"key":"a","value":"1","enabled":true}],"headers":[],"body":{"type":"json","content":"x"},"auth":{"type":"bearer","token":"t"}})"},
    {"union fault in the array form", R"(["i","n","GET","u",[],[],["raw","x"],["none"]])",
     "invalid length 1, expected struct variant Body::Raw with 2 elements",
     "invalid length 1, expected struct variant Body::Raw with 2 elements at line 1 column 37"},
    {"trailing text", R"({"method":"GET","url":"u"} x)", "", "trailing characters at line 1 column 28"},
    {"duplicate url", R"({"method":"GET","url":"a","url":"b"})", "", "duplicate field `url` at line 1 column 31"},
};

// The position of a fault inside a union depends on what follows it. With `body` as the last
// member, the missing `content` is placed at the request's closing brace, column 48; with `name`
// after it, at the body's own brace, column 47. In the array form it lands on the comma after the
// union, column 37.
TEST(HttpRequest, ReadsEveryFormWithTheExactTexts) {
  molvek::testing::run_read_cases<HttpRequest>(kRequestCases);
}

TEST(HttpRequest, NestingLimits) {
  // A member that names no field may nest deeply: it is skipped without recursion.
  std::string deep = R"({"method":"GET","url":"u","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // Skipping 100000 open brackets one call per level could exhaust the stack, so this guards the
  // way unknown members are passed over.
  EXPECT_TRUE(HttpRequest::from_json_str(deep));
  // Set aside inside a union, the same member is held, so it meets the limit.
  auto nested = [](int depth) {
    return R"({"method":"GET","url":"u","body":{"type":"none","x":)" + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + "}}";
  };
  // The highest depth that is accepted.
  EXPECT_TRUE(HttpRequest::from_json_str(nested(125)));  // with the request and the body: 127 levels
  auto too_deep = HttpRequest::from_json_str(nested(126));
  ASSERT_FALSE(too_deep);
  // The text in front of the brackets is 52 characters long, so column 178 is the 126th bracket.
  // Together with the request and the body it opens level 128.
  EXPECT_EQ(too_deep.error().message, "recursion limit exceeded at line 1 column 178");
}

// Builds a request with values that are easy to lose on the way. `mock` is left unset on purpose
// of the comparison: it is not written, so the request read back could not be equal.
HttpRequest rich_request() {
  HttpRequest r;
  r.id = "r1";
  // Quotes, a newline, a tab and a control character may not stand raw in a JSON string, so the
  // writer has to escape them and the reader has to undo it.
  r.name = "Create \"order\"\n\t\x01";
  r.method = "POST";
  r.url = "{{base}}/orders";
  r.params = {{"a", "1", true}, {"b", "", false}};
  r.headers = {{"Content-Type", "application/json", true}};
  r.body = BodyMultipart{{{"f", "/tmp/x", true, true}, {"g", "v", false, false}}};
  OAuth2 o;
  o.grant = OAuth2Grant::password;
  o.username = "ü";
  r.auth = o;
  r.extract = {{"token", ValueSource::body, "$.token", true}};
  r.assertions = {{ValueSource::status, "", AssertionOp::eq, "201", true}, {ValueSource::header, "x", AssertionOp::matches, "^a", false}};
  // The empty string is a request body that is present but empty. Reading it back as absent would
  // make the objects differ.
  r.examples = {{"e", "Created", 201, {{"X", "1", true}}, "{}", 5, std::string(""), "notes"}};
  r.mockExample = "e";
  r.description = "desc";
  r.folderId = "f1";
  // The draft and the saved message have different formats, so a reader that mixed up the two
  // would be noticed.
  r.ws = WsSettings{"hi", MessageFormat::json, {{"1", "n", "b", MessageFormat::text}}};
  r.grpc = GrpcSettings{"pkg.S", "M", "{}", GrpcSource::proto, {"a.proto"}, {"/inc"}, {}};
  return r;
}

// Takes the request through text, through a value built directly, and through a value parsed from
// text, which is the form a command argument has.
TEST(HttpRequest, RoundTripsThroughEveryPath) {
  HttpRequest r = rich_request();
  std::string text = r.to_json();
  auto from_text = HttpRequest::from_json_str(text);
  ASSERT_TRUE(from_text) << from_text.error().message;
  EXPECT_EQ(*from_text, r);
  auto from_value = HttpRequest::from_value(r.to_value());
  ASSERT_TRUE(from_value) << from_value.error().message;
  EXPECT_EQ(*from_value, r);
  // Both writers must agree to the byte, including key order and escapes.
  EXPECT_EQ(r.to_value().dump(), text);
  auto from_ipc = HttpRequest::from_value(json::Value::parse(text));
  ASSERT_TRUE(from_ipc);
  EXPECT_EQ(from_ipc->to_json(), text);
  // Key order is the declaration order.
  EXPECT_LT(text.find("\"examples\""), text.find("\"mockExample\""));
  EXPECT_LT(text.find("\"description\""), text.find("\"folderId\""));
}

TEST(HttpRequest, ListsFailAsAWholeAndWriteInOrder) {
  // Two good requests stand before the bad one, so a reader that returned what it had so far would
  // be caught.
  auto bad = HttpRequest::list_from_value(json::Value::parse(R"([{"method":"GET","url":"a"},{"method":"GET","url":"b"},{"url":"c"}])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "missing field `method`");
  // A single request is not taken for a list of one.
  auto object = HttpRequest::list_from_value(json::Value::parse(R"({"method":"GET","url":"a"})"));
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().message, "invalid type: map, expected a sequence");
  std::string out;
  // An empty list still has to give valid JSON, so the brackets are written even without elements.
  HttpRequest::write_json_list({}, out);
  EXPECT_EQ(out, "[]");
}

TEST(HttpRequest, DefaultAndProtocolMarks) {
  HttpRequest d = HttpRequest::make_default();
  EXPECT_EQ(d.to_json(), R"({"id":"","name":"","method":"GET","url":"",)" MINIMAL "}");
  // The marks ignore case, while reading keeps the method as it was spelled; code that compares
  // the method directly would miss `wS`.
  for (const char* m : {"WS", "ws", "wS"}) {
    HttpRequest r;
    r.method = m;
    EXPECT_TRUE(r.is_websocket()) << m;
    EXPECT_FALSE(r.is_grpc());
  }
  HttpRequest g;
  g.method = "gRpc";
  EXPECT_TRUE(g.is_grpc());
}

// Covers the three cases of the migration: a mock without examples, a mock beside examples, and no
// mock at all.
TEST(MigrateLegacyMock, TurnsTheMockIntoAnExampleOnlyWithoutExamples) {
  MockResponse mock{404, {{"X", "1", true}}, "gone", 7};
  HttpRequest with_mock;
  with_mock.mock = mock;
  // This earlier choice must be replaced, since the new example is the one to be served from now
  // on.
  with_mock.mockExample = "other";
  migrate_legacy_mock(with_mock);
  EXPECT_FALSE(with_mock.mock);
  ASSERT_EQ(with_mock.examples.size(), 1u);
  // The id `mock` and the name `Mock` are fixed, and status, headers, body and delay are copied
  // over. The outer parentheses are needed because the preprocessor would otherwise split the
  // macro's arguments at the commas inside the braces.
  EXPECT_EQ(with_mock.examples[0], (Example{"mock", "Mock", 404, {{"X", "1", true}}, "gone", 7, std::nullopt, ""}));
  EXPECT_EQ(with_mock.mockExample, "mock");
  HttpRequest again = with_mock;
  migrate_legacy_mock(again);
  // A second run changes nothing, because the first one has cleared `mock`; the migration can be
  // repeated on the same request.
  EXPECT_EQ(again, with_mock);

  HttpRequest has_examples;
  has_examples.mock = mock;
  has_examples.examples = {Example{"e", "E", 200, {}, "", 0, std::nullopt, ""}};
  has_examples.mockExample = "e";
  // The expected request is copied before the migration and differs only in the cleared `mock`:
  // existing examples win, the mock's content is dropped and the chosen example stays.
  HttpRequest expected = has_examples;
  expected.mock.reset();
  migrate_legacy_mock(has_examples);
  EXPECT_EQ(has_examples, expected);

  HttpRequest no_mock;
  no_mock.mockExample = "x";
  HttpRequest before = no_mock;
  migrate_legacy_mock(no_mock);
  // Without a mock nothing is touched, not even a `mockExample` that matches no example.
  EXPECT_EQ(no_mock, before);
}

}  // namespace
}  // namespace molvek::model
