#pragma once
// The one reader of foreign documents: JSON with member order kept, else YAML read into the
// same value model. Bounded: text size, nesting depth and (for YAML, whose aliases can repeat a
// subtree without limit) the number of values made.

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/json/json.hpp"
#include "core/util/result.hpp"

namespace molvek::import {

enum class DocumentKind { json, yaml };

struct Document {
  json::Value value;
  DocumentKind kind = DocumentKind::json;
};

struct DocumentLimits {
  std::size_t maxBytes = 64u << 20;
  std::size_t maxDepth = 256;
  /// Values a YAML document may expand to: this much plus one per byte of text.
  std::size_t baseNodes = 100000;
};

/// The document the text holds; nullopt when it is neither JSON nor YAML (callers go on to
/// their text tests); an error "the document is too large" or "the document is nested too
/// deeply" when a bound is passed. Pure; never throws. With `yaml_error`, a nullopt answer
/// leaves the YAML reader's words there for callers that show why.
Result<std::optional<Document>> load_document(std::string_view text, const DocumentLimits& limits = {},
                                              std::string* yaml_error = nullptr);

/// A plain YAML scalar read by the YAML 1.2 core schema: null, booleans, integers (decimal,
/// 0o octal, 0x hexadecimal) and floats (.inf, .nan included); any other text is a string.
json::Value core_schema_scalar(const std::string& text);

}  // namespace molvek::import
