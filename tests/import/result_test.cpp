// The shared import routines and the JSON form of a result.

#include <gtest/gtest.h>

#include "core/import/result.hpp"
#include "tests/import/support.hpp"

namespace molvek::import {
namespace {

using model::KeyValue;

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
  std::vector<ImportNote> notes;
  model::HttpRequest r;
  note_not_carried_over(notes, "a", r, "R1");
  note_not_carried_over(notes, "a", r, "R2");
  note_not_carried_over(notes, "a", r, "R3");
  EXPECT_EQ(r.description, "**Not carried over by the import**\n\n- R1\n- R2\n- R3");
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_TRUE(notes[2].imported);
  model::HttpRequest d;
  d.description = "D";
  note_not_carried_over(notes, "b", d, "R1");
  EXPECT_EQ(d.description, "D\n\n**Not carried over by the import**\n\n- R1");
}

TEST(Finalize, FillsOnlyEmptyIdsAndNeverFolders) {
  ImportResult r = new_result("c", {model::HttpRequest{}, model::HttpRequest{}, model::HttpRequest{}}, {{}});
  r.collection.requests[1].id = "keep";
  r.collection.folders.push_back(model::Folder{"", "f"});
  r.collection.folders.push_back(model::Folder{"mine", "g"});
  finalize(ImportSource::postman, r);
  EXPECT_EQ(r.collection.id.size(), 36u);
  EXPECT_EQ(r.collection.requests[1].id, "keep");
  EXPECT_EQ(r.collection.requests[0].id.size(), 36u);
  EXPECT_NE(r.collection.requests[0].id, r.collection.requests[2].id);
  EXPECT_EQ(r.environments[0].id.size(), 36u);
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
  finalize(ImportSource::postman, r);
  const std::string after = r.to_json();
  EXPECT_EQ(after.substr(after.size() - 20), R"(,"source":"postman"})");
}

TEST(LineError, PutsTheLineFirst) { EXPECT_EQ(line_error({"missing URL", 3}), "line 3: missing URL"); }

TEST(NoteFileFields, NamesEveryLocalPathFirst) {
  ImportResult r = new_result("c", {}, {});
  r.collection.folders.push_back(model::Folder{"f1", "Uploads"});
  model::HttpRequest q;
  q.name = "send";
  q.folderId = "f1";
  q.body = model::BodyMultipart{{{"a", "text", false, true}, {"photo", "/home/u/p.png", true, true}, {"empty", "", true, true}}};
  r.collection.requests.push_back(q);
  r.notes.push_back({"other", "x", true});
  note_file_fields(r);
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_EQ(r.notes[0], (ImportNote{"Uploads / send", "form field \"photo\" sends the local file /home/u/p.png", true}));
}

}  // namespace
}  // namespace molvek::import
