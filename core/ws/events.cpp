// The JSON form of session events: "kind" first, then the kind's fields in a fixed order,
// an absent optional as null.

#include <nlohmann/json.hpp>

#include "core/ws/ws.hpp"

namespace molvek::ws {

namespace {

using Json = nlohmann::ordered_json;

const char* direction_name(Direction d) { return d == Direction::in ? "in" : "out"; }

template <class T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

struct ToJson {
  Json operator()(const WsOpen& e) const {
    Json headers = Json::array();
    for (const auto& [name, value] : e.headers) headers.push_back(Json::array({name, value}));
    return Json{{"kind", "open"},         {"url", e.url},          {"status", e.status},
                {"headers", headers},     {"protocol", optional_json(e.protocol)},
                {"traceId", optional_json(e.traceId)}, {"handshakeMs", e.handshakeMs}, {"atMs", e.atMs}};
  }
  Json operator()(const MessageEvent& e) const {
    return Json{{"kind", "message"}, {"direction", direction_name(e.direction)}, {"binary", e.binary},
                {"data", e.data},    {"size", e.size},                           {"atMs", e.atMs}};
  }
  Json operator()(const PingEvent& e) const {
    return Json{{"kind", "ping"}, {"direction", direction_name(e.direction)}, {"atMs", e.atMs}};
  }
  Json operator()(const PongEvent& e) const {
    return Json{{"kind", "pong"}, {"direction", direction_name(e.direction)}, {"atMs", e.atMs}};
  }
  Json operator()(const ClosedEvent& e) const {
    return Json{{"kind", "closed"}, {"code", optional_json(e.code)}, {"reason", e.reason},
                {"byClient", e.byClient}, {"atMs", e.atMs}};
  }
  Json operator()(const ErrorEvent& e) const {
    return Json{{"kind", "error"}, {"message", e.message}, {"atMs", e.atMs}};
  }
};

}  // namespace

Json event_value(const WsEvent& event) { return std::visit(ToJson{}, event); }

std::string event_json(const WsEvent& event) {
  // Texts are valid UTF-8 by now (checked on arrival, lossy where the Part says so); replace
  // rather than throw should one slip through.
  return event_value(event).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace molvek::ws
