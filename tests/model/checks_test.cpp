/*
 * Checks how the assertions and extractions of a response are read, alone and as lists. Each table
 * is run by one test through the shared runner, which compares the text reader, the value reader
 * and both writers. The rows cover defaults for left out members, exact member and variant names,
 * the array form and the wording of each kind of failure. The list table at the end shows that one
 * bad element makes the whole read fail.
 */
#include <gtest/gtest.h>

#include "core/model/model.hpp"
#include "tests/model/cases.hpp"

namespace molvek::model {
namespace {

using molvek::testing::ReadCase;

// The array order is source, path, op, expected, enabled, and only `op` has no default. That is
// why `["body"]` and `[]` both report length 2: it is the index of the first element that is
// required and absent, not the number of elements given. Member names are matched with their case,
// so `Op` counts as unknown and `op` as missing, while an unknown `Enabled` is skipped and the
// default `true` stays.
const ReadCase kAssertionCases[] = {
    {"only op", R"({"op":"exists"})", "", nullptr, R"({"source":"body","path":"","op":"exists","expected":"","enabled":true})"},
    {"empty", "{}", "missing field `op`"},
    {"capital Op", R"({"Op":"eq"})", "missing field `op`"},
    {"expected number", R"({"op":"eq","expected":200})", "invalid type: integer `200`, expected a string"},
    {"expected text", R"({"op":"eq","expected":"200"})", "", nullptr, R"({"source":"body","path":"","op":"eq","expected":"200","enabled":true})"},
    {"op case", R"({"op":"EQ"})",
     "unknown variant `EQ`, expected one of `eq`, `ne`, `lt`, `lte`, `gt`, `gte`, `contains`, `notContains`, `exists`, `notExists`, `matches`"},
    {"enabled null", R"({"op":"eq","enabled":null})", "invalid type: null, expected a boolean"},
    {"disabled", R"({"op":"eq","enabled":false})", "", nullptr, R"({"source":"body","path":"","op":"eq","expected":"","enabled":false})"},
    {"capital Enabled skipped", R"({"op":"eq","Enabled":false})", "", nullptr, R"({"source":"body","path":"","op":"eq","expected":"","enabled":true})"},
    {"array", R"(["status","","eq","200"])", "", nullptr, R"({"source":"status","path":"","op":"eq","expected":"200","enabled":true})"},
    {"array without op", R"(["body"])", "invalid length 2, expected struct Assertion with 5 elements"},
    {"empty array", "[]", "invalid length 2, expected struct Assertion with 5 elements"},
    {"string", R"("x")", "invalid type: string \"x\", expected struct Assertion"},
    {"op as object", R"({"op":{"gt":null}})", "", nullptr, R"({"source":"body","path":"","op":"gt","expected":"","enabled":true})"},
    {"op object with empty object", R"({"op":{"gt":{}}})", "invalid type: map, expected unit"},
    {"op null", R"({"op":null})", "invalid type: null, expected string or map", "expected value at line 1 column 7"},
    {"op number", R"({"op":1})", "invalid type: integer `1`, expected string or map", "expected value at line 1 column 7"},
    {"op empty object", R"({"op":{}})", "invalid value: map, expected map with a single key", "expected value at line 1 column 8"},
    {"two ops in text", R"({"op":"eq","op":"eq"})", "", "duplicate field `op` at line 1 column 15"},
};

// An operator may also be an object with the operator as its single key and null as the value, so
// `{"gt":null}` reads as `gt` and is written back as a plain string. Where the operator is neither
// a string nor such an object, the two readers word the fault differently, and those rows carry
// both texts.
TEST(Assertion, ReadsEveryFormWithTheExactTexts) { molvek::testing::run_read_cases<Assertion>(kAssertionCases); }

// Here the required `variable` comes first, so `[]` reports length 0 and `["v"]` is already
// complete. For an array that is too long the value reader gives the full count, 5, while the text
// reader stops at the first surplus element, the `1` in column 21.
const ReadCase kExtractionCases[] = {
    {"empty", "{}", "missing field `variable`"},
    {"capital Variable", R"({"Variable":"x"})", "missing field `variable`"},
    {"source unknown", R"({"variable":"v","source":"cookie"})", "unknown variant `cookie`, expected one of `body`, `header`, `status`, `time`"},
    {"empty array", "[]", "invalid length 0, expected struct Extraction with 4 elements"},
    {"one string", R"(["v"])", "", nullptr, R"({"variable":"v","source":"body","path":"","enabled":true})"},
    {"disabled empty path", R"({"variable":"v","path":"","enabled":false})", "", nullptr, R"({"variable":"v","source":"body","path":"","enabled":false})"},
    {"too long", R"(["v","body","",true,1])", "invalid length 5, expected fewer elements in array", "trailing characters at line 1 column 21"},
};

TEST(Extraction, ReadsEveryFormWithTheExactTexts) { molvek::testing::run_read_cases<Extraction>(kExtractionCases); }

const ReadCase kListCases[] = {
    {"null list", "null", "invalid type: null, expected a sequence"},
    {"second element fails", R"([{"op":"eq"},{"path":"x"},{"op":"ne"}])", "missing field `op`"},
    {"three", R"([{"op":"eq"},{"op":"ne","source":"header","path":"x"}])", "", nullptr,
     R"([{"source":"body","path":"","op":"eq","expected":"","enabled":true},{"source":"header","path":"x","op":"ne","expected":"","enabled":true}])"},
};

// The good elements around a bad one are not handed back: the result is the error of the element
// that failed, with no index in the text.
TEST(Assertion, ListsFailAsAWhole) { molvek::testing::run_read_cases<std::vector<Assertion>>(kListCases); }

}  // namespace
}  // namespace molvek::model
