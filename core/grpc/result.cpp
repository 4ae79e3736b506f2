// A finished call as the response record of an HTTP send.

#include "core/grpc/grpc.hpp"

namespace molvek::grpc {

// Maps a finished call onto the HTTP response record. Server-streaming and bidi calls give a JSON
// array as body, other calls their last message, and a failed one without messages an object with
// its code, name and text. Headers and trailers are merged into one list.
http::HttpResponse call_response(const CallOutcome& outcome) {
  http::HttpResponse r;
  if (outcome.call == "serverStreaming" || outcome.call == "bidi") {
    Json list = Json::array();
    for (const auto& m : outcome.messages) {
      Json v = Json::parse(m, nullptr, false);
      // A message that does not parse as JSON goes into the array as a plain string.
      list.push_back(v.is_discarded() ? Json(m) : std::move(v));
    }
    r.body = list.dump(2, ' ', false, Json::error_handler_t::replace);
  } else if (!outcome.messages.empty()) {
    r.body = outcome.messages.back();
  } else if (outcome.code != 0) {
    Json o = Json::object();
    o["code"] = outcome.code;
    o["status"] = outcome.codeName;
    o["message"] = outcome.message;
    r.body = o.dump(2, ' ', false, Json::error_handler_t::replace);
  }
  r.headers = outcome.headers;
  // These two are left out because they are appended below from the outcome's own code and
  // message.
  for (const auto& t : outcome.trailers)
    if (t.first != "grpc-status" && t.first != "grpc-message") r.headers.push_back(t);
  r.headers.emplace_back("grpc-status", std::to_string(outcome.code));
  if (!outcome.message.empty()) r.headers.emplace_back("grpc-message", outcome.message);
  r.status = http_status(outcome.code);
  r.statusText = outcome.codeName;
  r.bodyIsBase64 = false;
  r.sizeBytes = r.body.size();
  r.timeMs = outcome.timeMs;
  r.finalUrl = outcome.url + outcome.path;
  r.traceId = outcome.traceId;
  r.sentAtMs = outcome.sentAtMs;
  return r;
}

}  // namespace molvek::grpc
