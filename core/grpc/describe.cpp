// The schema as the panel reads it, and example request messages.

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "core/grpc/grpc.hpp"

namespace molvek::grpc {

namespace {

using pb::FieldDescriptor;

constexpr int kTemplateDepth = 3;
static_assert(kTemplateMaxBytes > 64, "room for an empty template");

std::optional<Json> well_known_value(const std::string& name) {
  static const std::map<std::string, Json, std::less<>> kValues = {
      {"google.protobuf.Any", Json{{"@type", ""}}},
      {"google.protobuf.Empty", Json::object()},
      {"google.protobuf.Struct", Json::object()},
      {"google.protobuf.Value", Json(nullptr)},
      {"google.protobuf.ListValue", Json::array()},
      {"google.protobuf.Timestamp", Json("1970-01-01T00:00:00Z")},
      {"google.protobuf.Duration", Json("1s")},
      {"google.protobuf.FieldMask", Json("")},
      {"google.protobuf.BoolValue", Json(false)},
      {"google.protobuf.StringValue", Json("")},
      {"google.protobuf.BytesValue", Json("")},
      {"google.protobuf.Int32Value", Json(0)},
      {"google.protobuf.UInt32Value", Json(0)},
      {"google.protobuf.Int64Value", Json("0")},
      {"google.protobuf.UInt64Value", Json("0")},
      {"google.protobuf.FloatValue", Json(0.0)},
      {"google.protobuf.DoubleValue", Json(0.0)},
  };
  auto it = kValues.find(name);
  if (it == kValues.end()) return std::nullopt;
  return it->second;
}

// The size bound of one template while it is built: JSON values and bytes of the written text
// left. Bytes are counted as the two-space writer spends them (indent, quotes, escapes, ": ",
// ",\n"), so a template that fits is at most that long when written.
struct TemplateBudget {
  int depth_limit = kTemplateDepth;
  std::size_t values = kTemplateMaxValues;
  std::size_t bytes = kTemplateMaxBytes;
  bool over = false;
  bool cut = false;  // past the budget, leave members out instead of failing the attempt
  // Each type's fields in number order, sorted once: a wide type is met many times.
  std::unordered_map<const pb::Descriptor*, std::vector<const FieldDescriptor*>> fields;

  bool spend(std::size_t v, std::size_t b) {
    if (over) return false;
    if (v > values || b > bytes) {
      over = true;
      return false;
    }
    values -= v;
    bytes -= b;
    return true;
  }
};

std::size_t written_length(std::string_view s) {
  std::size_t n = 2;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    n += u < 0x20 ? 6 : (c == '"' || c == '\\') ? 2 : 1;
  }
  return n;
}

std::size_t scalar_length(const Json& v) {
  if (v.is_string()) return written_length(v.get_ref<const std::string&>());
  if (v.is_structured()) return 0;
  return v.dump().size();
}

Json template_object(const pb::Descriptor& type, int depth, int level, TemplateBudget& budget);

Json template_field(const FieldDescriptor& field, int depth, int level, TemplateBudget& budget) {
  switch (field.type()) {
    case FieldDescriptor::TYPE_DOUBLE:
    case FieldDescriptor::TYPE_FLOAT: return 0.0;
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_SINT64:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64: return "0";
    case FieldDescriptor::TYPE_BOOL: return false;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES: return "";
    case FieldDescriptor::TYPE_ENUM:
      // An enum without values (possible in a server's descriptor) shows an empty name.
      return field.enum_type()->value_count() > 0 ? Json(field.enum_type()->value(0)->name()) : Json("");
    case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_GROUP: return template_object(*field.message_type(), depth + 1, level, budget);
    default: return 0;
  }
}

std::vector<const FieldDescriptor*> by_number(const pb::Descriptor& type) {
  std::vector<const FieldDescriptor*> fields;
  for (int i = 0; i < type.field_count(); ++i) fields.push_back(type.field(i));
  std::sort(fields.begin(), fields.end(), [](auto* a, auto* b) { return a->number() < b->number(); });
  return fields;
}

// `level` is how deep the object sits in the written text (lists and maps count), for its indent.
Json template_object(const pb::Descriptor& type, int depth, int level, TemplateBudget& budget) {
  if (auto v = well_known_value(type.full_name())) return *v;
  if (depth > budget.depth_limit) return Json::object();
  Json out = Json::object();
  // The ordered object finds a key by walking every member: a wide type's template would cost
  // a walk per field, so the names written so far are kept beside it.
  auto& members = out.get_ref<Json::object_t&>();
  std::unordered_set<std::string_view> written;
  std::vector<const pb::OneofDescriptor*> seen;
  const std::size_t indent = 2 * static_cast<std::size_t>(level + 1);
  auto [sorted, fresh] = budget.fields.try_emplace(&type);
  if (fresh) sorted->second = by_number(type);
  for (const FieldDescriptor* f : sorted->second) {
    if (budget.over) break;
    if (const auto* oneof = f->real_containing_oneof()) {
      if (std::find(seen.begin(), seen.end(), oneof) != seen.end()) continue;
      seen.push_back(oneof);
    }
    // The member itself: indent, "name": , the line's end; a list or a map adds its brackets and one inner line.
    std::size_t cost = indent + written_length(f->json_name()) + 4;
    if (f->is_map()) cost += 4 + indent + 2 + 7 + 1;
    else if (f->is_repeated()) cost += 4 + indent + 2 + 1;
    if (!budget.spend(f->is_map() || f->is_repeated() ? 2 : 1, cost)) break;
    const int inner = f->is_map() || f->is_repeated() ? level + 2 : level + 1;
    Json value;
    if (f->is_map()) value = Json{{"key", template_field(*f->message_type()->map_value(), depth, inner, budget)}};
    else if (f->is_repeated()) value = Json::array({template_field(*f, depth, inner, budget)});
    else value = template_field(*f, depth, inner, budget);
    const Json& leaf = f->is_map() || f->is_repeated() ? value.front() : value;
    // An object or list closes on a line of its own.
    const std::size_t leaf_cost = !leaf.is_structured() ? scalar_length(leaf)
                                  : leaf.empty()        ? 2
                                                        : 2 + 2 * static_cast<std::size_t>(inner) + 1;
    if (!budget.spend(0, leaf_cost)) break;
    if (written.insert(f->json_name()).second) members.emplace_back(f->json_name(), std::move(value));
    else out[f->json_name()] = std::move(value);
  }
  return out;
}

std::string field_type_name(const FieldDescriptor& f) {
  if (f.is_map()) return "map<string, " + field_type_name(*f.message_type()->map_value()) + ">";
  switch (f.type()) {
    case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_GROUP: return f.message_type()->full_name();
    case FieldDescriptor::TYPE_ENUM: return "enum " + f.enum_type()->full_name();
    default: return f.type_name();
  }
}

Json field_description(const FieldDescriptor& f) {
  Json d = Json::object();
  d["name"] = f.json_name();
  d["type"] = field_type_name(f);
  d["repeated"] = f.is_repeated() && !f.is_map();
  d["map"] = f.is_map();
  const FieldDescriptor& shown = f.is_map() ? *f.message_type()->map_value() : f;
  if (shown.type() == FieldDescriptor::TYPE_ENUM && shown.enum_type()->value_count() > 0) {
    Json values = Json::array();
    for (int i = 0; i < shown.enum_type()->value_count(); ++i) values.push_back(shown.enum_type()->value(i)->name());
    d["values"] = std::move(values);
  }
  if (shown.type() == FieldDescriptor::TYPE_MESSAGE || shown.type() == FieldDescriptor::TYPE_GROUP)
    d["message"] = shown.message_type()->full_name();
  if (const auto* oneof = f.containing_oneof()) d["oneof"] = oneof->name();
  return d;
}

bool reflection_service(const std::string& name) {
  return name == "grpc.reflection.v1.ServerReflection" || name == "grpc.reflection.v1alpha.ServerReflection";
}

void add_messages(const pb::Descriptor& type, Json& messages) {
  if (!type.options().map_entry()) {
    Json fields = Json::array();
    for (const FieldDescriptor* f : by_number(type)) fields.push_back(field_description(*f));
    messages[type.full_name()] = std::move(fields);
  }
  for (int i = 0; i < type.nested_type_count(); ++i) add_messages(*type.nested_type(i), messages);
}

// Every file of the schema with what it imports, each once.
void collect_files(const pb::FileDescriptor* file, std::vector<const pb::FileDescriptor*>& out) {
  if (std::find(out.begin(), out.end(), file) != out.end()) return;
  out.push_back(file);
  for (int i = 0; i < file->dependency_count(); ++i) collect_files(file->dependency(i), out);
}

}  // namespace

bool is_well_known_file(std::string_view name) { return name.starts_with("google/protobuf/"); }

std::string message_template(const pb::Descriptor& type, std::size_t max_bytes) {
  max_bytes = std::min(max_bytes, kTemplateMaxBytes);
  // Filled to depth 3 when that fits, else to the deepest level that does; a message too wide for
  // even its own fields keeps the first ones that fit.
  for (int limit = kTemplateDepth; limit >= 0; --limit) {
    TemplateBudget budget{limit, kTemplateMaxValues, max_bytes - 2, false, false, {}};
    Json t = template_object(type, 0, 0, budget);
    if (!budget.over) return t.dump(2, ' ', false, Json::error_handler_t::replace);
  }
  TemplateBudget budget{0, kTemplateMaxValues, max_bytes - 2, false, true, {}};
  return template_object(type, 0, 0, budget).dump(2, ' ', false, Json::error_handler_t::replace);
}

Json describe_pool(const Schema& schema) {
  std::vector<const pb::FileDescriptor*> files;
  for (const auto* f : schema.files) collect_files(f, files);

  std::vector<const pb::ServiceDescriptor*> services;
  Json messages = Json::object();
  std::vector<std::string> names;
  for (const auto* file : files) {
    for (int i = 0; i < file->service_count(); ++i)
      if (!reflection_service(file->service(i)->full_name())) services.push_back(file->service(i));
    for (int i = 0; i < file->message_type_count(); ++i) add_messages(*file->message_type(i), messages);
    if (!is_well_known_file(file->name())) names.push_back(file->name());
  }
  std::sort(services.begin(), services.end(), [](auto* a, auto* b) { return a->full_name() < b->full_name(); });
  std::sort(names.begin(), names.end());

  Json out = Json::object();
  Json list = Json::array();
  std::size_t template_bytes_left = kDescriptionTemplateBytes;
  for (const auto* svc : services) {
    Json methods = Json::array();
    for (int i = 0; i < svc->method_count(); ++i) {
      const auto* m = svc->method(i);
      Json d = Json::object();
      d["name"] = m->name();
      d["input"] = m->input_type()->full_name();
      d["output"] = m->output_type()->full_name();
      d["clientStreaming"] = m->client_streaming();
      d["serverStreaming"] = m->server_streaming();
      d["template"] = message_template(*m->input_type(), std::max<std::size_t>(template_bytes_left, 64));
      template_bytes_left -= std::min(template_bytes_left, d["template"].get_ref<const std::string&>().size());
      methods.push_back(std::move(d));
    }
    list.push_back(Json{{"name", svc->full_name()}, {"methods", std::move(methods)}});
  }
  out["services"] = std::move(list);
  out["messages"] = std::move(messages);
  out["files"] = names;
  return out;
}

}  // namespace molvek::grpc
