#include <gtest/gtest.h>

#include "core/docs/docs.hpp"
#include "tests/secrets/echo_spellings.hpp"

namespace molvek::docs {
namespace {

model::Collection collection(std::string_view json_text) {
  auto c = model::Collection::from_json_str(json_text);
  EXPECT_TRUE(c) << (c ? "" : c.error().message);
  return c ? *c : model::Collection{};
}

std::size_t count(const std::string& page, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = page.find(what); at != std::string::npos; at = page.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> nav_anchors(const model::Collection& c) {
  Anchors anchors;
  std::vector<std::string> out;
  for (const auto& item : folder_nav(c))
    out.push_back(anchors.request_anchor(item) + "@" + std::to_string(item.depth));
  return out;
}

TEST(DocsPage, EmptyCollectionWithoutName) {
  std::string page = render_html(collection(R"J({"name":"","requests":[]})J"), {});
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"en\"><head>"));
  EXPECT_NE(page.find("<title>API · API docs</title>"), std::string::npos);
  EXPECT_NE(page.find("<b>API</b><span>API reference</span>"), std::string::npos);
  EXPECT_NE(page.find("<h1>API</h1>"), std::string::npos);
  EXPECT_NE(page.find("<b>0</b><span>endpoints</span></div><div class=\"stat\"><b>0</b><span>folders</span></div>"
                      "<div class=\"stat\"><b>0</b><span>example responses</span>"),
            std::string::npos);
  EXPECT_NE(page.find("<nav><a class=\"nav-intro\" href=\"#intro\">Introduction</a></nav>"), std::string::npos);
  EXPECT_EQ(count(page, "\n"), 1 + count(std::string(kStyleSheet), "\n") + count(std::string(kPageScript), "\n"));
}

TEST(DocsPage, NavigationOrderAnchorsCyclesAndOrphans) {
  auto c = collection(R"J({"name":"N","folders":[
      {"id":"a","name":"Auth & tokens"},{"id":"b","name":"B","parentId":"a"},
      {"id":"x","name":"X","parentId":"y"},{"id":"y","name":"Y","parentId":"x"}],
    "requests":[
      {"id":"1","name":"x","method":"GET","url":"/1"},
      {"id":"2","name":"x","method":"get","url":"/2","folderId":"b"},
      {"id":"3","name":"!!!","method":"GET","url":"/3","folderId":"a"},
      {"id":"4","name":"List users","method":"","url":"/4","folderId":"gone"},
      {"id":"5","name":"in cycle","method":"POST","url":"/5","folderId":"x"}]})J");
  EXPECT_EQ(nav_anchors(c), (std::vector<std::string>{"folder-auth-tokens@0", "folder-b@1", "get-x@2", "get-@1", "get-x-2@0",
                                                      "-list-users@0", "post-in-cycle@0"}));
}

TEST(DocsPage, ThemeIsExact) {
  auto c = collection(R"J({"name":"T","requests":[]})J");
  DocsOptions o;
  o.theme = "dark";
  EXPECT_NE(render_html(c, o).find("<html lang=\"en\" data-theme=\"dark\">"), std::string::npos);
  o.theme = "Dark";
  EXPECT_NE(render_html(c, o).find("<html lang=\"en\"><head>"), std::string::npos);
}

TEST(DocsPage, MaskingAuthSummariesAndSamples) {
  auto c = collection(R"J({"name":"S","auth":{"type":"bearer","token":"collection-secret"},
    "variables":[{"key":"baseUrl","value":"https://api.test"},{"key":"apiToken","value":"abc123"}],
    "folders":[{"id":"f","name":"Billing","auth":{"type":"basic","username":"ada","password":"pw"}}],
    "requests":[
      {"id":"1","name":"Var","method":"GET","url":"{{baseUrl}}/users/:id/{{orderId}}","headers":[
        {"key":"Authorization","value":"{{token}}"},{"key":"X-Api-Key","value":"Bearer {{token}}"}]},
      {"id":"2","name":"Inherits","method":"GET","url":"/i","folderId":"f","auth":{"type":"inherit"}},
      {"id":"3","name":"Own","method":"GET","url":"/o","folderId":"f","auth":{"type":"bearer","token":"t"}},
      {"id":"4","name":"OAuth","method":"GET","url":"/oa","auth":{"type":"oauth2","grant":"clientCredentials",
        "tokenUrl":"https://id.test/token","scope":"read","clientSecret":"cs","headerPrefix":"Token"}}]})J");
  std::string page = render_html(c, {});
  EXPECT_NE(page.find("<td><code>Authorization</code></td><td class=\"mono\"><span class=\"var\">{{token}}</span>"), std::string::npos);
  EXPECT_NE(page.find("<td><code>X-Api-Key</code></td><td class=\"mono\">••••••••</td>"), std::string::npos);
  EXPECT_NE(page.find("<td><code>apiToken</code></td><td class=\"mono\">••••••••</td>"), std::string::npos);
  EXPECT_EQ(page.find("collection-secret"), std::string::npos);
  EXPECT_EQ(page.find("abc123"), std::string::npos);
  EXPECT_NE(page.find("Basic auth · user <code>ada</code> <span class=\"tag\">from folder “Billing”</span>"), std::string::npos);
  EXPECT_NE(page.find("Bearer token · <code>••••••••</code></p>"), std::string::npos);
  EXPECT_NE(page.find("OAuth 2.0 · client credentials · token URL <code>https://id.test/token</code> · scope <code>read</code>"),
            std::string::npos);
  EXPECT_NE(page.find("--header &#39;Authorization: Token &lt;access token&gt;&#39;"), std::string::npos);
  EXPECT_NE(page.find("<h4>Path parameters</h4><table class=\"kv\"><thead><tr><th>Name</th><th>Value</th><th></th></tr></thead>"
                      "<tbody><tr><td><code>id</code></td>"),
            std::string::npos);
  EXPECT_NE(page.find("<td><code>orderId</code></td>"), std::string::npos);
  EXPECT_EQ(page.find("<td><code>baseUrl</code></td><td class=\"mono\"><span class=\"var\">{{baseUrl}}"), std::string::npos);
  EXPECT_NE(page.find("<h4>Base URL</h4><div class=\"endpoint\"><code>https://api.test</code>"), std::string::npos);

  DocsOptions shown;
  shown.hideSecrets = false;
  std::string open = render_html(c, shown);
  EXPECT_NE(open.find("<td class=\"mono\">Bearer <span class=\"var\">{{token}}</span></td>"), std::string::npos);
  EXPECT_NE(open.find("collection-secret"), std::string::npos);
}

// With Hide secrets on, a body holds no secret, in its table or code box nor in the
// cURL sample: each body type through the one body reader, a saved secret under a plain name
// included, and the examples' bodies too. With it off every one of them is shown.
TEST(DocsPage, HideSecretsMasksEveryBodyType) {
  struct Case {
    const char* what;
    const char* body;  // the request's "body" as JSON
    const char* secret;
  } cases[] = {
      {"form password=", R"J({"type":"formUrlEncoded","fields":[{"key":"user","value":"ann"},{"key":"password","value":"hunter2"}]})J",
       "hunter2"},
      {"JSON member", R"J({"type":"json","content":"{\"user\":\"ann\",\"password\":\"Js0n-Pass-1\"}"})J", "Js0n-Pass-1"},
      {"JSON number", R"J({"type":"json","content":"{\"pin\": 48151623}"})J", "48151623"},
      {"raw form text", R"J({"type":"raw","content":"user=ann&client_secret=Raw-S3cret-2","content_type":"text/plain"})J",
       "Raw-S3cret-2"},
      {"GraphQL variables", R"J({"type":"graphql","query":"mutation L($password: String) { login(password: $password) }",
        "variables":"{\"password\":\"Gql-Pass-3\"}"})J", "Gql-Pass-3"},
      {"multipart password", R"J({"type":"multipart","fields":[{"key":"password","value":"Mp-Pass-4"},{"key":"f","value":"/tmp/a.bin","isFile":true}]})J",
       "Mp-Pass-4"},
      {"saved secret under a plain name", R"J({"type":"json","content":"{\"p\":\"Zq8-Kp2.Vw9_Lr4Tx6N\"}"})J", "Zq8-Kp2.Vw9_Lr4Tx6N"},
      {"saved secret in a form field p", R"J({"type":"formUrlEncoded","fields":[{"key":"p","value":"Zq8-Kp2.Vw9_Lr4Tx6N"}]})J",
       "Zq8-Kp2.Vw9_Lr4Tx6N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto coll = collection(std::string(R"J({"name":"D","variables":[{"key":"secret:pw","value":"Zq8-Kp2.Vw9_Lr4Tx6N"}],
      "requests":[{"id":"1","name":"Login","method":"POST","url":"https://api.test/login","body":)J") + c.body + "}]}");
    const std::string page = render_html(coll, {});
    EXPECT_EQ(count(page, c.secret), 0u) << page.substr(page.find("<section class=\"req\""));
    EXPECT_NE(page.find("••••••••"), std::string::npos);
    DocsOptions shown;
    shown.hideSecrets = false;
    EXPECT_GE(count(render_html(coll, shown), c.secret), 1u);
  }
  // A masked JSON number is a string, so the body stays JSON.
  auto number = collection(R"J({"name":"D","requests":[{"id":"1","name":"N","method":"POST","url":"/n",
    "body":{"type":"json","content":"{\"pin\": 48151623}"}}]})J");
  EXPECT_NE(render_html(number, {}).find("{&quot;pin&quot;: &quot;••••••••&quot;}"), std::string::npos);
  // The examples' bodies.
  auto examples = collection(R"J({"name":"E","requests":[{"id":"1","name":"Token","method":"POST","url":"/token",
    "examples":[{"id":"a","name":"ok","status":200,"requestBody":"grant_type=password&password=Ex-Pass-5",
                 "body":"{\"access_token\":\"Ex-Token-6\",\"token_type\":\"Bearer\"}"}]}]})J");
  const std::string page = render_html(examples, {});
  EXPECT_EQ(page.find("Ex-Pass-5"), std::string::npos);
  EXPECT_EQ(page.find("Ex-Token-6"), std::string::npos);
  EXPECT_NE(page.find("token_type"), std::string::npos);
}

// With Hide secrets on, a saved secret's value typed anywhere is masked: a plain header, a
// query value, the URL's path, the descriptions, a variable under a plain name (the
// collection's and the environment's), an example's header; and an OAuth client secret typed
// into a plain field. With it off each is shown, but for what the Variables table holds of a
// stored secret.
TEST(DocsPage, HideSecretsMasksASavedValueInEveryField) {
  const std::string saved = "Zq8-Kp2.Vw9_Lr4Tx6N", client = "cs-Q7wE9rT2yU4iO6";
  auto c = collection(R"J({"name":"Shop","description":"Ask for Zq8-Kp2.Vw9_Lr4Tx6N.",
    "variables":[{"key":"secret:pw","value":"Zq8-Kp2.Vw9_Lr4Tx6N"},{"key":"note","value":"Zq8-Kp2.Vw9_Lr4Tx6N"}],
    "auth":{"type":"oauth2","grant":"clientCredentials","tokenUrl":"https://id.test/token","clientId":"app","clientSecret":"cs-Q7wE9rT2yU4iO6"},
    "folders":[{"id":"f","name":"F","description":"the key is Zq8-Kp2.Vw9_Lr4Tx6N"}],
    "requests":[{"id":"1","name":"Get","method":"GET","folderId":"f",
      "url":"https://api.test/keys/Zq8-Kp2.Vw9_Lr4Tx6N/items?q=Zq8-Kp2.Vw9_Lr4Tx6N",
      "description":"Sends Zq8-Kp2.Vw9_Lr4Tx6N and cs-Q7wE9rT2yU4iO6.",
      "params":[{"key":"note","value":"Zq8-Kp2.Vw9_Lr4Tx6N"},{"key":"id","value":"cs-Q7wE9rT2yU4iO6"}],
      "headers":[{"key":"X-Note","value":"Zq8-Kp2.Vw9_Lr4Tx6N"},{"key":"X-Trace","value":"t=Zq8-Kp2.Vw9_Lr4Tx6N"}],
      "examples":[{"id":"e","name":"ok","status":200,"headers":[{"key":"X-Echo","value":"Zq8%2DKp2.Vw9_Lr4Tx6N"}],"body":"{}"}]}]})J");
  DocsOptions o;
  o.variables = {{"envNote", saved, true}};
  const std::string page = render_html(c, o);
  EXPECT_EQ(count(page, "Zq8"), 0u) << page.substr(page.find("<main>"));
  EXPECT_EQ(count(page, client), 0u);
  EXPECT_NE(page.find("<h1>Shop</h1>"), std::string::npos);
  EXPECT_NE(page.find("<code>X-Note</code>"), std::string::npos);
  o.hideSecrets = false;
  const std::string open = render_html(c, o);
  EXPECT_GE(count(open, saved), 8u);
  EXPECT_EQ(open.find("<td><code>secret:pw</code></td><td class=\"mono\">" + saved), std::string::npos);
  EXPECT_EQ(open.find("<td><code>envNote</code></td><td class=\"mono\">" + saved), std::string::npos);
}

// What "Move to secrets and save" leaves: the moved value in a "secret:" variable, the variable
// that held it referring to it. Whether secrets are hidden or not, the page prints the value
// nowhere, also where the chosen environment still holds it under a plain name.
TEST(DocsPage, AfterMoveToSecretsNoMovedValue) {
  const std::string moved = "ghp_Zq8Kp2Vw9Lr4Tx6NmB3cD5eF7gH9jK1lQ2w";
  auto c = collection(R"J({"name":"Keys","variables":[{"key":"apiKey","value":"{{secret:apikey}}"},
      {"key":"secret:apikey","value":"ghp_Zq8Kp2Vw9Lr4Tx6NmB3cD5eF7gH9jK1lQ2w"}],
    "requests":[{"id":"1","name":"Profile","method":"GET","url":"https://api.test/profile",
      "headers":[{"key":"X-Api-Key","value":"{{apiKey}}"}],
      "examples":[{"id":"e","name":"Echo","status":200,"body":"{\"seen\":\"Z2hwX1pxOEtwMlZ3OUxyNFR4Nk5tQjNjRDVlRjdnSDlqSzFsUTJ3\"}"}]}]})J");
  for (bool hide : {true, false}) {
    SCOPED_TRACE(hide ? "secrets hidden" : "secrets shown");
    DocsOptions o;
    o.hideSecrets = hide;
    o.variables = {{"token", moved, true}};
    const std::string page = render_html(c, o);
    EXPECT_EQ(count(page, moved.substr(4, 12)), 0u) << page.substr(page.find("<main>"));
    EXPECT_NE(page.find("<td><code>apiKey</code></td>"), std::string::npos);
    EXPECT_NE(page.find("<td><code>secret:apikey</code></td><td class=\"mono\">••••••••</td>"), std::string::npos);
    // The saved answer's base64 echo of it, while secrets are hidden.
    EXPECT_EQ(hide, page.find("Z2hwX1pxOEtwMlZ3") == std::string::npos);
  }
}

// The one table of echo spellings, typed into a description, a plain header and a query value:
// with Hide secrets on the page holds no form of the saved value (or the client's secret).
TEST(DocsPage, EchoSpellingsTable) {
  for (const auto& row : secrets::testing::echo_spellings()) {
    SCOPED_TRACE(row.name);
    model::Collection c;
    c.name = "Echo";
    if (row.client) {
      model::OAuth2 oauth;
      oauth.grant = model::OAuth2Grant::clientCredentials;
      oauth.tokenUrl = "https://id.test/token";
      oauth.clientId = secrets::testing::kEchoClientId;
      oauth.clientSecret = "{{secret:cs}}";
      c.auth = oauth;
      c.variables = {{"secret:cs", row.secret, true}};
    } else {
      c.variables = {{"secret:k", row.secret, true}};
    }
    model::HttpRequest r;
    r.id = "1";
    r.name = "Echo";
    r.method = "GET";
    r.url = "https://api.test/echo";
    r.description = "The host answers: " + row.echo;
    r.headers = {{"X-Note", row.echo, true}};
    r.params = {{"note", row.echo, true}};
    c.requests.push_back(std::move(r));
    const std::string page = render_html(c, {});
    EXPECT_FALSE(secrets::testing::still_holds(row, page)) << page.substr(page.find("<main>"));
    EXPECT_NE(page.find("The host answers"), std::string::npos);
  }
}

TEST(DocsPage, ExamplesBlock) {
  auto c = collection(R"J({"name":"E","requests":[
      {"id":"1","name":"Two","method":"GET","url":"/2","examples":[
        {"id":"a","name":"","status":404,"body":""},{"id":"b","name":"Created","status":201,"body":"{\"id\":1}",
         "headers":[{"key":"Content-Type","value":"application/json"}],"delayMs":30}]},
      {"id":"2","name":"One","method":"GET","url":"/1","mockExample":"c","examples":[{"id":"c","name":"Only","status":200}]},
      {"id":"3","name":"Legacy","method":"GET","url":"/l","mock":{"status":500,"body":"down"}}]})J");
  std::string page = render_html(c, {});
  EXPECT_NE(page.find("<b>4</b><span>example responses</span>"), std::string::npos);
  EXPECT_NE(page.find("<button type=\"button\" role=\"tab\" class=\"ex-tab active\" data-i=\"0\"><span class=\"dot s4\"></span>"
                      "<b class=\"s4\">404</b> 404 Not Found</button>"),
            std::string::npos);
  EXPECT_NE(page.find("<b class=\"s2\">201</b> Created <span class=\"tag\">default</span></button>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"ex-panel\" data-i=\"1\" hidden><div class=\"ex-status\"><span class=\"pill s2\">201 Created</span>"
                      "<span class=\"muted mono\">application/json</span><span class=\"muted\">~30 ms</span></div>"),
            std::string::npos);
  EXPECT_NE(page.find("<p class=\"muted small\">Empty body.</p>"), std::string::npos);
  EXPECT_NE(page.find("<b class=\"s2\">200</b> Only</button>"), std::string::npos);
  EXPECT_EQ(count(page, "<span class=\"tag\">default</span>"), 1u);
  EXPECT_NE(page.find("<b class=\"s5\">500</b> Mock</button>"), std::string::npos);

  DocsOptions none;
  none.includeExamples = false;
  std::string bare = render_html(c, none);
  EXPECT_EQ(bare.find("class=\"examples\""), std::string::npos);
  EXPECT_NE(bare.find("<b>4</b><span>example responses</span>"), std::string::npos);
}

// Every text of a hostile collection stays text: no element, attribute or link of its own.
TEST(DocsPage, InertForHostileInput) {
  auto c = collection(R"J({"name":"<script>alert(1)</script>","description":"[x](javascript:alert) <img src=x onerror=alert(1)>",
    "folders":[{"id":"f","name":"\"><svg onload=alert(1)>","description":"[d](data:text/html;base64,AAAA)"}],
    "requests":[{"id":"1","name":"</h3><iframe>","method":"GET\" onclick=\"x","url":"javascript:alert(1)//\"'<x>",
      "folderId":"f","description":"**<b>**",
      "headers":[{"key":"<h>","value":"</td><script>"}],"body":{"type":"raw","content":"</pre><script>","content_type":"<ct>"},
      "examples":[{"id":"e","name":"<e>","status":200,"body":"</pre>","headers":[{"key":"<k>","value":"<v>"}],"requestBody":"<rb>",
        "description":"<desc>"}]}]})J");
  DocsOptions o;
  o.generatedAt = "<now>";
  std::string page = render_html(c, o);
  EXPECT_EQ(count(page, "<script"), 1u);
  for (std::string_view tag : {"<img", "<svg onload", "<iframe", "<b>**", "<h>", "<ct>", "<e>", "<k>", "<v>", "<rb>", "<desc>", "<now>",
                               "<x>", "javascript:alert)", "data:text"}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(page.find(tag), std::string::npos);
  }
  EXPECT_EQ(page.find("href=\"javascript"), std::string::npos);
  EXPECT_EQ(page.find("onclick=\""), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
}

TEST(DocsPage, OptionsReader) {
  auto o = json::read_text<DocsOptions>(R"({"theme":"light","hideSecrets":false,"other":1,"variables":[{"key":"a","value":"b"}]})");
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(o->theme, "light");
  EXPECT_FALSE(o->hideSecrets);
  EXPECT_TRUE(o->includeExamples);
  EXPECT_EQ(o->variables.size(), 1u);
  EXPECT_FALSE(json::read_text<DocsOptions>(R"({"theme":null})"));
  EXPECT_FALSE(json::read_text<DocsOptions>(R"({"hideSecrets":"yes"})"));
}

}  // namespace
}  // namespace molvek::docs
