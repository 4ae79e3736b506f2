/*
 * Covers reading and writing a whole collection with its folders, requests, auth and variables.
 * The table drives the shared runner over defaults, left out members and faults deep inside nested
 * lists. A second test fills a collection by hand and takes it through text and through a JSON
 * value, expecting an equal object both times. The last one checks the message a command gives
 * when its `collection` argument is absent or malformed.
 */
#include <gtest/gtest.h>

#include "core/model/model.hpp"
#include "tests/model/cases.hpp"

namespace molvek::model {
namespace {

using molvek::testing::ReadCase;

// The default auth differs by level, and so does what is written. A collection starts with `none`
// and leaves it out, but writes `inherit`. A folder starts with `inherit`, and its auth is written
// in either case. Null stands for absent in `path` and `parentId`, yet it is an error for
// `description` and `contract`, which are plain strings that are left out when empty.
const ReadCase kCollectionCases[] = {
    {"id and name", R"({"id":"c","name":"n"})", "", nullptr, R"({"id":"c","name":"n","requests":[]})"},
    {"auth none left out", R"({"name":"n","auth":{"type":"none"}})", "", nullptr, R"({"id":"","name":"n","requests":[]})"},
    {"auth inherit written", R"({"name":"n","auth":{"type":"inherit"}})", "", nullptr, R"({"id":"","name":"n","requests":[],"auth":{"type":"inherit"}})"},
    {"folder defaults to inherit", R"({"name":"n","folders":[{"name":"f"}]})", "", nullptr,
     R"({"id":"","name":"n","requests":[],"folders":[{"id":"","name":"f","auth":{"type":"inherit"}}]})"},
    {"folder none written", R"({"name":"n","folders":[{"name":"f","auth":{"type":"none"}}]})", "", nullptr,
     R"({"id":"","name":"n","requests":[],"folders":[{"id":"","name":"f","auth":{"type":"none"}}]})"},
    {"null path and parent", R"({"name":"n","path":null,"folders":[{"name":"f","parentId":null}]})", "", nullptr,
     R"({"id":"","name":"n","requests":[],"folders":[{"id":"","name":"f","auth":{"type":"inherit"}}]})"},
    {"null description", R"({"name":"n","description":null})", "invalid type: null, expected a string"},
    {"null contract", R"({"name":"n","contract":null})", "invalid type: null, expected a string"},
    {"empty texts and lists left out", R"({"name":"n","description":"","contract":"","folders":[],"headers":[],"variables":[]})", "", nullptr,
     R"({"id":"","name":"n","requests":[]})"},
    {"empty object", "{}", "missing field `name`"},
    {"empty array", "[]", "invalid length 1, expected struct Collection with 10 elements"},
    {"array", R"(["c","n",[]])", "", nullptr, R"({"id":"c","name":"n","requests":[]})"},
    {"folders not a list", R"({"name":"n","folders":{}})", "invalid type: map, expected a sequence"},
    {"folder string", R"({"name":"n","folders":["f"]})", "invalid type: string \"f\", expected struct Folder"},
    {"folder empty array", R"({"name":"n","folders":[[]]})", "invalid length 1, expected struct Folder with 6 elements"},
    {"folder too long", R"({"name":"n","folders":[["i","f",null,["inherit"],[],"",1]]})", "invalid length 7, expected fewer elements in array", "trailing characters at line 1 column 56"},
    {"string", R"("c")", "invalid type: string \"c\", expected struct Collection"},
    {"dangling references kept", R"({"name":"n","folders":[{"id":"a","name":"A","parentId":"zz"}],"requests":[{"method":"GET","url":"u","folderId":"nope"}]})",
     "", nullptr,
     R"({"id":"","name":"n","requests":[{"id":"","name":"","method":"GET","url":"u","params":[],"headers":[],"body":{"type":"none"},"auth":{"type":"none"},"folderId":"nope"}],"folders":[{"id":"a","name":"A","parentId":"zz","auth":{"type":"inherit"}}]})"},
    {"request error ends the read", R"({"name":"n","requests":[{"method":"GET"}]})", "missing field `url`"},
};

// References are not resolved while reading: a `parentId` or `folderId` that names no folder is
// kept and written back unchanged. Code that walks the folder tree therefore has to cope with an
// id that leads nowhere.
TEST(Collection, ReadsEveryFormWithTheExactTexts) { molvek::testing::run_read_cases<Collection>(kCollectionCases); }

// A member added to the collection should be given a value here that differs from its default;
// otherwise a reader or writer that forgets it would still pass.
TEST(Collection, RoundTripsEveryMember) {
  Collection c;
  c.id = "c";
  c.name = "Shop";
  c.requests = {HttpRequest::make_default()};
  // The two folders cover opposite cases: a root with its own `none`, a header and a description,
  // and a child of `f` that inherits and has empty members. The explicit `none` must survive,
  // since a folder read without auth becomes `inherit`.
  c.folders = {{"f", "F", std::nullopt, AuthNone{}, {{"X", "1", true}}, "fd"}, {"g", "G", "f", AuthInherit{}, {}, ""}};
  c.auth = AuthBearer{"t"};
  c.headers = {{"A", "b", false}};
  c.path = "/tmp/shop";
  c.variables = {{"secret:TOKEN", "x", true}};
  c.description = "d";
  c.contract = "openapi.yaml";
  std::string text = c.to_json();
  // Comparing the strings, not the parsed values, also holds both writers to the same key order
  // and the same left out members.
  EXPECT_EQ(c.to_value().dump(), text);
  auto back = Collection::from_json_str(text);
  // ASSERT leaves the test at once, so `*back` below is not reached when the read has failed.
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, c);
  auto value = Collection::from_value(c.to_value());
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, c);
}

// The command and argument names go in front of the cause. The cause is either the missing key or
// the reader's own message, which has no line and column because the argument is already a parsed
// value.
TEST(Collection, CommandArgumentErrorsNameTheArgument) {
  auto absent = Collection::from_ipc_arg(json::Value::object(), "docs_html");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "invalid args `collection` for command `docs_html`: command docs_html missing required key collection");
  // The key is present this time, so the fault comes from reading the collection itself: `{}`
  // lacks `name`.
  auto bad = Collection::from_ipc_arg(json::Value::parse(R"({"collection":{}})"), "docs_html");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid args `collection` for command `docs_html`: missing field `name`");
}

}  // namespace
}  // namespace molvek::model
