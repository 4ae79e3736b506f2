// The schema as the panel reads it, and example request messages.

#include <algorithm>
#include <map>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "core/grpc/grpc.hpp"

namespace molvek::grpc {

namespace {

using pb::FieldDescriptor;

constexpr int kTemplateDepth = 3;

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

Json template_object(const pb::Descriptor& type, int depth);

Json template_field(const FieldDescriptor& field, int depth) {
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
    case FieldDescriptor::TYPE_GROUP: return template_object(*field.message_type(), depth + 1);
    default: return 0;
  }
}

std::vector<const FieldDescriptor*> by_number(const pb::Descriptor& type) {
  std::vector<const FieldDescriptor*> fields;
  for (int i = 0; i < type.field_count(); ++i) fields.push_back(type.field(i));
  std::sort(fields.begin(), fields.end(), [](auto* a, auto* b) { return a->number() < b->number(); });
  return fields;
}

Json template_object(const pb::Descriptor& type, int depth) {
  if (auto v = well_known_value(type.full_name())) return *v;
  if (depth > kTemplateDepth) return Json::object();
  Json out = Json::object();
  std::vector<const pb::OneofDescriptor*> seen;
  for (const FieldDescriptor* f : by_number(type)) {
    if (const auto* oneof = f->real_containing_oneof()) {
      if (std::find(seen.begin(), seen.end(), oneof) != seen.end()) continue;
      seen.push_back(oneof);
    }
    if (f->is_map()) {
      out[f->json_name()] = Json{{"key", template_field(*f->message_type()->map_value(), depth)}};
    } else if (f->is_repeated()) {
      out[f->json_name()] = Json::array({template_field(*f, depth)});
    } else {
      out[f->json_name()] = template_field(*f, depth);
    }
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

std::string message_template(const pb::Descriptor& type) { return template_object(type, 0).dump(2); }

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
      d["template"] = message_template(*m->input_type());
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
