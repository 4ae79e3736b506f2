/*
 * Compares two contract documents and collects the differences in one Drift. Operations are
 * matched by a label without parameter names; unmatched ones become added or removed endpoints,
 * and each matched pair goes through Pairing, which appends to the shared change list. Schemas are
 * first flattened into maps from field path to type, nullability and requiredness, so comparing
 * them is a matter of map lookups. Requests and responses are judged in opposite directions: a
 * request breaks clients when it demands more, a response when it promises less. The breaking
 * total is taken last, once both lists are complete.
 */
#include "core/contract/diff.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/contract/schema.hpp"
#include "core/contract/verify.hpp"

namespace molvek::contract {

// The definition is built on the first call and shared afterwards, so the returned reference stays
// valid.
const json::RecordDef<DriftChange>& DriftChange::json_record() {
  static const auto def = json::RecordDef<DriftChange>("DriftChange")
                              .required("method", &DriftChange::method)
                              .required("path", &DriftChange::path)
                              .required("message", &DriftChange::message)
                              .required("breaking", &DriftChange::breaking);
  return def;
}

const json::RecordDef<Drift>& Drift::json_record() {
  static const auto def = json::RecordDef<Drift>("Drift")
                              .required("from", &Drift::from)
                              .required("to", &Drift::to)
                              .required("added", &Drift::added)
                              .required("removed", &Drift::removed)
                              .required("changes", &Drift::changes)
                              .required("breaking", &Drift::breaking);
  return def;
}

// Renaming a path parameter is not drift, because "/pets/{id}" and "/pets/{petId}" both give
// "/pets/{}". Text around a parameter is kept: prefix "v" and suffix ".json" give "v{}.json". An
// operation without segments ends in a single "/".
std::string endpoint_label(const SpecOperation& operation) {
  std::string out = operation.method + " /";
  for (std::size_t i = 0; i < operation.segments.size(); ++i) {
    if (i) out += '/';
    const SegmentPattern& s = operation.segments[i];
    out += s.prefix;
    if (s.parameter) out += "{}" + s.suffix;
  }
  return out;
}

namespace {

// The root is depth 0, so fields down to depth 8 are recorded and deeper ones are left out without
// a message.
constexpr unsigned kMaxFlattenDepth = 8;

const json::Value* operation_object(const ContractSpec& spec, const SpecOperation& op) {
  return pointer_target(spec.document, op.pointer);
}

// The path item is the parent of the operation, found by cutting the last step off its pointer:
// "/paths/~1pets/get" becomes "/paths/~1pets". A slash inside the path template is written "~1" in
// a JSON Pointer, so the last "/" is the one before the method.
const json::Value* path_item(const ContractSpec& spec, const SpecOperation& op) {
  auto slash = op.pointer.rfind('/');
  return pointer_target(spec.document, std::string_view(op.pointer).substr(0, slash == std::string::npos ? 0 : slash));
}

void read_parameters(const ContractSpec& spec, const json::Value* holder, std::map<std::string, bool>& out) {
  if (!holder) return;
  const json::Value* list = member(*holder, "parameters");
  if (!list || !list->is_array()) return;
  for (const json::Value& raw : *list) {
    const json::Value& p = resolve(spec.document, raw);
    const json::Value* name = member(p, "name");
    const json::Value* in = member(p, "in");
    if (!name || !name->is_string() || !in || !in->is_string()) continue;
    const std::string& where = in->get_ref<const std::string&>();
    // Path parameters already show in the endpoint label, and a body parameter is compared as the
    // request body.
    if (where == "path" || where == "body") continue;
    const json::Value* req = member(p, "required");
    // The location is part of the key, so a query and a header parameter of one name stay apart. A
    // "required" that is absent or not a boolean counts as false. Assignment lets a later read
    // replace an earlier one.
    out[where + " " + name->get<std::string>()] = req && req->is_boolean() && req->get<bool>();
  }
}

// Picks one schema to stand for all media types: the first JSON type, else the first entry.
// Returns null when there is no usable content or the chosen entry has no schema.
const json::Value* media_schema(const ContractSpec& spec, const json::Value& holder) {
  const json::Value* content = member(holder, "content");
  if (!content || !content->is_object() || content->empty()) return nullptr;
  const json::Value* media = nullptr;
  for (auto it = content->begin(); it != content->end(); ++it)
    if (is_json_media_type(it.key())) {
      media = &it.value();
      break;
    }
  if (!media) media = &content->front();
  return member(resolve(spec.document, *media), "schema");
}

class Flattener {
 public:
  Flattener(const ContractSpec& spec, FlatFields& out) : spec_(spec), out_(out) {}

  // Whether a field is required is passed in by the caller, because the parent schema lists it and
  // not the field's own.
  void walk(const json::Value& raw, const std::string& path, bool required, unsigned depth) {
    if (depth > kMaxFlattenDepth) return;
    std::optional<std::string> entered;
    if (const json::Value* ref = member(raw, "$ref"); ref && ref->is_string()) {
      const std::string& r = ref->get_ref<const std::string&>();
      // A reference already open on this branch means the schema contains itself. The walk returns
      // before writing an entry, so a Node whose "next" refers to Node ends there instead of
      // recursing.
      if (active_.count(r)) return;
      active_.insert(r);
      entered = r;
    }
    const json::Value& s = resolve(spec_.document, raw);
    std::vector<std::string> names;
    // "null" is kept out of the type text and recorded in the nullable flag, so going from string
    // to string or null counts as a nullability change and not a type change.
    for (std::string& t : type_list(s))
      if (t != "null") names.push_back(std::move(t));
    ObjectShape shape = object_shape(spec_.document, s, 0);
    // A schema that names no type is treated as an object if it has properties; failing that, it
    // takes the types of its allOf members. If neither helps, the type stays empty, which the
    // comparisons read as unknown.
    if (names.empty()) {
      if (!shape.properties.empty()) {
        names.push_back("object");
      } else if (const json::Value* all = member(s, "allOf"); all && all->is_array()) {
        for (const json::Value& m : *all)
          for (std::string& t : type_list(resolve(spec_.document, m)))
            if (t != "null") names.push_back(std::move(t));
      }
    }
    // Sorting and removing duplicates makes the text independent of the order in the document:
    // integer and string in either order give "integer|string".
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string type;
    for (const std::string& n : names) type += (type.empty() ? "" : "|") + n;
    if (path != "$") out_[path] = FlatField{type, is_nullable(spec_.document, s), required};
    std::set<std::string> required_names(shape.required.begin(), shape.required.end());
    for (const auto& [name, schema] : shape.properties)
      walk(*schema, child_path(path, name), required_names.count(name) > 0, depth + 1);
    // Array elements share one path ending in "[*]". They are passed as required because a schema
    // has no required list for elements.
    if (const json::Value* items = member(s, "items")) walk(*items, path + "[*]", true, depth + 1);
    // Closing the reference here lets sibling fields use the same one; only a cycle within one
    // branch is cut.
    if (entered) active_.erase(*entered);
  }

 private:
  const ContractSpec& spec_;
  FlatFields& out_;
  std::set<std::string> active_;
};

// Compares one matched pair of operations. It holds references only, so the specs, the Drift and
// the new operation must outlive it; the old operation is passed to each method.
struct Pairing {
  const ContractSpec& oldSpec;
  const ContractSpec& newSpec;
  Drift& drift;
  const SpecOperation& now;

  // Changes carry the method and path of the new operation, so a renamed path parameter appears
  // under its new name.
  void add(std::string message, bool breaking) {
    drift.changes.push_back(DriftChange{now.method, now.path, std::move(message), breaking});
  }

  void parameters(const SpecOperation& before) {
    auto o = operation_parameters(oldSpec, before);
    auto n = operation_parameters(newSpec, now);
    for (const auto& [key, required] : n) {
      auto it = o.find(key);
      // A parameter breaks clients only when they must now send something they did not have to
      // send before. New optional parameters and removed ones are reported as not breaking.
      if (it == o.end()) add((required ? "New required parameter " : "New optional parameter ") + key, required);
      else if (required && !it->second) add("Parameter " + key + " is now required", true);
    }
    for (const auto& [key, required] : o)
      if (!n.count(key)) add("Parameter " + key + " removed", false);
  }

  void request_body(const SpecOperation& before) {
    const json::Value* o = request_body_schema(oldSpec, before);
    const json::Value* n = request_body_schema(newSpec, now);
    if (!o && n) return add("Request body added", false);
    if (o && !n) return add("Request body removed", false);
    // The two checks above leave either both schemas or neither, so testing one is enough before
    // both are dereferenced.
    if (!o) return;
    FlatFields of = flatten_schema(oldSpec, *o), nf = flatten_schema(newSpec, *n);
    // The chain gives at most one message per path, with requiredness ahead of type. An optional
    // string that becomes a required integer is reported only as now required.
    for (const auto& [path, field] : nf) {
      auto it = of.find(path);
      if (it == of.end()) {
        if (field.required) add("Request body: new required field " + path, true);
      } else if (field.required && !it->second.required) {
        add("Request body: " + path + " is now required", true);
      } else if (!field.type.empty() && !it->second.type.empty() && field.type != it->second.type) {
        add("Request body: " + path + " changed from " + it->second.type + " to " + field.type, true);
      }
    }
    for (const auto& [path, field] : of)
      if (!nf.count(path)) add("Request body: field " + path + " removed", false);
  }

  void responses(const SpecOperation& before) {
    auto o = response_schemas(oldSpec, before);
    auto n = response_schemas(newSpec, now);
    // Losing a status breaks clients only if it starts with "2", so dropping 200 or "2XX" counts
    // and dropping 404 does not.
    for (const auto& [status, schema] : o)
      if (!n.count(status)) add("Response " + status + " removed", status.starts_with("2"));
    for (const auto& [status, schema] : n)
      if (!o.count(status)) add("Response " + status + " added", false);
    for (const auto& [status, schema] : o) {
      auto it = n.find(status);
      // A status without a schema on either side has no fields to compare.
      if (it == n.end() || !schema || !it->second) continue;
      FlatFields of = flatten_schema(oldSpec, *schema), nf = flatten_schema(newSpec, *it->second);
      const std::string head = "Response " + status + ": ";
      for (const auto& [path, field] : of) {
        auto f = nf.find(path);
        if (f == nf.end()) {
          add(head + "field " + path + " removed", true);
          continue;
        }
        // These tests are independent, so one field can give up to three messages. Clients read
        // responses, so a value that may now be null or absent is breaking, while a new field is
        // not.
        if (!field.type.empty() && !f->second.type.empty() && field.type != f->second.type)
          add(head + path + " changed from " + field.type + " to " + f->second.type, true);
        if (f->second.nullable && !field.nullable) add(head + path + " may now be null", true);
        if (field.required && !f->second.required) add(head + path + " is no longer required", true);
      }
      for (const auto& [path, field] : nf)
        if (!of.count(path)) add(head + "new field " + path, false);
    }
  }
};

}  // namespace

std::map<std::string, bool> operation_parameters(const ContractSpec& spec, const SpecOperation& operation) {
  std::map<std::string, bool> out;
  // The path item must be read first: its parameters apply to all its operations, and the
  // operation's own entry for the same key then overwrites the shared one.
  read_parameters(spec, path_item(spec, operation), out);
  read_parameters(spec, operation_object(spec, operation), out);
  return out;
}

// Swagger 2 describes the body as a parameter with "in" set to "body", while OpenAPI 3 has a
// separate requestBody. Null means no body or a body without a schema. The result points into the
// document, so the spec must outlive it.
const json::Value* request_body_schema(const ContractSpec& spec, const SpecOperation& operation) {
  const json::Value* op = operation_object(spec, operation);
  if (!op) return nullptr;
  if (spec.swagger) {
    const json::Value* list = member(*op, "parameters");
    if (!list || !list->is_array()) return nullptr;
    for (const json::Value& raw : *list) {
      const json::Value& p = resolve(spec.document, raw);
      if (const json::Value* in = member(p, "in"); in && in->is_string() && in->get_ref<const std::string&>() == "body")
        return member(p, "schema");
    }
    return nullptr;
  }
  const json::Value* body = member(*op, "requestBody");
  return body ? media_schema(spec, resolve(spec.document, *body)) : nullptr;
}

std::map<std::string, const json::Value*> response_schemas(const ContractSpec& spec, const SpecOperation& operation) {
  std::map<std::string, const json::Value*> out;
  const json::Value* op = operation_object(spec, operation);
  const json::Value* table = op ? member(*op, "responses") : nullptr;
  if (!table || !table->is_object()) return out;
  for (auto it = table->begin(); it != table->end(); ++it) {
    const json::Value& r = resolve(spec.document, it.value());
    // A response without a schema is stored as null and not skipped, so its status still counts as
    // present when statuses are compared.
    out[it.key()] = spec.swagger ? member(r, "schema") : media_schema(spec, r);
  }
  return out;
}

FlatFields flatten_schema(const ContractSpec& spec, const json::Value& schema) {
  FlatFields out;
  Flattener(spec, out).walk(schema, "$", true, 0);
  return out;
}

Drift diff_documents(const ContractSpec& old_spec, const ContractSpec& new_spec) {
  Drift drift;
  drift.from = spec_label(old_spec);
  drift.to = spec_label(new_spec);
  // The indexes point into the operation lists of the two specs, which must not change while they
  // are in use. Where labels repeat, the last operation written wins.
  std::unordered_map<std::string, const SpecOperation*> old_index, new_index;
  for (const SpecOperation& op : old_spec.operations) old_index[endpoint_label(op)] = &op;
  for (const SpecOperation& op : new_spec.operations) new_index[endpoint_label(op)] = &op;
  for (const SpecOperation& op : new_spec.operations)
    if (!old_index.count(endpoint_label(op))) drift.added.push_back(endpoint_of(new_spec, op));
  for (const SpecOperation& op : old_spec.operations) {
    const std::string key = endpoint_label(op);
    auto it = new_index.find(key);
    if (it == new_index.end()) {
      drift.removed.push_back(endpoint_of(old_spec, op));
      continue;
    }
    // Two operations of one document with one key: the later one stands for the key.
    if (old_index[key] != &op) continue;
    Pairing pair{old_spec, new_spec, drift, *it->second};
    pair.parameters(op);
    pair.request_body(op);
    pair.responses(op);
  }
  // Each removed endpoint counts as one break, and each breaking change adds one more: two removed
  // endpoints and three changes, one of them breaking, give 3.
  drift.breaking = drift.removed.size();
  for (const DriftChange& c : drift.changes) drift.breaking += c.breaking;
  return drift;
}

}  // namespace molvek::contract
