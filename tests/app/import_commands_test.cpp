// The import and export commands through the real dispatcher, argument errors included.

#include <gtest/gtest.h>

#include "app/commands/dispatcher.hpp"
#include "tests/app/fake_host.hpp"

namespace molvek_lib::testing {
namespace {

std::string call(const std::string& command, const std::string& payload) {
  FakeHost host;
  auto record = std::make_shared<CallRecord>();
  EXPECT_TRUE(commands::invoke_handler(make_call(host, record, command, payload)));
  return show(record->wait());
}

TEST(ImportCurl, AnswersTheRequestOrTheParserText) {
  struct Case {
    const char* payload;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"command":"curl -X post https://a.test/x?q=1"})",
       R"(ok {"id":"","name":"","method":"POST","url":"https://a.test/x","params":[{"key":"q","value":"1","enabled":true}],"headers":[],"body":{"type":"none"},"auth":{"type":"none"}})"},
      {R"({"command":"wget x"})", R"(error "not a curl command")"},
      {R"({"command":"curl x -H"})", R"(error "option -H needs a value")"},
      {R"({})", R"(error "invalid args `command` for command `import_curl`: command import_curl missing required key command")"},
      {R"({"command":5})", R"(error "invalid args `command` for command `import_curl`: invalid type: integer `5`, expected a string")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(call("import_curl", c.payload), c.answer);
  }
}

TEST(ExportHttp, AnswersTheText) {
  EXPECT_EQ(call("export_http", R"({"requests":[],"variables":[]})"), R"(ok "")");
  EXPECT_EQ(call("export_http",
                 R"({"requests":[{"id":"1","name":"a","method":"GET","url":"{{base}}/x"}],"variables":[{"key":"base","value":"https://a.test","enabled":true}]})"),
            R"(ok "@base = https://a.test\n\n### a\nGET {{base}}/x\n")");
  EXPECT_EQ(call("export_http", R"({"requests":[]})"),
            R"(error "invalid args `variables` for command `export_http`: command export_http missing required key variables")");
  const std::string bad = call("export_http", R"({"requests":[{"name":"a"}],"variables":[]})");
  EXPECT_EQ(bad.rfind("error \"invalid args `requests` for command `export_http`: ", 0), 0u) << bad;
  const std::string object_vars = call("export_http", R"({"requests":[],"variables":{"a":"b"}})");
  EXPECT_EQ(object_vars.rfind("error \"invalid args `variables` for command `export_http`: ", 0), 0u) << object_vars;
}

TEST(ImportText, AnswersTheResultOrTheImportersText) {
  const std::string ok = call("import_text", R"({"text":"GET https://a.test/x\n","fileName":"orders.http"})");
  const json answer = json::parse(ok.substr(3));
  EXPECT_EQ(ok.substr(0, 3), "ok ");
  EXPECT_EQ(answer["collection"]["name"], "orders");
  EXPECT_EQ(answer["source"], "http");
  EXPECT_EQ(answer["collection"]["requests"][0]["id"].get<std::string>().size(), 36u);
  const std::string unnamed = call("import_text", R"({"text":"curl https://a.test","fileName":null})");
  EXPECT_EQ(json::parse(unnamed.substr(3))["collection"]["name"], "Imported");
  EXPECT_EQ(json::parse(call("import_text", R"({"text":"curl https://a.test"})").substr(3))["source"], "curl");
  struct Case {
    const char* payload;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"text":"{\"info\":{},\"item\":[]}"})", R"(error "the Postman collection has no requests")"},
      {R"({"text":"  "})", "error \"unrecognised format: expected a Postman collection (v2.x), an Insomnia export (v4 JSON/YAML or v5 YAML), a Bruno collection (.bru or JSON export), a Hoppscotch collection, OpenAPI 3 / Swagger 2 (JSON or YAML), an .http file or a cURL command\""},
      {R"({"fileName":"a"})", R"(error "invalid args `text` for command `import_text`: command import_text missing required key text")"},
      {R"({"text":"x","fileName":5})", R"(error "invalid args `fileName` for command `import_text`: invalid type: integer `5`, expected a string")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(call("import_text", c.payload), c.answer);
  }
}

}  // namespace
}  // namespace molvek_lib::testing
