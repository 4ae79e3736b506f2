#pragma once
// The saved request: 17 fields in declaration order (the writers' order and the array form's).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/model/auth.hpp"
#include "core/model/body.hpp"
#include "core/model/checks.hpp"
#include "core/model/example.hpp"
#include "core/model/key_value.hpp"
#include "core/model/protocols.hpp"

namespace molvek::model {

struct HttpRequest {
  std::string id;
  std::string name;
  std::string method = "GET";  // required on input; stored exactly as read
  std::string url;             // required on input
  std::vector<KeyValue> params;
  std::vector<KeyValue> headers;
  Body body;  // BodyNone
  Auth auth;  // AuthNone
  std::vector<Extraction> extract;     // written when not empty
  std::vector<Assertion> assertions;   // written when not empty
  std::vector<Example> examples;       // written when not empty
  std::optional<std::string> mockExample;
  std::string description;             // written when not empty
  std::optional<MockResponse> mock;    // legacy: read, never written
  std::optional<std::string> folderId;
  std::optional<WsSettings> ws;
  std::optional<GrpcSettings> grpc;

  bool operator==(const HttpRequest&) const = default;
  static const json::RecordDef<HttpRequest>& json_record();

  /// Readers; errors are the texts of the kit ("missing field `url`"); text errors carry the position.
  static Result<HttpRequest> from_value(const json::Value& v);
  static Result<std::vector<HttpRequest>> list_from_value(const json::Value& v);
  static Result<HttpRequest> from_json_str(std::string_view text);
  /// Writers: compact JSON text appended to `out`, or an ordered value. Never fail.
  void write_json(std::string& out) const;
  std::string to_json() const;
  static void write_json_list(const std::vector<HttpRequest>& list, std::string& out);
  json::Value to_value() const;
  static json::Value list_to_value(const std::vector<HttpRequest>& list);

  /// The default request: method "GET", everything else empty or absent.
  static HttpRequest make_default() { return HttpRequest{}; }
  static HttpRequest clone(const HttpRequest& r) { return r; }

  /// "WS" / "GRPC" in any ASCII case.
  bool is_websocket() const;
  bool is_grpc() const;
};

/// Turns a legacy `mock` into the example "mock" when there are no examples; always drops `mock`.
void migrate_legacy_mock(HttpRequest& request);

}  // namespace molvek::model
