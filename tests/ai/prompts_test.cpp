// The prompts' user texts, the exchange as the model reads it, and the readers of the answers.

#include <gtest/gtest.h>

#include "core/ai/prompts.hpp"

namespace molvek::ai {
namespace {

// Feeds fixed requests, responses and model replies to the prompt helpers and compares the text or
// values that come back; no test here makes an AI call. The first half goes outward:
// order_request() and not_found() pass through describe_exchange, whose text the user-text
// builders then extend. The second half goes inward: first_json_object cuts an object out of a
// reply, and the readers turn replies into tests, extractions or a request. The tests-answer cases
// also need order(), because proposals are judged against a real response.
model::HttpRequest order_request() {
  model::HttpRequest r;
  r.method = "get";
  r.url = "https://api.test/orders/{{id}}";
  r.headers = {{"Accept", "application/json", true}, {"X-Off", "no", false}};
  r.auth = model::AuthBearer{"{{token}}"};
  return r;
}

// The 12 ms, the status and the single header all reappear in the golden text, so changing a value
// here breaks the tests that quote it.
http::HttpResponse not_found() {
  http::HttpResponse r;
  r.status = 404;
  r.statusText = "Not Found";
  r.timeMs = 12;
  r.headers = {{"content-type", "application/json"}};
  r.body = R"({"error":"no order 7"})";
  return r;
}

// Pins the whole layout, blank lines included. The lower-case "get" comes out as GET, {{id}}
// becomes 7 from the variables, the switched-off X-Off header is absent, and the bearer token
// shows as *** although its variable has a value.
TEST(AiDescribeExchange, GoldenText) {
  EXPECT_EQ(describe_exchange(order_request(), {{"id", "7"}, {"token", "tok-123456"}}, not_found()),
            "Request:\n"
            "GET https://api.test/orders/7\n"
            "Accept: application/json\n"
            "Authorization: Bearer ***\n"
            "\n"
            "Request body:\n"
            "(none)\n"
            "\n"
            "Response: 404 Not Found in 12 ms\n"
            "content-type: application/json\n"
            "\n"
            "Response body:\n"
            "{\"error\":\"no order 7\"}\n");
}

// With no response headers the header block still takes its own line end, hence three newlines
// between "in 12 ms" and "Response body". The size shown comes from sizeBytes: four base64
// characters hold at most three bytes, yet the text says 512.
TEST(AiDescribeExchange, BodiesOfEveryKind) {
  http::HttpResponse binary = not_found();
  binary.headers.clear();
  binary.body = "AAEC";
  binary.bodyIsBase64 = true;
  binary.sizeBytes = 512;
  model::HttpRequest form;
  form.method = "POST";
  form.url = "http://h/";
  // The pair "a b" = "c&d" is form-encoded to a+b=c%26d. The expected newline straight after it
  // proves that the disabled x=1 was left out.
  form.body = model::BodyFormUrlEncoded{{{"a b", "c&d", true}, {"x", "1", false}}};
  std::string text = describe_exchange(form, {}, binary);
  EXPECT_NE(text.find("\nRequest body:\na+b=c%26d\n"), std::string::npos) << text;
  EXPECT_NE(text.find("in 12 ms\n\n\nResponse body:\n<binary, 512 bytes>\n"), std::string::npos) << text;

  model::HttpRequest multipart = form;
  multipart.body = model::BodyMultipart{{{"file", "/tmp/x", true, true}, {"note", "hi", false, true}}};
  text = describe_exchange(multipart, {}, not_found());
  EXPECT_NE(text.find("\nRequest body:\nfile=<file>\nnote=hi\n"), std::string::npos) << text;
}

// In UTF-8 "é" takes two bytes, so the body is 20000 characters but 20001 bytes and must come back
// whole. One more "é" makes 20001 characters and is cut back to the body. The marker is added on
// top of the limit, so at limit 0 "ab" becomes the marker alone, while an empty text has nothing
// to cut and gets none.
TEST(AiTruncateChars, CountsCharactersNotBytes) {
  const std::string body = std::string(19999, 'a') + "é";
  EXPECT_EQ(truncate_chars(body, 20000), body);
  EXPECT_EQ(truncate_chars(body + "é", 20000), body + "\n…(truncated)");
  EXPECT_EQ(truncate_chars("", 0), "");
  EXPECT_EQ(truncate_chars("ab", 0), "\n…(truncated)");
}

// Braces inside strings must not count, and an escaped quote must not end a string, while the
// quote after an escaped backslash must. A stray closing brace before the object is skipped. An
// outer object that never closes gives nothing, even though the inner {"x": 1} is complete: the
// search does not start again inside it.
TEST(AiFirstJsonObject, Table) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"no object", std::nullopt},
      {"Sure!\n```json\n{\"a\": {\"b\": 1}}\n```\nDone {x}", R"({"a": {"b": 1}})"},
      {R"(x {"s": "a } b", "q": "say \"}\" now"} y)", R"({"s": "a } b", "q": "say \"}\" now"})"},
      {R"({"a": [1, {"b": 2}], "c": "\\"} tail)", R"({"a": [1, {"b": 2}], "c": "\\"})"},
      {R"({"unbalanced": {"x": 1})", std::nullopt},
      {"}{}", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = first_json_object(c.text);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.want);
  }
}

// The two assertions differ in their last flag, and both must be listed. The path " $.error " is
// trimmed, and a body assertion prints its path without naming the source.
TEST(AiUserTexts, TestsExplainAndRequest) {
  model::HttpRequest r = order_request();
  r.assertions = {{model::ValueSource::status, "", model::AssertionOp::eq, "404", false},
                  {model::ValueSource::body, " $.error ", model::AssertionOp::exists, "", true}};
  const std::string exchange = describe_exchange(r, {{"id", "7"}}, not_found());
  EXPECT_EQ(tests_user_text(r, {{"id", "7"}}, not_found(), std::string("de-DE")),
            exchange + "\nExisting tests:\nstatus == 404\n$.error exists\n\nUser language: de-DE\n");
  // Without assertions and without a language the result is the bare exchange, so neither heading
  // may appear with nothing under it.
  EXPECT_EQ(tests_user_text(order_request(), {{"id", "7"}}, not_found(), std::nullopt),
            describe_exchange(order_request(), {{"id", "7"}}, not_found()));
  // The same request still carries its assertions, but the explain text leaves them out and adds
  // only the language line.
  EXPECT_EQ(explain_user_text(r, {{"id", "7"}}, not_found(), std::string("fr")),
            exchange + "\nAnswer in this language: fr\n");

  // The open request is quoted as typed: "post" stays in lower case and {{baseUrl}} stays
  // unresolved, unlike in describe_exchange.
  model::HttpRequest current;
  current.method = "post";
  current.url = "{{baseUrl}}/orders";
  EXPECT_EQ(request_user_text("POST an order\nwith two items", current, {"baseUrl", "secret:token"}),
            "Description: POST an order\nwith two items\n"
            "Available variables: baseUrl, secret:token\n"
            "The request currently open (use it as a starting point if relevant): post {{baseUrl}}/orders\n");
  // A URL of blanks counts as no open request, and an empty variable list drops its line too, so
  // only the description is left.
  current.url = "  ";
  EXPECT_EQ(request_user_text("x", current, {}), "Description: x\n");
}

// The 96 characters reach one past the first line break, which pins how the first two lines join.
// Neither long prompt ends in a newline, so 18 breaks mean 19 lines and 11 mean 12; adding or
// removing a prompt line means changing these counts.
TEST(AiPrompts, LinesAsWritten) {
  EXPECT_EQ(kTestsPrompt.substr(0, 96),
            "You write API tests for the desktop API client Molvek, from one real request and its response.\nR");
  EXPECT_TRUE(kTestsPrompt.ends_with("\n- Skip tests that already exist (listed below, if any)."));
  EXPECT_EQ(std::count(kTestsPrompt.begin(), kTestsPrompt.end(), '\n'), 18);
  EXPECT_EQ(kExplainPrompt.find('\n'), std::string_view::npos);
  EXPECT_TRUE(kRequestPrompt.ends_with("as a pretty-printed JSON string."));
  EXPECT_EQ(std::count(kRequestPrompt.begin(), kRequestPrompt.end(), '\n'), 11);
}

// Each result is flattened to five parts joined by spaces, so an empty part leaves a doubled or
// trailing space: "status eq  200 " has no path and no reason. A missing source reads as body, a
// null expected value as empty, and other JSON values as their compact text. A wrong type is
// forgiven for reason but rejects the element for path or enabled.
TEST(AiProposedTest, LenientReading) {
  struct Case {
    const char* name;
    const char* element;
    std::optional<std::string> want;  // "source op path expected reason"
  } cases[] = {
      {"number expected", R"({"source":"status","op":"eq","expected":200})", "status eq  200 "},
      {"null expected", R"({"path":"$.a","op":"exists","expected":null,"reason":"r"})", "body exists $.a  r"},
      {"object expected", R"({"op":"eq","path":"$.a","expected":{"b":[1,true]}})", R"(body eq $.a {"b":[1,true]} )"},
      {"tag as object", R"({"source":{"header":null},"op":{"contains":null},"path":"x","expected":"y"})", "header contains x y "},
      {"reason of another type", R"({"op":"gt","source":"time","expected":"100","reason":5})", "time gt  100 "},
      {"enabled false still accepted", R"({"op":"eq","enabled":false})", "body eq   "},
      {"unknown op", R"({"op":"equals"})", std::nullopt},
      {"source in other case", R"({"op":"eq","source":"Body"})", std::nullopt},
      {"unknown source", R"({"op":"eq","source":"cookie"})", std::nullopt},
      {"missing op", R"({"source":"status"})", std::nullopt},
      {"tag object with two members", R"({"op":{"eq":null,"ne":null}})", std::nullopt},
      {"tag object not null", R"({"op":{"eq":1}})", std::nullopt},
      {"path not a string", R"({"op":"eq","path":3})", std::nullopt},
      {"enabled not a boolean", R"({"op":"eq","enabled":"yes"})", std::nullopt},
      {"not an object", R"("eq")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_proposed_test(json::Value::parse(c.element));
    std::optional<std::string> text;
    if (got) {
      const auto& a = got->assertion;
      // Even an element that says enabled false yields an enabled assertion; the member is checked
      // for its type and its value is then ignored.
      EXPECT_TRUE(a.enabled);
      text = std::string(json::enum_name(a.source)) + " " + std::string(json::enum_name(a.op)) + " " + a.path + " " +
             a.expected + " " + got->reason;
    }
    EXPECT_EQ(text, c.want);
  }
  // An extraction needs a variable that is a string; a missing one and a number are both refused.
  EXPECT_FALSE(read_proposed_extraction(json::Value::parse(R"({"source":"body"})")));
  EXPECT_FALSE(read_proposed_extraction(json::Value::parse(R"({"variable":7})")));
  auto e = read_proposed_extraction(json::Value::parse(R"({"variable":"id","source":"header","path":"x-id","enabled":false})"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->extraction.variable, "id");
  EXPECT_EQ(e->extraction.source, model::ValueSource::header);
  EXPECT_TRUE(e->extraction.enabled);
}

// The 200 status and the id "ord_1" decide which proposals below pass and what value an extraction
// shows.
http::HttpResponse order() {
  http::HttpResponse r;
  r.status = 200;
  r.statusText = "OK";
  r.headers = {{"content-type", "application/json"}};
  r.body = R"({"id":"ord_1","items":[1,2]})";
  return r;
}

// Three of the six proposals survive: status 200, notExists on $.missing, and the ord_* match.
// Status 201, exists on the absent path and the unknown op "equals" are dropped without failing
// the answer. The blank summary becomes no summary, the unknown member "other" is ignored, and one
// of the three extractions remains.
TEST(AiTestsAnswer, FiltersAndEvaluates) {
  auto r = read_tests_answer(R"(Here: {"summary":"  ","tests":[
      {"source":"status","op":"eq","expected":200},
      {"source":"status","op":"eq","expected":201},
      {"path":"$.missing","op":"exists"},
      {"path":"$.missing","op":"notExists"},
      {"path":"$.id","op":"matches","expected":"ord_*"},
      {"op":"equals"}],
    "extract":[{"variable":"orderId","path":"$.id"},{"variable":" orderId "},{"variable":""}],
    "other": 1})",
                             order());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->source, "ai");
  EXPECT_EQ(r->summary, std::nullopt);
  ASSERT_EQ(r->tests.size(), 3u);
  EXPECT_EQ(r->tests[0].assertion.expected, "200");
  EXPECT_TRUE(r->tests[0].passed);
  EXPECT_EQ(r->tests[1].assertion.op, model::AssertionOp::notExists);
  EXPECT_TRUE(r->tests[2].passed);
  ASSERT_EQ(r->extract.size(), 1u);
  // The value is looked up in the response body at $.id; the reply itself does not contain it.
  EXPECT_EQ(r->extract[0].value, "ord_1");
}

// An empty object, an unknown op and a path absent from the body all end in the same "no usable
// tests" error, even when an extraction is present. An object that never closes is reported as no
// object at all.
TEST(AiTestsAnswer, Failures) {
  struct Case {
    const char* reply;
    const char* want;
  } cases[] = {
      {"no braces here", "could not read Claude's answer: no JSON object in the answer"},
      {R"({"tests": [)", "could not read Claude's answer: no JSON object in the answer"},
      {R"({"tests":[{"op":"equals"}],"extract":[{"variable":"id"}]})", "could not read Claude's answer: no usable tests in the answer"},
      {R"({"tests":[{"path":"$.nope","op":"eq"}]})", "could not read Claude's answer: no usable tests in the answer"},
      {R"({})", "could not read Claude's answer: no usable tests in the answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto r = read_tests_answer(c.reply, order());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
  }
  // The reader's own words with the place inside the slice.
  for (const char* reply : {R"({"summary": 5, "tests": []})", R"({"tests": [], "tests": []})", R"({"extract": {}})"}) {
    // Unlike an unknown op, which costs one test, a member of the wrong type or a repeated member
    // fails the whole answer.
    SCOPED_TRACE(reply);
    auto r = read_tests_answer(reply, order());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("could not read Claude's answer: ", 0), 0u);
    EXPECT_NE(r.error().text().find(" at line 1 column "), std::string::npos) << r.error().text();
  }
  // A body that is not JSON drops no test for its path.
  http::HttpResponse text = order();
  text.body = "plain";
  auto kept = read_tests_answer(R"({"tests":[{"path":"$.id","op":"exists"}]})", text);
  ASSERT_TRUE(kept);
  // The test is kept but marked as not passed, so being kept does not imply passing.
  EXPECT_FALSE(kept->tests.at(0).passed);
}

// The query is moved out of the URL and placed before the listed parameters, giving page, limit,
// q. The fragment is removed, and " post " is trimmed and put in upper case.
TEST(AiRequestAnswer, ReadAndMended) {
  auto r = read_request_answer(
      "Here you go:\n" R"({"id":"x1","name":"List","method":" post ","url":"{{baseUrl}}/o?page=2&limit=10#top",)"
      R"("params":[{"key":"q","value":"a","enabled":true}],"body":{"type":"raw","content":"<a/>","contentType":"application/xml"},"extra":1})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->url, "{{baseUrl}}/o");
  ASSERT_EQ(r->params.size(), 3u);
  EXPECT_EQ(r->params[0].key, "page");
  EXPECT_EQ(r->params[1].value, "10");
  EXPECT_EQ(r->params[2].key, "q");
  EXPECT_EQ(std::get<model::BodyRaw>(r->body).content_type, "application/xml");
  EXPECT_EQ(r->id, "x1");

  // Only the start of the text is compared, which leaves the column number of the missing field
  // open.
  struct Case {
    const char* reply;
    const char* want;  // start of the text
  } failures[] = {
      {"nothing", "could not read Claude's answer: no JSON object in the answer"},
      {R"({"method":"GET"})", "could not read Claude's answer: missing field `url` at line 1 column "},
      {R"({"method":"GE T{}","url":"http://h/"})", "could not read Claude's answer: the answer's method is not an HTTP method"},
      {R"({"method":"","url":"http://h/"})", "could not read Claude's answer: the answer's method is not an HTTP method"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.reply);
    auto f = read_request_answer(c.reply);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text().substr(0, std::string(c.want).size()), c.want);
  }
  // The URL is 9 + 102400 bytes, well past the 16384 limit, inside otherwise valid JSON, so only
  // the length can be the cause.
  const std::string long_url = R"({"method":"GET","url":"http://h/)" + std::string(100 * 1024, 'a') + "\"}";
  auto f = read_request_answer(long_url);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "could not read Claude's answer: the answer's URL is longer than 16384 bytes");
}

}  // namespace
}  // namespace molvek::ai
