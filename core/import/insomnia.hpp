#pragma once
// Insomnia v4 exports and v5 files: templates, auth, the item tree and the importer's context.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/import/result.hpp"
#include "core/json/json.hpp"
#include "core/model/model.hpp"

namespace molvek::import::insomnia {

/// A response tag read into a variable; equal when requestId, source and path are.
struct ResponseRef {
  std::string requestId;
  model::ValueSource source = model::ValueSource::body;
  std::string path;
  std::string variable;
  bool enabled = true;
  std::string label;
};

/// What one template conversion may append to: the import's refs, the item's reasons.
struct TemplateScope {
  std::string label;
  std::vector<ResponseRef>& refs;
  std::vector<std::string>& reasons;
};

struct InsomniaContext {
  model::Collection collection;
  std::vector<ImportNote> notes;
  std::vector<ResponseRef> refs;
  std::unordered_map<std::string, std::size_t> requestIndex;
  ImportStop* stop = nullptr;
};

/// `{{ _.name }}` as `{{name}}`; now, uuid, faker and response tags as references; other tags kept
/// with a reason "template tag …".
std::string convert_template(std::string_view text, TemplateScope& scope);

model::Auth convert_auth(const json::Value& auth, TemplateScope& scope, std::vector<std::string>& reasons);

/// Converts the items in order, request groups as folders; a tree deeper than the import's bound
/// fails with "the Insomnia file is nested too deeply".
Status convert_resources(const json::Value& items, const std::optional<std::string>& parent, const std::string& prefix,
                         InsomniaContext& context, std::size_t depth);

/// Every object member under "a.b" names; scalars as text.
void flatten_data(const std::string& prefix, const json::Value& value, std::vector<model::KeyValue>& out,
                  std::size_t depth = 0);

bool is_insomnia(const json::Value& document);
/// Errors: "the Insomnia export has no requests", "the Insomnia file has no requests".
ImportOutcome import_insomnia(const json::Value& document, ImportStop* stop = nullptr);

}  // namespace molvek::import::insomnia
