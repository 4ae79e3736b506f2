// Sample values from OpenAPI schemas.

#include <algorithm>

#include "core/import/openapi.hpp"
#include "core/import/result.hpp"

namespace molvek::import::openapi {

namespace {

const json::Value kNull = nullptr;

// Only references into the same document count, meaning text that starts with "#/". Anything else
// gives nullptr, and the callers then treat the object as an ordinary value.
const std::string* ref_of(const json::Value& v) {
  const std::string* ref = string_member(v, "$ref");
  if (!ref || ref->size() < 2 || ref->compare(0, 2, "#/") != 0) return nullptr;
  return ref;
}

// Makes one sample. The recursive calls share `path_`, the references being expanded, and
// `budget_`, the values still allowed, so an instance serves a single top-level call.
class Sampler {
 public:
  explicit Sampler(const json::Value& document) : doc_(document) {}

  json::Value sample(const json::Value* schema, unsigned depth) {
    // Each call costs one unit, so a wide schema is cut off here even where neither the depth
    // limit nor the cycle check would stop it.
    if (budget_ == 0) return nullptr;
    --budget_;
    // References expanded on the way here; a schema that cites one of them again gives null.
    std::size_t pushed = 0;
    // Removes just the references this call pushed, whichever return is taken. That lets two
    // sibling properties both expand the same schema in full, while a schema that cites itself
    // still meets its own entry and gives null.
    struct Pop {
      std::vector<const json::Value*>& path;
      std::size_t& n;
      ~Pop() { path.resize(path.size() - n); }
    } pop{path_, pushed};
    while (true) {
      // Run on every turn of the loop, because the alternative picked from "oneOf" or "anyOf" may
      // itself be a reference.
      if (const json::Value* target = follow(*schema, pushed, /*cycle=*/true); target) {
        schema = target;
      } else {
        return nullptr;  // a reference already on the current path
      }
      // Equality is enough for callers that start at 0, since the depth grows by one at a time and
      // is tested on each turn.
      if (depth == 9) return nullptr;
      // Values the schema states itself win over made ones, in the order example, default, first
      // enum entry, and are returned as they stand.
      if (const json::Value* e = member(*schema, "example")) return *e;
      if (const json::Value* d = member(*schema, "default")) return *d;
      if (const json::Value* e0 = at_pointer(*schema, "/enum/0")) return *e0;
      if (!schema->is_object()) return nullptr;
      if (const json::Value* all = member(*schema, "allOf"); all && all->is_array()) {
        json::Value out = json::Value::object();
        for (const auto& part : *all) {
          json::Value s = sample(&part, depth + 1);
          if (!s.is_object()) continue;
          // Parts merge key by key and the later one wins: {"a": 1} and {"a": 2, "b": 3} give
          // {"a": 2, "b": 3}. A part whose sample is no object has no keys to add and was skipped.
          for (auto& [k, v] : s.items()) out[k] = v;
        }
        return out;
      }
      // Counted once here for whatever follows, so by_type receives the depth its children will
      // have, and picking an alternative uses up a level as well.
      ++depth;
      const json::Value* one = member(*schema, "oneOf");
      if (one && one->is_array() && !one->empty()) {
        // The first alternative stands for all. Looping instead of recursing keeps its references
        // in this call's `pushed` count and takes nothing more from the budget.
        schema = &(*one)[0];
        continue;
      }
      const json::Value* any = member(*schema, "anyOf");
      if (any && any->is_array() && !any->empty()) {
        schema = &(*any)[0];
        continue;
      }
      return by_type(*schema, depth);
    }
  }

 private:
  // Follows references like resolve_ref; nullptr when one of them is already being expanded.
  const json::Value* follow(const json::Value& value, std::size_t& pushed, bool) {
    const json::Value* cur = &value;
    for (int hop = 0; hop < 16; ++hop) {
      const std::string* ref = ref_of(*cur);
      if (!ref) break;
      // Dropping the "#" leaves a JSON pointer: "#/definitions/Pet" becomes "/definitions/Pet".
      const json::Value* target = at_pointer(doc_, std::string_view(*ref).substr(1));
      // A reference that leads nowhere ends the walk at the object holding it, which is then
      // sampled by whatever other keys it has.
      if (!target) break;
      // Targets are compared by address, so the same place in the document is recognised however
      // the reference to it was written.
      if (std::find(path_.begin(), path_.end(), target) != path_.end()) return nullptr;
      path_.push_back(target);
      ++pushed;
      cur = target;
    }
    return cur;
  }

  // Without a "type" the kind is inferred from "properties" or "items". In a list of types the
  // first one other than "null" counts, so ["null", "string"] is sampled as a string, and a list
  // with nothing else gives null.
  json::Value by_type(const json::Value& schema, unsigned depth) {
    std::string type;
    if (const json::Value* t = member(schema, "type")) {
      if (t->is_string()) {
        type = t->get<std::string>();
      } else if (t->is_array()) {
        for (const auto& e : *t)
          if (e.is_string() && e.get<std::string>() != "null") {
            type = e.get<std::string>();
            break;
          }
        if (type.empty()) return nullptr;
      } else {
        return nullptr;
      }
    } else if (member(schema, "properties")) {
      type = "object";
    } else if (member(schema, "items")) {
      type = "array";
    } else {
      return nullptr;
    }
    if (type == "object") {
      json::Value out = json::Value::object();
      if (const json::Value* props = member(schema, "properties"); props && props->is_object())
        for (const auto& [k, v] : props->items()) out[k] = sample(&v, depth);
      return out;
    }
    if (type == "array") {
      json::Value out = json::Value::array();
      // One element is enough to show the shape; an array schema without "items" gives an empty
      // array.
      if (const json::Value* items = member(schema, "items")) out.push_back(sample(items, depth));
      return out;
    }
    if (type == "string") {
      const std::string* format = string_member(schema, "format");
      const std::string f = format ? *format : std::string();
      if (f == "uri" || f == "url") return "https://example.com/";
      if (f == "date") return "2024-01-01";
      if (f == "date-time") return "2024-01-01T00:00:00Z";
      if (f == "uuid") return "00000000-0000-0000-0000-000000000000";
      if (f == "email") return "user@example.com";
      return "string";
    }
    if (type == "integer") return 0;
    // A floating-point zero, so that it is written as "0.0" and stays distinct from an integer's
    // 0.
    if (type == "number") return 0.0;
    if (type == "boolean") return true;
    return nullptr;
  }

  const json::Value& doc_;
  std::vector<const json::Value*> path_;
  std::size_t budget_ = kSampleNodeBudget;
};

}  // namespace

// The same walk as the sampler's, without its cycle check: references that point at each other are
// stopped by the hop limit, and the value reached by then is returned.
const json::Value& resolve_ref(const json::Value& document, const json::Value& value) {
  const json::Value* cur = &value;
  for (int hop = 0; hop < 16; ++hop) {
    const std::string* ref = ref_of(*cur);
    if (!ref) break;
    const json::Value* target = at_pointer(document, std::string_view(*ref).substr(1));
    if (!target) break;
    cur = target;
  }
  return *cur;
}

json::Value sample_from_schema(const json::Value& document, const json::Value& schema, unsigned depth) {
  return Sampler(document).sample(&schema, depth);
}

namespace {

// Finds the entry or makes it on first use. The address serves as key for schemas written in
// place, so one memo must stay with one unchanged document. The returned reference survives later
// insertions, as std::unordered_map does not move its elements when it grows.
MemoSample& memo_entry(const json::Value& document, const json::Value& schema, SampleMemo& memo) {
  if (const std::string* ref = ref_of(schema); ref && at_pointer(document, std::string_view(*ref).substr(1))) {
    auto it = memo.byReference.find(*ref);
    if (it == memo.byReference.end()) it = memo.byReference.emplace(*ref, MemoSample{sample_from_schema(document, schema, 0), {}}).first;
    return it->second;
  }
  auto it = memo.bySchema.find(&schema);
  if (it == memo.bySchema.end()) it = memo.bySchema.emplace(&schema, MemoSample{sample_from_schema(document, schema, 0), {}}).first;
  return it->second;
}

}  // namespace

const json::Value& memo_sample(const json::Value& document, const json::Value& schema, SampleMemo& memo) {
  return memo_entry(document, schema, memo).value;
}

const std::string& memo_sample_text(const json::Value& document, const json::Value& schema, SampleMemo& memo) {
  MemoSample& entry = memo_entry(document, schema, memo);
  if (!entry.pretty) entry.pretty = pretty_text(entry.value);
  return *entry.pretty;
}

const json::Value* given_example(const json::Value& document, const json::Value& media) {
  // Presence is what counts, so an example of null is still an example and keeps the schema from
  // being sampled.
  if (const json::Value* e = member(media, "example")) return e;
  if (const json::Value* examples = member(media, "examples"); examples && examples->is_object() && !examples->empty()) {
    const json::Value& first = resolve_ref(document, examples->begin().value());
    if (const json::Value* v = member(first, "value")) return v;
  }
  return nullptr;
}

json::Value example_for_media(const json::Value& document, const json::Value& media, SampleMemo* memo) {
  if (!media.is_object()) return json::Value::object();
  if (const json::Value* e = given_example(document, media)) return *e;
  if (const json::Value* schema = member(media, "schema"))
    return memo ? memo_sample(document, *schema, *memo) : sample_from_schema(document, *schema, 0);
  return json::Value::object();
}

std::string example_text_for_media(const json::Value& document, const json::Value& media, SampleMemo& memo) {
  if (media.is_object() && !given_example(document, media))
    if (const json::Value* schema = member(media, "schema")) return memo_sample_text(document, *schema, memo);
  return pretty_text(example_for_media(document, media, &memo));
}

// Each property is resolved first, so a file format behind a reference is seen too. The other
// fields are sampled separately, each with a budget of its own, and an object or array sample
// becomes compact JSON text in the field's value.
std::vector<model::FormField> form_fields(const json::Value& document, const json::Value& properties) {
  std::vector<model::FormField> out;
  if (!properties.is_object()) return out;
  for (const auto& [name, raw] : properties.items()) {
    const json::Value& schema = resolve_ref(document, raw);
    const std::string* format = string_member(schema, "format");
    if (format && *format == "binary") {
      out.push_back({name, "", true, true});
    } else {
      out.push_back({name, value_text(sample_from_schema(document, schema, 0)), false, true});
    }
  }
  return out;
}

namespace {

// nlohmann writes 0.0 as "0.0" already; integers stay integers. Invalid UTF-8 is replaced.
std::string dump(const json::Value& v, int indent) { return v.dump(indent, ' ', false, json::Value::error_handler_t::replace); }

}  // namespace

std::string value_text(const json::Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return dump(value, -1);
}

std::string pretty_text(const json::Value& value) { return dump(value, 2); }

std::string path_template(std::string_view path) {
  std::string out;
  // The spare 8 bytes cover the doubled braces of four parameters.
  out.reserve(path.size() + 8);
  for (char c : path) {
    out += c;
    // Doubling each brace is all it takes, as the names between them are copied unchanged.
    if (c == '{' || c == '}') out += c;
  }
  return out;
}

}  // namespace molvek::import::openapi
