#include "core/contract/schema.hpp"

#include <gtest/gtest.h>

namespace molvek::contract {
namespace {

std::string kind_text(IssueKind k) { return std::string(json_enum_names(k)[static_cast<std::size_t>(k)]); }
std::string severity_text(Severity s) { return std::string(json_enum_names(s)[static_cast<std::size_t>(s)]); }

// Each finding as "path | kind | severity | expected | actual | message".
std::vector<std::string> findings(const std::string& schema_text, const std::string& value_text,
                                  const std::string& document_text = "{}") {
  json::Value document = json::Value::parse(document_text);
  json::Value schema = json::Value::parse(schema_text);
  auto value = check::JsonDocument::parse(value_text);
  EXPECT_TRUE(value) << value_text;
  std::vector<Issue> issues;
  if (value) validate_schema(document, schema, value->root(), "$", issues, 0, true);
  std::vector<std::string> out;
  for (const Issue& i : issues)
    out.push_back(i.path + " | " + kind_text(i.kind) + " | " + severity_text(i.severity) + " | " + i.expected + " | " +
                  i.actual + " | " + i.message);
  return out;
}

struct Case {
  const char* schema;
  const char* value;
  std::vector<std::string> expected;
};

TEST(ValidateSchema, Table) {
  const Case cases[] = {
      {R"({"type": "integer"})", "3.0", {}},
      {R"({"type": "integer"})", "3.5", {"$ | type | error | integer | number | Expected integer, got number"}},
      {R"({"type": "string", "nullable": true})", "null", {}},
      {R"({"type": "string"})", "null", {"$ | type | error | string | null | Expected string, got null"}},
      {R"({})", "null", {}},
      {R"({"type": ["string", "mystery"]})", "5", {}},
      {R"({"type": "string", "enum": ["a"]})", "5", {"$ | type | error | string | integer | Expected string, got integer"}},
      {R"({"enum": ["a", "b"]})", R"("c")", {R"($ | enum | error | "a" | "b" | "c" | "c" is not one of "a", "b")"}},
      {R"({"enum": [1]})", "1.0", {"$ | enum | error | 1 | 1.0 | 1.0 is not one of 1"}},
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
  for (const auto& c : cases) EXPECT_EQ(findings(c.schema, c.value), c.expected) << c.schema << " against " << c.value;
}

TEST(ValidateSchema, RequiredFieldDeclaredByReferenceNamesItsType) {
  const char* doc = R"({"components": {"schemas": {"Pet": {"type": "object"}}}})";
  EXPECT_EQ(findings(R"({"properties": {"pet": {"$ref": "#/components/schemas/Pet"}}, "required": ["pet"]})", "{}", doc),
            (std::vector<std::string>{"$.pet | missing | error | object | missing | Required field pet is missing"}));
  EXPECT_EQ(findings(R"({"properties": {"pet": {"$ref": "#/nowhere/Pet"}}, "required": ["pet"]})", "{}", doc),
            (std::vector<std::string>{"$.pet | missing | error | any Pet | missing | Required field pet is missing"}));
}

TEST(ValidateSchema, SelfReferenceEndsWithoutFinding) {
  const char* doc = R"({"s": {"$ref": "#/s"}, "node": {"properties": {"child": {"$ref": "#/node"}}, "type": "object"}})";
  EXPECT_TRUE(findings(R"({"$ref": "#/s"})", "5", doc).empty());
  // A recursive schema against a body nested far deeper than the limit: bounded, no finding.
  std::string deep;
  for (int i = 0; i < 500; ++i) deep += R"({"child": )";
  deep += "5";
  for (int i = 0; i < 500; ++i) deep += "}";
  EXPECT_TRUE(findings(R"({"$ref": "#/node"})", deep, doc).size() <= 1);
}

// Components L0 ... L{levels}: each level a `keyword` of `width` references to the next level,
// the last level `leaf`.
std::string layered(const char* keyword, int width, int levels, const std::string& leaf) {
  json::Value schemas = json::Value::object();
  for (int l = 0; l < levels; ++l) {
    json::Value list = json::Value::array();
    for (int w = 0; w < width; ++w) list.push_back({{"$ref", "#/components/schemas/L" + std::to_string(l + 1)}});
    schemas["L" + std::to_string(l)] = {{keyword, list}};
  }
  schemas["L" + std::to_string(levels)] = json::Value::parse(leaf);
  return json::Value{{"components", {{"schemas", schemas}}}}.dump();
}

// Issue 35: members of "oneOf"/"anyOf" that lead to the same schemas again made the work grow as
// the width to the power of the depth (ten members seven deep: 3.2 s; two members 40 deep: never
// ended). Each row ends with its findings; every shape against a value that fails every member, so
// that every member is tried, and against one that passes.
TEST(ValidateSchema, Issue35NestedVariantsAreCheckedOnce) {
  const std::string leaf = R"({"type": "object", "properties": {"id": {"type": "integer"}}, "required": ["id"]})";
  const std::string variant = "$ | variant | error | one of 10 variants | string | Matches none of the oneOf variants";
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
    SCOPED_TRACE(r.name);
    EXPECT_EQ(findings(R"({"$ref": "#/components/schemas/L0"})", r.value, r.document), r.expected);
  }
}

// A diamond of "allOf" members is not one result to reuse (each member adds its findings), so the
// step and findings bounds end it: the check stops with a warning that says so, once.
TEST(ValidateSchema, Issue35StepBoundCutsTheCheckWithAWarning) {
  const std::string doc = layered("allOf", 2, 40, R"({"type": "integer"})");
  const auto found = findings(R"({"$ref": "#/components/schemas/L0"})", "5", doc);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], "$ | variant | warning | at most " + std::to_string(kMaxValidationSteps) + " steps and " +
                          std::to_string(kMaxFindings) + " findings | cut | The schema check was cut short; findings past that point are missing");
  // The same diamond over a failing value: the findings before the cut are kept, up to the bound.
  const auto failing = findings(R"({"$ref": "#/components/schemas/L0"})", R"("x")", doc);
  ASSERT_EQ(failing.size(), kMaxFindings + 1);
  EXPECT_EQ(failing.front(), "$ | type | error | integer | string | Expected integer, got string");
  EXPECT_TRUE(failing.back().starts_with("$ | variant | warning |"));
  // An object: its shape is still collected (the declared id, the undeclared extra) before the cut.
  const auto object = findings(R"({"$ref": "#/components/schemas/L0"})", R"({"id": 1, "extra": 2})",
                               layered("allOf", 2, 40, R"({"type": "object", "properties": {"id": {"type": "integer"}}})"));
  ASSERT_EQ(object.size(), 2u);
  EXPECT_EQ(object[0], "$.extra | undeclared | info | not in the spec | 2 | Field extra is not declared in the spec");
  EXPECT_EQ(object[1], found[0]);
}

TEST(ValidateSchema, ArraysAreWalkedUpToIndex199) {
  std::string body = "[";
  for (int i = 0; i < 250; ++i) body += std::string(i ? "," : "") + "\"x\"";
  body += "]";
  auto found = findings(R"({"items": {"type": "integer"}})", body);
  ASSERT_EQ(found.size(), 200u);
  EXPECT_TRUE(found.back().starts_with("$[199] |"));
}

TEST(DescribeType, Examples) {
  json::Value doc = json::Value::object();
  EXPECT_EQ(describe_type(doc, json::Value::parse(R"({"type": "string", "format": "date-time"})")), "string (date-time)");
  EXPECT_EQ(describe_type(doc, json::Value::parse(R"({"type": ["integer", "null"]})")), "integer | null");
  EXPECT_EQ(describe_type(doc, json::Value::parse(R"({"oneOf": []})")), "one of several types");
  EXPECT_EQ(describe_type(doc, json::Value::parse(R"({"properties": {}, "x-nullable": true})")), "object | null");
}

TEST(IsNullable, AllOfNeedsEveryTypedPartNullable) {
  json::Value doc = json::Value::object();
  EXPECT_FALSE(is_nullable(doc, json::Value::parse(R"({"allOf": [{"type": "string"}, {"nullable": true}]})")));
  EXPECT_TRUE(is_nullable(doc, json::Value::parse(R"({"allOf": [{"format": "x"}, {"nullable": true}]})")));
  EXPECT_TRUE(is_nullable(doc, json::Value::parse(R"({"enum": ["a", null]})")));
  EXPECT_TRUE(is_nullable(doc, json::Value::parse(R"({"anyOf": [{"type": "null"}]})")));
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
  for (const auto& c : cases) EXPECT_EQ(check_format(c.format, c.text), c.valid) << c.format << " \"" << c.text << "\"";
}

TEST(ChildPath, Names) {
  EXPECT_EQ(child_path("$", "id"), "$.id");
  EXPECT_EQ(child_path("$", "a_1"), "$.a_1");
  EXPECT_EQ(child_path("$", "a.b"), "$['a.b']");
}

TEST(PlainDecimal, NoExponentNoTrailingZero) {
  EXPECT_EQ(plain_decimal(5), "5");
  EXPECT_EQ(plain_decimal(2.5), "2.5");
  EXPECT_EQ(plain_decimal(1e21), "1000000000000000000000");
}

}  // namespace
}  // namespace molvek::contract
