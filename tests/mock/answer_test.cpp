// The answer to a parsed call: example choice, templating, the error bodies and the head.

#include <gtest/gtest.h>

#include "core/mock/answer.hpp"

namespace molvek::mock {
namespace {

// Headers stay empty here. An empty id is allowed, since build_routes gives such an example an id
// from its position in the list.
model::Example example(std::string id, std::uint16_t status, std::string name = "", std::string body = "") {
  model::Example e;
  e.id = std::move(id);
  e.status = status;
  e.name = std::move(name);
  e.body = std::move(body);
  return e;
}

// One GET route with the key "r1" and two 404 examples, so a choice by code alone has to settle on
// the first of them.
std::vector<MockRoute> users_routes() {
  model::HttpRequest r;
  r.id = "r1";
  r.name = "User";
  r.method = "GET";
  r.url = "{{base}}/users/{{id}}";
  // The order matters: the examples without an id become "ex0", "ex1" and "ex2", and the header id
  // case below asks for "ex1". The 200 comes first and is therefore the default.
  r.examples = {example("", 200, "", R"({"id": "{{id}}"})"), example("", 404, "Not found"),
                example("", 500), example("e3", 201, "Created"), example("e4", 404, "Gone for good")};
  // Only the first of these may reach an answer: the second is switched off and the third has no
  // key.
  r.examples[0].headers = {{"X-User", "{{id}}", true}, {"X-Off", "x", false}, {"", "no key", true}};
  return build_routes({r});
}

// The target is given as on the request line, query included and escapes undecoded. Without a Host
// header the call passes the host check.
CallHead call(std::string target, HeaderList headers = {}, std::string method = "GET") {
  return CallHead{std::move(method), std::move(target), std::move(headers)};
}

// A header's number counts as a code even when out of range (999), while a query number is a code
// only from 100 to 599, so 42 becomes a name. The query beats a header of the same kind only: a
// header name and a query code are kept together.
TEST(ExampleChoice, HeadersAndQuery) {
  struct Case {
    const char* name;
    HeaderList headers;
    // The text after the question mark, still encoded: "not+found%21" must come out as "not
    // found!". nullopt stands for a target without a query.
    std::optional<std::string_view> query;
    // The fields are id, name and code in that order; {} means the call expressed no choice.
    ExampleChoice want;
  } cases[] = {
      {"nothing", {}, std::nullopt, {}},
      {"code header", {{"X-Mock-Response-Code", " 500 "}}, std::nullopt, {std::nullopt, std::nullopt, 500}},
      {"code not a number", {{"x-mock-response-code", "5x"}}, std::nullopt, {}},
      {"code out of range still counts", {{"x-mock-response-code", "999"}}, std::nullopt, {std::nullopt, std::nullopt, 999}},
      {"first header only, empty is absent",
       {{"x-mock-response-name", " "}, {"x-mock-response-name", "Later"}}, std::nullopt, {}},
      {"id header", {{"x-mock-response-id", "ex1"}}, std::nullopt, {"ex1", std::nullopt, std::nullopt}},
      {"query code beats header code", {{"x-mock-response-code", "500"}}, "__example=404", {std::nullopt, std::nullopt, 404}},
      {"query name, plus and escapes", {}, "a=1&__example=not+found%21", {std::nullopt, "not found!", std::nullopt}},
      {"query number outside 100-599 is a name", {}, "__example=42", {std::nullopt, "42", std::nullopt}},
      {"empty query value is the empty name", {}, "__example=", {std::nullopt, "", std::nullopt}},
      {"key is exact and undecoded", {}, "__Example=404&%5F_example=1&__example", {}},
      {"first __example only", {}, "__example=201&__example=500", {std::nullopt, std::nullopt, 201}},
      {"header name plus query code", {{"x-mock-response-name", "Created"}}, "__example=201", {std::nullopt, "Created", 201}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(example_choice(c.headers, c.query), c.want);
  }
}

// Rows run against an empty Selection, so a call without a choice gets the route's default. Code
// 404 fits two examples and yields the first, "Not found"; labels match ignoring case and after
// decoding.
TEST(AnswerCall, ChoosesTheExample) {
  const auto routes = users_routes();
  Selection selection;
  struct Case {
    const char* name;
    CallHead call;
    std::uint16_t status;
    // nullopt means that no example fitted. Such an answer is a 404 too, so the status alone does
    // not tell it from a saved 404 example.
    std::optional<std::string> example;
  } cases[] = {
      {"default", call("/users/42?x=1"), 200, "200 OK"},
      {"query code", call("/users/1?__example=404"), 404, "Not found"},
      {"query label ignoring case", call("/users/1?__example=not+found"), 404, "Not found"},
      {"query label escaped", call("/users/1?__example=Not%20found"), 404, "Not found"},
      {"header id", call("/users/1", {{"x-mock-response-id", "ex1"}}), 404, "Not found"},
      {"header code and query code", call("/users/1?__example=404", {{"x-mock-response-code", "500"}}), 404, "Not found"},
      {"name and code must both fit", call("/users/1?__example=201", {{"x-mock-response-name", "Created"}}), 201, "Created"},
      {"no such status", call("/users/1", {{"x-mock-response-code", "418"}}), 404, std::nullopt},
      {"HEAD of a GET route", call("/users/1", {}, "HEAD"), 200, "200 OK"},
  };
  // The matched name is checked in every row, also for code 418: a missing example still reports
  // its route, unlike a call that no route fits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = answer_call(routes, selection, c.call);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.example, c.example);
    EXPECT_EQ(a.matched, "User");
  }
  // The captured 42 fills the placeholder in both the body and the header value, and the query
  // does not become part of it.
  auto a = answer_call(routes, selection, call("/users/42?x=1"));
  EXPECT_EQ(a.body, R"({"id": "42"})");
  EXPECT_EQ(a.headers, (HeaderList{{"X-User", "42"}}));

  // "e4" is the second 404, which neither the default nor a choice by code would reach, so getting
  // it proves that the saved selection was used.
  selection.set("r1", "e4");
  EXPECT_EQ(answer_call(routes, selection, call("/users/1")).example, "Gone for good");
  selection.set("r1", "vanished");  // an unknown id falls back to the first example
  EXPECT_EQ(answer_call(routes, selection, call("/users/1")).example, "200 OK");
}

TEST(AnswerCall, ErrorBodies) {
  const auto routes = users_routes();
  Selection selection;
  auto no_example = answer_call(routes, selection, call("/users/1", {{"x-mock-response-code", "418"}}));
  // Each line is the status followed by the label. An unnamed example's label already begins with
  // its status, hence "200 200 OK". The route is shown with its placeholder, not with the captured
  // 1.
  EXPECT_EQ(no_example.body, R"({
  "error": "No example with status 418 for this route",
  "route": "GET /users/{{id}}",
  "examples": [
    "200 200 OK",
    "404 Not found",
    "500 500 Internal Server Error",
    "201 Created",
    "404 Gone for good"
  ]
})");
  // The error brings its own Content-Type and none of the headers saved with the route's examples.
  EXPECT_EQ(no_example.headers, (HeaderList{{"Content-Type", "application/json"}}));
  // An empty query value is a choice of the empty name, so it fails instead of falling back to the
  // default. The 60 characters end at the quote that opens the next key; a change of the message
  // must change the number too.
  EXPECT_EQ(answer_call(routes, selection, call("/users/1?__example=")).body.substr(0, 60),
            "{\n  \"error\": \"No example with name \\\"\\\" for this route\",\n  \"");
  // The backslashes belong to the expected body: the id is quoted inside a JSON string, so its
  // quotes are escaped.
  EXPECT_NE(answer_call(routes, selection, call("/users/1", {{"x-mock-response-id", "zz"}})).body.find(R"(id \"zz\")"),
            std::string::npos);

  // The path ends in a cut escape, which must be reported as it was sent and not break the answer.
  auto no_route = answer_call(routes, selection, call("/nothing/here%2", {}, "DELETE"));
  EXPECT_EQ(no_route.status, 404);
  EXPECT_FALSE(no_route.matched);
  EXPECT_EQ(no_route.body, R"({
  "error": "No mock for this route",
  "method": "DELETE",
  "path": "/nothing/here%2",
  "routes": [
    "GET /users/{{id}}"
  ]
})");
  // With no routes at all the list closes on its own line instead of being spread over several.
  EXPECT_NE(answer_call({}, selection, call("/x")).body.find("\"routes\": []"), std::string::npos);

  // No route fits this path or method, yet the preflight gets a 204 and not the 404 above.
  auto preflight = answer_call(routes, selection, call("/anything", {}, "OPTIONS"));
  EXPECT_EQ(preflight.status, 204);
  EXPECT_TRUE(preflight.headers.empty());
  EXPECT_FALSE(preflight.example);
  EXPECT_FALSE(preflight.matched);
}

// Regression: a captured segment that decodes to CR LF must not start a header of its own.
TEST(AnswerCall, CapturesCannotInjectHeaders) {
  const auto routes = users_routes();
  Selection selection;
  // The capture is one segment, as it holds no slash. It decodes to 1, CR LF, the cookie text,
  // then NUL, DEL and the two-byte control C2 85.
  auto a = answer_call(routes, selection, call("/users/1%0D%0ASet-Cookie:%20x=1%00%7F%C2%85"));
  EXPECT_EQ(a.headers, (HeaderList{{"X-User", "1Set-Cookie: x=1"}}));
  // The written head is searched as well, because a client splits headers by these bytes and not
  // by the list.
  const std::string head = write_head(a);
  EXPECT_EQ(head.find("\r\nSet-Cookie"), std::string::npos);
  // The body keeps what it captured.
  EXPECT_EQ(a.body, std::string("{\"id\": \"1\r\nSet-Cookie: x=1") + '\0' + "\x7F\xC2\x85\"}");
}

// Text without a control byte is kept whole; each kind of control goes, its neighbours stay.
TEST(StripControls, RemovesEveryKindOfControlAndNothingElse) {
  // The NUL case gives its length, or the string would end at the NUL. Literals such as "a\x7F"
  // "b" are split because a hex escape takes every hex digit that follows, and b is one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text, caf\xC3\xA9", "plain text, caf\xC3\xA9"},
      {"a\r\nb\tc", "abc"},
      {std::string("a\0b", 3), "ab"},
      {"a\x7F" "b", "ab"},
      {"a\xC2\x85" "b\xC2\x9F", "ab"},         // C1 controls
      {"a\xC2\xA0" "b", "a\xC2\xA0" "b"},         // no-break space is no control
      {"a\xC2", "a\xC2"},                       // a cut sequence keeps its byte
      {"\xFF\x01\xFE", "\xFF\xFE"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_controls(in), out) << in;
}

// Regression: a page whose DNS name rebinds to 127.0.0.1 sends its own name as Host.
TEST(HostCheck, OnlyLoopbackNames) {
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"localhost", true},      {"LOCALHOST:4010", true}, {"localhost.:4010", true}, {"127.0.0.1", true},
      {"127.0.0.1:4010", true}, {"127.9.8.7:1", true},    {"[::1]:4010", true},      {"[::1]", true},
      {"evil.example:4010", false}, {"127.0.0.1.evil.example", false}, {"128.0.0.1", false},
      {"localhost:abc", false}, {"[::2]:1", false},       {"", false},               {"127.0.0.256", false},
      {"0x7f.0.0.1", false},    {"localhost.evil", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(host_allowed(std::string_view(c.host)), c.allowed);
  }
  // An absent Host passes, while the empty one in the table is refused.
  EXPECT_TRUE(host_allowed(std::nullopt));

  Selection selection;
  // The path fits a route, so the 403 shows that the host check wins over the match.
  auto refused = answer_call(users_routes(), selection, call("/users/1", {{"Host", "rebound.example:4010"}}));
  EXPECT_EQ(refused.status, 403);
  EXPECT_FALSE(refused.example);
}

// The scheme must be http or https and the host a loopback name; the port is free. In the last row
// localhost is only the user part before the @, and the host is evil.example.
TEST(OriginCheck, CorsOnlyForPagesOnLocalhost) {
  struct Case {
    const char* origin;
    bool cors;
  } cases[] = {
      {"http://localhost:5173", true}, {"https://127.0.0.1:8443", true}, {"http://[::1]:3000", true},
      {"http://localhost", true},      {"https://evil.example", false},  {"null", false},
      {"file://", false},              {"http://localhost@evil.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(origin_allowed(std::string_view(c.origin)), c.cors);
  }
  Selection selection;
  // There is no Host header here, so the origin alone decides: the call is not refused, it only
  // loses its CORS headers.
  const MockAnswer other = answer_call(users_routes(), selection, call("/users/1", {{"Origin", "https://evil.example"}}));
  EXPECT_FALSE(other.cors);
  // The drop is said in the log, not silent.
  EXPECT_EQ(other.note, "No CORS headers: the page's origin https://evil.example is not on this computer, so its browser "
                        "keeps the answer from it");
  const MockAnswer local = answer_call(users_routes(), selection, call("/users/1", {{"Origin", "http://localhost:3000"}}));
  EXPECT_TRUE(local.cors);
  EXPECT_FALSE(local.note);
}

// The type is guessed from the body, JSON or plain text, unless the example sets one; an empty
// body gets none. Content-Length is counted from the body ("[1, 2]" gives 6), whatever the example
// says. One CORS header set by the example replaces the whole default block. A status without a
// reason keeps the space after its code.
TEST(WriteHead, ByteForByte) {
  struct Case {
    const char* name;
    // Filled by position: the last value is the CORS flag, and the two before it are the matched
    // route and the example, whose label becomes X-Mock-Example.
    MockAnswer answer;
    const char* head;
  } cases[] = {
      {"json body, server's Content-Type",
       {200, {{"X-A", "1"}}, "[1, 2]", 0, "r", "200 OK", true},
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-A: 1\r\n"
       "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: *\r\nAccess-Control-Allow-Methods: *\r\n"
       "Access-Control-Expose-Headers: X-Mock-Example\r\n"
       "X-Mock-Example: 200 OK\r\nX-Mocked-By: Molvek\r\nContent-Length: 6\r\nConnection: close\r\n\r\n"},
      {"text body, own length and encoding dropped, no reason",
       {299, {{"content-length", "5"}, {"Transfer-Encoding", "chunked"}}, "hello", 0, "r", "Odd\x01\xC2\x9F", true},
       "HTTP/1.1 299 \r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: *\r\nAccess-Control-Allow-Methods: *\r\n"
       "Access-Control-Expose-Headers: X-Mock-Example\r\n"
       "X-Mock-Example: Odd\r\nX-Mocked-By: Molvek\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"},
      {"own content type and CORS origin",
       {201, {{"content-type", "text/csv"}, {"access-control-allow-origin", "http://a"}}, "a,b", 0, "r", "x", true},
       "HTTP/1.1 201 Created\r\ncontent-type: text/csv\r\naccess-control-allow-origin: http://a\r\n"
       "X-Mock-Example: x\r\nX-Mocked-By: Molvek\r\nContent-Length: 3\r\nConnection: close\r\n\r\n"},
      {"preflight",
       {204, {}, "", 0, std::nullopt, std::nullopt, true},
       "HTTP/1.1 204 No Content\r\n"
       "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: *\r\nAccess-Control-Allow-Methods: *\r\n"
       "Access-Control-Expose-Headers: X-Mock-Example\r\n"
       "X-Mocked-By: Molvek\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"page of another site: no CORS block",
       {204, {}, "", 0, std::nullopt, std::nullopt, false},
       "HTTP/1.1 204 No Content\r\nX-Mocked-By: Molvek\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_head(c.answer), c.head);
  }
}

TEST(HitLog, KeepsTheNewest500) {
  HitLog log;
  // Hits 0 to 500 are one more than the log holds, so only hit 0 must go and the front becomes 1.
  for (std::uint64_t i = 0; i < 501; ++i) log.append(MockHit{i, "GET", "/", 200, std::nullopt, std::nullopt});
  auto hits = log.snapshot();
  ASSERT_EQ(hits.size(), 500u);
  EXPECT_EQ(hits.front().at, 1u);
  EXPECT_EQ(hits.back().at, 500u);
}

}  // namespace
}  // namespace molvek::mock

namespace molvek::mock {
namespace {

// The panel's log: the hits of every loop by the time each was recorded, the newest 500.
TEST(HitLog, MergesTheLoopsOldestFirst) {
  // The same number serves as the merge order and as the hit's time, so the order can be read back
  // from the plain hits.
  auto hit = [](std::uint64_t order) { return StampedHit{order, MockHit{order, "GET", "/", 200, std::nullopt, std::nullopt}}; };
  auto ats = [](const std::vector<MockHit>& hits) {
    std::vector<std::uint64_t> out;
    for (const auto& h : hits) out.push_back(h.at);
    return out;
  };
  // Each inner list is one loop's log, already in order; the empty one stands for a loop that
  // served nothing.
  EXPECT_EQ(ats(merge_hits({{hit(1), hit(4)}, {}, {hit(2), hit(3), hit(5)}})), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  std::vector<StampedHit> even, odd;
  // 0 to 599 alternate between two loops of 300 hits each. Neither exceeds the limit alone, so the
  // cut must come after the merge: 0 to 99 go and 100 is the oldest left.
  for (std::uint64_t i = 0; i < 600; ++i) (i % 2 ? odd : even).push_back(hit(i));
  const auto merged = ats(merge_hits({even, odd}));
  ASSERT_EQ(merged.size(), HitLog::kMaxHits);
  EXPECT_EQ(merged.front(), 100u);
  EXPECT_EQ(merged.back(), 599u);
}

// A key keeps its latest choice, also when it goes back to an earlier one; other keys keep theirs.
TEST(Selection, KeepsTheLatestChoicePerKey) {
  Selection selection;
  EXPECT_EQ(selection.get("r1"), std::nullopt);
  selection.set("r1", "a");
  // Set between the two choices for r1, so that a mix-up of keys would show in either one.
  selection.set("r2", "x");
  selection.set("r1", "b");
  EXPECT_EQ(selection.get("r1"), "b");
  selection.set("r1", "a");
  EXPECT_EQ(selection.get("r1"), "a");
  EXPECT_EQ(selection.get("r2"), "x");
  EXPECT_EQ(selection.get("r3"), std::nullopt);
}

}  // namespace
}  // namespace molvek::mock
