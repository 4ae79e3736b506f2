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

}  // namespace
}  // namespace molvek_lib::testing
