#pragma once
// The request body: a union tagged by "type" of six variants.
// Representation: `Body` derives from std::variant (use std::get_if / std::holds_alternative /
// std::visit); a default Body is BodyNone. Written as {"type":"raw","content":...,...}.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/model/key_value.hpp"

namespace molvek::model {

/// One part of a multipart body.
struct FormField {
  std::string key;
  std::string value;  // the text, or a local file path when isFile
  bool isFile = false;
  bool enabled = true;
  bool operator==(const FormField&) const = default;
  static const json::RecordDef<FormField>& json_record();
};

struct BodyNone {
  bool operator==(const BodyNone&) const = default;
};
struct BodyRaw {
  std::string content;
  std::optional<std::string> content_type;  // the one snake-case key; written as null when absent
  bool operator==(const BodyRaw&) const = default;
  static const json::RecordDef<BodyRaw>& json_record();
};
struct BodyJson {
  std::string content;  // JSON as text, never a nested value
  bool operator==(const BodyJson&) const = default;
  static const json::RecordDef<BodyJson>& json_record();
};
struct BodyFormUrlEncoded {
  std::vector<KeyValue> fields;
  bool operator==(const BodyFormUrlEncoded&) const = default;
  static const json::RecordDef<BodyFormUrlEncoded>& json_record();
};
struct BodyMultipart {
  std::vector<FormField> fields;
  bool operator==(const BodyMultipart&) const = default;
  static const json::RecordDef<BodyMultipart>& json_record();
};
struct BodyGraphQl {
  std::string query;
  std::string variables;  // JSON text; empty means none
  std::optional<std::string> operationName;
  bool operator==(const BodyGraphQl&) const = default;
  static const json::RecordDef<BodyGraphQl>& json_record();
};

using BodyVariant = std::variant<BodyNone, BodyRaw, BodyJson, BodyFormUrlEncoded, BodyMultipart, BodyGraphQl>;

struct Body : BodyVariant {
  using BodyVariant::BodyVariant;
  Body() = default;

  /// The tags in variant order: none, raw, json, formUrlEncoded, multipart, graphql.
  static json::Names tags();
  std::string_view tag() const { return tags()[index()]; }

  static Result<Body> from_value(const json::Value& v);
  static Result<Body> from_json_str(std::string_view text);
  json::Value to_value() const;
  void write_json(std::string& out) const;
};

}  // namespace molvek::model

template <>
struct molvek::json::Codec<molvek::model::Body> {
  static Status read(Input& in, model::Body& out);
  static void write(Writer& w, const model::Body& v);
};
