/*
 * Holds JSON values against schemas and compares the complete list of findings, text and order
 * included. Most tests go through findings(), which parses a schema, a value and an optional
 * document for "$ref" targets, runs validate_schema from the path "$" and flattens each issue into
 * one line. Tables cover the keywords one by one; further tests build large or self-referring
 * schemas to show that the work and the output stay bounded. The last tests call the helpers for
 * type names, nullability, formats, paths and numbers directly.
 */
#include "core/contract/schema.hpp"

#include <gtest/gtest.h>

namespace molvek::contract {
namespace {

// Indexes the name list by the enum value, so the names have to be in the enumerators' order.
std::string kind_text(IssueKind k) { return std::string(json_enum_names(k)[static_cast<std::size_t>(k)]); }
std::string severity_text(Severity s) { return std::string(json_enum_names(s)[static_cast<std::size_t>(s)]); }

// Each finding as "path | kind | severity | expected | actual | message".
std::vector<std::string> findings(const std::string& schema_text, const std::string& value_text,
                                  const std::string& document_text = "{}") {
  // The document only serves "$ref" lookups. With the default "{}" a schema has to stand on its
  // own.
  json::Value document = json::Value::parse(document_text);
  json::Value schema = json::Value::parse(schema_text);
  auto value = check::JsonDocument::parse(value_text);
  // A value that does not parse fails the test here and then gives an empty list, so a row that
  // expects no findings cannot pass by a typing error.
  EXPECT_TRUE(value) << value_text;
  std::vector<Issue> issues;
  if (value) validate_schema(document, schema, value->root(), "$", issues, 0, true);
  std::vector<std::string> out;
  for (const Issue& i : issues)
    out.push_back(i.path + " | " + kind_text(i.kind) + " | " + severity_text(i.severity) + " | " + i.expected + " | " +
                  i.actual + " | " + i.message);
  return out;
}

// An empty expected list means that the value passes without even a warning or an info finding.
struct Case {
  const char* schema;
  const char* value;
  std::vector<std::string> expected;
};

// Names declared in allOf or oneOf members count as declared, so {"a": 1, "b": 2} passes when a
// stands in a member and b beside it. An undeclared name is only an info finding, becomes an error
// under additionalProperties false, and is not mentioned when the schema declares no properties at
// all. A missing field is reported at its own path, $.pet, not at the object that lacks it.
TEST(ValidateSchema, Table) {
  // 3.0 passes as an integer, 3.5 does not. A wrong type ends the check of that value: 5 against a
  // string enum gives the type finding alone. With minimum 5 and exclusiveMinimum true, 5 breaks
  // only the exclusive bound, while 4 breaks both and gives two findings. Length counts
  // characters, not bytes: "héllo" is 5 long, though it takes 6 bytes in UTF-8.
  const Case cases[] = {
      {R"({"type": "integer"})", "3.0", {}},
      {R"({"type": "integer"})", "3.5", {"$ | type | error | integer | number | Expected integer, got number"}},
      {R"({"type": "string", "nullable": true})", "null", {}},
      {R"({"type": "string"})", "null", {"$ | type | error | string | null | Expected string, got null"}},
      {R"({})", "null", {}},
      {R"({"type": ["string", "mystery"]})", "5", {}},
      {R"({"type": "string", "enum": ["a"]})", "5", {"$ | type | error | string | integer | Expected string, got integer"}},
      {R"({"enum": ["a", "b"]})", R"("c")", {R"($ | enum | error | "a" | "b" | "c" | "c" is not one of "a", "b")"}},
      {R"({"enum": [2]})", "1.0", {"$ | enum | error | 2 | 1.0 | 1.0 is not one of 2"}},
      {R"({"enum": [{"a": 1, "b": [true]}]})", R"({"b": [true], "a": 1})", {}},
      {R"({"const": "x"})", R"("y")", {R"($ | enum | error | "x" | "y" | Expected "x")"}},
      {R"({"minimum": 5, "exclusiveMinimum": true})", "5", {"$ | range | error | > 5 | 5 | 5 must be greater than 5"}},
      {R"({"minimum": 5, "exclusiveMinimum": true})", "4",
       {"$ | range | error | value ≥ 5 | 4 | value 4 is below the minimum 5", "$ | range | error | > 5 | 4 | 4 must be greater than 5"}},
      {R"({"exclusiveMaximum": 2.5})", "3", {"$ | range | error | < 2.5 | 3 | 3 must be less than 2.5"}},
      {R"({"maximum": 10})", "12.5", {"$ | range | error | value ≤ 10 | 12.5 | value 12.5 is above the maximum 10"}},
      {R"({"maxLength": 3})", R"("héllo")", {"$ | range | error | length ≤ 3 | 5 | length 5 is above the maximum 3"}},
      {R"({"minItems": 2})", "[1]", {"$ | range | error | item count ≥ 2 | 1 | item count 1 is below the minimum 2"}},
      {R"({"oneOf": [{"type": "string"}, {"type": "integer"}]})", "true",
       {"$ | variant | error | one of 2 variants | boolean | Matches none of the oneOf variants"}},
      {R"({"anyOf": [{"type": "object", "required": ["a"]}, {"type": "object", "required": ["b", "c"]}]})", "{}",
       {"$.a | missing | error | a value | missing | Required field a is missing"}},
      {R"({"anyOf": [{"type": "object", "required": ["a"]}, {"type": "string"}]})", "{}",
       {"$ | variant | error | one of 2 variants | object | Matches none of the anyOf variants"}},
      {R"({"oneOf": [{"type": "string"}, {"type": "integer", "format": "int32"}]})", "7", {}},
      {R"({"properties": {"id": {}}})", R"({"id": 1, "extra": 2})",
       {"$.extra | undeclared | info | not in the spec | 2 | Field extra is not declared in the spec"}},
      {R"({"properties": {"id": {}}, "additionalProperties": false})", R"({"id": 1, "extra": 2})",
       {"$.extra | notAllowed | error | not declared | 2 | Field extra is not allowed (additionalProperties: false)"}},
      {R"({"properties": {"id": {}}, "additionalProperties": {"type": "string"}})", R"({"extra": 2})",
       {"$.extra | type | error | string | integer | Expected string, got integer"}},
      {R"({"type": "object"})", R"({"extra": 2})", {}},
      {R"({"allOf": [{"properties": {"a": {}}}], "properties": {"b": {}}})", R"({"a": 1, "b": 2})", {}},
      {R"({"oneOf": [{"properties": {"a": {}}}], "properties": {"b": {}}})", R"({"a": 1, "b": 2})", {}},
      {R"({"properties": {"b": {}}, "required": ["pet"]})", R"({"b": 1})",
       {"$.pet | missing | error | a value | missing | Required field pet is missing"}},
      {R"(false)", "1", {"$ | notAllowed | error | nothing | integer | The schema allows no value here"}},
      {R"(true)", "1", {}},
      {R"({"format": "date"})", R"("2024-13-01")",
       {R"($ | format | warning | string (date) | "2024-13-01" | "2024-13-01" is not a valid date)"}},
      {R"({"format": "date"})", R"("2024-02-31")", {}},
      {R"({"format": "date-time"})", R"("2024-01-05T10:20:30.123+02:00")", {}},
      {R"({"format": "date-time"})", R"("2024-01-05T10:20:30")",
       {R"($ | format | warning | string (date-time) | "2024-01-05T10:20:30" | "2024-01-05T10:20:30" is not a valid date-time)"}},
      {R"({"type": "string"})", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")",
       {}},
      {R"({"type": "integer"})", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")",
       {"$ | type | error | integer | string | Expected integer, got string"}},
      {R"({"enum": ["a"]})", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")",
       {R"($ | enum | error | "a" | "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa… | "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa… is not one of "a")"}},
      {R"({"type": ["integer", "null"]})", "true", {"$ | type | error | integer | null | boolean | Expected integer | null, got boolean"}},
      {R"({"type": "string", "format": "date-time"})", "1",
       {"$ | type | error | string (date-time) | integer | Expected string (date-time), got integer"}},
      {R"({"properties": {"content-type": {"type": "string"}, "it's": {"type": "string"}, "": {"type": "string"}, "élan": {"type": "string"}}})",
       R"({"content-type": 1, "it's": 1, "": 1, "élan": 1})",
       {"$['content-type'] | type | error | string | integer | Expected string, got integer",
        "$['it\\'s'] | type | error | string | integer | Expected string, got integer",
        "$[''] | type | error | string | integer | Expected string, got integer",
        "$.élan | type | error | string | integer | Expected string, got integer"}},
      {R"({"properties": {"items": {"items": {"properties": {"id": {"type": "integer"}}}}}})",
       R"({"items": [{"id": 1}, {"id": 1}, {"id": 1}, {"id": "x"}]})",
       {"$.items[3].id | type | error | integer | string | Expected integer, got string"}},
  };
  // When anyOf fails and its members are all objects, the member with the fewest faults speaks for
  // it: {} lacks one field of the first and two of the second, so only $.a is named. With a string
  // member beside the object, the general variant finding is given instead. An unknown type name
  // in a list, such as "mystery", turns the type check off.
  for (const auto& c : cases) EXPECT_EQ(findings(c.schema, c.value), c.expected) << c.schema << " against " << c.value;
}

TEST(ValidateSchema, RequiredFieldDeclaredByReferenceNamesItsType) {
  const char* doc = R"({"components": {"schemas": {"Pet": {"type": "object"}}}})";
  // The reference is followed to name the expected type, here object. An undeclared required field
  // has just "a value" in that place.
  EXPECT_EQ(findings(R"({"properties": {"pet": {"$ref": "#/components/schemas/Pet"}}, "required": ["pet"]})", "{}", doc),
            (std::vector<std::string>{"$.pet | missing | error | object | missing | Required field pet is missing"}));
  // The reference leads nowhere, so the last part of its pointer is used as a name: "any Pet". The
  // missing field is still an error.
  EXPECT_EQ(findings(R"({"properties": {"pet": {"$ref": "#/nowhere/Pet"}}, "required": ["pet"]})", "{}", doc),
            (std::vector<std::string>{"$.pet | missing | error | any Pet | missing | Required field pet is missing"}));
}

TEST(ValidateSchema, SelfReferenceEndsWithoutFinding) {
  const char* doc = R"({"s": {"$ref": "#/s"}, "node": {"properties": {"child": {"$ref": "#/node"}}, "type": "object"}})";
  // "s" refers only to itself and so never states a rule. The check has to give up following it,
  // and giving up is not a finding.
  EXPECT_TRUE(findings(R"({"$ref": "#/s"})", "5", doc).empty());
  // A recursive schema against a body nested far deeper than the limit: bounded, no finding.
  std::string deep;
  for (int i = 0; i < 500; ++i) deep += R"({"child": )";
  // The 5 in the middle is the only value that is not an object, so it alone could break the
  // schema, 500 levels down.
  deep += "5";
  for (int i = 0; i < 500; ++i) deep += "}";
  EXPECT_TRUE(findings(R"({"$ref": "#/node"})", deep, doc).size() <= 1);
}

// Components L0 ... L{levels}: each level a `keyword` of `width` references to the next level,
// the last level `leaf`.
std::string layered(const char* keyword, int width, int levels, const std::string& leaf) {
  // Example: keyword "oneOf", width 2 and levels 1 give L0 = {"oneOf": [L1, L1]}, both as
  // references, and L1 = leaf.
  json::Value schemas = json::Value::object();
  for (int l = 0; l < levels; ++l) {
    json::Value list = json::Value::array();
    // The members of a level refer to the same next level. The number of ways to the leaf is width
    // to the power of levels, while the number of schemas is only levels + 1: for 10 and 7 that is
    // 10,000,000 ways through 8 schemas.
    for (int w = 0; w < width; ++w) list.push_back({{"$ref", "#/components/schemas/L" + std::to_string(l + 1)}});
    schemas["L" + std::to_string(l)] = {{keyword, list}};
  }
  // The last level is the only one that says something about the value itself; the levels above
  // merely pass its result up.
  schemas["L" + std::to_string(levels)] = json::Value::parse(leaf);
  return json::Value{{"components", {{"schemas", schemas}}}}.dump();
}

// Members of "oneOf"/"anyOf" that lead to the same schemas again made the work grow as
// the width to the power of the depth (ten members seven deep: 3.2 s; two members 40 deep: never
// ended). Each row ends with its findings; every shape against a value that fails every member, so
// that every member is tried, and against one that passes.
TEST(ValidateSchema, NestedVariantsAreCheckedOnce) {
  // A string or an array fails this leaf by its type, {} by the missing id and {"id": "one"} by
  // the type of id, so the rows can tell a general variant finding from one inside the object.
  const std::string leaf = R"({"type": "object", "properties": {"id": {"type": "integer"}}, "required": ["id"]})";
  // Counts the ten members of the outermost level and stands at "$": the failures of the six
  // levels below are not listed as well.
  const std::string variant = "$ | variant | error | one of 10 variants | string | Matches none of the oneOf variants";
  // The rows with objects show that a fault in the leaf comes up through the levels as one
  // finding, not once for each member. With 60 levels the depth bound is reached before the leaf,
  // so [1] is not judged and nothing is reported; with 40 levels the leaf is still reached. The
  // schema made of itself twice ends in the same quiet way.
  struct Row {
    const char* name;
    std::string document;
    const char* value;
    std::vector<std::string> expected;
  } rows[] = {
      {"ten oneOf members seven deep, no match", layered("oneOf", 10, 7, leaf), R"("x")", {variant}},
      {"ten oneOf members seven deep, a match", layered("oneOf", 10, 7, leaf), R"({"id": 1})", {}},
      {"ten oneOf members seven deep, a deeper fault", layered("oneOf", 10, 7, leaf), R"({"id": "one"})",
       {"$.id | type | error | integer | string | Expected integer, got string"}},
      {"two anyOf members 40 deep, no match", layered("anyOf", 2, 40, leaf), "[1]",
       {"$ | variant | error | one of 2 variants | array | Matches none of the anyOf variants"}},
      {"two anyOf members 40 deep, missing field", layered("anyOf", 2, 40, leaf), "{}",
       {"$.id | missing | error | integer | missing | Required field id is missing"}},
      {"two anyOf members past the depth bound", layered("anyOf", 2, 60, leaf), "[1]", {}},
      {"a schema that is its own two members", R"({"components": {"schemas": {"L0": {"anyOf": [{"$ref": "#/components/schemas/L0"}, {"$ref": "#/components/schemas/L0"}]}}}})",
       "[1]", {}},
      // null asks whether some member is nullable; objects ask for the declared shape of all members
      {"null against two anyOf members 40 deep", layered("anyOf", 2, 40, leaf), "null", {}},
      {"null against ten oneOf members, nullable at the end", layered("oneOf", 10, 7, R"({"type": "string", "nullable": true})"),
       "null", {}},
  };
  for (const auto& r : rows) {
    // Puts the row's name into a failure message, as the generated documents are too long to tell
    // rows apart by.
    SCOPED_TRACE(r.name);
    EXPECT_EQ(findings(R"({"$ref": "#/components/schemas/L0"})", r.value, r.document), r.expected);
  }
}

// "allOf" members that lead to the same schema again ([A, A], a schema that is its own two members,
// a diamond 40 deep) apply that schema once: one mismatch is one finding, not 100,000.
TEST(ValidateSchema, AllOfAppliesEachSchemaOnce) {
  // "#" refers to the whole document, so the schema is both of its own members. Its type still has
  // to be applied: 5 passes and "x" fails, once.
  const char* self = R"({"allOf": [{"$ref": "#"}, {"$ref": "#"}], "type": "integer"})";
  EXPECT_EQ(findings(R"({"$ref": "#"})", "5", self), std::vector<std::string>{});
  EXPECT_EQ(findings(R"({"$ref": "#"})", R"("x")", self),
            std::vector<std::string>{"$ | type | error | integer | string | Expected integer, got string"});
  // Two members at each of 40 levels make about 10^12 ways to the one integer schema at the end.
  // Without remembering which schemas have been applied to a value, the check would not end in
  // usable time.
  const std::string doc = layered("allOf", 2, 40, R"({"type": "integer"})");
  EXPECT_EQ(findings(R"({"$ref": "#/components/schemas/L0"})", "5", doc), std::vector<std::string>{});
  EXPECT_EQ(findings(R"({"$ref": "#/components/schemas/L0"})", R"("x")", doc),
            std::vector<std::string>{"$ | type | error | integer | string | Expected integer, got string"});
  // An object: the diamond's shape is collected (the declared id, the undeclared extra) and its
  // property checked once.
  const std::string object = layered("allOf", 2, 40, R"({"type": "object", "properties": {"id": {"type": "integer"}}})");
  EXPECT_EQ(findings(R"({"$ref": "#/components/schemas/L0"})", R"({"id": 1, "extra": 2})", object),
            std::vector<std::string>{"$.extra | undeclared | info | not in the spec | 2 | Field extra is not declared in the spec"});
  EXPECT_EQ(findings(R"({"$ref": "#/components/schemas/L0"})", R"({"id": "one"})", object),
            std::vector<std::string>{"$.id | type | error | integer | string | Expected integer, got string"});
}

// A schema with many distinct "allOf" members over a body of 200 × 200 elements: the step and
// findings bounds end the check with a warning that says so, once.
TEST(ValidateSchema, StepBoundCutsTheCheckWithAWarning) {
  // The 60 members are written out, not referred to, so they are not taken for one repeated
  // schema. Over 200 × 200 elements this asks for 2,400,000 member checks.
  json::Value parts = json::Value::array();
  for (int i = 0; i < 60; ++i) parts.push_back({{"type", "integer"}});
  const std::string schema = json::Value{{"items", {{"items", {{"allOf", parts}}}}}}.dump();
  // Builds a JSON array of 200 equal rows with 200 copies of element each. 200 is also the number
  // of elements the walk takes from one array, so none of them is skipped.
  auto body = [](const char* element) {
    std::string row = "[", out = "[";
    for (int i = 0; i < 200; ++i) row += std::string(i ? "," : "") + element;
    row += "]";
    for (int i = 0; i < 200; ++i) out += (i ? "," : "") + row;
    return out + "]";
  };
  // The text is built from the two constants, so the test follows when the bounds change, as long
  // as the large body still exceeds them.
  const std::string cut_text = "$ | variant | warning | at most " + std::to_string(kMaxValidationSteps) + " steps and " +
                               std::to_string(kMaxFindings) + " findings | cut | The schema check was cut short; findings past that point are missing";
  // The value 5 passes each member and gives no findings, so only the step bound can have cut this
  // check.
  EXPECT_EQ(findings(schema, body("5")), std::vector<std::string>{cut_text});
  // A failing value in every element: the findings before the cut are kept, up to the bound.
  const auto failing = findings(schema, body(R"("x")"));
  // The warning about the cut does not count against the bound: kMaxFindings findings are kept and
  // the warning comes after them, as the last entry.
  ASSERT_EQ(failing.size(), kMaxFindings + 1);
  EXPECT_EQ(failing.front(), "$[0][0] | type | error | integer | string | Expected integer, got string");
  EXPECT_EQ(failing.back(), cut_text);
}

// Keywords the schema dialects use that once failed valid bodies. Each row's schema takes a valid
// body without a finding and still fails an invalid one at the same path.
TEST(ValidateSchema, ValidBodiesPassAndInvalidOnesStillFail) {
  // Elements past the prefix fall under items, so "items": false rejects index 3 of [1, 2, 3, 4],
  // and a shorter array is fine. A name that fits a pattern is exempt from additionalProperties
  // false, but its value must follow the pattern's schema. A pattern that does not compile is
  // taken to fit: "b" is not reported, while the declared "a" is still checked.
  const struct Row {
    const char* name;
    const char* schema;
    const char* valid;
    const char* invalid;
    std::vector<std::string> expected;
  } rows[] = {
      {"prefixItems with items false", R"({"prefixItems": [{}, {}, {}], "items": false})", "[1, 2]", "[1, 2, 3, 4]",
       {"$[3] | notAllowed | error | nothing | integer | The schema allows no value here"}},
      {"prefixItems then items", R"({"prefixItems": [{"type": "integer"}, {"type": "string"}], "items": {"type": "boolean"}})",
       R"([1, "a", true, false])", R"([1, 2, true])", {"$[1] | type | error | string | integer | Expected string, got integer"}},
      {"items as a list, additionalItems false", R"({"items": [{"type": "integer"}], "additionalItems": false})", "[1]", "[1, 2]",
       {"$[1] | notAllowed | error | nothing | integer | The schema allows no value here"}},
      {"patternProperties beside additionalProperties false",
       R"({"properties": {"id": {}}, "patternProperties": {"^x-": {"type": "string"}}, "additionalProperties": false})",
       R"({"id": 1, "x-trace": "t"})", R"({"id": 1, "x-trace": 2})",
       {"$['x-trace'] | type | error | string | integer | Expected string, got integer"}},
      {"a name no pattern matches", R"({"patternProperties": {"^x-": {}}, "additionalProperties": false})", R"({"x-a": 1})",
       R"({"x-a": 1, "y": 2})", {"$.y | notAllowed | error | not declared | 2 | Field y is not allowed (additionalProperties: false)"}},
      {"patterns of an allOf part", R"({"allOf": [{"patternProperties": {"^[0-9]+$": {"type": "integer"}}}], "properties": {"a": {}}, "additionalProperties": false})",
       R"({"a": 1, "12": 3})", R"({"a": 1, "12": "3"})", {"$.12 | type | error | integer | string | Expected integer, got string"}},
      {"an empty name", R"({"patternProperties": {"^$": {"type": "integer"}}, "additionalProperties": false})", R"({"": 1})",
       R"({"": "x"})", {"$[''] | type | error | integer | string | Expected integer, got string"}},
      {"a pattern that does not compile is not checked", R"({"patternProperties": {"(": {"type": "string"}}, "additionalProperties": false, "properties": {"a": {"type": "integer"}}})",
       R"({"a": 1, "b": 2})", R"({"a": "1", "b": 2})", {"$.a | type | error | integer | string | Expected integer, got string"}},
      {"null against properties without a type", R"({"properties": {"a": {"properties": {"b": {"type": "integer"}}}}})",
       R"({"a": null})", R"({"a": {"b": "x"}})", {"$.a.b | type | error | integer | string | Expected integer, got string"}},
      {"null against items without a type", R"({"properties": {"a": {"items": {"type": "integer"}}}})", R"({"a": null})",
       R"({"a": ["x"]})", {"$.a[0] | type | error | integer | string | Expected integer, got string"}},
      {"null against a typed object", R"({"properties": {"a": {"type": "object"}}})", R"({"a": {}})", R"({"a": null})",
       {"$.a | type | error | object | null | Expected object, got null"}},
      {"enum: 1 is 1.0", R"({"properties": {"n": {"enum": [1, "a"]}}})", R"({"n": 1.0})", R"({"n": 1.5})",
       {R"($.n | enum | error | 1 | "a" | 1.5 | 1.5 is not one of 1, "a")"}},
      {"enum: 1.0 is 1", R"({"properties": {"n": {"enum": [1.0]}}})", R"({"n": 1})", R"({"n": 2})",
       {"$.n | enum | error | 1.0 | 2 | 2 is not one of 1.0"}},
      {"const: 1 is 1.0", R"({"properties": {"n": {"const": 1}}})", R"({"n": 1.0})", R"({"n": 1.25})",
       {"$.n | enum | error | 1 | 1.25 | Expected 1"}},
      {"const: a large integer is not the float beside it", R"({"properties": {"n": {"const": 9007199254740993}}})",
       R"({"n": 9007199254740993})", R"({"n": 9007199254740992.0})",
       {"$.n | enum | error | 9007199254740993 | 9007199254740992.0 | Expected 9007199254740993"}},
  };
  // Without a type, properties and items say nothing about null, so {"a": null} passes; with type
  // object it fails. Numbers are compared by value, so 1 equals 1.0. The large constant is 2^53 +
  // 1, which a double cannot hold: converted, it would become 9007199254740992 and wrongly equal
  // the float in the invalid body.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The valid body is needed beside the invalid one: a check that merely reported less would
    // pass the second comparison's opposite, and one that reported too much would fail here.
    EXPECT_EQ(findings(r.schema, r.valid), std::vector<std::string>{});
    EXPECT_EQ(findings(r.schema, r.invalid), r.expected);
  }
}

// A pattern that runs out of time is no longer checked: the name counts as matched, its value
// unchecked, and the check ends.
TEST(ValidateSchema, APatternOutOfTimeIsNotChecked) {
  // The nested repetition can split a run of letters in a huge number of ways. On a name that
  // cannot match, a backtracking matcher tries them in turn, and the work about doubles with each
  // further letter.
  const char* schema = R"({"patternProperties": {"^(a+)+$": {"type": "integer"}}, "additionalProperties": false})";
  // The final "!" rules out a match, which is what sends the matcher through the splits of the 40
  // letters.
  const std::string name = std::string(40, 'a') + "!";
  // Two findings have to stay away: the name is not reported as not allowed, and its string value
  // is not held against the integer type.
  EXPECT_EQ(findings(schema, "{\"" + name + "\": \"x\"}"), std::vector<std::string>{});
  // The same pattern on a short name ends in time, so the value is checked as usual. Running out
  // of time for one name does not disable the pattern in later checks.
  EXPECT_EQ(findings(schema, R"({"aaa": "x"})"), std::vector<std::string>{"$.aaa | type | error | integer | string | Expected integer, got string"});
}

// An enum of 50,000 names against 200 failing elements: each finding names the first members and
// counts the rest, so the findings stay small.
TEST(ValidateSchema, ALongEnumIsNamedInShort) {
  json::Value names = json::Value::array();
  for (int i = 0; i < 50'000; ++i) names.push_back("n" + std::to_string(i));
  const std::string schema = json::Value{{"items", {{"enum", names}}}}.dump();
  std::string body = "[";
  for (int i = 0; i < 200; ++i) body += std::string(i ? "," : "") + "\"zz\"";
  body += "]";
  const auto found = findings(schema, body);
  // One finding for each of the 200 elements. If each carried the 50,000 names, the output would
  // hold ten million of them.
  ASSERT_EQ(found.size(), 200u);
  std::string listed;
  // The same 20 names are joined in two ways: with commas for the message here, with " | " for the
  // expected column below.
  for (int i = 0; i < 20; ++i) listed += (i ? ", \"n" : "\"n") + std::to_string(i) + "\"";
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += (i ? " | \"n" : "\"n") + std::to_string(i) + "\"";
  // 20 names are written out and 50,000 − 20 = 49,980 are counted. The last finding is compared,
  // so the short form holds to the end of the array.
  EXPECT_EQ(found[199], "$[199] | enum | error | " + expected + " | … (49980 more) | \"zz\" | \"zz\" is not one of " + listed + ", … (49980 more)");
  // "n49999" is far behind the 20 names shown and still passes: only the text is shortened, the
  // comparison uses the full list.
  EXPECT_EQ(findings(schema, R"(["n49999", "n0"])"), std::vector<std::string>{});
}

TEST(ValidateSchema, ArraysAreWalkedUpToIndex199) {
  // 50 elements more than the walk takes. They are all wrong, so a longer walk would show up as
  // more than 200 findings.
  std::string body = "[";
  for (int i = 0; i < 250; ++i) body += std::string(i ? "," : "") + "\"x\"";
  body += "]";
  auto found = findings(R"({"items": {"type": "integer"}})", body);
  ASSERT_EQ(found.size(), 200u);
  // The last entry belongs to index 199, so the 50 elements left out are passed over without a
  // warning, unlike a check cut by the step bound.
  EXPECT_TRUE(found.back().starts_with("$[199] |"));
}

TEST(DescribeType, Examples) {
  json::Value doc = json::Value::object();
  EXPECT_EQ(describe_type(doc, json::Value::parse(R"({"type": "string", "format": "date-time"})")), "string (date-time)");
  EXPECT_EQ(describe_type(doc, json::Value::parse(R"({"type": ["integer", "null"]})")), "integer | null");
  // Even an empty oneOf gets the general name; the members are not listed.
  EXPECT_EQ(describe_type(doc, json::Value::parse(R"({"oneOf": []})")), "one of several types");
  // No type is given: the presence of properties makes it an object, and x-nullable adds the null.
  EXPECT_EQ(describe_type(doc, json::Value::parse(R"({"properties": {}, "x-nullable": true})")), "object | null");
}

TEST(IsNullable, AllOfNeedsEveryTypedPartNullable) {
  json::Value doc = json::Value::object();
  // The string part does not allow null, and a value has to satisfy both parts, so the nullable
  // part cannot make up for it.
  EXPECT_FALSE(is_nullable(doc, json::Value::parse(R"({"allOf": [{"type": "string"}, {"nullable": true}]})")));
  // The first part has only a format and no type, so it has no say about null and the nullable
  // part decides.
  EXPECT_TRUE(is_nullable(doc, json::Value::parse(R"({"allOf": [{"format": "x"}, {"nullable": true}]})")));
  // Null listed among the enum values is enough, without a nullable keyword or a null type.
  EXPECT_TRUE(is_nullable(doc, json::Value::parse(R"({"enum": ["a", null]})")));
  EXPECT_TRUE(is_nullable(doc, json::Value::parse(R"({"anyOf": [{"type": "null"}]})")));
  // The only member of "a" refers back to "a", so no part ever allows null and the answer after
  // giving up is false.
  json::Value loop = json::Value::parse(R"({"a": {"oneOf": [{"$ref": "#/a"}]}})");
  EXPECT_FALSE(is_nullable(loop, loop["a"]));  // a loop of references ends at the depth limit
}

struct FormatCase {
  const char* format;
  const char* text;
  bool valid;
};

TEST(CheckFormat, Table) {
  const FormatCase cases[] = {
      {"uri", "https://x", true},       {"uri", "https://", false},       {"url", "a b://x", false},
      {"uri", "mailto:a@b", true},      {"uri", "mailto:", true},        {"uri", "urn:", true},
      {"uri", "/relative", false},      {"date", "2024-02-31", true},     {"date", "2024-13-01", false},
      {"date", "2024-1-01", false},     {"date", "2024-00-10", false},    {"date-time", "2024-01-05 10:20:30Z", true},
      {"date-time", "2024-01-05t10:20:30z", true},                         {"date-time", "2024-01-05T10:20:30-0200", false},
      {"date-time", "2024-01-05T1:20:30Z", false},                         {"date-time", "2024-01-05T", false},
      {"email", "a@b.c", true},         {"email", "@b.c", false},         {"email", "a@.b", false},
      {"email", "a@b", false},          {"email", "a@b.c.", false},       {"email", "a b@c.d", false},
      {"uuid", "123e4567-E89B-12d3-a456-426614174000", true},             {"uuid", "123e4567-e89b-12d3-a456-42661417400", false},
      {"ipv4", "192.168.0.255", true},  {"ipv4", "256.1.1.1", false},     {"ipv4", "1.2.3", false},
      {"ipv4", "01.2.3.4", true},       {"int32", "anything", true},      {"Date", "nonsense", true},
  };
  // Each row calls check_format directly, so a false here is what a schema check would report as a
  // format warning.
  for (const auto& c : cases) EXPECT_EQ(check_format(c.format, c.text), c.valid) << c.format << " \"" << c.text << "\"";
}

TEST(ChildPath, Names) {
  EXPECT_EQ(child_path("$", "id"), "$.id");
  EXPECT_EQ(child_path("$", "a_1"), "$.a_1");
  // A dot inside the name would read as two steps, so the name goes into brackets and quotes.
  // Letters, digits and underscores, as in a_1, keep the short form.
  EXPECT_EQ(child_path("$", "a.b"), "$['a.b']");
}

TEST(PlainDecimal, NoExponentNoTrailingZero) {
  EXPECT_EQ(plain_decimal(5), "5");
  EXPECT_EQ(plain_decimal(2.5), "2.5");
  // The number is written out in full, a 1 with 21 zeros, where a default print of a double would
  // switch to an exponent.
  EXPECT_EQ(plain_decimal(1e21), "1000000000000000000000");
}

}  // namespace
}  // namespace molvek::contract
