/*
 * Declares plain value records that say what to take from a response, by source and path, and then
 * either the operator and expected text to hold it against or the variable to put it in; one field
 * table per record drives both reading and writing.
 */
#pragma once
// Response checks: assertions on a response and extractions of values into variables.

#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace molvek::model {

enum class ValueSource { body, header, status, time };
// The name table in json_enum_names(AssertionOp) pairs names with these by position, so both lists
// must change together.
enum class AssertionOp { eq, ne, lt, lte, gt, gte, contains, notContains, exists, notExists, matches };
json::Names json_enum_names(ValueSource);
json::Names json_enum_names(AssertionOp);

struct Assertion {
  ValueSource source = ValueSource::body;
  std::string path;
  AssertionOp op = AssertionOp::eq;  // required on input
  std::string expected;
  bool enabled = true;
  bool operator==(const Assertion&) const = default;
  static const json::RecordDef<Assertion>& json_record();

  static Result<Assertion> from_value(const json::Value& v);
  static Result<std::vector<Assertion>> list_from_value(const json::Value& v);
  static Result<std::vector<Assertion>> list_from_json_str(std::string_view text);
  void write_json(std::string& out) const;
};

struct Extraction {
  std::string variable;  // required on input
  // Left out on input, this stays body.
  ValueSource source = ValueSource::body;
  std::string path;
  bool enabled = true;
  bool operator==(const Extraction&) const = default;
  static const json::RecordDef<Extraction>& json_record();

  static Result<std::vector<Extraction>> list_from_value(const json::Value& v);
  static Result<std::vector<Extraction>> list_from_json_str(std::string_view text);
  void write_json(std::string& out) const;
};

}  // namespace molvek::model
