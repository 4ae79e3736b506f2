#include <gtest/gtest.h>

#include "app/commands/bodies.hpp"
#include "core/codegen/codegen.hpp"
#include "core/leaks/leaks.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/leaks/made_keys.hpp"

namespace molvek_lib::leaks {
namespace {

using molvek::leaks::finding_id;
using molvek::leaks::mask;
namespace made = molvek::leaks::testing;

std::string run(const std::string& name, const std::string& payload) {
  testing::FakeHost host;
  auto record = std::make_shared<testing::CallRecord>();
  auto call = testing::make_call(host, record, name, payload);
  // Both scans are tasks: through the dispatcher, answered from its pool.
  if (!commands::invoke_handler(std::move(call))) return "not dispatched";
  return testing::show(record->wait());
}

std::string text_payload(const std::string& text) { return json{{"text", text}}.dump(); }

std::string finding(std::string_view rule, std::string_view label, std::string_view severity, const std::string& value) {
  json v = json::object();
  v["id"] = finding_id(value);
  v["rule"] = rule;
  v["label"] = label;
  v["severity"] = severity;
  v["masked"] = mask(value);
  return v.dump();
}

TEST(LeakCommands, ArgumentErrors) {
  struct Case {
    std::string command, payload, answer;
  };
  for (const auto& c : std::vector<Case>{
           {"leaks_scan_text", "{}",
            "error \"invalid args `text` for command `leaks_scan_text`: command leaks_scan_text missing required key text\""},
           {"leaks_scan_text", R"({"text": 5})",
            "error \"invalid args `text` for command `leaks_scan_text`: invalid type: integer `5`, expected a string\""},
           {"leaks_scan_collection", R"({"scope": {"kind": "git"}})",
            "error \"invalid args `collection` for command `leaks_scan_collection`: command leaks_scan_collection missing "
            "required key collection\""},
           {"leaks_scan_collection", R"({"collection": {"name": "c"}})",
            "error \"invalid args `scope` for command `leaks_scan_collection`: command leaks_scan_collection missing "
            "required key scope\""},
           {"leaks_scan_collection", R"({"collection": {"name": "c"}, "scope": {"kind": "zip"}})",
            "error \"invalid args `scope` for command `leaks_scan_collection`: unknown variant `zip`, expected one of "
            "`git`, `export`, `docs`\""},
           {"leaks_scan_collection", R"({"collection": {"name": "c"}, "scope": {}})",
            "error \"invalid args `scope` for command `leaks_scan_collection`: missing field `kind`\""},
           {"leaks_scan_collection", R"({"collection": {"name": "c"}, "scope": {"kind": "docs", "hideSecrets": true}})",
            "error \"invalid args `scope` for command `leaks_scan_collection`: missing field `includeExamples`\""},
           {"leaks_scan_collection",
            R"({"collection": {"name": "c"}, "scope": {"kind": "docs", "hideSecrets": 1, "includeExamples": true}})",
            "error \"invalid args `scope` for command `leaks_scan_collection`: invalid type: integer `1`, expected a "
            "boolean\""},
       })
    EXPECT_EQ(run(c.command, c.payload), c.answer) << c.payload;
}

TEST(LeakCommands, CollectionAnswerIsTheFindingList) {
  const std::string key = made::aws_key();
  json collection = {{"name", "Shop"},
                     {"requests", json::array({{{"id", "r1"}, {"name", "A"}, {"method", "GET"}, {"url", "https://h.test/?k=" + key},
                                                {"auth", {{"type", "bearer"}, {"token", "t0kenValue1"}}}}})}};
  std::string git = run("leaks_scan_collection", json{{"collection", collection}, {"scope", {{"kind", "git"}}}}.dump());
  EXPECT_EQ(git, "ok [{\"id\":\"" + finding_id(key) +
                     R"(","rule":"aws-access-key","label":"AWS access key","severity":"high","ownerKind":"request",)"
                     R"("ownerId":"r1","ownerName":"A","place":"URL","field":{"kind":"url"},"masked":")" +
                     mask(key) + R"(","value":")" + key + "\"}]");
  std::string out = run("leaks_scan_collection",
                        json{{"collection", collection}, {"scope", {{"kind", "docs"}, {"hideSecrets", false}, {"includeExamples", false}}}}
                            .dump());
  EXPECT_NE(out.find("\"rule\":\"auth-secret\",\"label\":\"Bearer token\""), std::string::npos) << out;
  EXPECT_EQ(run("leaks_scan_collection", R"({"collection": {"name": "c"}, "scope": {"kind": "export"}})"), "ok []");
}

TEST(LeakCommands, TextPatternsThenHeaderLines) {
  const std::string gh = made::github_token();
  struct Case {
    std::string text;
    std::vector<std::string> findings;
  };
  const std::string header = finding("secret-header", "Credential header", "medium", "s3cr3tValue99");
  for (const auto& c : std::vector<Case>{
           {"", {}},
           {"Authorization: Bearer " + gh, {finding("github-token", "GitHub token", "high", gh)}},
           {"  AUTHORIZATION: Bearer s3cr3tValue99", {header}},
           {"curl -H 'Authorization: Bearer s3cr3tValue99' \\\r\n  -H \"x-api-key: s3cr3tValue99\"", {header}},
           {"h.set(\"X-Api-Key: k3yValue42\");",
            {finding("secret-header", "Credential header", "medium", "k3yValue42")}},
           {"Authorization:Bearer s3cr3tValue99", {}},
           {"\"Authorization\": \"Bearer s3cr3tValue99\"", {finding("secret-field", "Secret value", "medium", "s3cr3tValue99")}},
           {"\"Content-Type\": \"application/json\", \"token_url\": \"https://id.test/t0kenPath\"", {}},
           {"Authorization: {{token}}\nAuthorization: Bearer {{token}}\nAuthorization: Bearer", {}},
           {"key=" + made::aws_key() + "\nAuthorization: Basic dXNlcjpwYXNz",
            {finding("aws-access-key", "AWS access key", "high", made::aws_key()),
             finding("secret-header", "Credential header", "medium", "dXNlcjpwYXNz")}},
       }) {
    std::string expected = "ok [";
    for (std::size_t i = 0; i < c.findings.size(); ++i) expected += (i ? "," : "") + c.findings[i];
    EXPECT_EQ(run("leaks_scan_text", text_payload(c.text)), expected + "]") << c.text;
  }
  // The answer carries masked previews only, never the value.
  EXPECT_EQ(run("leaks_scan_text", text_payload("Authorization: Bearer s3cr3tValue99")).find("s3cr3tValue99"),
            std::string::npos);
}

// Every code sample that holds a credential warns, whichever target writes it and wherever the
// request holds it: each target writes headers, bodies, forms and queries its own way.
TEST(LeakCommands, EveryCodeSampleWithACredentialIsFound) {
  namespace gen = molvek::codegen;
  namespace rs = molvek::resolve;
  const std::string secret = "Zq8rT2vLm5wXc9";
  struct Place {
    const char* name;
    rs::ResolvedRequest request;
  };
  auto request = [](rs::Pairs headers, rs::ResolvedBody body, std::string url = "https://api.test/v1/items") {
    return rs::ResolvedRequest{"POST", std::move(url), std::move(headers), std::move(body), {}};
  };
  const rs::Pairs json_type = {{"Content-Type", "application/json"}};
  const Place places[] = {
      {"an API key header", request({{"X-Api-Key", secret}}, std::monostate{})},
      {"a bearer token", request({{"Authorization", "Bearer " + secret}}, std::monostate{})},
      {"a basic credential", request({{"Authorization", "Basic " + secret + "=="}}, std::monostate{})},
      {"a JSON body password", request(json_type, rs::BodyText{R"({"user":"ann","password":")" + secret + "\"}"})},
      {"a nested JSON client secret",
       request(json_type, rs::BodyText{R"({"auth":{"client_secret":")" + secret + "\"}}"})},
      {"a text body of pairs", request({{"Content-Type", "text/plain"}}, rs::BodyText{"user=ann&password=" + secret})},
      {"a form field", request({}, rs::BodyForm{{{"user", "ann"}, {"password", secret}}})},
      {"a multipart text part", request({}, rs::BodyMultipart{{{"title", "Report", false}, {"client_secret", secret, false}}, {}})},
      {"a query row", request({}, std::monostate{}, "https://api.test/v1/items?page=2&api_key=" + secret)},
  };
  for (std::size_t t = 0; t < gen::code_targets().size(); ++t) {
    for (const auto& place : places) {
      const std::string code = gen::generate(static_cast<gen::CodeTarget>(t), place.request);
      SCOPED_TRACE(std::string(gen::code_targets()[t].id) + ", " + place.name + ":\n" + code);
      const std::string answer = run("leaks_scan_text", text_payload(code));
      const bool found = answer.find(finding_id(secret)) != std::string::npos ||
                         answer.find(finding_id(secret + "==")) != std::string::npos;
      EXPECT_TRUE(found) << answer;
    }
  }
}

}  // namespace
}  // namespace molvek_lib::leaks
