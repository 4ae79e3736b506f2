/*
 * Checks how saved example responses and the older single mock response are read. Most of the rows
 * probe the two numbers, `status` and `delayMs`, at and beyond the ends of their ranges. The
 * others look at defaults, null, repeated keys and the array form. Lists of examples and the
 * optional mock have short tables of their own, and all of them go through the shared runner.
 */
#include <gtest/gtest.h>

#include "core/model/model.hpp"
#include "tests/model/cases.hpp"

namespace molvek::model {
namespace {

using molvek::testing::ReadCase;

// `status` takes the full range of 16 bits, 0 to 65535, with no check that it is a real HTTP
// status. A whole number outside the range is an invalid value, but anything with a fraction or
// exponent is an invalid type, so `2e2` fails as `200.0`. `delayMs` goes up to
// 18446744073709551615. One more no longer fits an integer and is parsed as floating point, which
// turns the range error into a type error.
const ReadCase kExampleCases[] = {
    {"only status", R"({"status":200})", "", nullptr, R"({"id":"","name":"","status":200,"headers":[],"body":"","delayMs":0})"},
    {"empty", "{}", "missing field `status`"},
    {"capital Status", R"({"Status":200})", "missing field `status`"},
    {"status 0", R"({"status":0})", "", nullptr, R"({"id":"","name":"","status":0,"headers":[],"body":"","delayMs":0})"},
    {"status max", R"({"status":65535})", "", nullptr, R"({"id":"","name":"","status":65535,"headers":[],"body":"","delayMs":0})"},
    {"status too big", R"({"status":65536})", "invalid value: integer `65536`, expected u16", "invalid value: integer `65536`, expected u16 at line 1 column 15"},
    {"status negative", R"({"status":-1})", "invalid value: integer `-1`, expected u16"},
    {"status float", R"({"status":200.0})", "invalid type: floating point `200.0`, expected u16"},
    {"status exponent", R"({"status":2e2})", "invalid type: floating point `200.0`, expected u16"},
    {"status string", R"({"status":"200"})", "invalid type: string \"200\", expected u16"},
    {"delay negative", R"({"status":200,"delayMs":-1})", "invalid value: integer `-1`, expected u64"},
    {"delay fraction", R"({"status":200,"delayMs":1.5})", "invalid type: floating point `1.5`, expected u64"},
    {"delay max", R"({"status":200,"delayMs":18446744073709551615})", "", nullptr,
     R"({"id":"","name":"","status":200,"headers":[],"body":"","delayMs":18446744073709551615})"},
    {"delay beyond u64", R"({"status":200,"delayMs":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
    {"request body null", R"({"status":200,"requestBody":null})", "", nullptr, R"({"id":"","name":"","status":200,"headers":[],"body":"","delayMs":0})"},
    {"request body empty", R"({"status":200,"requestBody":""})", "", nullptr,
     R"({"id":"","name":"","status":200,"headers":[],"body":"","delayMs":0,"requestBody":""})"},
    {"description empty", R"({"status":200,"description":""})", "", nullptr, R"({"id":"","name":"","status":200,"headers":[],"body":"","delayMs":0})"},
    {"description space", R"({"status":200,"description":" "})", "", nullptr,
     R"({"id":"","name":"","status":200,"headers":[],"body":"","delayMs":0,"description":" "})"},
    {"two statuses in text", R"({"status":200,"status":200})", "", "duplicate field `status` at line 1 column 22"},
    {"unknown members skipped", R"({"x":{"a":[1,2]},"status":201,"y":[[]]})", "", nullptr,
     R"({"id":"","name":"","status":201,"headers":[],"body":"","delayMs":0})"},
    {"array of three", R"(["e1","OK",200])", "", nullptr, R"({"id":"e1","name":"OK","status":200,"headers":[],"body":"","delayMs":0})"},
    {"array of two", R"(["e1","OK"])", "invalid length 2, expected struct Example with 8 elements"},
    {"empty array", "[]", "invalid length 2, expected struct Example with 8 elements"},
    {"headers null", R"({"status":200,"headers":null})", "invalid type: null, expected a sequence"},
    {"body null", R"({"status":200,"body":null})", "invalid type: null, expected a string"},
    {"string", R"("e")", "invalid type: string \"e\", expected struct Example"},
};

// Two optional texts behave differently when empty. `requestBody` tells absent from empty: null is
// left out, while `""` is kept and written. `description` has no such difference, so `""`
// disappears on writing, though a single space stays. In the array form `status` is the third
// element, so both `[]` and `["e1","OK"]` report length 2.
TEST(Example, ReadsEveryFormWithTheExactTexts) { molvek::testing::run_read_cases<Example>(kExampleCases); }

const ReadCase kExampleListCases[] = {
    {"null list", "null", "invalid type: null, expected a sequence"},
    {"second fails", R"([{"status":200},{"status":"x"}])", "invalid type: string \"x\", expected u16"},
};

// A null list is an error and not an empty list, and a bad second element discards the good first
// one.
TEST(Example, ListsFailAsAWhole) { molvek::testing::run_read_cases<std::vector<Example>>(kExampleListCases); }

// Wrapped in an optional, null is a valid input that means no mock, and the writers give null
// back. Whatever is not null is read as a full mock response, so `{}` does not count as absent but
// fails for want of `status`. That member comes first in the array form, hence length 0 for `[]`.
const ReadCase kMockCases[] = {
    {"null is absent", "null", "", nullptr, "null"},
    {"empty object", "{}", "missing field `status`"},
    {"empty array", "[]", "invalid length 0, expected struct MockResponse with 4 elements"},
    {"string", R"("m")", "invalid type: string \"m\", expected struct MockResponse"},
};

// The optional type is passed to the runner as a whole, so the null row also checks that an empty
// optional is written as `null` and can be read again.
TEST(MockResponse, ReadsAsAnOptionalMember) { molvek::testing::run_read_cases<std::optional<MockResponse>>(kMockCases); }

}  // namespace
}  // namespace molvek::model
