// The cases the page's Vitest suite runs too (tests/golden/workspace): an agent's edit is laid
// over a workspace by one rule, in the core and in the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/util/files.hpp"
#include "core/workspace/agent_edit.hpp"

namespace molvek::workspace {
namespace {

json golden(const std::string& file) {
  const char* root = std::getenv("MOLVEK_SOURCE_DIR");
  auto path = std::filesystem::path(root ? root : ".") / "tests/golden/workspace" / file;
  auto text = util::read_file(path);
  if (!text) {
    ADD_FAILURE() << path << ": " << text.error().message;
    return json::array();
  }
  auto cases = json::parse(*text);
  EXPECT_TRUE(cases.is_array() && !cases.empty()) << path;
  return cases;
}

TEST(AgentEdit, GoldenCases) {
  for (const auto& c : golden("agent_edits.json")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    json workspace = c["workspace"];
    (void)lay_over(workspace, c["edit"]);
    EXPECT_EQ(workspace, c["laid"]) << workspace.dump();
  }
}

// The edit a request's change is published as: the request as the collection held it, member for
// member (what the page compares its own with), and only the folders the edit made.
TEST(AgentEdit, ARequestsEditCarriesItsBaseAsHeld) {
  const json before = json::parse(R"({"id": "c1", "folders": [{"id": "f1", "name": "Old"}],
    "requests": [{"id": "r1", "url": "one", "zz": null}, {"id": "r2", "url": "two"}]})");
  const json changed = json::parse(R"({"id": "r1", "name": "", "url": "agent"})");
  const json folders = json::parse(R"([{"id": "f1", "name": "Old"}, {"id": "f2", "name": "New"}])");
  const json edit = request_edit(before, changed, folders);
  EXPECT_EQ(edit, json::parse(R"({"list": "requests", "collection": "c1", "item": {"id": "r1", "name": "", "url": "agent"},
    "base": {"id": "r1", "url": "one", "zz": null}, "folders": [{"id": "f2", "name": "New"}]})"));
  const json added = request_edit(before, json::parse(R"({"id": "r9", "url": "new"})"), folders);
  EXPECT_TRUE(added["base"].is_null());
}

// A variable's edit: that row with the row of its key as the environment held it, or null.
TEST(AgentEdit, AVariablesEditCarriesItsBaseAsHeld) {
  const json before = json::parse(R"({"id": "e1", "variables": [{"key": "a", "value": "1", "enabled": false}, {"key": "a", "value": "2"}]})");
  const json row = json::parse(R"({"key": "a", "value": "agent", "enabled": true})");
  EXPECT_EQ(variable_edit(before, row), json::parse(R"({"list": "variables", "environment": "e1", "item": {"key": "a", "value": "agent", "enabled": true},
    "base": {"key": "a", "value": "1", "enabled": false}})"));
  EXPECT_TRUE(variable_edit(before, json::parse(R"({"key": "b", "value": "x"})"))["base"].is_null());
}

}  // namespace
}  // namespace molvek::workspace
