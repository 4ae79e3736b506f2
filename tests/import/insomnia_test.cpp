// Insomnia: templates and auth as tables, v4 JSON and YAML and v5 YAML against golden results,
// the environments, the response references and the guards on cyclic and deep trees.

#include <gtest/gtest.h>

#include "core/import/formats.hpp"
#include "core/import/insomnia.hpp"
#include "tests/import/support.hpp"

namespace molvek::import::insomnia {
namespace {

using model::KeyValue;

// A failed import is recorded as a test failure with its message, and the caller gets an empty
// ImportResult. The error is read only in the failed case, and the result only in the good one.
ImportResult imported(const std::string& text) {
  auto r = import_any(text, std::nullopt);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : ImportResult{};
}

// Tags with a counterpart are rewritten, for example {% uuid 'x' %} to {{$guid}}. A tag without
// one stays in the text exactly as written and adds one reason quoting it. Text that opens a tag
// but does not close it, such as "a {{ b", is copied through and gives no reason, since nothing
// was lost.
TEST(InsomniaTemplate, Conversions) {
  struct Case {
    const char* text;
    const char* want;
    std::vector<std::string> reasons;
  };
  // The variable rows pin how names are read: the _. prefix goes, _['api key'] keeps its inner
  // space, and a bare {{ token }} only loses its padding. An empty {{ }} and a lone {{_}} have no
  // name to extract and still come out as tags. The last two rows are response tags with too
  // little to go on: a path that does not start with $, and no arguments at all.
  const Case cases[] = {
      {"{{ _.host }}/users/{% faker 'randomUUID' %}", "{{host}}/users/{{$randomUUID}}", {}},
      {"{% now 'millis' %}|{% now 'unix' %}|{% uuid 'x' %}", "{{$isoTimestamp}}|{{$timestamp}}|{{$guid}}", {}},
      {"{% faker 'randomLoremWord' %}", "{% faker 'randomLoremWord' %}", {"template tag {% faker 'randomLoremWord' %}"}},
      {"{% prompt 'Token' %}", "{% prompt 'Token' %}", {"template tag {% prompt 'Token' %}"}},
      {"a {{ b", "a {{ b", {}},
      {"a {% b", "a {% b", {}},
      {"{% uuid %}{{ _.x }}", "{{$guid}}{{x}}", {}},
      {"{{ _['api key'] }} {{ token }} {{ }} {{_}}", "{{api key}} {{token}} {{}} {{_}}", {}},
      {"{% response 'body', 'req_1', '/root/id' %}", "{% response 'body', 'req_1', '/root/id' %}",
       {"template tag {% response 'body', 'req_1', '/root/id' %}"}},
      {"{% response %}", "{% response %}", {"template tag {% response %}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both lists are new for each row, because convert_template adds to them through the scope.
    // Lists kept across rows would carry earlier reasons into the comparison, and earlier
    // references could change the variable names chosen.
    std::vector<ResponseRef> refs;
    std::vector<std::string> reasons;
    TemplateScope scope{"L", refs, reasons};
    EXPECT_EQ(convert_template(c.text, scope), c.want);
    EXPECT_EQ(reasons, c.reasons);
  }
}

// A reference is identified by its request and what it reads there, and its variable is named
// after the last part of the path. All calls share one scope on purpose: the reuse of a name and
// the numbering of a clash both depend on the references gathered so far.
TEST(InsomniaTemplate, ResponseRefsShareVariables) {
  std::vector<ResponseRef> refs;
  std::vector<std::string> reasons;
  TemplateScope scope{"A / B", refs, reasons};
  EXPECT_EQ(convert_template("{% response 'body', 'req_1', '$.id' %}", scope), "{{id}}");
  // Double quotes read the same as single quotes, so this is the reference from the call before
  // and gets the same variable, not id_2.
  EXPECT_EQ(convert_template("{% response \"body\", \"req_1\", \"$.id\" %}", scope), "{{id}}");
  // The same path in another request is a different value. The name id is taken by req_1, so this
  // one becomes id_2.
  EXPECT_EQ(convert_template("{% response 'body', 'req_2', '$.id' %}", scope), "{{id_2}}");
  // The wrapped argument is unwrapped before it is named and stored, which the check of
  // refs[2].path below relies on. It is the third distinct reference, hence index 2.
  EXPECT_EQ(convert_template("{% response 'body', 'req_1', 'b64::JC50b2tlbg==::46b' %}", scope), "{{token}}");
  // A raw response has no path to name it after, so the base name is response, numbered from the
  // second request on. A header tag, as in the next call, takes the name of the header.
  EXPECT_EQ(convert_template("{% response 'raw', 'req_1' %}{% response 'raw', 'req_3' %}", scope), "{{response}}{{response_2}}");
  EXPECT_EQ(convert_template("{% response 'header', 'req_1', 'Location' %}", scope), "{{Location}}");
  // An index at the end of the path is dropped from the name, so $.items[0] gives items, and a
  // quoted key in brackets gives the key itself.
  EXPECT_EQ(convert_template("{% response 'body', 'r', '$.items[0]' %}{% response 'body', 'r', \"$['access_token']\" %}", scope),
            "{{items}}{{access_token}}");
  // Ten tags were converted and two repeated a reference: the double-quoted id is the only repeat
  // among the first three, so id, id_2, token, two raw bodies, Location, items and access_token
  // make eight.
  ASSERT_EQ(refs.size(), 8u);
  EXPECT_EQ(refs[0].label, "A / B");
  EXPECT_EQ(refs[2].path, "$.token");
  EXPECT_TRUE(reasons.empty());
}

// An auth that cannot be carried over becomes AuthNone with a reason, while one that is carried
// over with a change keeps its values and still gives a reason. An empty object means inherit, but
// {"disabled":false} has a member and no type, and means none.
TEST(InsomniaAuth, Types) {
  struct Case {
    const char* auth;
    model::Auth want;
    std::vector<std::string> reasons;
  };
  // Only PKCE is set here; the implicit row expects the other fields of OAuth2 at their defaults.
  model::OAuth2 implicit;
  implicit.usePkce = false;
  // The bearer prefix is compared without regard to case, so "bearer" gives no reason, but the
  // auth type is matched exactly: "Basic" counts as unknown and is named in the reason as it was
  // written.
  const Case cases[] = {
      {R"({"type":"bearer","token":"{{ _.token }}","prefix":"Bearer"})", model::AuthBearer{"{{token}}"}, {}},
      {R"({"type":"bearer","token":"t","prefix":"bearer"})", model::AuthBearer{"t"}, {}},
      {R"({"type":"bearer","token":"t","prefix":"Token"})", model::AuthBearer{"t"},
       {"bearer prefix \"Token\" (Molvek always sends \"Bearer\")"}},
      {R"({"type":"apikey","key":"X-Key","value":"v","addTo":"cookie"})",
       model::AuthApiKey{"X-Key", "v", model::ApiKeyLocation::header}, {"API key sent as a cookie (imported as a header)"}},
      {R"({"type":"apikey","key":"k","value":"v","addTo":"queryParams"})",
       model::AuthApiKey{"k", "v", model::ApiKeyLocation::query}, {}},
      {R"({"type":"oauth2","grantType":"implicit"})", implicit, {"OAuth 2.0 implicit grant (imported as authorization code)"}},
      {R"({"type":"oauth1"})", model::AuthNone{}, {"oauth1 auth"}},
      {R"({"type":"digest"})", model::AuthNone{}, {"Digest auth"}},
      {R"({"type":"Basic"})", model::AuthNone{}, {"Basic auth"}},
      {R"({})", model::AuthInherit{}, {}},
      {R"({"disabled":true,"type":"basic"})", model::AuthNone{}, {}},
      {R"({"type":"none"})", model::AuthNone{}, {}},
      {R"({"disabled":false})", model::AuthNone{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.auth);
    std::vector<ResponseRef> refs;
    // Reasons from templates inside the auth and reasons about the auth itself go to separate
    // lists, and only the second is compared with the row.
    std::vector<std::string> template_reasons, reasons;
    TemplateScope scope{"x", refs, template_reasons};
    EXPECT_EQ(convert_auth(json::Value::parse(c.auth), scope, reasons), c.want);
    EXPECT_EQ(reasons, c.reasons);
  }
}

TEST(Insomnia, GoldenResults) {
  for (const char* name : {"insomnia/v4.json", "insomnia/v5.yaml"}) {
    SCOPED_TRACE(name);
    const std::string actual = testing::golden_text(imported(testing::fixture(name)));
    // The golden name keeps the source extension, giving insomnia/v4.json.result.json. The YAML
    // check after the loop reads that same file, so a change in the v4 result affects both checks.
    EXPECT_EQ(actual, testing::golden(std::string(name) + ".result.json", actual));
  }
  // The same export written as YAML imports alike.
  EXPECT_EQ(testing::golden_text(imported(testing::fixture("insomnia/v4.yaml"))),
            testing::fixture("insomnia/v4.json.result.json"));
}

TEST(Insomnia, V4TreeEnvironmentsAndRefs) {
  const ImportResult r = imported(testing::fixture("insomnia/v4.json"));
  const auto& c = r.collection;
  EXPECT_EQ(c.name, "Shop");
  EXPECT_EQ(c.description, "The shop");
  // Only the names are collected, so the two comparisons below pin the order and number of folders
  // and requests. The checks by index further down depend on that order: 0 is Login, 1 is List and
  // 5 is Live.
  std::vector<std::string> folders, requests;
  for (const auto& f : c.folders) folders.push_back(f.name);
  for (const auto& q : c.requests) requests.push_back(q.name);
  EXPECT_EQ(folders, (std::vector<std::string>{"API", "Admin", "Cycle", "Cycle again"}));
  EXPECT_EQ(requests, (std::vector<std::string>{"Login", "List", "Upload", "Blob", "Graph", "Live", "Inside"}));
  const auto& list = c.requests[1];
  EXPECT_EQ(list.url, "{{base}}/items");
  // A disabled parameter is kept with its flag off rather than dropped, so the user can switch it
  // on again after the import.
  EXPECT_EQ(list.params, (std::vector<KeyValue>{{"limit", "10", true}, {"page", "{{page}}", true}, {"sort", "asc", false}}));
  // Two tags reading one path of Login give one extraction there.
  ASSERT_EQ(c.requests[0].extract.size(), 1u);
  EXPECT_EQ(c.requests[0].extract[0].variable, "token");
  EXPECT_EQ(c.requests[5].method, "WS");
  // The size is asserted, not just expected, because the lines below index both environments.
  ASSERT_EQ(r.environments.size(), 2u);
  EXPECT_EQ(r.environments[0].name, "Dev");
  // The reference to root stays a template inside the value; it is resolved when variables are
  // used, not here.
  EXPECT_EQ(r.environments[0].variables, (std::vector<KeyValue>{{"host", "a", true}, {"base", "{{root}}/api", true},
                                                                {"api.url", "u", true}}));
  EXPECT_EQ(r.environments[1].variables[0], (KeyValue{"host", "b", true}));
  EXPECT_EQ(r.environments[1].variables.back(), (KeyValue{"x", "1", true}));
  EXPECT_EQ(c.variables, (std::vector<KeyValue>{{"api.host", "h", true}, {"api.port", "8080", true}, {"debug", "true", true}}));
  // The notes are searched by content, so their order and any further notes do not matter. An item
  // is named by its folder path joined with " / ". The gRPC note must also say that nothing was
  // imported, which agrees with Ping being absent from the request names above.
  bool grpc = false, dangling = false, cycle = false;
  for (const auto& n : r.notes) {
    grpc = grpc || (n.item == "API / Ping" && !n.imported);
    dangling = dangling || n.reason == "a response tag reads from a request that is not in the file; {{Location}} has no source";
    cycle = cycle || (n.item == "Cycle / Cycle again" && n.reason.find("contains itself") != std::string::npos);
  }
  EXPECT_TRUE(grpc);
  EXPECT_TRUE(dangling);
  EXPECT_TRUE(cycle);
}

TEST(Insomnia, Failures) {
  struct Case {
    const char* doc;
    const char* error;
  };
  // The two wordings come from different cases. An export with no request resource at all is
  // reported as an export without requests. One whose only request is of a kind that cannot be
  // imported, here gRPC, gets as far as the tree and ends with an empty collection, as does the
  // empty v5 file.
  const Case cases[] = {
      {R"({"_type":"export","resources":[{"_id":"w","_type":"workspace"},{"_id":"e","_type":"environment","parentId":"w"}]})",
       "the Insomnia export has no requests"},
      {R"({"_type":"export","resources":[{"_id":"w","_type":"workspace"},{"_id":"g","_type":"grpc_request","parentId":"w"}]})",
       "the Insomnia file has no requests"},
      {R"({"type":"collection.insomnia.rest/5.0","collection":[]})", "the Insomnia file has no requests"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto r = import_any(c.doc, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.error);
  }
  // A chain of groups deeper than the bound: a clear error, not a stack overflow.
  std::string v4 = R"({"_type":"export","resources":[{"_id":"w","_type":"workspace"})";
  // Group g0 hangs under the workspace and each later group under the one before it, so g299 ends
  // a chain of 300 groups.
  for (int i = 0; i < 300; ++i)
    v4 += R"(,{"_id":"g)" + std::to_string(i) + R"(","_type":"request_group","parentId":")" + (i ? "g" + std::to_string(i - 1) : "w") + "\"}";
  // The request sits at the very bottom, so the export does contain a request and the depth is
  // what must fail.
  v4 += R"(,{"_id":"r","_type":"request","parentId":"g299"}]})";
  auto deep = import_any(v4, std::nullopt);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message, "the Insomnia export is nested too deeply");
  // Groups sharing one id in a chain would expand without end; each is expanded once.
  std::string shared = R"({"_type":"export","resources":[{"_id":"w","_type":"workspace"})";
  // This adds 80 groups that all have the id g, half under the workspace and half under g itself.
  // The single request is a child of g, so expanding g more than once would import it more than
  // once; the count of one below rules that out.
  for (int i = 0; i < 40; ++i) shared += R"(,{"_id":"g","_type":"request_group","parentId":"w"},{"_id":"g","_type":"request_group","parentId":"g"})";
  shared += R"(,{"_id":"r","_type":"request","parentId":"g"}]})";
  auto wide = import_any(shared, std::nullopt);
  ASSERT_TRUE(wide.ok()) << wide.error().message;
  EXPECT_EQ(wide->collection.requests.size(), 1u);
}

TEST(Insomnia, V5Items) {
  const ImportResult r = imported(testing::fixture("insomnia/v5.yaml"));
  EXPECT_EQ(r.collection.name, "Insomnia");
  EXPECT_EQ(r.collection.description, "Version five");
  std::vector<std::string> names;
  for (const auto& q : r.collection.requests) names.push_back(q.name + " " + q.method);
  // Name and method are joined into one string, so the last entry, " GET", is a request with an
  // empty name. It is kept, and its name stays empty.
  EXPECT_EQ(names, (std::vector<std::string>{"Get user GET", "Create POST", "Socket WS", "Status GET", " GET"}));
  ASSERT_EQ(r.environments.size(), 2u);
  EXPECT_EQ(r.environments[0].variables, (std::vector<KeyValue>{{"base", "{{root}}/v1", true}, {"root", "https://staging.test", true}}));
  EXPECT_EQ(r.environments[1].variables.size(), 2u);
}

}  // namespace
}  // namespace molvek::import::insomnia
