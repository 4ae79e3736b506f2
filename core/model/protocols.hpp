#pragma once
// The WebSocket and gRPC blocks of a request, with their saved messages.

#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace molvek::model {

enum class MessageFormat { text, json };
enum class GrpcSource { reflection, proto };
json::Names json_enum_names(MessageFormat);
json::Names json_enum_names(GrpcSource);

struct WsSavedMessage {
  std::string id;
  std::string name;
  std::string body;  // required on input
  MessageFormat format = MessageFormat::text;
  bool operator==(const WsSavedMessage&) const = default;
  static const json::RecordDef<WsSavedMessage>& json_record();
};

struct WsSettings {
  std::string message;
  MessageFormat format = MessageFormat::text;
  std::vector<WsSavedMessage> saved;
  bool operator==(const WsSettings&) const = default;
  static const json::RecordDef<WsSettings>& json_record();
};

struct GrpcSettings {
  std::string service;
  std::string method;
  std::string message;  // the request message as JSON text
  GrpcSource source = GrpcSource::reflection;
  std::vector<std::string> protoFiles;
  std::vector<std::string> importPaths;
  std::vector<WsSavedMessage> saved;
  bool operator==(const GrpcSettings&) const = default;
  static const json::RecordDef<GrpcSettings>& json_record();
  static GrpcSettings clone(const GrpcSettings& g) { return g; }
};

/// A deep copy of a list of saved messages (records are plain values: a copy shares nothing).
inline std::vector<WsSavedMessage> clone_saved_messages(const std::vector<WsSavedMessage>& list) { return list; }

}  // namespace molvek::model
