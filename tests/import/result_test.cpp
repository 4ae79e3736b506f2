// The shared import routines and the JSON form of a result.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "core/import/result.hpp"
#include "tests/import/support.hpp"

namespace molvek::import {
namespace {

using model::KeyValue;

// Null and missing members both give empty text, so a caller cannot tell them apart. Nested values
// are written as compact JSON, which removes the space in {"a": 1}. A value that is not an object
// also gives empty text, even when the key looks like an index.
TEST(JsonText, ReadsEachKindOfMember) {
  const auto obj = json::Value::parse(R"({"n":5,"b":true,"z":null,"s":"text","o":{"a": 1}})");
  EXPECT_EQ(json_text(obj, "n"), "5");
  EXPECT_EQ(json_text(obj, "b"), "true");
  EXPECT_EQ(json_text(obj, "z"), "");
  EXPECT_EQ(json_text(obj, "s"), "text");
  EXPECT_EQ(json_text(obj, "o"), R"({"a":1})");
  EXPECT_EQ(json_text(obj, "missing"), "");
  EXPECT_EQ(json_text(json::Value::parse("[1]"), "0"), "");
}

TEST(UpsertKeyValue, MatchesKeysExactly) {
  std::vector<KeyValue> rows{{"Accept", "a", true}};
  // The keys differ only in case, so a second row is added. The next call matches the first row
  // exactly and replaces it in place, including its enabled flag.
  upsert_key_value(rows, {"accept", "b", true});
  ASSERT_EQ(rows.size(), 2u);
  upsert_key_value(rows, {"Accept", "c", false});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (KeyValue{"Accept", "c", false}));
}

TEST(TextBody, ChoosesByMediaType) {
  struct Case {
    const char* content;
    const char* type;
    model::Body body;
  };
  // The media type is cut at the semicolon, trimmed and lower-cased before it is compared, so "  ;
  // charset=x" counts as no type. Without a type the content decides: JSON objects and arrays
  // become a JSON body and anything else raw text/plain. A declared JSON type wins over the
  // content, so "not json" is still a JSON body.
  const Case cases[] = {
      {R"({"a":1})", "Application/JSON; charset=utf-8", model::BodyJson{R"({"a":1})"}},
      {"<a/>", "Text/XML; charset=utf-8", model::BodyRaw{"<a/>", std::string("text/xml")}},
      {R"({"a":1})", "", model::BodyJson{R"({"a":1})"}},
      {"word", "", model::BodyRaw{"word", std::string("text/plain")}},
      {"not json", "application/json", model::BodyJson{"not json"}},
      {"[1, 2]", "  ; charset=x", model::BodyJson{"[1, 2]"}},
      {"plain", "  ; charset=x", model::BodyRaw{"plain", std::string("text/plain")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.content) + " / " + c.type);
    EXPECT_EQ(text_body(c.content, c.type), c.body);
  }
}

TEST(NoteNotCarriedOver, AddsTheHeadingOnce) {
  // The list is shared by all calls and grows by one for each, while the description of the
  // request collects the same reasons under one heading.
  std::vector<ImportNote> notes;
  model::HttpRequest r;
  note_not_carried_over(notes, "a", r, "R1");
  note_not_carried_over(notes, "a", r, "R2");
  note_not_carried_over(notes, "a", r, "R3");
  EXPECT_EQ(r.description, "**Not carried over by the import**\n\n- R1\n- R2\n- R3");
  ASSERT_EQ(notes.size(), 3u);
  // The request itself did come over and only a part was lost, so the note is marked as imported.
  EXPECT_TRUE(notes[2].imported);
  model::HttpRequest d;
  // Text that is already there stays in front, with a blank line before the heading.
  d.description = "D";
  note_not_carried_over(notes, "b", d, "R1");
  EXPECT_EQ(d.description, "D\n\n**Not carried over by the import**\n\n- R1");
}

TEST(Finalize, FillsOnlyEmptyIdsAndNeverFolders) {
  // The requests and the single environment start with empty ids, so an id found later was either
  // set by hand below or given by finalize.
  ImportResult r = new_result("c", {model::HttpRequest{}, model::HttpRequest{}, model::HttpRequest{}}, {{}});
  r.collection.requests[1].id = "keep";
  r.collection.folders.push_back(model::Folder{"", "f"});
  r.collection.folders.push_back(model::Folder{"mine", "g"});
  finalize(ImportSource::postman, r);
  // The length 36 is a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(r.collection.id.size(), 36u);
  EXPECT_EQ(r.collection.requests[1].id, "keep");
  EXPECT_EQ(r.collection.requests[0].id.size(), 36u);
  EXPECT_NE(r.collection.requests[0].id, r.collection.requests[2].id);
  EXPECT_EQ(r.environments[0].id.size(), 36u);
  // Folder ids are left alone even when empty, because requests point at folders through folderId
  // and a new id would break that link.
  EXPECT_EQ(r.collection.folders[0].id, "");
  EXPECT_EQ(r.collection.folders[1].id, "mine");
  EXPECT_EQ(testing::normalise_uuids(r.collection.id), "<uuid-1>");
}

TEST(LeadingNumber, TakesAsciiDigitsOnly) {
  EXPECT_EQ(leading_number("200)"), "200");
  EXPECT_EQ(leading_number("0042x"), "0042");
  EXPECT_EQ(leading_number(" 200"), "");
  EXPECT_EQ(leading_number("x1"), "");
  EXPECT_EQ(leading_number("\xD9\xA3"), "");  // ARABIC-INDIC DIGIT THREE
}

TEST(ResultJson, SourceIsWrittenOnlyOnceSet) {
  ImportResult r = new_result("c", {}, {{"e1", "env", {{"k", "v", true}}}});
  r.warnings.push_back("w");
  r.notes.push_back({"i", "why", false});
  const std::string before = r.to_json();
  EXPECT_EQ(before.find("\"source\""), std::string::npos);
  EXPECT_NE(before.find(R"("environments":[{"id":"e1","name":"env","variables":[{"key":"k","value":"v","enabled":true}]}],"warnings":["w"],"notes":[{"item":"i","reason":"why","imported":false}])"),
            std::string::npos);
  // The source is set only here, so the JSON taken before this call must not contain it.
  finalize(ImportSource::postman, r);
  const std::string after = r.to_json();
  // The expected ending is exactly 20 characters long, so the comparison also proves that source
  // is the last member.
  EXPECT_EQ(after.substr(after.size() - 20), R"(,"source":"postman"})");
}

// Ids are drawn from a pool of random bytes: every one must still be a distinct version-4 UUID,
// across refills of the pool and across a fork (a child must not repeat its parent's next ids).
TEST(NewId, DistinctVersion4UuidsAcrossRefillsAndForks) {
  // The fixed 4 is the version digit, and the class [89ab] covers the variant bits of a version-4
  // UUID.
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_id();
    ASSERT_TRUE(std::regex_match(id, uuid)) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The fork comes after 1000 ids, so the child starts with a copy of whatever the parent still
  // holds in its pool.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = new_id();
    // The child reports through the pipe and leaves with _exit, which skips the exit handlers and
    // buffered output it inherited from the parent's test run.
    const bool written = ::write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  char buffer[36];
  // The parent closes its own write end first; otherwise read would wait forever if the child died
  // without writing. The 36 bytes fit in one atomic pipe write, so one read gets them all.
  const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(n, 36);
  const std::string from_child(buffer, 36);
  // This is the first id the parent draws after the fork, the one the child would have repeated
  // from a copied pool.
  EXPECT_NE(from_child, new_id());
  EXPECT_FALSE(seen.count(from_child));
}

TEST(LineError, PutsTheLineFirst) { EXPECT_EQ(line_error({"missing URL", 3}), "line 3: missing URL"); }

TEST(NoteFileFields, NamesEveryLocalPathFirst) {
  ImportResult r = new_result("c", {}, {});
  r.collection.folders.push_back(model::Folder{"f1", "Uploads"});
  model::HttpRequest q;
  q.name = "send";
  q.folderId = "f1";
  // Only photo should give a note: a is a text field, and empty is a file field with no path
  // chosen yet.
  q.body = model::BodyMultipart{{{"a", "text", false, true}, {"photo", "/home/u/p.png", true, true}, {"empty", "", true, true}}};
  r.collection.requests.push_back(q);
  r.notes.push_back({"other", "x", true});
  note_file_fields(r);
  // One new note joins the one already present and goes in front of it, with the request named
  // through its folder.
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_EQ(r.notes[0], (ImportNote{"Uploads / send", "form field \"photo\" sends the local file /home/u/p.png", true}));
}

}  // namespace
}  // namespace molvek::import
