#pragma once
// Saved response examples of a request, and the legacy single mock answer (read, never written).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/model/key_value.hpp"

namespace molvek::model {

struct Example {
  std::string id;
  std::string name;
  std::uint16_t status = 200;  // required on input
  std::vector<KeyValue> headers;
  std::string body;
  std::uint64_t delayMs = 0;
  std::optional<std::string> requestBody;  // written when present, also when empty
  std::string description;                 // written when not empty
  bool operator==(const Example&) const = default;
  static const json::RecordDef<Example>& json_record();

  static Result<std::vector<Example>> list_from_value(const json::Value& v);
  static Result<std::vector<Example>> list_from_json_str(std::string_view text);
  static json::Value list_to_value(const std::vector<Example>& list);
};

struct MockResponse {
  std::uint16_t status = 200;  // required on input
  std::vector<KeyValue> headers;
  std::string body;
  std::uint64_t delayMs = 0;
  bool operator==(const MockResponse&) const = default;
  static const json::RecordDef<MockResponse>& json_record();
};

}  // namespace molvek::model
