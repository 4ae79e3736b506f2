#pragma once
// Collections and their folders: two flat lists tied by ids (`parentId`, `folderId`).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/model/auth.hpp"
#include "core/model/key_value.hpp"
#include "core/model/request.hpp"

namespace molvek::model {

struct Folder {
  std::string id;
  std::string name;  // required on input
  std::optional<std::string> parentId;
  Auth auth = AuthInherit{};  // always written, inherit included
  std::vector<KeyValue> headers;
  std::string description;

  bool operator==(const Folder&) const = default;
  static const json::RecordDef<Folder>& json_record();

  static Result<std::vector<Folder>> list_from_value(const json::Value& v);
  static json::Value list_to_value(const std::vector<Folder>& list);
};

struct Collection {
  std::string id;
  std::string name;  // required on input
  std::vector<HttpRequest> requests;  // always written
  std::vector<Folder> folders;
  Auth auth;  // AuthNone; written when not none
  std::vector<KeyValue> headers;
  std::optional<std::string> path;
  std::vector<KeyValue> variables;  // "secret:NAME" rows carry secrets
  std::string description;
  std::string contract;

  bool operator==(const Collection&) const = default;
  static const json::RecordDef<Collection>& json_record();

  static Result<Collection> from_value(const json::Value& v);
  static Result<Collection> from_json_str(std::string_view text);
  /// The command argument "collection": errors as "invalid args `collection` for command `{command}`: ...".
  static Result<Collection> from_ipc_arg(const json::Value& args, std::string_view command);
  void write_json(std::string& out) const;
  std::string to_json() const;
  json::Value to_value() const;
};

}  // namespace molvek::model
