// The saved request: its field table, list readers and writers, and the legacy mock migration.

#include "core/util/text.hpp"
#include "core/model/model.hpp"

namespace molvek::model {
namespace {

bool equals_ascii_ci(std::string_view a, std::string_view b) { return util::iequals_ascii(a, b); }

}  // namespace

const json::RecordDef<HttpRequest>& HttpRequest::json_record() {
  // Built once, on the first call; other threads arriving meanwhile wait until it is ready. A
  // required entry makes input without it fail, so the struct's default "GET" serves requests
  // built in code, not ones read from JSON. never_written() qualifies the entry just before it,
  // mock, so a new field must not be put between the two.
  static const auto def = json::RecordDef<HttpRequest>("HttpRequest")
                              .field("id", &HttpRequest::id)
                              .field("name", &HttpRequest::name)
                              .required("method", &HttpRequest::method)
                              .required("url", &HttpRequest::url)
                              .field("params", &HttpRequest::params)
                              .field("headers", &HttpRequest::headers)
                              .field("body", &HttpRequest::body)
                              .field("auth", &HttpRequest::auth)
                              .field_unless_empty("extract", &HttpRequest::extract)
                              .field_unless_empty("assertions", &HttpRequest::assertions)
                              .field_unless_empty("examples", &HttpRequest::examples)
                              .optional("mockExample", &HttpRequest::mockExample)
                              .field_unless_empty("description", &HttpRequest::description)
                              .optional("mock", &HttpRequest::mock)
                              .never_written()
                              .optional("folderId", &HttpRequest::folderId)
                              .optional("ws", &HttpRequest::ws)
                              .optional("grpc", &HttpRequest::grpc);
  return def;
}

Result<HttpRequest> HttpRequest::from_value(const json::Value& v) { return json::read_value<HttpRequest>(v); }
Result<std::vector<HttpRequest>> HttpRequest::list_from_value(const json::Value& v) {
  return json::read_value<std::vector<HttpRequest>>(v);
}
Result<HttpRequest> HttpRequest::from_json_str(std::string_view text) { return json::read_text<HttpRequest>(text); }
void HttpRequest::write_json(std::string& out) const { json::write_text(*this, out); }
std::string HttpRequest::to_json() const { return json::to_text(*this); }
void HttpRequest::write_json_list(const std::vector<HttpRequest>& list, std::string& out) { json::write_text(list, out); }
json::Value HttpRequest::to_value() const { return json::to_value(*this); }
json::Value HttpRequest::list_to_value(const std::vector<HttpRequest>& list) { return json::to_value(list); }

// Only the method text decides, so ws may still be absent when this is true; the same goes for
// grpc below.
bool HttpRequest::is_websocket() const { return equals_ascii_ci(method, "ws"); }
bool HttpRequest::is_grpc() const { return equals_ascii_ci(method, "grpc"); }

// A second call changes nothing, since the first leaves mock empty. With no examples, a mock of
// status 503 becomes one example with id "mock" and status 503, and mockExample becomes "mock",
// replacing whatever it held.
void migrate_legacy_mock(HttpRequest& request) {
  std::optional<MockResponse> mock = std::move(request.mock);
  // Moving from an optional leaves it engaged with a moved-from value, so this reset is what
  // empties it. It comes before the return below so that a request that already has examples loses
  // its mock too.
  request.mock.reset();
  if (!mock || !request.examples.empty()) return;
  Example ex;
  // Cannot clash with another id, because the list is empty here. mockExample is set to the same
  // text below, so change both together.
  ex.id = "mock";
  ex.name = "Mock";
  ex.status = mock->status;
  ex.headers = std::move(mock->headers);
  ex.body = std::move(mock->body);
  ex.delayMs = mock->delayMs;
  request.examples.push_back(std::move(ex));
  request.mockExample = "mock";
}

}  // namespace molvek::model
