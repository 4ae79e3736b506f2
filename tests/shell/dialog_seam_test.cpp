// The dialogs' test seam: scripted answers in order, a record of every question, and no
// seam at all without the automation flag.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/dialogs.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using molvek::test::TempDir;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The flag must be "1" and the script path must not be empty. The test never creates /tmp/s:
// presence is decided from the variables.
TEST(DialogSeam, OnlyUnderAutomationWithAScript) {
  struct Case {
    const char* automation;
    const char* script;
    bool present;
  } cases[] = {{nullptr, "/tmp/s", false}, {"0", "/tmp/s", false}, {"1", nullptr, false}, {"1", "", false}, {"1", "/tmp/s", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.automation ? c.automation : "unset") + " / " + (c.script ? c.script : "unset"));
    // The environment belongs to the whole process, so every case sets or removes both variables
    // and none inherits the previous case's values.
    if (c.automation) setenv("MOLVEK_AUTOMATION", c.automation, 1); else unsetenv("MOLVEK_AUTOMATION");
    if (c.script) setenv("MOLVEK_DIALOG_SCRIPT", c.script, 1); else unsetenv("MOLVEK_DIALOG_SCRIPT");
    EXPECT_EQ(DialogSeam::from_env().has_value(), c.present);
  }
  unsetenv("MOLVEK_AUTOMATION");
  unsetenv("MOLVEK_DIALOG_SCRIPT");
}

TEST(DialogSeam, AnswersInOrderAndRecordsEveryQuestion) {
  TempDir dir;
  const fs::path script = dir / "script.jsonl", record = dir / "asked.jsonl";
  // Five lines for five questions, though not one to one: the blank line is skipped, while "not
  // json" uses up a turn and answers null. So the third question gets null, the fourth gets true,
  // and the fifth finds nothing left and gets null as well. The temporary stream closes at the end
  // of the statement, so the text is on disk before the seam reads it.
  std::ofstream(script) << "[\"/a.json\",\"/b.json\"]\n\n\"/out.http\"\nnot json\ntrue\n";
  DialogSeam seam(script, record);

  const json expected[] = {json::array({"/a.json", "/b.json"}), "/out.http", nullptr, true, nullptr};
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seam.answer({{"kind", "open"}, {"n", i}}), expected[i]);
  }
  // Answers are used up in the file itself, which ends empty.
  EXPECT_EQ(read(script), "");
  std::istringstream lines(read(record));
  std::string line;
  size_t n = 0;
  // The line number must equal the question's n, which proves the order; questions answered with
  // null are recorded too.
  for (; std::getline(lines, line); ++n) EXPECT_EQ(json::parse(line), (json{{"kind", "open"}, {"n", n}}));
  EXPECT_EQ(n, std::size(expected));
}

TEST(DialogSeam, AMissingScriptCancels) {
  TempDir dir;
  DialogSeam seam(dir / "none.jsonl", dir / "asked.jsonl");
  EXPECT_EQ(seam.answer({{"kind", "message"}}), nullptr);
  // Compared as raw text to fix the record's format: compact JSON, one newline per question.
  EXPECT_EQ(read(dir / "asked.jsonl"), "{\"kind\":\"message\"}\n");
}

}  // namespace
}  // namespace molvek::shell
