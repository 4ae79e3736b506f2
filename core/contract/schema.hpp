#pragma once
// The lenient JSON schema check of response bodies: the dialect of OpenAPI 3.0/3.1 and Swagger 2
// read straight from the document tree, findings instead of yes or no. Unknown keywords are
// ignored, unknown type names and formats pass, undeclared fields are information and a failed
// format is a warning: where a keyword is not checked the check is lenient, never stricter than
// the schema. Bounded: 49 nested levels, 16 "$ref" hops per step, 200 array elements.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/check/document.hpp"
#include "core/json/json.hpp"

namespace molvek::contract {

enum class IssueKind { noOperation, method, status, contentType, header, parse, type, missing, undeclared, notAllowed,
                       enumMismatch, format, range, variant };
inline json::Names json_enum_names(IssueKind) {
  static constexpr std::string_view n[] = {"noOperation", "method", "status", "contentType", "header", "parse", "type",
                                           "missing", "undeclared", "notAllowed", "enum", "format", "range", "variant"};
  return n;
}
enum class Severity { error, warning, info };
inline json::Names json_enum_names(Severity) {
  static constexpr std::string_view n[] = {"error", "warning", "info"};
  return n;
}

struct Issue {
  std::string path;
  IssueKind kind = IssueKind::type;
  Severity severity = Severity::error;
  std::string expected;
  std::string actual;
  std::string message;
  std::uint64_t count = 1;
  bool operator==(const Issue&) const = default;
  /// Every member required when read; written in this order.
  static const json::RecordDef<Issue>& json_record();
};

Issue new_issue(std::string path, IssueKind kind, Severity severity, std::string expected, std::string actual,
                std::string message);

/// Nesting levels looked at: depths 0 to kMaxSchemaDepth.
inline constexpr unsigned kMaxSchemaDepth = 48;
/// Array elements validated, from index 0.
inline constexpr std::size_t kMaxItemsChecked = 200;
/// Schema nodes one validation may visit and findings it may make: past either the check stops
/// with one warning (kind variant) that it was cut short.
inline constexpr std::size_t kMaxValidationSteps = 4'000'000;
inline constexpr std::size_t kMaxFindings = 100'000;
/// Members of an "enum" named in a finding's expected text; the rest are counted.
inline constexpr std::size_t kMaxEnumListed = 20;
/// Nodes one null test or one object shape may visit ("allOf", "oneOf" and "anyOf" members of
/// members): a schema whose members name each other again would otherwise double the work per level.
inline constexpr std::size_t kMaxShapeSteps = 20'000;

/// What an object schema declares, its "allOf" parts and its "oneOf"/"anyOf" members included.
struct ObjectShape {
  enum class Extra { none, refused, schema };
  std::vector<std::pair<std::string, const json::Value*>> properties;  // first declaration wins
  std::vector<std::string> required;
  Extra rule = Extra::none;
  const json::Value* additional = nullptr;  // the schema when rule is Extra::schema
  /// The "patternProperties" patterns: a name one of them matches is declared.
  std::vector<const std::string*> patterns;
  bool open = false;
  /// The schema a name is declared with, or nullptr.
  const json::Value* declared(std::string_view name) const;

 private:
  friend ObjectShape object_shape(const json::Value&, const json::Value&, unsigned);
  friend void collect_shape(const json::Value&, const json::Value&, unsigned, ObjectShape&, std::size_t&);
  std::unordered_map<std::string, std::size_t> index_;
  void declare(const std::string& name, const json::Value* schema);
};

/// Appends the findings of VALUE against SCHEMA (a node of DOCUMENT) at PATH. Never fails.
void validate_schema(const json::Value& document, const json::Value& schema, check::JsonNode value,
                     const std::string& path, std::vector<Issue>& issues, unsigned depth, bool report_extra);

bool is_nullable(const json::Value& document, const json::Value& schema);
std::vector<std::string> type_list(const json::Value& schema);
bool constrains_type(const json::Value& schema);
std::string describe_type(const json::Value& document, const json::Value& schema);
ObjectShape object_shape(const json::Value& document, const json::Value& schema, unsigned depth);
/// "$.name" for identifier names (Unicode letters, digits, "_"), else "$['odd name']".
std::string child_path(std::string_view path, std::string_view name);
/// "[3 items]", "{2 fields}", else compact JSON; cut after 60 characters with "…".
std::string preview_value(check::JsonNode value);
/// "null", "boolean", "integer", "number", "string", "array", "object".
std::string type_name(check::JsonNode value);
bool check_format(std::string_view format, std::string_view text);
/// The string members of an array, in order.
std::vector<std::string> string_items(const json::Value& array);
/// A number as a plain decimal: no exponent, no trailing ".0" (5, 2.5).
std::string plain_decimal(double value);

}  // namespace molvek::contract
