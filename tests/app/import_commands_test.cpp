// The import and export commands through the real dispatcher, argument errors included.

#include <gtest/gtest.h>

#include "app/commands/dispatcher.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/support/temp_dir.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace molvek_lib::testing {
namespace {

// Sends the import and export commands through the dispatcher and compares each answer as a line
// of text. The helper builds a new host and record for each call, so no state passes from one call
// to the next, and it blocks until the answer comes or the time bound of the record runs out. A
// good answer then reads "ok" and its JSON, a refusal "error" and its JSON, and a call without an
// answer "unanswered". Tests that need single fields cut off the first three characters and parse
// the rest.
std::string call(const std::string& command, const std::string& payload) {
  FakeHost host;
  auto record = std::make_shared<CallRecord>();
  EXPECT_TRUE(commands::invoke_handler(make_call(host, record, command, payload)));
  return show(record->wait());
}

// Whole answers are compared as dumped text, so the order of the keys counts as well as their
// values: id, name, method, url is the order the page receives.
TEST(ImportCurl, AnswersTheRequestOrTheParserText) {
  struct Case {
    const char* payload;
    const char* answer;
  };
  // The first case changes its input in two ways: the lower-case post becomes POST, and ?q=1
  // leaves the URL to become an enabled entry of params. The next two are refusals by the curl
  // parser, the last two by the argument check, which has one text for a missing key and another
  // for a wrong type.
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
  // No requests and no variables is not an error; the answer is the empty JSON string, shown as
  // two quotes.
  EXPECT_EQ(call("export_http", R"({"requests":[],"variables":[]})"), R"(ok "")");
  // The variable becomes an @base line at the top, while {{base}} in the URL stays as written: the
  // export does not resolve it.
  EXPECT_EQ(call("export_http",
                 R"({"requests":[{"id":"1","name":"a","method":"GET","url":"{{base}}/x"}],"variables":[{"key":"base","value":"https://a.test","enabled":true}]})"),
            R"(ok "@base = https://a.test\n\n### a\nGET {{base}}/x\n")");
  EXPECT_EQ(call("export_http", R"({"requests":[]})"),
            R"(error "invalid args `variables` for command `export_http`: command export_http missing required key variables")");
  const std::string bad = call("export_http", R"({"requests":[{"name":"a"}],"variables":[]})");
  // rfind with position 0 can match only at the start, so this is a prefix test. The wording after
  // the prefix is left open.
  EXPECT_EQ(bad.rfind("error \"invalid args `requests` for command `export_http`: ", 0), 0u) << bad;
  const std::string object_vars = call("export_http", R"({"requests":[],"variables":{"a":"b"}})");
  EXPECT_EQ(object_vars.rfind("error \"invalid args `variables` for command `export_http`: ", 0), 0u) << object_vars;
}

TEST(ImportText, AnswersTheResultOrTheImportersText) {
  const std::string ok = call("import_text", R"({"text":"GET https://a.test/x\n","fileName":"orders.http"})");
  // substr(3) drops the "ok " in front, which leaves plain JSON to parse.
  const json answer = json::parse(ok.substr(3));
  EXPECT_EQ(ok.substr(0, 3), "ok ");
  // The collection takes its name from fileName without the extension: orders.http gives orders.
  EXPECT_EQ(answer["collection"]["name"], "orders");
  EXPECT_EQ(answer["source"], "http");
  // The text carries no id, so the import makes one; its value can't be known here and only the
  // length of 36 is checked.
  EXPECT_EQ(answer["collection"]["requests"][0]["id"].get<std::string>().size(), 36u);
  // A null fileName is accepted and the name falls back to Imported. The next call leaves the key
  // out altogether, which is accepted too.
  const std::string unnamed = call("import_text", R"({"text":"curl https://a.test","fileName":null})");
  EXPECT_EQ(json::parse(unnamed.substr(3))["collection"]["name"], "Imported");
  EXPECT_EQ(json::parse(call("import_text", R"({"text":"curl https://a.test"})").substr(3))["source"], "curl");
  struct Case {
    const char* payload;
    const char* answer;
  };
  // Blank text is a valid argument and fails only when no format matches, unlike a missing text
  // key. A fileName may be null or absent, but a number is refused.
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


// The three roads of import_file through the dispatcher: a Bruno folder, a collection folder of
// this program (as stored, no source), a file; and what cannot be read.
TEST(ImportFile, FoldersFilesAndFailures) {
  molvek::test::TempDir dir;
  // bruno.json marks this folder as a Bruno collection and gives it the name B.
  dir.write("bruno/bruno.json", R"({"name":"B"})");
  dir.write("bruno/a.bru", "get {\n  url: https://a.test\n}\n");
  // This folder holds .bru files but neither bruno.json nor collection.toml, so the import must
  // refuse it.
  dir.write("bru-only/collection.bru", "meta {\n  name: c\n}\n");
  dir.write("bru-only/a.bru", "get {\n  url: x\n}\n");
  dir.write("own/collection.toml", "id = \"col-1\"\nname = \"Own\"\norder = [\"a.toml\"]\n");
  dir.write("own/a.toml", "id = \"r-1\"\nname = \"A\"\nmethod = \"GET\"\nurl = \"https://a.test\"\n");
  // Here bruno.json is a directory. It must not count as the mark of a Bruno folder, so
  // collection.toml decides and the name is Dir.
  std::filesystem::create_directories(dir / "json-dir/bruno.json");
  dir.write("json-dir/collection.toml", "id = \"col-2\"\nname = \"Dir\"\n");
  dir.write("orders.http", "GET https://a.test/x\n");
  // The length is given so that exactly these three bytes are written; 0xff can't occur in UTF-8,
  // so reading the file as text must fail.
  dir.write("bad.json", std::string("\xff\xfe{", 3));
  ::mkfifo((dir / "fifo.json").c_str(), 0600);
  const auto path_arg = [&](const std::string& rel) { return json{{"path", (dir / rel).string()}}.dump(); };
  const auto answer = [&](const std::string& rel) { return call("import_file", path_arg(rel)); };
  // EXPECT_EQ does not end the test, so the size check keeps an answer of three characters or
  // fewer from reaching the parser as empty text.
  const auto ok = [&](const std::string& rel) {
    const std::string a = answer(rel);
    EXPECT_EQ(a.substr(0, 3), "ok ") << a;
    return a.size() > 3 ? json::parse(a.substr(3)) : json();
  };

  const json bruno = ok("bruno");
  EXPECT_EQ(bruno["source"], "bruno");
  EXPECT_EQ(bruno["collection"]["name"], "B");
  const json own = ok("own");
  // A folder of this program is loaded as stored: no source is reported, and the ids are those in
  // the TOML files, not new ones.
  EXPECT_FALSE(own.contains("source"));
  EXPECT_EQ(own["collection"]["id"], "col-1");
  EXPECT_EQ(own["collection"]["requests"][0]["id"], "r-1");
  EXPECT_EQ(ok("json-dir")["collection"]["name"], "Dir");
  const json http = ok("orders.http");
  EXPECT_EQ(http["source"], "http");
  EXPECT_EQ(http["collection"]["name"], "orders");

  const std::string shown = dir.path;
  EXPECT_EQ(answer("bru-only"), "error \"" + shown + "/bru-only is not a Molvek collection folder (no collection.toml)\"");
  EXPECT_EQ(answer("missing.json"), "error \"" + shown + "/missing.json: No such file or directory (os error 2)\"");
  EXPECT_EQ(answer("bad.json"), "error \"" + shown + "/bad.json: stream did not contain valid UTF-8\"");
  // A blocking open of a FIFO for reading waits for a writer, and there is none here. The file
  // must be refused by its kind, or the call would hang until the wait gives up.
  EXPECT_EQ(answer("fifo.json"), "error \"" + shown + "/fifo.json: not a regular file (a device, FIFO or socket is never read)\"");
  EXPECT_EQ(call("import_file", "{}"), R"(error "invalid args `path` for command `import_file`: command import_file missing required key path")");
}

}  // namespace
}  // namespace molvek_lib::testing
