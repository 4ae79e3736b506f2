/*
 * Runs resolve_request and its smaller companions on requests built in memory and compares the
 * headers, URL, method and body that come out. The table tests pair a request with a variable map
 * and compare complete header lists, so an extra, missing or reordered header fails as well as a
 * wrong value. Headers follow one order throughout: those of the user, then the one from auth,
 * then Content-Type. Nothing is sent over the network.
 */
#include <gtest/gtest.h>

#include "core/resolve/request.hpp"

namespace molvek::resolve {
namespace {

using model::HttpRequest;
using model::KeyValue;

// The fixed URL has a path and no query, so an API key placed in the query shows up as '?key=...'.
// The parts a row does not pass keep their default-constructed values.
HttpRequest request(model::Auth auth = {}, model::Body body = {}, std::vector<KeyValue> headers = {}) {
  HttpRequest r;
  r.method = "GET";
  r.url = "http://h/p";
  r.auth = std::move(auth);
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

TEST(ResolveRequest, AuthPlacement) {
  struct Case {
    const char* name;
    HttpRequest req;
    Variables vars;
    Pairs headers;
    std::string url;
  };
  // Basic auth substitutes first, joins user and password with a colon and Base64-encodes the
  // result: 'ann' and 'p w' give 'ann:p w', hence 'YW5uOnAgdw=='. An enabled user header whose
  // substituted name equals Authorization, in any letter case, suppresses the Basic or Bearer
  // header. That name is not trimmed, so 'Authorization ' does not count. An API key follows
  // another rule: it is added beside a user header of the same name.
  const Case kCases[] = {
      {"basic", request(model::AuthBasic{"{{u}}", "p w"}), {{"u", "ann"}}, {{"Authorization", "Basic YW5uOnAgdw=="}}, "http://h/p"},
      {"basic empty is a lone colon", request(model::AuthBasic{"", ""}), {}, {{"Authorization", "Basic Og=="}}, "http://h/p"},
      {"user header wins, any case", request(model::AuthBasic{"a", "b"}, {}, {{"authORIZATION", "X", true}}), {},
       {{"authORIZATION", "X"}}, "http://h/p"},
      {"disabled user header does not count", request(model::AuthBasic{"a", "b"}, {}, {{"Authorization", "X", false}}), {},
       {{"Authorization", "Basic YTpi"}}, "http://h/p"},
      {"header name compared after substitution", request(model::AuthBearer{"t"}, {}, {{"{{h}}", "mine", true}}),
       {{"h", "Authorization"}}, {{"Authorization", "mine"}}, "http://h/p"},
      {"header name with trailing space does not count", request(model::AuthBearer{"t"}, {}, {{"Authorization ", "mine", true}}),
       {}, {{"Authorization ", "mine"}, {"Authorization", "Bearer t"}}, "http://h/p"},
      {"bearer unresolved stays", request(model::AuthBearer{"{{tok}}"}), {}, {{"Authorization", "Bearer {{tok}}"}}, "http://h/p"},
      {"bearer empty keeps its space", request(model::AuthBearer{""}), {}, {{"Authorization", "Bearer "}}, "http://h/p"},
      {"api key header duplicates", request(model::AuthApiKey{"X-Key", "{{k}}", model::ApiKeyLocation::header}, {}, {{"X-Key", "a", true}}),
       {{"k", "v"}}, {{"X-Key", "a"}, {"X-Key", "v"}}, "http://h/p"},
      {"api key query", request(model::AuthApiKey{"key", "v&1", model::ApiKeyLocation::query}), {}, {}, "http://h/p?key=v%261"},
      {"api key query empty value is bare", request(model::AuthApiKey{"key", "", model::ApiKeyLocation::query}), {}, {}, "http://h/p?key"},
      {"api key without key adds nothing", request(model::AuthApiKey{"", "v", model::ApiKeyLocation::header}), {}, {}, "http://h/p"},
      {"oauth2 adds nothing", request(model::OAuth2{}), {}, {}, "http://h/p"},
      {"inherit adds nothing", request(model::AuthInherit{}), {}, {}, "http://h/p"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = resolve_request(c.req, c.vars);
    EXPECT_EQ(r.headers, c.headers);
    EXPECT_EQ(r.url, c.url);
  }
}

// The API-key header's name is resolved once: the name carried for dropping on a redirect is
// the name of the header that was added, also when it holds a dynamic value.
TEST(ResolveRequest, ApiKeyHeaderNameIsCarriedAsAdded) {
  struct Case {
    const char* name;
    model::AuthApiKey auth;
    bool carried;
  } cases[] = {
      {"plain name", {"X-Key", "v", model::ApiKeyLocation::header}, true},
      {"dynamic name", {"X-Key-{{$randomInt}}-{{$guid}}", "v", model::ApiKeyLocation::header}, true},
      {"query key", {"key", "v", model::ApiKeyLocation::query}, false},
      {"no key", {"", "v", model::ApiKeyLocation::header}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = resolve_request(request(c.auth), {});
    // A key sent in the query, or one with an empty name, adds no header, so there is no name to
    // carry.
    if (!c.carried) {
      EXPECT_EQ(r.apiKeyHeader, "");
      continue;
    }
    // Guards back() below. This request has no body and no user headers, so the last header is the
    // API key's. In the dynamic row a second resolution would draw a new $guid, and the two names
    // would differ.
    ASSERT_FALSE(r.headers.empty());
    EXPECT_EQ(r.apiKeyHeader, r.headers.back().first);
    // Equality would also hold if both names kept the raw reference, so this proves that
    // substitution took place.
    EXPECT_EQ(r.apiKeyHeader.find("{{"), std::string::npos);
  }
}

TEST(ResolveRequest, BodiesAndContentTypes) {
  struct Case {
    const char* name;
    model::Body body;
    std::vector<KeyValue> headers;
    Pairs want_headers;
    ResolvedBody want_body;
  };
  // A user Content-Type replaces the default, again in any letter case, and a raw body's own type
  // is taken without substitution, or left out when empty. Form rows that are disabled or have an
  // empty key are dropped. GraphQL variables are substituted before parsing: '"b": {{v}}' is not
  // JSON until v becomes 1. The parsed object keeps its key order, b before a; text that does not
  // parse is sent as a JSON string, and blank text drops the member.
  const Case kCases[] = {
      {"none", model::BodyNone{}, {}, {}, std::monostate{}},
      {"json default", model::BodyJson{"{\"a\":{{v}}}"}, {}, {{"Content-Type", "application/json"}}, BodyText{"{\"a\":1}"}},
      {"json keeps user type", model::BodyJson{"x"}, {{"content-type", "text/plain", true}}, {{"content-type", "text/plain"}},
       BodyText{"x"}},
      {"raw with type as written", model::BodyRaw{"r", std::string("text/{{v}}")}, {}, {{"Content-Type", "text/{{v}}"}}, BodyText{"r"}},
      {"raw with empty type", model::BodyRaw{"r", std::string("")}, {}, {}, BodyText{"r"}},
      {"raw without type", model::BodyRaw{"r", std::nullopt}, {}, {}, BodyText{"r"}},
      {"form", model::BodyFormUrlEncoded{{{"a", "{{v}}", true}, {"b", "2", false}, {"", "x", true}}}, {},
       {{"Content-Type", "application/x-www-form-urlencoded"}}, BodyForm{{{"a", "1"}}}},
      {"multipart adds no header", model::BodyMultipart{{{"f", "/tmp/{{v}}", true, true}, {"t", "x", false, false}}}, {}, {},
       BodyMultipart{{{"f", "/tmp/1", true}}}},
      {"graphql with object variables", model::BodyGraphQl{"{ a }", "{\n  \"b\": {{v}},\n  \"a\": 2\n}", std::string(" Op ")}, {},
       {{"Content-Type", "application/json"}}, BodyText{R"({"query":"{ a }","variables":{"b":1,"a":2},"operationName":"Op"})"}},
      {"graphql with text variables", model::BodyGraphQl{"q", "not json", std::nullopt}, {}, {{"Content-Type", "application/json"}},
       BodyText{R"({"query":"q","variables":"not json"})"}},
      {"graphql blank variables and operation", model::BodyGraphQl{"q", "   ", std::string("  ")}, {},
       {{"Content-Type", "application/json"}}, BodyText{R"({"query":"q"})"}},
      {"graphql operation not substituted", model::BodyGraphQl{"q", "", std::string("{{op}}")}, {},
       {{"Content-Type", "application/json"}}, BodyText{R"({"query":"q","operationName":"{{op}}"})"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Defining op makes the last row meaningful: an operation name that was substituted would read
    // X instead of '{{op}}'.
    auto r = resolve_request(request({}, c.body, c.headers), {{"v", "1"}, {"op", "X"}});
    EXPECT_EQ(r.headers, c.want_headers);
    EXPECT_EQ(r.body, c.want_body);
  }
}

TEST(ResolveRequest, HeaderOrderIsRequestThenAuthThenContentType) {
  auto r = resolve_request(request(model::AuthBearer{"t"}, model::BodyJson{"{}"}, {{"A", "1", true}}), {});
  EXPECT_EQ(r.headers, (Pairs{{"A", "1"}, {"Authorization", "Bearer t"}, {"Content-Type", "application/json"}}));
}

TEST(ResolveRequest, MethodAndUrl) {
  struct Case {
    std::string method, url;
    std::vector<KeyValue> params;
    std::string want_method, want_url;
  };
  // The method is trimmed and upper-cased, and an empty one becomes GET. Enabled params are
  // substituted and then appended by the same placement rules as other query pairs, so 'a#b' is
  // encoded and lands before '#frag'.
  const Case kCases[] = {
      {" post ", " http://h/{{p}} ", {}, "POST", "http://h/x"},
      {"", "http://h", {}, "GET", "http://h"},
      {"pAtCh", "http://h", {}, "PATCH", "http://h"},
      {"get", "http://h", {{"a", "1", true}, {"b", "2", false}}, "GET", "http://h?a=1"},
      {"get", "http://h?y=0", {{"a", "{{p}}", true}}, "GET", "http://h?y=0&a=x"},
      {"get", "http://h", {{"q", "", true}}, "GET", "http://h?q"},
      {"get", "http://h/p#frag", {{"q", "a#b", true}}, "GET", "http://h/p?q=a%23b#frag"},
      {"get", "{{missing}}", {}, "GET", "{{missing}}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    HttpRequest r;
    r.method = c.method;
    r.url = c.url;
    r.params = c.params;
    auto out = resolve_request(r, {{"p", "x"}});
    EXPECT_EQ(out.method, c.want_method);
    EXPECT_EQ(out.url, c.want_url);
  }
}

TEST(ResolveRequest, PairsAndGrpc) {
  // The empty-name check looks at the name as written: '' is dropped, but '{{e}}' passes it and
  // stays in the result after becoming empty.
  EXPECT_EQ(resolve_pairs({{"a", "1", true}, {"", "x", true}, {"b", "2", false}, {"{{e}}", "v", true}, {"c", "3", true}}, {{"e", ""}}),
            (Pairs{{"a", "1"}, {"", "v"}, {"c", "3"}}));
  HttpRequest r;
  // A request that carries no gRPC settings resolves to the defaults, and the next check pins
  // reflection as the default source.
  EXPECT_EQ(resolve_grpc_settings(r, {}), model::GrpcSettings{});
  EXPECT_EQ(resolve_grpc_settings(r, {}).source, model::GrpcSource::reflection);
  r.grpc = model::GrpcSettings{};
  r.grpc->service = "{{s}}";
  r.grpc->message = "{\"id\":{{id}}}";
  // Substitution reaches the message but not the service name, which stays '{{s}}' although s is
  // defined.
  auto g = resolve_grpc_settings(r, {{"id", "7"}, {"s", "x"}});
  EXPECT_EQ(g.message, "{\"id\":7}");
  EXPECT_EQ(g.service, "{{s}}");
  // append_query takes rows with an enabled flag and skips disabled ones and those with an empty
  // key, leaving just a=1.
  EXPECT_EQ(append_query("http://h", {{"a", "1", true}, {"", "2", true}, {"b", "3", false}}), "http://h?a=1");
}

}  // namespace
}  // namespace molvek::resolve
