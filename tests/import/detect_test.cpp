// Format detection and the text import: the order of the tests, names, and the texts of failures.

#include <gtest/gtest.h>

#include "core/import/formats.hpp"
#include "tests/import/support.hpp"

namespace molvek::import {
namespace {

// Folds both results into one string, so a table row can state either the format and collection
// name or the exact error text.
std::string outcome(std::string_view text, std::optional<std::string> file = std::nullopt) {
  auto r = import_any(text, file);
  if (!r) return "error: " + r.error().message;
  return std::string(source_name(*r->source)) + ": " + r->collection.name;
}

// The answer when no format accepts the text, as opposed to a format that accepts it and then
// fails with its own message.
const std::string kUnrec = "error: " + std::string(kUnrecognised);

TEST(ImportAny, DetectionOrder) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> file;
    std::string expected;
  };
  // Carries the marks of two formats at once: "openapi" with "paths", and "info" with "item". The
  // expected "postman: P" therefore fixes which test runs first.
  const std::string postman_openapi = R"({"openapi":"3.0.0","info":{"name":"P"},"item":[{"request":"http://a"}],"paths":{}})";
  // "curl" counts when a blank or a tab follows, "curl.exe" when a blank does, and leading white
  // space and capitals do not matter. Once a format is chosen its error is final, as for the open
  // quote or the Postman file without requests. The .http parser comes last: its syntax errors are
  // shown under .http or .rest, but the same text under .txt is merely unrecognised. A file name
  // gives the collection its name when the format has none of its own, less the last extension, so
  // "my.api.http" gives "my.api".
  const Case cases[] = {
      {"curl with leading blank line", "\n  CURL -X POST https://a.test", std::nullopt, "curl: Imported"},
      {"curl alone", "curl", std::nullopt, kUnrec},
      {"curl and a line feed", "curl\nhttps://a", std::nullopt, kUnrec},
      {"curl.exe and a blank", "curl.exe https://a.test", std::nullopt, "curl: Imported"},
      {"curl.exe and a tab", "curl.exe\thttps://a.test", std::nullopt, kUnrec},
      {"curl and a tab", "curl\thttps://a.test", std::nullopt, "curl: Imported"},
      {"curl parse error is final", "curl 'x", std::nullopt, "error: unterminated single quote"},
      {"openapi and info+item is postman", postman_openapi, std::nullopt, "postman: P"},
      {"swagger", R"({"swagger":"2.0","paths":{}})", std::string("orders.json"), "openApi: OpenAPI"},
      {"hoppscotch array", R"([{"name":"H","requests":[{"endpoint":"http://a"}],"folders":[]}])", std::nullopt, "hoppscotch: H"},
      {"hoppscotch list as YAML is no mapping", "- name: H\n  requests: [{endpoint: 'http://a'}]\n  folders: []\n", std::nullopt, kUnrec},
      {"insomnia v4", R"({"_type":"export","resources":[]})", std::nullopt, "error: the Insomnia export has no requests"},
      {"insomnia v5", "type: collection.insomnia.rest/5.0\nname: x\n", std::nullopt, "error: the Insomnia file has no requests"},
      {"bruno json", R"({"name":"b","version":"1","items":[]})", std::nullopt, "error: the Bruno collection has no requests"},
      {"bruno items alone", R"({"name":"b","items":[]})", std::nullopt, kUnrec},
      {"bru by name", "anything", std::string("req.bru"), "bruno: req"},
      {"BRU in capitals by name", "anything", std::string("req.BRU"), kUnrec},
      {"bru by content", "meta {\n  name: x\n}\n", std::string("req.BRU"), "bruno: req"},
      {"json nobody accepts goes to the .http parser", R"({"a":1})", std::string("x.http"), "http: x"},
      {"comments only under .http", "# nothing\n// here\n", std::string("x.http"), kUnrec},
      {"request line", "GET https://a.test/x", std::nullopt, "http: Imported"},
      {"lower-case request line", "get https://a.test/x", std::nullopt, kUnrec},
      {"lower-case under .http", "get https://a.test/x", std::string("api.http"), "http: api"},
      {".rest syntax error", "GET a\nX: 1\nbad\n", std::string("calls.rest"), "error: line 3: expected a header, got \"bad\""},
      {"same under .txt", "GET a\nX: 1\nbad\n", std::string("calls.txt"), kUnrec},
      {"empty text", "", std::nullopt, kUnrec},
      {"blank text", " \n\t ", std::string("a.http"), kUnrec},
      {"separator line", "### one\nhttps://a.test\n", std::nullopt, "http: Imported"},
      {"empty file name", "GET https://a", std::string(""), "http: "},
      {"postman keeps its own name", R"({"info":{"name":"Mine"},"item":[{"request":"http://a"}]})", std::string("orders.json"), "postman: Mine"},
      {"stem of two dots", "GET https://a", std::string("/tmp/my.api.http"), "http: my.api"},
      {"leading dot", "GET https://a", std::string(".hidden"), "http: .hidden"},
      {"postman failure is final", R"({"info":{},"item":[{"item":[]}]})", std::nullopt, "error: the Postman collection has no requests"},
      {"deep JSON", std::string(5000, '[') + std::string(5000, ']'), std::nullopt, "error: the document is nested too deeply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.text, c.file), c.expected);
  }
  // Pins the length of the message, so that a change to its wording is noticed here; the rows
  // above compare against the constant itself and would follow it.
  EXPECT_EQ(kUnrecognised.size(), 241u);
}

TEST(ImportAny, HttpFileGivesOneEnvironmentOfItsVariables) {
  auto r = import_any("@host = https://a.test\n### list\nGET {{host}}/items\n", std::string("api.http"));
  ASSERT_TRUE(r.ok());
  // The variable defined with "@" goes into an environment named after the file, and the request
  // keeps its {{host}} reference.
  ASSERT_EQ(r->environments.size(), 1u);
  EXPECT_EQ(r->environments[0].name, "api");
  // The ids are new on each import, so the test checks the 36 characters of a UUID's text form and
  // not a value.
  EXPECT_EQ(r->environments[0].id.size(), 36u);
  EXPECT_EQ(r->collection.requests[0].id.size(), 36u);
  auto none = import_any("GET https://a.test\n", std::nullopt);
  ASSERT_TRUE(none.ok());
  // No variables means no environment at all, not an empty one.
  EXPECT_TRUE(none->environments.empty());
}

// The form field refers to a path on the user's own machine, so the import adds a note that names
// both the field and the file.
TEST(ImportAny, CurlFileFieldsAreNotedFirst) {
  auto r = import_any("curl -F 'doc=@/home/u/secret.pdf' https://a.test/up", std::nullopt);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->notes.size(), 1u);
  EXPECT_EQ(r->notes[0].reason, "form field \"doc\" sends the local file /home/u/secret.pdf");
  EXPECT_EQ(r->collection.name, "Imported");
}

TEST(ImportAny, NestedFoldersBeyondTheLimitAreAnError) {
  std::string deep = R"({"info":{"name":"d"},"item":[)";
  // Five levels beyond the limit, taken from the constant so that the test follows a change of it.
  // The closing loop must use the same count: unbalanced brackets would give a syntax error
  // instead of the depth error.
  for (std::size_t i = 0; i < kMaxTreeDepth + 5; ++i) deep += R"({"name":"f","item":[)";
  deep += R"({"name":"r","request":"http://a"})";
  for (std::size_t i = 0; i < kMaxTreeDepth + 5; ++i) deep += "]}";
  deep += "]}";
  EXPECT_EQ(outcome(deep), "error: the Postman collection is nested too deeply");
  std::string hopp = R"({"name":"h","requests":[],"folders":[)";
  // Each Hoppscotch folder holds a request, so the failure cannot be taken for a collection
  // without any.
  for (std::size_t i = 0; i < kMaxTreeDepth + 5; ++i) hopp += R"({"name":"f","requests":[{"endpoint":"http://a"}],"folders":[)";
  for (std::size_t i = 0; i < kMaxTreeDepth + 5; ++i) hopp += "]}";
  hopp += "]}";
  EXPECT_EQ(outcome(hopp), "error: the Hoppscotch collection is nested too deeply");
}

// The answer written as the import goes must be the answer of the whole result held as records,
// request for request: ids, file notes (first, with their folder paths), path variables written
// into URLs, errors.
TEST(ImportAnyJson, SameTextAsTheHeldResult) {
  // Unlike the detection table, the rows state no expected text: each import is the oracle for the
  // other.
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> file;
  };
  // Past the depth limit at 120 folders, with a real request at the bottom. By the time the depth
  // is noticed part of an answer may have been written, and the call must still return just the
  // error.
  std::string deep = R"({"info":{},"item":[)";
  for (int i = 0; i < 120; ++i) deep += R"({"name":"f","item":[)";
  deep += R"({"request":"http://a"})";
  for (int i = 0; i < 120; ++i) deep += "]}";
  deep += "]}";
  // The rows cover what is hard to write in one pass: file notes from nested folders that precede
  // other notes, path variables, and failures known only at the end, such as a tree without
  // requests.
  const Case cases[] = {
      {"postman with folders, scripts and a file field", testing::fixture("postman/shop-v2.1.json"), std::nullopt},
      {"postman v2.0", testing::fixture("postman/legacy-v2.0.json"), std::nullopt},
      {"postman path variables, agreeing and not", testing::fixture("postman/path-variables.json"), std::nullopt},
      {"postman file fields in nested folders",
       R"({"info":{"name":"F"},"item":[{"name":"A","item":[{"name":"B","item":[{"name":"up","request":{"method":"POST","url":"http://a/u",)"
       R"("body":{"mode":"formdata","formdata":[{"key":"f","type":"file","src":"/tmp/x"}]}}}]}]},)"
       R"({"name":"top","request":{"url":"http://a/t","body":{"mode":"formdata","formdata":[{"key":"g","type":"file","src":["/tmp/y"]}]}}}]})",
       std::nullopt},
      {"postman without requests", R"({"info":{},"item":[{"name":"empty","item":[]}]})", std::nullopt},
      {"postman nested too deeply", deep, std::nullopt},
      {"hoppscotch", testing::fixture("hoppscotch/team.json"), std::nullopt},
      {"insomnia", testing::fixture("insomnia/v4.json"), std::nullopt},
      {"openapi", testing::fixture("openapi/petstore.json"), std::nullopt},
      {"bruno export", testing::fixture("bruno/export.json"), std::nullopt},
      {"http file", "@h = a.test\n### one\nGET http://{{h}}/1\n\n### two\nPOST http://{{h}}/2\n\n{\"a\": 1}\n", std::string("x.http")},
      {"curl", "curl -F f=@/tmp/z https://a.test", std::nullopt},
      {"unrecognised", "nothing to see", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto held = import_any(c.text, c.file);
    const auto written = import_any_json(c.text, c.file);
    // Both must agree on success before either is dereferenced, hence ASSERT.
    ASSERT_EQ(held.ok(), written.ok());
    if (!held) {
      EXPECT_EQ(written.error().message, held.error().message);
      // After a failure there is no result to compare, so the row ends with its error text.
      continue;
    }
    // Each import makes its own ids, so the two texts can match only after the UUIDs are
    // normalised; everything else is compared as exact text, including the order of the keys.
    EXPECT_EQ(testing::normalise_uuids(*written), testing::normalise_uuids(held->to_json()));
  }
}

}  // namespace
}  // namespace molvek::import
