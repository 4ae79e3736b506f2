/*
 * Builds an API description in memory as an order-keeping JSON value and turns such a value into
 * block-style YAML text. A caller makes one document and serialises it both ways, so a JSON and a
 * YAML measurement read the same content. The output depends only on the arguments, and no state
 * is shared between calls.
 */
#pragma once
// A generated ~5 MB OpenAPI document of 2,000 operations with shared component schemas, and the
// YAML form of a JSON value: shared by the import and contract benchmarks.

#include <string>

#include <nlohmann/json.hpp>

namespace molvek::bench {

// Each path carries a get and a put, so `operations` must be even for the count to come out: 2000
// gives 1000 paths, while 41 would give 40 operations.
inline nlohmann::ordered_json openapi_document(int operations) {
  nlohmann::ordered_json schemas = nlohmann::ordered_json::object();
  for (int s = 0; s < 50; ++s) {
    nlohmann::ordered_json props = nlohmann::ordered_json::object();
    // Fields 0, 4 and 8 become integers, the other nine strings with a description.
    for (int p = 0; p < 12; ++p)
      props["field" + std::to_string(p)] = p % 4 == 0 ? nlohmann::ordered_json{{"type", "integer"}}
                                                     : nlohmann::ordered_json{{"type", "string"}, {"description", "Field number " + std::to_string(p) + " of schema " + std::to_string(s)}};
    // The references form a ring: S0 points to S1 and S49 back to S0, so a reader that expands
    // them needs a stop for cycles.
    props["next"] = {{"$ref", "#/components/schemas/S" + std::to_string((s + 1) % 50)}};
    schemas["S" + std::to_string(s)] = {{"type", "object"}, {"description", "Shared schema " + std::to_string(s)}, {"properties", props}};
  }
  nlohmann::ordered_json paths = nlohmann::ordered_json::object();
  for (int i = 0; i < operations / 2; ++i) {
    const std::string ref = "#/components/schemas/S" + std::to_string(i % 50);
    // Prose of the size generated documents carry per operation (brings the YAML to about 5 MB).
    std::string notes;
    while (notes.size() < 2600) notes += "Operation " + std::to_string(i) + " keeps its history, its limits and its examples here. ";
    nlohmann::ordered_json response = {{"description", "The item\nwith details that run on for a while to look like real docs."},
                                       {"content", {{"application/json", {{"schema", {{"$ref", ref}}}}}}}};
    nlohmann::ordered_json params = {{{"name", "id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "integer"}, {"example", i}}}},
                                     {{"name", "verbose"}, {"in", "query"}, {"schema", {{"type", "boolean"}, {"default", false}}}},
                                     {{"name", "X-Request-Id"}, {"in", "header"}, {"description", "Correlation id sent back in every answer of this operation"}, {"schema", {{"type", "string"}, {"format", "uuid"}}}}};
    paths["/resources" + std::to_string(i) + "/{id}"] = {
        {"get", {{"summary", "Get resource " + std::to_string(i)}, {"x-notes", notes}, {"description", "Returns one resource of kind " + std::to_string(i) + ". Long description text follows to give the document a realistic size per operation, as generated API documents carry."}, {"parameters", params}, {"responses", {{"200", response}, {"404", {{"description", "Not found"}}}}}}},
        {"put", {{"operationId", "put" + std::to_string(i)}, {"description", "Replaces the resource with the body sent; every field of the shared schema is required and validated before the store is touched."}, {"parameters", params}, {"requestBody", {{"content", {{"application/json", {{"schema", {{"$ref", ref}}}}}}}}}, {"responses", {{"200", response}, {"422", {{"description", "Invalid"}}}}}}}};
  }
  // The additional brace level around `servers` and `security` makes each an array holding one
  // object.
  return {{"openapi", "3.0.3"},
          {"info", {{"title", "Bench API"}, {"version", "1"}}},
          {"servers", {{{"url", "https://api.test/v1"}}}},
          {"components", {{"schemas", schemas}, {"securitySchemes", {{"bearer", {{"type", "http"}, {"scheme", "bearer"}}}}}}},
          {"security", {{{"bearer", nlohmann::ordered_json::array()}}}},
          {"paths", paths}};
}

// Recurses into non-empty containers, two spaces deeper per level. A scalar or an empty container
// passed at the top yields an empty string.
inline std::string to_yaml(const nlohmann::ordered_json& v, int indent = 0) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  std::string out;
  auto scalar = [](const nlohmann::ordered_json& s) {
    if (s.is_string()) return nlohmann::ordered_json(s.get<std::string>()).dump();  // JSON strings are YAML
    return s.dump();
  };
  if (v.is_object()) {
    for (const auto& [k, child] : v.items()) {
      // Quoted keys keep a response code such as "200" a string instead of a YAML number.
      const std::string key = nlohmann::ordered_json(k).dump();
      if ((child.is_object() || child.is_array()) && !child.empty())
        out += pad + key + ":\n" + to_yaml(child, indent + 2);
      else
        out += pad + key + ": " + (child.is_object() ? "{}" : child.is_array() ? "[]" : scalar(child)) + "\n";
    }
  } else if (v.is_array()) {
    for (const auto& child : v) {
      if ((child.is_object() || child.is_array()) && !child.empty()) {
        std::string nested = to_yaml(child, indent + 2);
        // The child's first line begins with indent + 2 spaces; overwriting the last two with the
        // dash keeps its later keys aligned. At indent 4, six spaces become four and "- ".
        nested.replace(static_cast<std::size_t>(indent), 2, "- ");
        out += nested;
      } else {
        out += pad + "- " + scalar(child) + "\n";
      }
    }
  }
  return out;
}

}  // namespace molvek::bench
