// Postman and Hoppscotch exports: golden results (UUIDs normalised) and the edge cases.

#include <gtest/gtest.h>

#include "core/import/document.hpp"
#include "core/import/formats.hpp"
#include "tests/import/support.hpp"

namespace molvek::import {
namespace {

using model::KeyValue;

// Imports Postman and Hoppscotch collections and checks the requests, auth, variables, notes and
// warnings that come out. There are two ways in: imported() sends a fixture file through
// import_any, as a user's file would go, while inline JSON goes straight to one format's importer.
// When an import fails, imported() records the failure and returns an empty result, so the size
// assertions in the tests must come before any indexing. postman_of() hands back the outcome
// untouched, because some tests want its error.
ImportResult imported(const std::string& fixture_name, std::optional<std::string> file = std::nullopt) {
  auto r = import_any(testing::fixture(fixture_name), file);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : ImportResult{};
}

ImportOutcome postman_of(const std::string& text) { return postman::import_postman(json::Value::parse(text)); }

TEST(Golden, ImportResults) {
  // The names carry no extension because each one yields two files: the input (.json) and the
  // expected result (.result.json).
  for (const char* name : {"postman/shop-v2.1", "postman/legacy-v2.0", "hoppscotch/team"}) {
    SCOPED_TRACE(name);
    const std::string actual = testing::golden_text(imported(std::string(name) + ".json"));
    EXPECT_EQ(actual, testing::golden(std::string(name) + ".result.json", actual));
  }
}

TEST(Postman, ShopCollection) {
  const ImportResult r = imported("postman/shop-v2.1.json");
  const auto& reqs = r.collection.requests;
  ASSERT_EQ(reqs.size(), 6u);
  // The collection's own auth is kept at the top, and the folder below only says that it inherits;
  // the token is not copied down.
  EXPECT_EQ(r.collection.auth, model::Auth(model::AuthBearer{"{{token}}"}));
  ASSERT_EQ(r.collection.folders.size(), 1u);
  EXPECT_TRUE(r.collection.folders[0].auth.is_inherit());
  EXPECT_EQ(reqs[0].url, "{{baseUrl}}/users/{{id}}");
  // A parameter switched off in the export is kept with its flag false, not dropped.
  EXPECT_EQ(reqs[0].params, (std::vector<KeyValue>{{"expand", "orders", true}, {"debug", "true", false}}));
  EXPECT_EQ(reqs[0].assertions.size(), 1u);
  ASSERT_EQ(reqs[0].examples.size(), 2u);
  EXPECT_EQ(reqs[0].examples[1].status, 200);
  // The text lacks its closing brace and is still a JSON body, so the importer does not ask that
  // the body parse.
  EXPECT_EQ(reqs[1].body, model::Body(model::BodyJson{"{\"name\": \"Ada\""}));
  EXPECT_EQ(reqs[1].assertions[0].expected, "201");
  EXPECT_EQ(reqs[2].url, "https://api.shop.test/avatars/upload");
  EXPECT_EQ(reqs[2].params, (std::vector<KeyValue>{{"kept", "2", false}}));
  EXPECT_EQ(reqs[5].auth, model::Auth(model::AuthInherit{}));
  // One warning for each request with scripts, even where a status check was taken from the
  // script, as with the 201 above.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "\"Get user\": pre-request/test scripts are not imported (simple status checks are)",
                            "\"Create user\": pre-request/test scripts are not imported (simple status checks are)"}));
  ASSERT_EQ(r.environments.size(), 1u);
  // The path variable's value travels with the collection variables, as Postman sends it.
  EXPECT_EQ(r.environments[0].variables,
            (std::vector<KeyValue>{{"baseUrl", "https://api.shop.test", true}, {"token", "", true}, {"id", "42", true}}));
  // The file field is named first among the notes.
  ASSERT_FALSE(r.notes.empty());
  EXPECT_EQ(r.notes[0].reason, "form field \"file\" sends the local file /home/ada/avatar.png");
}

// Each request sends the path its path variables gave it in Postman.
TEST(Postman, PathVariablesKeepTheirValues) {
  const ImportResult r = imported("postman/path-variables.json");
  ASSERT_EQ(r.environments.size(), 1u);
  const auto& vars = r.environments[0].variables;
  // "post" agrees everywhere and "team" is used once: variables. "id" differs between requests
  // and "org" differs from the collection's own value: written into each URL.
  EXPECT_EQ(vars, (std::vector<KeyValue>{{"base", "http://127.0.0.1:8080", true}, {"org", "acme", true}, {"post", "p1", true}, {"team", "t 1", true}}));
  struct Case {
    const char* name;
    const char* url;
  };
  // "id" is 2 in one request and 7 in another, so one variable could not serve both and the number
  // goes into each URL. "org" is acme for the collection, so the request that says "other" gets
  // that word in its URL. "thing" has no value anywhere: its reference stays, and no variable is
  // made for it.
  const Case cases[] = {
      {"User 2", "{{base}}/api/users/2"},
      {"User 7 posts", "{{base}}/api/users/7/posts/{{post}}"},
      {"Post p1", "{{base}}/api/posts/{{post}}"},
      {"Org team", "{{base}}/orgs/other/teams/{{team}}"},
      {"No value", "{{base}}/api/things/{{thing}}"},
  };
  ASSERT_EQ(r.collection.requests.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(r.collection.requests[i].name, cases[i].name);
    EXPECT_EQ(r.collection.requests[i].url, cases[i].url);
  }
}

TEST(Postman, EdgeCases) {
  // A folder without requests does not count: what matters is whether any request is found at any
  // depth.
  auto empty = postman_of(R"({"info":{"name":"x"},"item":[{"name":"f","item":[]}]})");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "the Postman collection has no requests");
  // Nothing lies above the collection to inherit from, so inherit at the top becomes none. The
  // missing name gets a default.
  auto top_inherit = postman_of(R"({"info":{},"auth":{"type":"inherit"},"item":[{"request":{"url":"a","auth":null}}]})");
  ASSERT_TRUE(top_inherit.ok());
  EXPECT_TRUE(top_inherit->collection.auth.is_none());
  EXPECT_EQ(top_inherit->collection.name, "Postman collection");
  EXPECT_TRUE(top_inherit->collection.requests[0].auth.is_none());  // an "auth" member of null is none
  // A null "auth" and an absent one differ: null on the item switches auth off, while the second
  // item, with no such member, inherits.
  auto item_null = postman_of(R"({"info":{},"item":[{"auth":null,"request":{"url":"a"}},{"request":{"url":"b"}}]})");
  EXPECT_TRUE(item_null->collection.requests[0].auth.is_none());
  EXPECT_TRUE(item_null->collection.requests[1].auth.is_inherit());
  // Only a colon followed by a name is a path variable; the lone ":" segment stays as it is.
  auto colon = postman_of(R"({"info":{},"item":[{"request":{"url":"http://h/a/:/b/:x"}}]})");
  EXPECT_EQ(colon->collection.requests[0].url, "http://h/a/:/b/{{x}}");
  // Without a stated language a raw body is plain text, even when it begins like JSON.
  auto no_lang = postman_of(R"({"info":{},"item":[{"request":{"url":"a","body":{"mode":"raw","raw":"{bad"}}}]})");
  EXPECT_EQ(no_lang->collection.requests[0].body, model::Body(model::BodyRaw{"{bad", std::string("text/plain")}));
  // A script of comments and blank lines does nothing, so it earns neither a warning nor an
  // assertion.
  auto comments = postman_of(R"({"info":{},"item":[{"event":[{"listen":"test","script":{"exec":["// a","  "]}}],"request":"a"}]})");
  EXPECT_TRUE(comments->warnings.empty());
  EXPECT_TRUE(comments->collection.requests[0].assertions.empty());
  // A status that is a string or is out of range falls back to 200.
  auto string_code = postman_of(R"({"info":{},"item":[{"request":"a","response":[{"code":"201"},{"code":-1}]}]})");
  EXPECT_EQ(string_code->collection.requests[0].examples[0].status, 200);
  EXPECT_EQ(string_code->collection.requests[0].examples[1].status, 200);
  // The only variable has no key and is dropped, and with none left no environment is made.
  auto no_vars = postman_of(R"({"info":{},"item":[{"request":"a"}],"variable":[{"value":"x"}]})");
  EXPECT_TRUE(no_vars->environments.empty());
  // An empty method is a string and is kept, while the number 5 is not one and gives GET. A
  // request that is neither object nor string still yields an entry, with an empty URL.
  auto method = postman_of(R"({"info":{},"item":[{"request":{"method":"","url":"a"}},{"request":{"method":5}},{"request":7}]})");
  EXPECT_EQ(method->collection.requests[0].method, "");
  EXPECT_EQ(method->collection.requests[1].method, "GET");
  EXPECT_EQ(method->collection.requests[2].url, "");
}

TEST(Postman, V20AndV21OfOneCollectionAgree) {
  // The two versions differ in shape: v2.1 has the URL as an object and the auth as a list of
  // key/value pairs, v2.0 has a plain string and a plain object. Both must end as equal requests.
  const std::string v21 = R"({"info":{"name":"S","schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
    "item":[{"name":"a","request":{"method":"GET","url":{"raw":"https://h/x?q=1","host":["h"],"path":["x"],"query":[{"key":"q","value":"1"}]},
    "auth":{"type":"basic","basic":[{"key":"username","value":"u"},{"key":"password","value":"p"}]}}}]})";
  const std::string v20 = R"({"info":{"name":"S","schema":"https://schema.getpostman.com/json/collection/v2.0.0/collection.json"},
    "item":[{"name":"a","request":{"method":"GET","url":"https://h/x?q=1","auth":{"type":"basic","basic":{"username":"u","password":"p"}}}}]})";
  auto a = postman_of(v21), b = postman_of(v20);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->collection.requests, b->collection.requests);
}

TEST(Hoppscotch, TeamExport) {
  const ImportResult r = imported("hoppscotch/team.json");
  const auto& reqs = r.collection.requests;
  EXPECT_EQ(r.collection.name, "Team API");  // an array of one is that collection
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].url, "{{baseUrl}}/members");
  // <<team id>> is left alone because a name with a space is not converted to the {{...}} form,
  // unlike baseUrl above.
  EXPECT_EQ(reqs[0].params, (std::vector<KeyValue>{{"team", "<<team id>>", true}, {"page", "1", true}, {"sort", "name", false}}));
  EXPECT_EQ(reqs[0].examples.size(), 2u);
  EXPECT_EQ(reqs[0].examples[1].status, 200);
  EXPECT_EQ(reqs[0].assertions.size(), 1u);
  EXPECT_TRUE(reqs[0].auth.is_inherit());
  // Fields that are incomplete stay in the body: "lost" is a file without a path, which a note
  // below reports, and the last field has a value but no name.
  EXPECT_EQ(reqs[1].body, model::Body(model::BodyMultipart{{{"doc", "/home/u/report.pdf", true, true},
                                                             {"lost", "", true, true},
                                                             {"", "kept", false, true}}}));
  EXPECT_EQ(reqs[2].body, model::Body(model::BodyFormUrlEncoded{{{"a", "1", true}, {"b", "2", false}}}));
  EXPECT_EQ(reqs[2].auth, model::Auth(model::AuthApiKey{"k", "{{apiKey}}", model::ApiKeyLocation::query}));
  EXPECT_EQ(reqs[3].body, model::Body(model::BodyJson{"{\"a\": {{n}}}"}));
  EXPECT_TRUE(reqs[3].auth.is_none());
  EXPECT_EQ(reqs[4].method, "POST");
  std::vector<std::string> notes;
  // Flattened to one line each, so a single comparison covers the item, the reason and the order
  // of the notes. The local file comes first, ahead of the "Members" note.
  for (const auto& n : r.notes) notes.push_back(n.item + ": " + n.reason);
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "Upload: form field \"doc\" sends the local file /home/u/report.pdf",
                       "Members: Hawk auth",
                       "Upload: file for form field lost",
                       "Upload: OAuth 2.0 implicit grant (imported as authorization code)",
                       "Upload: pre-request script",
                       "Upload: test script (simple status checks are imported)",
                       "Upload: request variables",
                   }));
  ASSERT_EQ(r.environments.size(), 1u);
  EXPECT_EQ(r.environments[0].variables, (std::vector<KeyValue>{{"baseUrl", "https://team.test", true}}));
}

TEST(Hoppscotch, EdgeCases) {
  // With more than one collection in the array, each becomes a folder under a collection with the
  // default name.
  auto two = hoppscotch::import_hoppscotch(json::Value::parse(
      R"([{"name":"A","requests":[{"name":"r","endpoint":"x"}],"folders":[],"variables":[{"key":"k","value":"v"}]},
          {"name":"B","requests":[{"name":"s","endpoint":"y","auth":{"authType":"Bearer"}}],"folders":[]}])"));
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->collection.name, "Hoppscotch");
  EXPECT_EQ(two->collection.folders.size(), 2u);
  ASSERT_EQ(two->notes.size(), 1u);
  // The item is named by its path, folder first. The capital in "Bearer" keeps it from being read
  // as the bearer type.
  EXPECT_EQ(two->notes[0].item, "B / s");
  EXPECT_EQ(two->notes[0].reason, "Bearer auth");
  EXPECT_EQ(two->environments.size(), 1u);
  auto none = hoppscotch::import_hoppscotch(json::Value::parse(R"({"name":"A","requests":[],"folders":[{"name":"f","requests":[],"folders":[]}]})"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "the Hoppscotch collection has no requests");
  // An empty array ends in the same error as a collection whose folders are all empty.
  EXPECT_EQ(hoppscotch::import_hoppscotch(json::Value::array()).error().message, "the Hoppscotch collection has no requests");
  auto grant = hoppscotch::import_hoppscotch(json::Value::parse(
      R"({"name":"","requests":[{"endpoint":"x","query":"q","auth":{"authType":"oauth-2","grantType":"client_credentials"},"testScript":"pw.test(\"a\", () => {\n  pw.expect(pw.response.status).toBe(200);\n});\n}"}],"folders":[]})"));
  ASSERT_TRUE(grant.ok());
  EXPECT_EQ(grant->collection.name, "Hoppscotch");
  EXPECT_EQ(grant->collection.requests[0].url, "x");  // "endpoint" wins over "query"
  ASSERT_EQ(grant->notes.size(), 1u);                  // the closing "}" alone is code
  EXPECT_EQ(grant->notes[0].reason, "test script (simple status checks are imported)");
  // Left as they are: a name with a space, an empty name and a reference that is never closed.
  EXPECT_EQ(hoppscotch::convert_vars("<<a>> <<b c>> <<>> <<open"), "{{a}} <<b c>> <<>> <<open");
}

}  // namespace
}  // namespace molvek::import
