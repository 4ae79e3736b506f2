/*
 * Pins down how a request body is read from JSON and written back, in the object form, where
 * `type` may stand anywhere, and in the array form, where the tag comes first. A table of inputs
 * goes through the shared runner, which feeds each row to the text reader and, unless the fault
 * can only be shown in text, to the value reader as well. Rows that succeed are then written,
 * compared and read once more. A last test fixes what a body is before anything has been read into
 * it.
 */
#include <gtest/gtest.h>

#include "core/model/model.hpp"
#include "tests/model/cases.hpp"

namespace molvek::model {
namespace {

using molvek::testing::ReadCase;

constexpr const char* kBodyTags = "one of `none`, `raw`, `json`, `formUrlEncoded`, `multipart`, `graphql`";

// A row with three entries expects a failure: the value reader must give the text exactly, the
// text reader the same text followed by a position. In the array form the tag is taken off before
// counting, so `["raw","x"]` has length 1 of 2. There `content_type` must be present, if only as
// null, while the object form may leave it out. The `variables` of `graphql` has a default in both
// forms, so `["graphql","q"]` is complete.
const ReadCase kBodyCases[] = {
    {"none drops fields", R"({"type":"none","content":"x"})", "", nullptr, R"({"type":"none"})"},
    {"tag after fields", R"({"content":"[]","type":"json"})", "", nullptr, R"({"type":"json","content":"[]"})"},
    {"raw without content type", R"({"type":"raw","content":"a"})", "", nullptr, R"({"type":"raw","content":"a","content_type":null})"},
    {"raw with null content type", R"({"type":"raw","content":"a","content_type":null})", "", nullptr,
     R"({"type":"raw","content":"a","content_type":null})"},
    {"raw with content type", R"({"type":"raw","content":"a","content_type":"text/csv"})", "", nullptr,
     R"({"type":"raw","content":"a","content_type":"text/csv"})"},
    {"tag case counts", R"({"type":"Raw","content":"a"})", "unknown variant `Raw`, expected one of `none`, `raw`, `json`, `formUrlEncoded`, `multipart`, `graphql`"},
    {"tag upper case", R"({"type":"JSON"})", "unknown variant `JSON`, expected one of `none`, `raw`, `json`, `formUrlEncoded`, `multipart`, `graphql`"},
    {"graphql defaults", R"({"type":"graphql","query":"q"})", "", nullptr, R"({"type":"graphql","query":"q","variables":""})"},
    {"graphql with name", R"({"type":"graphql","query":"q","variables":"{}","operationName":"Op"})", "", nullptr,
     R"({"type":"graphql","query":"q","variables":"{}","operationName":"Op"})"},
    {"graphql variables null", R"({"type":"graphql","query":"q","variables":null})", "invalid type: null, expected a string"},
    {"graphql variables object", R"({"type":"graphql","query":"q","variables":{}})", "invalid type: map, expected a string"},
    {"json content object", R"({"type":"json","content":{"a":1}})", "invalid type: map, expected a string"},
    {"form without fields", R"({"type":"formUrlEncoded"})", "missing field `fields`"},
    {"form empty", R"({"type":"formUrlEncoded","fields":[]})", "", nullptr, R"({"type":"formUrlEncoded","fields":[]})"},
    {"form row too long", R"({"type":"formUrlEncoded","fields":[["a","b",true,1]]})", "invalid length 4, expected 3 elements in sequence"},
    {"form fields null", R"({"type":"formUrlEncoded","fields":null})", "invalid type: null, expected a sequence"},
    {"multipart row defaults", R"({"type":"multipart","fields":[{"key":"f","value":"v"}]})", "", nullptr,
     R"({"type":"multipart","fields":[{"key":"f","value":"v","isFile":false,"enabled":true}]})"},
    {"multipart row string", R"({"type":"multipart","fields":["f"]})", "invalid type: string \"f\", expected struct FormField"},
    {"multipart isFile null", R"({"type":"multipart","fields":[{"key":"f","value":"v","isFile":null}]})", "invalid type: null, expected a boolean"},
    {"multipart row missing value", R"({"type":"multipart","fields":[{"key":"f"}]})", "missing field `value`"},
    {"multipart row short array", R"({"type":"multipart","fields":[["f"]]})", "invalid length 1, expected struct FormField with 4 elements"},
    {"multipart row long array", R"({"type":"multipart","fields":[["f","v",true,true,1]]})", "invalid length 5, expected 4 elements in sequence"},
    {"null body", "null", "invalid type: null, expected internally tagged enum Body"},
    {"string body", R"("none")", "invalid type: string \"none\", expected internally tagged enum Body"},
    {"empty object", "{}", "missing field `type`"},
    {"empty array", "[]", "missing field `type`"},
    {"tag not a string", R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
    {"array json", R"(["json","x"])", "", nullptr, R"({"type":"json","content":"x"})"},
    {"array raw short", R"(["raw","x"])", "invalid length 1, expected struct variant Body::Raw with 2 elements"},
    {"array raw null type", R"(["raw","x",null])", "", nullptr, R"({"type":"raw","content":"x","content_type":null})"},
    {"array none", R"(["none"])", "", nullptr, R"({"type":"none"})"},
    {"array none extra", R"(["none",1])", "invalid length 1, expected 0 elements in sequence"},
    {"array graphql", R"(["graphql","q"])", "", nullptr, R"({"type":"graphql","query":"q","variables":""})"},
    {"array json too long", R"(["json","x","y"])", "invalid length 2, expected 1 element in sequence"},
    {"two tags in text", R"({"type":"json","type":"json","content":"x"})", "", "duplicate field `type` at line 1 column 21"},
    {"two contents in text", R"({"type":"json","content":"a","content":"b"})", "", "duplicate field `content` at line 1 column 43"},
    {"bad tag reported before fields", R"({"type":"xml","content":5})", "", "unknown variant `xml`, expected one of `none`, `raw`, `json`, `formUrlEncoded`, `multipart`, `graphql` at line 1 column 13"},
};

// The last three rows pin positions in the text. A repeated `type` is caught at the end of the
// second key, column 21. A repeated `content` is reported only at the closing brace, column 43,
// once the whole object has been taken in. An unknown tag fails at the end of its own value,
// column 13 for `xml`, so the wrong type of `content` behind it is not what gets reported.
TEST(Body, ReadsEveryFormWithTheExactTexts) {
  EXPECT_NE(std::string(kBodyTags).size(), 0u);
  // The type has to be named here because the runner's parameter list does not mention it, so the
  // compiler cannot deduce it from the table.
  molvek::testing::run_read_cases<Body>(kBodyCases);
}

// Other reads rely on this default: a request without a `body` member is written with
// `{"type":"none"}`.
TEST(Body, DefaultIsNone) {
  Body b;
  EXPECT_TRUE(std::holds_alternative<BodyNone>(b));
  // The tag is the same lower case word that stands in the JSON, so changing it would change the
  // written form too.
  EXPECT_EQ(b.tag(), "none");
}

}  // namespace
}  // namespace molvek::model
