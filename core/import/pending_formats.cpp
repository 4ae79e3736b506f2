// Detectors of the Insomnia and Bruno formats, and their importers' entry points, which answer
// that the format cannot be imported by this build yet.

#include "core/import/formats.hpp"

namespace molvek::import {

namespace insomnia {

// "collection." + the Insomnia web site's domain + "/": the type prefix of v5 files.
constexpr std::string_view kV5TypePrefix = "collection.insomnia.rest/";

bool is_insomnia(const json::Value& doc) {
  if (!doc.is_object()) return false;
  const std::string* type = string_member(doc, "_type");
  const json::Value* resources = member(doc, "resources");
  if (type && *type == "export" && resources && resources->is_array()) return true;
  const std::string* v5 = string_member(doc, "type");
  return v5 && v5->rfind(kV5TypePrefix, 0) == 0;
}

ImportOutcome import_insomnia(const json::Value&) { return import_error("Insomnia exports cannot be imported by this build yet"); }

}  // namespace insomnia

namespace bruno {

bool is_bruno_json(const json::Value& doc) {
  const json::Value* items = member(doc, "items");
  if (!items || !items->is_array() || !member(doc, "name")) return false;
  if (member(doc, "brunoConfig")) return true;
  if (const std::string* version = string_member(doc, "version"); version && *version == "1") return true;
  for (const auto& item : *items) {
    const std::string* type = string_member(item, "type");
    if (type && (*type == "folder" || *type == "http-request" || *type == "graphql-request")) return true;
  }
  return false;
}

ImportOutcome import_bruno_json(const json::Value&) {
  return import_error("Bruno JSON exports cannot be imported by this build yet");
}

ImportOutcome import_bru_file(std::string_view, const std::string&) {
  return import_error("Bruno .bru files cannot be imported by this build yet");
}

}  // namespace bruno

}  // namespace molvek::import
