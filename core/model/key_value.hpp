#pragma once
// The key-value row shared by query parameters, headers, form fields, variables and example
// headers, with the two pure row operations.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/json.hpp"
#include "core/util/result.hpp"

namespace molvek::model {

/// One row {key, value, enabled}; rows carry no identity, order and duplicates are the list's.
struct KeyValue {
  std::string key;
  std::string value;
  bool enabled = true;

  bool operator==(const KeyValue&) const = default;
  static const json::RecordDef<KeyValue>& json_record();

  /// Readers of a list of rows (a JSON array); the first failing row fails the list.
  static Result<std::vector<KeyValue>> list_from_value(const json::Value& v);
  static Result<std::vector<KeyValue>> list_from_json_str(std::string_view text);
  /// Writers of a list: an array of {key, value, enabled} objects.
  static json::Value list_to_value(const std::vector<KeyValue>& rows);
  static void write_json_list(const std::vector<KeyValue>& rows, std::string& out);
};

/// The enabled rows with a non-empty key, the later row winning; keys compared exactly.
std::unordered_map<std::string, std::string> enabled_map(const std::vector<KeyValue>& rows);

/// A URL cut into its base (no fragment, no query) and its query rows (nothing decoded).
struct SplitUrl {
  std::string base;
  std::vector<KeyValue> params;
  bool operator==(const SplitUrl&) const = default;
};
SplitUrl split_url(std::string_view url);
/// The same into `base` and `params`, both replaced: a record's own members, with no cut URL between.
void split_url_into(std::string_view url, std::string& base, std::vector<KeyValue>& params);

}  // namespace molvek::model
