// Routes built from requests and the matching of calls against them.

#include <gtest/gtest.h>

#include "core/mock/routes.hpp"

namespace molvek::mock {
namespace {

// Throws on JSON that does not parse, which GoogleTest reports as a failure of the calling test,
// so callers need no check.
model::HttpRequest request(const std::string& json) {
  auto r = model::HttpRequest::from_json_str(json);
  if (!r) throw std::runtime_error(r.error().message);
  return *r;
}

model::Example example(std::string id, std::uint16_t status, std::string name = "") {
  model::Example e;
  e.id = std::move(id);
  e.status = status;
  e.name = std::move(name);
  return e;
}

// Without an id the route's key is made from the request's position in the list.
model::HttpRequest with_examples(std::string method, std::string url, std::vector<model::Example> examples,
                                 std::string id = "") {
  model::HttpRequest r;
  r.id = std::move(id);
  r.method = std::move(method);
  r.url = std::move(url);
  r.examples = std::move(examples);
  return r;
}

// Scheme, host or leading placeholder, query, fragment, outer blanks and one final slash are
// dropped; slashes inside stay. Text without a slash counts as a host, so "users" gives "/". An
// unclosed placeholder is not cut off but kept as written.
TEST(RoutePath, FromTheRequestUrl) {
  struct Case {
    const char* url;
    const char* path;
  } cases[] = {
      {"https://{{host}}/api/users/?page=2", "/api/users"},
      {"{{baseUrl}}/users/{{id}}", "/users/{{id}}"},
      {"localhost:8080/users", "/users"},
      {"users", "/"},
      {"https://{{host}}:3000", "/"},
      {"/a//b/", "/a//b"},
      {"", "/"},
      {"/", "/"},
      {"x", "/"},
      {"  /spaced#frag  ", "/spaced"},
      {"{{base}}", "/"},
      {"{{unclosed/path", "{{unclosed/path"},
      {"http://host", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(route_path(c.url), c.path);
  }
}

// A wildcard without a name (nullopt) differs from one with an empty name: "*" gives the first,
// "{}" and ":" the second. "{{x}" lacks its second closing brace, so it is read as a single-brace
// wildcard named "{x".
TEST(PathPattern, WildcardKinds) {
  using K = RouteSegment::Kind;
  struct Case {
    const char* piece;
    K kind;
    std::optional<std::string> name;
    std::string text;
  } cases[] = {
      {"*", K::wildcard, std::nullopt, ""},       {"{", K::literal, std::nullopt, "{"},
      {"{{ id }}", K::wildcard, "id", ""},        {"{{}}", K::wildcard, "", ""},
      {"{x}", K::wildcard, "x", ""},              {"{}", K::wildcard, "", ""},
      {":id", K::wildcard, "id", ""},             {":", K::wildcard, "", ""},
      {"users", K::literal, std::nullopt, "users"}, {"{{x}", K::wildcard, "{x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.piece);
    auto segs = path_pattern(std::string("/") + c.piece);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].kind, c.kind);
    EXPECT_EQ(segs[0].name, c.name);
    EXPECT_EQ(segs[0].text, c.text);
  }
  // Empty pieces between repeated slashes make no segments, which leaves a and b.
  EXPECT_EQ(path_pattern("//a///b/").size(), 2u);
}

TEST(BuildRoutes, KeysDefaultsAndIds) {
  // The first request has no examples and gives no route, yet it still counts for the position:
  // the second one gets the key "#1", not "#0".
  std::vector<model::HttpRequest> list{
      with_examples("GET", "/none", {}),
      with_examples(" post ", "{{base}}/b", {example("", 500), example("x", 201), example("", 200)}),
      with_examples("get", "/c", {example("a", 404), example("b", 500)}, "req-c"),
  };
  // An id that no example has must not fail the build; the usual default applies instead.
  list[2].mockExample = "missing";
  auto routes = build_routes(list);
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].key, "#1");
  EXPECT_EQ(routes[0].method, "POST");
  EXPECT_EQ(routes[0].name, "{{base}}/b");
  EXPECT_EQ(routes[0].path, "/b");
  EXPECT_EQ(routes[0].exampleRecords[0].id, "ex0");
  EXPECT_EQ(routes[0].exampleRecords[2].id, "ex2");
  EXPECT_EQ(routes[0].selected, "x");  // first 2xx
  EXPECT_EQ(routes[0].examples[0], (MockExampleInfo{"ex0", "500 Internal Server Error", 500}));
  EXPECT_EQ(routes[1].key, "req-c");
  EXPECT_EQ(routes[1].selected, "a");  // no 2xx, missing mockExample: the first
  // The selected example is worked out while building, so the changed list has to be built again.
  // Its third request is the second route, as the first is skipped.
  list[2].mockExample = "b";
  EXPECT_EQ(build_routes(list)[1].selected, "b");
}

TEST(BuildRoutes, LegacyMockBlockIsServed) {
  // The request has a mock block and no examples; the block becomes a single example with the id
  // "mock".
  auto r = request(R"({"method":"GET","url":"/legacy","name":"  ","mock":{"status":202,"body":"x"}})");
  auto routes = build_routes({r});
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0].selected, "mock");
  EXPECT_EQ(routes[0].name, "  ");  // a blank name is kept as written
  EXPECT_EQ(routes[0].examples[0].name, "Mock");
}

// The route with more literal segments wins, whatever the order: /users/me beats /users/{{id}}
// although it comes later. HEAD falls back to a GET route, but GET never uses a HEAD route.
TEST(MatchRoute, MethodsScoresTiesAndCaptures) {
  auto routes = build_routes({
      with_examples("GET", "/users/{{id}}", {example("e", 200)}, "by-id"),
      with_examples("GET", "/users/me", {example("e", 200)}, "me"),
      with_examples("GET", "/a/{x}", {example("e", 200)}, "ax"),
      with_examples("GET", "/{y}/b", {example("e", 200)}, "yb"),
      with_examples("HEAD", "/head-only", {example("e", 200)}, "head"),
      with_examples("GET", "/files/*/:name/{{name}}", {example("e", 200)}, "files"),
      with_examples("GET", "/lit/a b", {example("e", 200)}, "blank"),
  });
  struct Case {
    const char* method;
    const char* path;
    const char* key;  // nullptr: no match
    // Captures are decoded, broken escapes stay as written, and a byte that is not UTF-8 becomes
    // U+FFFD (EF BF BD). Literal segments are compared undecoded, so "a%20b" does not fit "a b".
    // The "*" captures nothing.
    Captures captures;
  } cases[] = {
      {"GET", "/users/me", "me", {}},
      {"GET", "/users/42", "by-id", {{"id", "42"}}},
      {"GET", "/users/J%C3%BCrgen", "by-id", {{"id", "J\xC3\xBCrgen"}}},
      {"GET", "/users/100%", "by-id", {{"id", "100%"}}},
      {"GET", "/users/%zz", "by-id", {{"id", "%zz"}}},
      {"GET", "/users/%FF", "by-id", {{"id", "\xEF\xBF\xBD"}}},
      {"GET", "/a/b", "ax", {{"x", "b"}}},  // tie at score 1: the first route
      {"HEAD", "/users/me", "me", {}},
      {"GET", "/head-only", nullptr, {}},
      {"POST", "/users/me", nullptr, {}},
      {"GET", "/users", nullptr, {}},
      {"GET", "/files/x/one/two", "files", {{"name", "two"}}},  // the later capture wins
      {"GET", "/lit/a%20b", nullptr, {}},
      {"get", "/users/me", nullptr, {}},  // the caller upper-cases
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto m = match_route(routes, c.method, c.path);
    if (!c.key) {
      EXPECT_FALSE(m);
      continue;
    }
    // Stops the test here on a missing match, since the next lines read through it.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->route->key, c.key);
    EXPECT_EQ(m->captures, c.captures);
  }
}

// A name of blanks counts as none, but a real name keeps its outer blanks. A status without a
// reason phrase is shown as the bare number.
TEST(ExampleLabel, NameElseStatusAndReason) {
  EXPECT_EQ(example_label(example("", 200)), "200 OK");
  EXPECT_EQ(example_label(example("", 299)), "299");
  EXPECT_EQ(example_label(example("", 203)), "203 Non Authoritative Information");
  EXPECT_EQ(example_label(example("", 200, "  word  ")), "  word  ");
  EXPECT_EQ(example_label(example("", 404, " \t")), "404 Not Found");
}

TEST(ReasonPhrase, SixtyTwoEntries) {
  int count = 0;
  // The range goes past the three-digit codes at both ends, so a stray entry there would be
  // counted too.
  for (unsigned s = 0; s <= 1000; ++s)
    if (reason_phrase(static_cast<std::uint16_t>(s))) ++count;
  // Adding or removing a phrase must change this number.
  EXPECT_EQ(count, 62);
  EXPECT_EQ(reason_phrase(103), "Early Hints");
  EXPECT_EQ(reason_phrase(425), "Too Early");
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  EXPECT_FALSE(reason_phrase(306));
  EXPECT_FALSE(reason_phrase(420));
  EXPECT_FALSE(reason_phrase(509));
}

}  // namespace
}  // namespace molvek::mock
