/*
 * Checks a JSON body against a schema and collects the differences as Issue entries, with helpers
 * that put schemas, values and paths into words. validate_schema makes one Validator per call; its
 * run resolves a schema, settles null, combinators, type, enum and const, then hands the value to
 * the number, string, array or object check, and the last two call run again for the children. The
 * whole walk shares step and finding counters, which stop runaway schemas, and caches keyed by the
 * address of schema nodes, so the schema document must stay in place and unchanged until the call
 * ends.
 */
#include "core/contract/schema.hpp"

#include <charconv>
#include <cmath>
#include <memory>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/uregex.h>
#include <unicode/utext.h>

#include "core/contract/spec.hpp"
#include "core/util/utf8.hpp"

namespace molvek::contract {

using check::JsonNode;
using Kind = check::JsonDocument::Kind;

const json::RecordDef<Issue>& Issue::json_record() {
  static const auto def = json::RecordDef<Issue>("Issue")
                              .required("path", &Issue::path)
                              .required("kind", &Issue::kind)
                              .required("severity", &Issue::severity)
                              .required("expected", &Issue::expected)
                              .required("actual", &Issue::actual)
                              .required("message", &Issue::message)
                              .required("count", &Issue::count);
  return def;
}

Issue new_issue(std::string path, IssueKind kind, Severity severity, std::string expected, std::string actual,
                std::string message) {
  // The trailing 1 is the count: a new issue stands for one occurrence.
  return Issue{std::move(path), kind, severity, std::move(expected), std::move(actual), std::move(message), 1};
}

// Writes a number without an exponent, in the fewest digits that read back as the same double:
// 1e21 becomes "1000000000000000000000" and 0.1 stays "0.1".
std::string plain_decimal(double value) {
  if (std::isnan(value) || std::isinf(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  // Wide enough for fixed notation at both ends: the largest double has 309 digits, and the
  // smallest positive one takes 326 characters.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  std::string out(buf, end);
  if (out == "-0") out = "0";
  return out;
}

std::vector<std::string> string_items(const json::Value& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const json::Value& v : array)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// Brings both forms of "type" to a list: "string" gives one entry, ["string", "null"] two. An
// empty list means that the schema does not restrict the type.
std::vector<std::string> type_list(const json::Value& schema) {
  const json::Value* type = member(schema, "type");
  if (!type) return {};
  if (type->is_string()) return {type->get<std::string>()};
  return string_items(*type);
}

// Tells whether a schema says anything about the kind of value. nullable_at needs this to let an
// "allOf" member that holds only a description pass without a vote on null.
bool constrains_type(const json::Value& schema) {
  return !type_list(schema).empty() || member(schema, "properties") || member(schema, "items");
}

namespace {

bool is_true(const json::Value& schema, std::string_view key) {
  const json::Value* v = member(schema, key);
  return v && v->is_boolean() && v->get<bool>();
}

// Looks for a way in which the schema admits null. The step count is passed by reference through
// the whole recursion, so branching schemas share one budget; past either limit the answer is
// false.
bool nullable_at(const json::Value& doc, const json::Value& raw, unsigned depth, std::size_t& steps) {
  if (depth > kMaxSchemaDepth || ++steps > kMaxShapeSteps) return false;
  const json::Value& s = resolve(doc, raw);
  if (!s.is_object()) return false;
  if (is_true(s, "nullable") || is_true(s, "x-nullable")) return true;
  for (const std::string& t : type_list(s))
    if (t == "null") return true;
  if (const json::Value* e = member(s, "enum"); e && e->is_array())
    for (const json::Value& v : *e)
      if (v.is_null()) return true;
  // One alternative that admits null is enough here, unlike "allOf" below.
  for (std::string_view key : {"oneOf", "anyOf"})
    if (const json::Value* list = member(s, key); list && list->is_array())
      for (const json::Value& m : *list)
        if (nullable_at(doc, m, depth + 1, steps)) return true;
  // One member must admit null and no other may rule it out: a nullable member beside a bare
  // description gives true, beside {"type": "string"} it gives false. If no member speaks of null,
  // the result is false.
  if (const json::Value* all = member(s, "allOf"); all && all->is_array()) {
    bool some = false;
    for (const json::Value& m : *all) {
      bool n = nullable_at(doc, m, depth + 1, steps);
      if (!n && constrains_type(resolve(doc, m))) return false;
      some = some || n;
    }
    return some;
  }
  return false;
}

// The returned pointer leads into the schema itself and is valid only as long as that document is.
const std::string* string_of(const json::Value& schema, std::string_view key) {
  const json::Value* v = member(schema, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

}  // namespace

bool is_nullable(const json::Value& document, const json::Value& schema) {
  std::size_t steps = 0;
  return nullable_at(document, schema, 0, steps);
}

// Builds the "expected" text of a finding: the type ["string", "null"] with the format "date"
// gives "string (date) | null". A "null" in the list is skipped in the loop because the nullable
// test at the end adds it once, whichever way null is admitted.
std::string describe_type(const json::Value& document, const json::Value& raw) {
  const json::Value& s = resolve(document, raw);
  std::string text;
  auto types = type_list(s);
  if (!types.empty()) {
    for (const std::string& t : types) {
      if (t == "null") continue;
      if (!text.empty()) text += " | ";
      text += t;
    }
  } else if (member(s, "properties")) {
    text = "object";
  } else if (member(s, "oneOf") || member(s, "anyOf")) {
    text = "one of several types";
  } else {
    text = "any";
  }
  if (const std::string* f = string_of(s, "format")) text += " (" + *f + ")";
  if (const std::string* ref = string_of(s, "$ref")) {
    auto slash = ref->rfind('/');
    text += " " + (slash == std::string::npos ? *ref : ref->substr(slash + 1));
  }
  if (is_nullable(document, s)) text += " | null";
  return text;
}

const json::Value* ObjectShape::declared(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : properties[it->second].second;
}

// The first declaration of a name wins; a later one is dropped. The index is filled with the size
// before the append, which is the position the new property gets, so index_ and properties stay in
// step.
void ObjectShape::declare(const std::string& name, const json::Value* schema) {
  if (index_.emplace(name, properties.size()).second) properties.emplace_back(name, schema);
}

// Adds what one schema says about an object's fields to SHAPE, then descends. "allOf" members
// write into the same shape, as they all apply at once, while "oneOf" and "anyOf" members go
// through a shape of their own first.
void collect_shape(const json::Value& doc, const json::Value& raw, unsigned depth, ObjectShape& shape, std::size_t& steps) {
  if (depth > kMaxSchemaDepth || ++steps > kMaxShapeSteps) return;
  const json::Value& s = resolve(doc, raw);
  if (!s.is_object()) return;
  if (const json::Value* props = member(s, "properties"); props && props->is_object())
    for (auto it = props->begin(); it != props->end(); ++it) shape.declare(it.key(), &it.value());
  if (const json::Value* req = member(s, "required"))
    for (std::string& name : string_items(*req)) shape.required.push_back(std::move(name));
  if (const json::Value* patterns = member(s, "patternProperties"); patterns && patterns->is_object())
    for (auto it = patterns->begin(); it != patterns->end(); ++it) shape.patterns.push_back(&it.key());
  // Across merged schemas a schema for the extra fields outranks a plain false, in whatever order
  // they come: false is noted only while no rule is set, and a schema overwrites it. The value
  // true is kept apart in the open flag.
  if (const json::Value* extra = member(s, "additionalProperties")) {
    if (extra->is_boolean() && extra->get<bool>()) {
      shape.open = true;
    } else if (extra->is_boolean()) {
      if (shape.rule == ObjectShape::Extra::none) shape.rule = ObjectShape::Extra::refused;
    } else if (extra->is_object()) {
      shape.rule = ObjectShape::Extra::schema;
      shape.additional = extra;
    }
  }
  if (const json::Value* all = member(s, "allOf"); all && all->is_array())
    for (const json::Value& m : *all) collect_shape(doc, m, depth + 1, shape, steps);
  for (std::string_view key : {"oneOf", "anyOf"}) {
    const json::Value* list = member(s, key);
    if (!list || !list->is_array()) continue;
    for (const json::Value& m : *list) {
      // Only names and patterns are carried over from a variant. Its required names and its rule
      // for extra fields hold only if that variant is the one chosen, so they are left behind with
      // this local shape.
      ObjectShape inner;
      collect_shape(doc, m, depth + 1, inner, steps);
      // A variant that names no fields gives nothing to compare extra fields with, so the whole
      // shape counts as open and they are not reported.
      if (inner.properties.empty() && inner.patterns.empty()) shape.open = true;
      for (auto& [name, schema] : inner.properties) shape.declare(name, schema);
      shape.patterns.insert(shape.patterns.end(), inner.patterns.begin(), inner.patterns.end());
    }
  }
}

ObjectShape object_shape(const json::Value& document, const json::Value& schema, unsigned depth) {
  ObjectShape shape;
  std::size_t steps = 0;
  collect_shape(document, schema, depth, shape, steps);
  return shape;
}

// Extends a path by one field: "$.user" and "name" give "$.user.name", while "first-name" gives
// "$.user['first-name']". Letters and digits of any script count as identifier characters, also in
// first place; an empty name takes the bracket form.
std::string child_path(std::string_view path, std::string_view name) {
  bool identifier = !name.empty();
  for (std::size_t i = 0; i < name.size() && identifier;) {
    char32_t cp = 0;
    std::size_t n = util::decode_utf8_at(name, i, cp);
    // Bytes that do not decode end the scan and force the bracket form.
    if (n == 0) {
      identifier = false;
      break;
    }
    bool ok = cp == '_' || u_isalnum(static_cast<UChar32>(cp));
    identifier = ok;
    i += n;
  }
  std::string out(path);
  if (identifier) {
    out += '.';
    out += name;
    return out;
  }
  out += "['";
  for (char c : name) {
    if (c == '\'') out += "\\'";
    else out += c;
  }
  out += "']";
  return out;
}

std::string type_name(JsonNode v) {
  switch (v.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return "boolean";
    case Kind::integer:
    case Kind::unsigned_integer: return "integer";
    case Kind::number: {
      double d = v.number();
      // A number without a fraction is named "integer", in line with accepts, which lets 1.0 pass
      // for that type.
      return std::floor(d) == d ? "integer" : "number";
    }
    case Kind::string:
    case Kind::key: return "string";
    case Kind::array: return "array";
    case Kind::object: return "object";
  }
  return "null";
}

// Containers are shown by their size alone, so the preview of a huge array or object stays short
// and does not write out its content.
std::string preview_value(JsonNode v) {
  std::string text;
  if (v.is_array()) text = "[" + std::to_string(v.size()) + " items]";
  else if (v.is_object()) text = "{" + std::to_string(v.size()) + " fields}";
  else text = v.compact_text();
  // Cut after 60 characters (Unicode scalar values), never inside one.
  std::size_t pos = 0, chars = 0;
  // Quotes count towards the limit: a string of 70 plain letters shows the opening quote, 59
  // letters and the ellipsis.
  while (pos < text.size() && chars < 60) {
    bool whole = true;
    pos += util::utf8_step(text, pos, whole);
    ++chars;
  }
  if (pos < text.size()) {
    text.resize(pos);
    text += "…";
  }
  return text;
}

namespace {

// A floating number that is exactly the integer (1.0 and 1), without rounding a large one.
bool float_is(double d, std::int64_t i) {
  // The range is tested before the cast, because converting a double outside the target type is
  // undefined. The upper bound is exclusive as 2^63 is one more than the largest int64. Comparing
  // as integers keeps 9007199254740993 apart from the double 9007199254740992, which a comparison
  // as doubles would treat as equal.
  return std::floor(d) == d && d >= -0x1p63 && d < 0x1p63 && static_cast<std::int64_t>(d) == i;
}
bool float_is(double d, std::uint64_t u) { return std::floor(d) == d && d >= 0 && d < 0x1p64 && static_cast<std::uint64_t>(d) == u; }

// JSON equality of a body value and a schema value: same kind and value, objects member by member
// regardless of order; numbers by their value, so 1 and 1.0 are the same number.
bool equal_values(JsonNode a, const json::Value& b, unsigned depth) {
  // Values nested deeper than this count as different, which bounds the recursion.
  if (depth > 256) return false;
  switch (a.kind()) {
    case Kind::null: return b.is_null();
    case Kind::boolean: return b.is_boolean() && b.get<bool>() == a.boolean();
    case Kind::integer:
      if (b.is_number_float()) return float_is(b.get<double>(), a.signed_value());
      // The sign is tested first: cast to unsigned, -1 would equal 18446744073709551615.
      if (b.is_number_unsigned()) return a.signed_value() >= 0 && static_cast<std::uint64_t>(a.signed_value()) == b.get<std::uint64_t>();
      return b.is_number_integer() && b.get<std::int64_t>() == a.signed_value();
    case Kind::unsigned_integer:
      if (b.is_number_float()) return float_is(b.get<double>(), a.unsigned_value());
      if (b.is_number_unsigned()) return b.get<std::uint64_t>() == a.unsigned_value();
      return b.is_number_integer() && b.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(b.get<std::int64_t>()) == a.unsigned_value();
    case Kind::number:
      if (b.is_number_float()) return b.get<double>() == a.number();
      if (b.is_number_unsigned()) return float_is(a.number(), b.get<std::uint64_t>());
      return b.is_number_integer() && float_is(a.number(), b.get<std::int64_t>());
    case Kind::string:
    case Kind::key: return b.is_string() && b.get_ref<const std::string&>() == a.text();
    case Kind::array: {
      // Equal sizes are required up front, which also keeps b[i] below in range.
      if (!b.is_array() || b.size() != a.size()) return false;
      bool same = true;
      // The callback returns the result of the comparison, so the walk ends at the first
      // difference and "same" keeps that answer.
      a.for_each_element([&](std::uint64_t i, JsonNode e) { return same = equal_values(e, b[i], depth + 1); });
      return same;
    }
    case Kind::object: {
      // The walk below looks up only the names of the body value, so an additional member of the
      // schema value has to show in the sizes.
      if (!b.is_object() || b.size() != a.size()) return false;
      bool same = true;
      a.for_each_member([&](std::string_view k, JsonNode e) {
        auto it = b.find(k);
        return same = it != b.end() && equal_values(e, *it, depth + 1);
      });
      return same;
    }
  }
  return false;
}

std::string value_preview(const json::Value& v) {
  if (v.is_array()) return "[" + std::to_string(v.size()) + " items]";
  if (v.is_object()) return "{" + std::to_string(v.size()) + " fields}";
  // Schema constants are previewed like body values: through the same tape.
  auto doc = check::JsonDocument::parse(v.dump(-1, ' ', false, json::Value::error_handler_t::replace));
  return doc ? preview_value(doc->root()) : std::string("null");
}

// The texts of an "enum" finding: the first members' previews, the rest counted.
struct EnumText {
  std::string expected;  // "a" | "b" | … (3 more)
  std::string listed;    // "a", "b", … (3 more)
};

// Builds both wordings in one pass: the members "a" and "b" give "a" | "b" for the expected column
// and "a", "b" for the message. At most kMaxEnumListed members are previewed.
EnumText enum_text(const json::Value& members) {
  EnumText out;
  std::size_t n = 0;
  for (const json::Value& m : members) {
    if (n == kMaxEnumListed) break;
    std::string p = value_preview(m);
    if (n++ > 0) out.expected += " | ", out.listed += ", ";
    out.expected += p;
    out.listed += p;
  }
  // After the loop n is the number of members listed, so the difference is what was left out.
  if (members.size() > n) {
    const std::string rest = "… (" + std::to_string(members.size() - n) + " more)";
    out.expected += " | " + rest;
    out.listed += ", " + rest;
  }
  return out;
}

// A "patternProperties" pattern, compiled once per check. Matching is bounded in time; a pattern
// that does not compile or runs out of time is not checked, and then matches every name.
class Pattern {
 public:
  // TEXT is a key inside the schema document, which outlives this object. Each step runs only if
  // the one before succeeded, and a failure at any point leaves re_ null, the state that checked()
  // reports as false.
  explicit Pattern(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    UText* source = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_SUCCESS(status)) re_ = uregex_openUText(source, 0, &where, &status);
    utext_close(source);
    if (U_SUCCESS(status)) uregex_setTimeLimit(re_, kTimeLimit, &status);
    if (U_FAILURE(status)) close();
  }
  // The object owns a raw engine handle; a copy would close it a second time.
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  ~Pattern() { close(); }

  /// Whether the pattern is checked; a broken one is not.
  bool checked() const { return re_ != nullptr; }

  /// Whether the pattern finds a match anywhere in NAME (true once it is not checked).
  bool matches(std::string_view name) {
    if (!re_) return true;
    UErrorCode status = U_ZERO_ERROR;
    // An empty view may carry a null pointer, so a literal takes its place.
    UText* text = utext_openUTF8(nullptr, name.empty() ? "" : name.data(), static_cast<int64_t>(name.size()), &status);
    bool found = false;
    // The text is set again for each name, because the bytes of the previous one belong to an
    // earlier caller.
    if (U_SUCCESS(status)) uregex_setUText(re_, text, &status);
    if (U_SUCCESS(status)) found = uregex_find(re_, 0, &status) != 0;
    utext_close(text);
    if (U_FAILURE(status)) {
      close();  // out of time, or input the engine refuses: unchecked from here on
      return true;
    }
    return found;
  }

 private:
  // In steps of the engine: 100 are a few milliseconds.
  static constexpr int32_t kTimeLimit = 100;
  // Clearing the pointer makes a second call harmless, as when matches gives the pattern up and
  // the destructor follows.
  void close() {
    if (re_) uregex_close(re_);
    re_ = nullptr;
  }
  URegularExpression* re_ = nullptr;
};

// Tests a value other than null against one type name.
bool accepts(std::string_view type, JsonNode v) {
  if (type == "string") return v.kind() == Kind::string;
  if (type == "number") return v.is_number();
  if (type == "integer") {
    if (v.kind() == Kind::integer || v.kind() == Kind::unsigned_integer) return true;
    // A number written with a fraction or an exponent is still an integer if its value is whole:
    // 3.0 passes, 3.5 does not.
    if (v.kind() != Kind::number) return false;
    double d = v.number();
    return std::floor(d) == d;
  }
  if (type == "boolean") return v.kind() == Kind::boolean;
  if (type == "array") return v.is_array();
  if (type == "object") return v.is_object();
  // run settles null before it asks here, so no value that arrives can be one.
  if (type == "null") return false;
  // A type name that is not known restricts nothing.
  return true;
}

// Counts characters rather than bytes, so "é" in UTF-8 has length 1 and not 2.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    bool whole = true;
    i += util::utf8_step(s, i, whole);
    ++n;
  }
  return n;
}

const json::Value* number_of(const json::Value& s, std::string_view key) {
  const json::Value* v = member(s, key);
  return v && v->is_number() ? v : nullptr;
}

// Both bounds are inclusive: with a minimum of 5, the value 5 passes and 3 gives "value 3 is below
// the minimum 5". The same code serves string lengths and item counts, told apart by LABEL.
void check_bounds(const json::Value& s, std::string_view min_key, std::string_view max_key, double q,
                  const std::string& path, std::string_view label, std::vector<Issue>& out) {
  const std::string l(label);
  if (const json::Value* m = number_of(s, min_key); m && q < m->get<double>()) {
    std::string mt = plain_decimal(m->get<double>()), qt = plain_decimal(q);
    out.push_back(new_issue(path, IssueKind::range, Severity::error, l + " ≥ " + mt, qt,
                            l + " " + qt + " is below the minimum " + mt));
  }
  if (const json::Value* m = number_of(s, max_key); m && q > m->get<double>()) {
    std::string mt = plain_decimal(m->get<double>()), qt = plain_decimal(q);
    out.push_back(new_issue(path, IssueKind::range, Severity::error, l + " ≤ " + mt, qt,
                            l + " " + qt + " is above the maximum " + mt));
  }
}

// Reads both forms of an exclusive bound: a number is the bound itself, while true turns the plain
// bound into an exclusive one. {"minimum": 5, "exclusiveMinimum": true} thus gives 5, and so does
// {"exclusiveMinimum": 5}.
std::optional<double> exclusive_bound(const json::Value& s, std::string_view key, std::string_view plain_key) {
  const json::Value* v = member(s, key);
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_boolean() && v->get<bool>())
    if (const json::Value* p = number_of(s, plain_key)) return p->get<double>();
  return std::nullopt;
}

// An object schema prepared once per validation: its own properties indexed by name, its
// required names and its whole shape, so a long array of objects does not rebuild them.
struct ObjectPlan {
  // The position of a property here is also its value in ownIndex and its slot in the "present"
  // list of Validator::object.
  std::vector<std::pair<std::string, const json::Value*>> own;
  std::unordered_map<std::string, std::size_t> ownIndex;
  std::vector<std::string> required;
  std::vector<std::pair<const std::string*, const json::Value*>> patterns;  // own "patternProperties"
  // Wider than "own": it also takes in the fields declared through "allOf", "oneOf" and "anyOf",
  // which is what the search for undeclared fields needs.
  ObjectShape shape;
};

// Holds the state of one validation. The caches fill as the walk meets a schema node and are keyed
// by its address, which works because the document is only read.
class Validator {
 public:
  explicit Validator(const json::Value& doc) : doc_(doc) {}

  /// Whether the step or the findings bound ended the check early.
  bool cut() const { return steps_ > kMaxValidationSteps; }

  // Applies one schema to one value. REPORT says whether this call judges undeclared fields;
  // EXPAND_ALL_OF is false for the parts that all_of has already flattened, which would otherwise
  // expand their own "allOf" again.
  void run(const json::Value& raw, JsonNode v, const std::string& path, std::vector<Issue>& out, unsigned depth,
           bool report, bool expand_all_of = true) {
    // Both limits return without a finding. Only the step limit shows in cut(); reaching the depth
    // limit just ends this branch.
    if (depth > kMaxSchemaDepth || ++steps_ > kMaxValidationSteps) return;
    const json::Value& s = resolve(doc_, raw);
    // A schema may be a plain boolean: true accepts whatever comes, false refuses every value,
    // null included.
    if (s.is_boolean()) {
      if (!s.get<bool>())
        add(out, new_issue(path, IssueKind::notAllowed, Severity::error, "nothing", type_name(v),
                                "The schema allows no value here"));
      return;
    }
    if (!s.is_object() || s.empty()) return;
    if (v.kind() == Kind::null) {
      // Null is settled completely in this block, so the checks further down never see it.
      if (is_nullable(doc_, s)) return;
      // "properties" and "items" speak of objects and arrays only: they say nothing against null.
      if (type_list(s).empty() && !member(s, "enum")) return;
      std::string d = describe_type(doc_, s);
      add(out, new_issue(path, IssueKind::type, Severity::error, d, "null", "Expected " + d + ", got null"));
      return;
    }
    // The combinators run ahead of the schema's own type check, so their findings are there even
    // when that check returns early.
    if (expand_all_of) all_of(s, v, path, out, depth);
    for (std::string_view key : {"oneOf", "anyOf"})
      if (const json::Value* list = member(s, key); list && list->is_array() && !list->empty())
        variants(*list, key, v, path, out, depth);

    auto types = type_list(s);
    if (!types.empty()) {
      bool ok = false;
      for (const std::string& t : types) ok = ok || accepts(t, v);
      if (!ok) {
        std::string d = describe_type(doc_, s), t = type_name(v);
        add(out, new_issue(path, IssueKind::type, Severity::error, d, t, "Expected " + d + ", got " + t));
        // After a wrong type the enum, const and range checks would only restate the same
        // mismatch.
        return;
      }
    }
    if (const json::Value* e = member(s, "enum"); e && e->is_array()) {
      if (!enum_has(*e, v)) {
        const EnumText& t = enum_text_of(*e);
        std::string pv = preview_value(v);
        add(out, new_issue(path, IssueKind::enumMismatch, Severity::error, t.expected, pv, pv + " is not one of " + t.listed));
      }
    }
    if (const json::Value* c = member(s, "const"); c && !equal_values(v, *c, 0)) {
      const std::string& p = enum_text_of(*c).expected;
      add(out, new_issue(path, IssueKind::enumMismatch, Severity::error, p, preview_value(v), "Expected " + p));
    }
    if (v.is_number()) number(s, v, path, out);
    else if (v.kind() == Kind::string) string(s, v, path, out);
    else if (v.is_array()) array(s, v, path, out, depth);
    else if (v.is_object()) object(s, v, path, out, depth, report);
  }

 private:
  // The "allOf" members, and theirs, each distinct schema applied to the value once: members that
  // lead to the same schema again ([A, A], or a schema that names itself twice) find the same
  // things each time, and doubled at every level they made one mismatch 100,000 findings.
  void all_of(const json::Value& s, JsonNode v, const std::string& path, std::vector<Issue>& out, unsigned depth) {
    if (!member(s, "allOf")) return;
    std::vector<std::pair<const json::Value*, unsigned>> parts;
    // The schema itself counts as seen, so an "allOf" that leads back to it does not apply it
    // again.
    std::unordered_set<const json::Value*> seen{&s};
    collect_all_of(s, depth, seen, parts);
    // Extra fields are not reported for a part, since it does not know the names its siblings
    // declare; the enclosing object does that with the merged shape.
    for (const auto& [part, at] : parts) run(*part, v, path, out, at, false, false);
  }

  void collect_all_of(const json::Value& s, unsigned depth, std::unordered_set<const json::Value*>& seen,
                      std::vector<std::pair<const json::Value*, unsigned>>& parts) {
    const json::Value* all = member(s, "allOf");
    // The depth is tested before the descent, so a long chain of nested "allOf" ends here.
    if (!all || !all->is_array() || depth >= kMaxSchemaDepth) return;
    for (const json::Value& m : *all) {
      // Gathering members draws on the same budget as checking them, so a wide "allOf" cannot run
      // free of the step bound.
      if (++steps_ > kMaxValidationSteps) return;
      // Duplicates are recognised by the address after resolving: two "$ref" members with the same
      // target are one part.
      const json::Value& part = resolve(doc_, m);
      if (!seen.insert(&part).second) continue;
      parts.emplace_back(&part, depth + 1);
      collect_all_of(part, depth + 1, seen, parts);
    }
  }

  // Whether the value is a member of the "enum": a string by a lookup among the string members
  // (an enum of 50,000 names against 200 elements is 10 million comparisons otherwise), any
  // other value against the other members.
  bool enum_has(const json::Value& members, JsonNode v) {
    // The index is built when an enum is first met and used again for every later value. The
    // string views point into the document, so nothing is copied.
    auto it = enum_index_.find(&members);
    if (it == enum_index_.end()) {
      EnumIndex index;
      for (const json::Value& m : members)
        if (m.is_string()) index.strings.insert(m.get_ref<const std::string&>());
        else index.others.push_back(&m);
      it = enum_index_.emplace(&members, std::move(index)).first;
    }
    if (v.kind() == Kind::string || v.kind() == Kind::key) return it->second.strings.contains(v.text());
    for (const json::Value* m : it->second.others)
      if (equal_values(v, *m, 0)) return true;
    return false;
  }

  // Keeps the wording per node, as one enum may fail for many array elements. The reference stays
  // valid while other entries are added, because unordered_map does not move its elements. For a
  // node that is not an array, "listed" is empty.
  const EnumText& enum_text_of(const json::Value& node) {
    auto it = enum_texts_.find(&node);
    if (it == enum_texts_.end())
      it = enum_texts_.emplace(&node, node.is_array() ? enum_text(node) : EnumText{value_preview(node), {}}).first;
    return it->second;
  }

  // One compiled pattern serves the whole validation, so a pattern that ran out of time on one
  // name stays unchecked for the names after it. The pointer is needed because Pattern can be
  // neither copied nor moved.
  Pattern& pattern_of(const std::string& text) {
    auto it = patterns_.find(&text);
    if (it == patterns_.end()) it = patterns_.emplace(&text, std::make_unique<Pattern>(text)).first;
    return *it->second;
  }

  // Tries the members in order and keeps the findings of the closest one: fewest errors, then
  // fewest missing fields, then the earlier member. With 3 errors for the first and 1 for the
  // second, the second is kept.
  void variants(const json::Value& list, std::string_view key, JsonNode v, const std::string& path,
                std::vector<Issue>& out, unsigned depth) {
    std::vector<Issue> best;
    std::size_t best_errors = 0, best_missing = 0;
    bool have = false;
    for (const json::Value& m : list) {
      std::vector<Issue> scratch = variant_findings(m, v, path, depth + 1);
      std::size_t errors = 0, missing = 0;
      for (const Issue& i : scratch) {
        errors += i.severity == Severity::error;
        missing += i.kind == IssueKind::missing;
      }
      if (!have || errors < best_errors || (errors == best_errors && missing < best_missing)) {
        best = std::move(scratch);
        best_errors = errors;
        best_missing = missing;
        have = true;
      }
      // A member without errors cannot be beaten, so the search ends; its warnings are still
      // passed on below.
      if (errors == 0) break;
    }
    bool all_here = true;
    // If every finding sits on the value itself, no variant came close and one summary replaces
    // them: true against string and integer variants gives a single "Matches none" finding. A
    // finding on a deeper path is more telling, so then the best variant's own list is passed on.
    for (const Issue& i : best) all_here = all_here && i.path == path;
    if (best_errors > 0 && all_here) {
      add(out, new_issue(path, IssueKind::variant, Severity::error, "one of " + std::to_string(list.size()) + " variants",
                              type_name(v), "Matches none of the " + std::string(key) + " variants"));
      return;
    }
    for (Issue& i : best) out.push_back(std::move(i));
  }

  // The findings of one member of a "oneOf"/"anyOf", computed once per schema node, value and
  // depth: members that lead to the same schemas again (through "$ref") would otherwise multiply
  // the work by the number of members at every level. A value's path follows from where it sits
  // in the body, so the same value always has the same path here.
  std::vector<Issue> variant_findings(const json::Value& raw, JsonNode v, const std::string& path, unsigned depth) {
    // Members that refer to the same target share an entry, as the key holds the resolved node.
    // The depth belongs to the key because the depth limit can make the same check end sooner.
    const VariantKey key{&resolve(doc_, raw), v.index(), depth};
    // The stored list is returned as a copy, since variants moves findings out of what it
    // receives.
    if (auto it = variant_memo_.find(key); it != variant_memo_.end()) return it->second;
    std::vector<Issue> scratch;
    run(raw, v, path, scratch, depth, false);
    if (cut()) return scratch;  // a cut result is not the member's result
    return variant_memo_.emplace(key, std::move(scratch)).first->second;
  }

  void number(const json::Value& s, JsonNode v, const std::string& path, std::vector<Issue>& out) {
    const double x = v.number();
    check_bounds(s, "minimum", "maximum", x, path, "value", out);
    // The bound itself fails here: with an exclusive minimum of 5, the value 5 gives "5 must be
    // greater than 5".
    if (auto b = exclusive_bound(s, "exclusiveMinimum", "minimum"); b && *b >= x) {
      std::string bt = plain_decimal(*b), vt = v.compact_text();
      add(out, new_issue(path, IssueKind::range, Severity::error, "> " + bt, vt, vt + " must be greater than " + bt));
    }
    if (auto b = exclusive_bound(s, "exclusiveMaximum", "maximum"); b && *b <= x) {
      std::string bt = plain_decimal(*b), vt = v.compact_text();
      add(out, new_issue(path, IssueKind::range, Severity::error, "< " + bt, vt, vt + " must be less than " + bt));
    }
  }

  void string(const json::Value& s, JsonNode v, const std::string& path, std::vector<Issue>& out) {
    // A format mismatch is a warning, so it does not count as an error when variants compares
    // members.
    if (const std::string* f = string_of(s, "format"); f && !check_format(*f, v.text())) {
      std::string p = preview_value(v);
      add(out, new_issue(path, IssueKind::format, Severity::warning, "string (" + *f + ")", p, p + " is not a valid " + *f));
    }
    // Counting walks the whole string, so it is done only when a length limit exists.
    if (member(s, "minLength") || member(s, "maxLength"))
      check_bounds(s, "minLength", "maxLength", static_cast<double>(char_count(v.text())), path, "length", out);
  }

  void array(const json::Value& s, JsonNode v, const std::string& path, std::vector<Issue>& out, unsigned depth) {
    check_bounds(s, "minItems", "maxItems", static_cast<double>(v.size()), path, "item count", out);
    // Positional schemas first ("prefixItems", or an older array of "items"), then the one for the rest.
    const json::Value* items = member(s, "items");
    const json::Value* prefix = member(s, "prefixItems");
    const json::Value* rest = items;
    // With "items" as a list [A, B] and "additionalItems" C, element 0 is checked by A, element 1
    // by B and all later ones by C. With "prefixItems", a single "items" schema takes the part of
    // C; without any list it applies to every element.
    if (!prefix || !prefix->is_array()) {
      prefix = items && items->is_array() ? items : nullptr;
      if (prefix) rest = member(s, "additionalItems");
    }
    if (!prefix && !rest) return;
    // One buffer serves all elements, so an array without findings does not build a new path
    // string for each.
    std::string child;
    v.for_each_element([&](std::uint64_t i, JsonNode e) {
      // Returning false ends the walk; elements from this index on are not checked and leave no
      // finding.
      if (i >= kMaxItemsChecked) return false;
      const json::Value* schema = prefix && i < prefix->size() ? &(*prefix)[i] : rest;
      // An element past the listed schemas with nothing for the rest is unrestricted, so the walk
      // just goes on.
      if (!schema) return true;
      child.assign(path);
      child += '[';
      child += std::to_string(i);
      child += ']';
      run(*schema, e, child, out, depth + 1, true);
      return true;
    });
  }

  // Prepares a schema on first use and hands out the same plan afterwards. The plan lives behind a
  // unique_ptr, so the reference held by object stays good while nested objects add plans of their
  // own.
  const ObjectPlan& plan_of(const json::Value& s) {
    auto it = plans_.find(&s);
    if (it != plans_.end()) return *it->second;
    auto plan = std::make_unique<ObjectPlan>();
    if (const json::Value* props = member(s, "properties"); props && props->is_object())
      for (auto p = props->begin(); p != props->end(); ++p)
        if (plan->ownIndex.emplace(p.key(), plan->own.size()).second) plan->own.emplace_back(p.key(), &p.value());
    if (const json::Value* req = member(s, "required")) plan->required = string_items(*req);
    if (const json::Value* pp = member(s, "patternProperties"); pp && pp->is_object())
      for (auto p = pp->begin(); p != pp->end(); ++p) plan->patterns.emplace_back(&p.key(), &p.value());
    plan->shape = object_shape(doc_, s, 0);
    return *plans_.emplace(&s, std::move(plan)).first->second;
  }

  // Checks declared fields first, then pattern fields, then missing names, and last the fields
  // that nothing declares. A field that is declared and also fits a pattern is checked against
  // both schemas.
  void object(const json::Value& s, JsonNode v, const std::string& path, std::vector<Issue>& out, unsigned depth,
              bool report) {
    const ObjectPlan& plan = plan_of(s);
    std::vector<std::optional<JsonNode>> present(plan.own.size());
    std::vector<std::pair<std::string_view, JsonNode>> members;
    members.reserve(v.size());
    v.for_each_member([&](std::string_view k, JsonNode m) {
      members.emplace_back(k, m);
      if (!plan.own.empty()) {
        auto it = plan.ownIndex.find(std::string(k));
        // If the body repeats a name, the last occurrence fills the slot.
        if (it != plan.ownIndex.end()) present[it->second] = m;
      }
      return true;
    });
    for (std::size_t i = 0; i < plan.own.size(); ++i)
      if (present[i]) run(*plan.own[i].second, *present[i], child_path(path, plan.own[i].first), out, depth + 1, true);
    for (const auto& [pattern, schema] : plan.patterns) {
      // matches() also answers true for a pattern that cannot be checked, and may give the pattern
      // up during the very call, so checked() is asked after it; otherwise a schema would be
      // applied to names it may not cover.
      Pattern& p = pattern_of(*pattern);
      for (const auto& [k, m] : members)
        if (p.matches(k) && p.checked()) run(*schema, m, child_path(path, k), out, depth + 1, true);
    }
    // Only presence counts here: a required field holding null is not missing, and its value is
    // judged by its own schema.
    for (const std::string& name : plan.required) {
      bool has = false;
      if (auto it = plan.ownIndex.find(name); it != plan.ownIndex.end()) {
        has = present[it->second].has_value();
      } else {
        for (const auto& [k, m] : members) has = has || k == name;
      }
      if (has) continue;
      // The type is looked up in the merged shape, so a name required here but declared in an
      // "allOf" member is still described.
      const json::Value* declared = plan.shape.declared(name);
      std::string expected = declared ? describe_type(doc_, *declared) : "a value";
      add(out, new_issue(child_path(path, name), IssueKind::missing, Severity::error, expected, "missing",
                              "Required field " + name + " is missing"));
    }
    if (!report) return;
    const ObjectShape& shape = plan.shape;
    for (const auto& [k, m] : members) {
      // A pattern that cannot be checked matches every name, so the fields here then go unreported
      // rather than being blamed wrongly.
      if (shape.declared(k) || matches_pattern(shape, k)) continue;
      // For {"id": 1, "x": 2} with only "id" declared, x is an error under additionalProperties
      // false, is checked against the schema if one is given, and is otherwise just an info. An
      // open shape silences the first and the last case.
      if (shape.rule == ObjectShape::Extra::refused && !shape.open) {
        add(out, new_issue(child_path(path, k), IssueKind::notAllowed, Severity::error, "not declared", preview_value(m),
                                "Field " + std::string(k) + " is not allowed (additionalProperties: false)"));
      } else if (shape.rule == ObjectShape::Extra::schema) {
        run(*shape.additional, m, child_path(path, k), out, depth + 1, true);
      } else if (!shape.properties.empty() && !shape.open) {
        add(out, new_issue(child_path(path, k), IssueKind::undeclared, Severity::info, "not in the spec", preview_value(m),
                                "Field " + std::string(k) + " is not declared in the spec"));
      }
    }
  }

  bool matches_pattern(const ObjectShape& shape, std::string_view name) {
    for (const std::string* pattern : shape.patterns)
      if (pattern_of(*pattern).matches(name)) return true;
    return false;
  }

  // Every finding goes through here: past the findings bound the check is cut like past the
  // step bound ("allOf" members that lead to the same schema again add their findings each time).
  void add(std::vector<Issue>& out, Issue issue) {
    // The finding over the bound is dropped, and pushing steps_ past its limit makes each later
    // run return at once and cut() answer true.
    if (++found_ > kMaxFindings) {
      steps_ = kMaxValidationSteps + 1;
      return;
    }
    out.push_back(std::move(issue));
  }

  struct VariantKey {
    const json::Value* schema;
    // The index of the node in the parsed body, which tells two equal values at different places
    // apart.
    std::uint32_t value;
    unsigned depth;
    bool operator==(const VariantKey&) const = default;
  };
  struct VariantKeyHash {
    std::size_t operator()(const VariantKey& k) const {
      // The multiplication spreads neighbouring indexes over the whole word. A collision costs
      // only time, as the comparison of all three fields decides.
      return std::hash<const void*>()(k.schema) ^ (std::size_t{k.value} * 0x9E3779B97F4A7C15ull) ^ (std::size_t{k.depth} << 48);
    }
  };

  const json::Value& doc_;
  // Like the maps below, keyed by addresses inside doc_, which must therefore outlive the
  // validator.
  std::unordered_map<const json::Value*, std::unique_ptr<ObjectPlan>> plans_;
  std::unordered_map<VariantKey, std::vector<Issue>, VariantKeyHash> variant_memo_;
  struct EnumIndex {
    std::unordered_set<std::string_view> strings;  // views into the document
    std::vector<const json::Value*> others;
  };
  std::unordered_map<const json::Value*, EnumIndex> enum_index_;
  std::unordered_map<const json::Value*, EnumText> enum_texts_;
  std::unordered_map<const std::string*, std::unique_ptr<Pattern>> patterns_;
  // Counts over the whole validation and is never reset, so work in one branch leaves less for the
  // next.
  std::size_t steps_ = 0;
  std::size_t found_ = 0;
};

}  // namespace

// Appends to ISSUES and keeps what is already there. Counters and caches start fresh with each
// call, so the bounds hold per call and not for the caller's whole list.
void validate_schema(const json::Value& document, const json::Value& schema, JsonNode value, const std::string& path,
                     std::vector<Issue>& issues, unsigned depth, bool report_extra) {
  Validator validator(document);
  validator.run(schema, value, path, issues, depth, report_extra);
  // The notice is pushed directly, because add would drop it once the findings bound has been
  // passed.
  if (validator.cut())
    issues.push_back(new_issue(path, IssueKind::variant, Severity::warning,
                               "at most " + std::to_string(kMaxValidationSteps) + " steps and " + std::to_string(kMaxFindings) + " findings",
                               "cut", "The schema check was cut short; findings past that point are missing"));
}

}  // namespace molvek::contract
