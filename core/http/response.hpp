#pragma once
// The record of one finished send: the final response, and hop by hop what was really sent
// and received. Its JSON form is a contract with the front end, which renders it, keeps it
// and hands it back (check_response, contract_check, run reports).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/transport/cert_info.hpp"
#include "core/transport/client.hpp"
#include "core/util/result.hpp"

namespace molvek::http {

using Json = nlohmann::ordered_json;
using CertInfo = transport::CertInfo;
using NetworkInfo = transport::NetworkInfo;
using HeaderPair = std::pair<std::string, std::string>;

/// Who put a header on the request: "request", "client", "cookie" or "trace".
enum class HeaderSource { request, client, cookie, trace };

struct SentHeader {
  std::string name;
  std::string value;
  HeaderSource source = HeaderSource::request;
  bool operator==(const SentHeader&) const = default;
};

struct SentBody {
  std::string kind;  // "text", "form" or "multipart"
  std::string text;  // cut to 64 KiB on a character boundary
  std::uint64_t sizeBytes = 0;
  bool truncated = false;
  bool operator==(const SentBody&) const = default;
};

struct TlsDetails {
  std::optional<std::string> version;  // "TLSv1.2", "TLSv1.3"
  std::optional<std::string> cipher;
  std::optional<std::string> keyExchange;
  std::string serverName;
  bool verified = false;
  std::vector<CertInfo> certificates;  // end-entity first
  bool operator==(const TlsDetails&) const = default;
};

/// Phase times of one hop in milliseconds; a phase that did not happen is 0.
struct Timing {
  double start = 0, prepare = 0, dns = 0, connect = 0, tls = 0, wait = 0, download = 0, total = 0;
  bool operator==(const Timing&) const = default;
};

/// One hop: the first request or a followed redirect.
struct Exchange {
  std::string method;
  std::string url;
  std::vector<SentHeader> requestHeaders;
  std::optional<SentBody> requestBody;
  std::optional<std::uint16_t> status;
  std::string statusText;
  std::vector<HeaderPair> responseHeaders;
  std::optional<std::string> httpVersion;
  std::optional<std::string> remoteAddr;
  std::optional<std::string> localAddr;
  std::vector<std::string> resolved;
  bool reused = false;
  std::optional<TlsDetails> tls;
  Timing timing;
  std::optional<std::string> error;
  bool operator==(const Exchange&) const = default;
};

struct NetworkLog {
  std::vector<Exchange> exchanges;
  bool operator==(const NetworkLog&) const = default;
};

struct SseEvent {
  std::string event;
  std::string data;
  std::optional<std::string> id;
  std::optional<std::uint64_t> retry;
  bool comment = false;
  std::uint64_t atMs = 0;
  bool operator==(const SseEvent&) const = default;
};

struct SseStream {
  std::vector<SseEvent> events;
  bool stopped = false;
  bool operator==(const SseStream&) const = default;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string statusText;
  std::vector<HeaderPair> headers;
  std::string body;  // text when the bytes are UTF-8, else their base64
  bool bodyIsBase64 = false;
  std::uint64_t sizeBytes = 0;
  std::uint64_t timeMs = 0;
  std::string finalUrl;
  std::optional<std::string> traceId;
  std::uint64_t sentAtMs = 0;
  std::optional<NetworkLog> timeline;
  std::optional<NetworkInfo> network;
  std::optional<SseStream> sse;
  bool operator==(const HttpResponse&) const = default;

  /// Compact JSON text, keys in declaration order, bytes that are not UTF-8 as U+FFFD; never
  /// fails. The body goes straight into the text, never copied into a JSON tree first: this is
  /// what the send commands answer.
  std::string serialize() const;
  /// Reads the record back; errors carry the JSON reader's text ("missing field `status`").
  static Result<HttpResponse> from_value(const Json& value);
};

/// The failure of a send with the hops recorded up to it (none when it failed before the
/// first hop: token step, client set-up, method check). The program branches on the error's
/// code, osError and kind (send.hpp); a person reads its message.
struct SendError {
  Error error;
  std::optional<std::vector<Exchange>> exchanges;
};

/// JSON writers: every key in table order, absent optionals as null.
Json to_json(const HttpResponse& response);
Json to_json(const Exchange& exchange);
Json to_json(const TlsDetails& tls);
Json to_json(const CertInfo& cert);
Json to_json(const Timing& timing);
Json to_json(const SseEvent& event);
Json to_json(const SseStream& stream);
Json write_json(const NetworkInfo& info);  // the member "network" (also of the connection test)
std::string_view to_string(HeaderSource source);

/// The error value of a failed send: {"message": error.message, "timeline": null | {"exchanges": [...]}}.
Json error_value(const SendError& error);

/// Readers of the nested records, by the rules of HttpResponse::from_value.
Result<Exchange> read_exchange(const Json& value);

}  // namespace molvek::http
