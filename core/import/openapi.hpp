#pragma once
// OpenAPI 3 and Swagger 2: local references, schema samples, media examples and form fields.
// None of these fails: whatever the document holds, each returns a value.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/json.hpp"
#include "core/model/model.hpp"

namespace molvek::import::openapi {

/// The value after following at most 16 local "#/..." references.
const json::Value& resolve_ref(const json::Value& document, const json::Value& value);

/// A sample value for a schema. Bounded three ways: depth 9 gives null, a "$ref" already being
/// expanded on the current path gives null, and past `kSampleNodeBudget` values every further
/// sample is null, so self- and mutually-referencing schemas stay small.
json::Value sample_from_schema(const json::Value& document, const json::Value& schema, unsigned depth);
inline constexpr std::size_t kSampleNodeBudget = 10000;

/// A whole schema's sample and, once asked for, its two-space indented text.
struct MemoSample {
  json::Value value;
  std::optional<std::string> pretty;
};
/// Samples of whole schemas already made for one document (a sample at depth 0 depends on the
/// schema alone), so operations sharing component schemas sample each once. A schema that is a
/// local reference that resolves is sampled as its target alone, so it is kept by the reference's
/// text: every operation writes its own `{"$ref": ...}` object.
struct SampleMemo {
  std::unordered_map<const json::Value*, MemoSample> bySchema;
  std::unordered_map<std::string, MemoSample> byReference;
};
const json::Value& memo_sample(const json::Value& document, const json::Value& schema, SampleMemo& memo);
/// pretty_text(memo_sample(...)), written once per schema.
const std::string& memo_sample_text(const json::Value& document, const json::Value& schema, SampleMemo& memo);

/// The example of a media-type object, else a sample of its schema, else {}.
json::Value example_for_media(const json::Value& document, const json::Value& media, SampleMemo* memo = nullptr);
/// pretty_text(example_for_media(document, media, &memo)), a schema's sample written once.
std::string example_text_for_media(const json::Value& document, const json::Value& media, SampleMemo& memo);
/// The media's own example ("example", else the first "examples" entry's "value"), or nullptr.
const json::Value* given_example(const json::Value& document, const json::Value& media);

/// One form field per entry of a "properties" object; "format": "binary" gives a file field.
std::vector<model::FormField> form_fields(const json::Value& document, const json::Value& properties);

/// A string's own text, "" for null, compact JSON otherwise (floats keep a fraction: "0.0").
std::string value_text(const json::Value& value);
/// Two-space indented JSON.
std::string pretty_text(const json::Value& value);

/// "/pets/{petId}" becomes "/pets/{{petId}}".
std::string path_template(std::string_view path);

}  // namespace molvek::import::openapi
