/*
 * Writes responses and their network log as JSON and reads them back, with errors that name the
 * value found and the type expected. Going out, a response becomes a Json tree or, through
 * serialize, text; both draw on the same two member lists around the body. Coming in, read_top
 * starts a set of read overloads chosen by target type: read_record matches an object against a
 * table of fields, and the vector and optional templates handle nesting. The first failure ends
 * the whole read. Readers skip unknown keys, so a key added to a writer alone is silently lost on
 * reading.
 */
#include "core/http/response.hpp"

#include "core/json/encode.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string_view>

namespace molvek::http {

// ---- writing -----------------------------------------------------------------------------

namespace {

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// An array of two-element arrays rather than an object, so header order and repeated names
// survive: two set-cookie headers stay two entries.
Json pairs(const std::vector<HeaderPair>& headers) {
  Json out = Json::array();
  for (const auto& [name, value] : headers) out.push_back(Json::array({name, value}));
  return out;
}

// Non-finite doubles are written as null.
Json number(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }

Json to_json(const SentHeader& h) {
  return Json{{"name", h.name}, {"value", h.value}, {"source", std::string(to_string(h.source))}};
}

Json to_json(const SentBody& b) {
  return Json{{"kind", b.kind}, {"text", b.text}, {"sizeBytes", b.sizeBytes}, {"truncated", b.truncated}};
}

// Wraps the list in an object with the one key "exchanges", the shape the NetworkLog reader
// requires. Responses and failed sends share it.
Json log_json(const std::vector<Exchange>& exchanges) {
  Json list = Json::array();
  for (const auto& e : exchanges) list.push_back(to_json(e));
  return Json{{"exchanges", std::move(list)}};
}

}  // namespace

// These words are also what the HeaderSource reader accepts, so a new source needs a case here and
// an entry in that reader's kNames.
std::string_view to_string(HeaderSource source) {
  switch (source) {
    case HeaderSource::request: return "request";
    case HeaderSource::client: return "client";
    case HeaderSource::cookie: return "cookie";
    case HeaderSource::trace: return "trace";
  }
  // Reached only by a value outside the cases above; without it the function would end with no
  // return value.
  return "request";
}

Json to_json(const CertInfo& c) {
  Json alt = Json::array();
  for (const auto& a : c.altNames) alt.push_back(a);
  return Json{{"subject", c.subject}, {"commonName", opt(c.commonName)}, {"issuer", c.issuer},
              {"issuerCommonName", opt(c.issuerCommonName)}, {"notBefore", c.notBefore},
              {"notAfter", c.notAfter}, {"altNames", std::move(alt)}, {"serial", c.serial},
              {"signatureAlgorithm", c.signatureAlgorithm}, {"publicKey", c.publicKey}, {"sha256", c.sha256}};
}

Json to_json(const TlsDetails& t) {
  Json certs = Json::array();
  for (const auto& c : t.certificates) certs.push_back(to_json(c));
  return Json{{"version", opt(t.version)}, {"cipher", opt(t.cipher)}, {"keyExchange", opt(t.keyExchange)},
              {"serverName", t.serverName}, {"verified", t.verified}, {"certificates", std::move(certs)}};
}

Json to_json(const Timing& t) {
  return Json{{"start", number(t.start)}, {"prepare", number(t.prepare)}, {"dns", number(t.dns)},
              {"connect", number(t.connect)}, {"tls", number(t.tls)}, {"wait", number(t.wait)},
              {"download", number(t.download)}, {"total", number(t.total)}};
}

// Every key is written even when nothing is known, with null for an absent optional, so an
// exchange that got no response has "status": null.
Json to_json(const Exchange& e) {
  Json sent = Json::array();
  for (const auto& h : e.requestHeaders) sent.push_back(to_json(h));
  Json resolved = Json::array();
  for (const auto& r : e.resolved) resolved.push_back(r);
  return Json{{"method", e.method},
              {"url", e.url},
              {"requestHeaders", std::move(sent)},
              {"requestBody", e.requestBody ? to_json(*e.requestBody) : Json(nullptr)},
              {"status", e.status ? Json(*e.status) : Json(nullptr)},
              {"statusText", e.statusText},
              {"responseHeaders", pairs(e.responseHeaders)},
              {"httpVersion", opt(e.httpVersion)},
              {"remoteAddr", opt(e.remoteAddr)},
              {"localAddr", opt(e.localAddr)},
              {"resolved", std::move(resolved)},
              {"reused", e.reused},
              {"tls", e.tls ? to_json(*e.tls) : Json(nullptr)},
              {"timing", to_json(e.timing)},
              {"error", opt(e.error)}};
}

Json write_json(const NetworkInfo& n) {
  return Json{{"proxyMode", std::string(transport::to_string(n.proxyMode))}, {"proxy", opt(n.proxy)},
              {"clientCert", opt(n.clientCert)}, {"verifyTls", n.verifyTls}, {"customCa", n.customCa}};
}

Json to_json(const SseEvent& e) {
  Json out{{"event", e.event}, {"data", e.data}};
  // An absent id or retry leaves its key out instead of writing null; the reader takes both forms
  // as none.
  if (e.id) out["id"] = *e.id;
  if (e.retry) out["retry"] = *e.retry;
  out["comment"] = e.comment;
  out["atMs"] = e.atMs;
  return out;
}

Json to_json(const SseStream& s) {
  Json events = Json::array();
  for (const auto& e : s.events) events.push_back(to_json(e));
  return Json{{"events", std::move(events)}, {"stopped", s.stopped}};
}

namespace {

// The members of a response record before and after "body", which the text writer puts
// between them without copying it.
Json members_before_body(const HttpResponse& r) {
  return Json{{"status", r.status}, {"statusText", r.statusText}, {"headers", pairs(r.headers)}};
}

// Absent values are treated in two ways: "timeline" and "sse" are left out, while "traceId" and
// "network" stay as null.
Json members_after_body(const HttpResponse& r) {
  Json out{{"bodyIsBase64", r.bodyIsBase64}, {"sizeBytes", r.sizeBytes}, {"timeMs", r.timeMs},
           {"finalUrl", r.finalUrl},         {"traceId", opt(r.traceId)}, {"sentAtMs", r.sentAtMs}};
  if (r.timeline) out["timeline"] = log_json(r.timeline->exchanges);
  out["network"] = r.network ? write_json(*r.network) : Json(nullptr);
  if (r.sse) out["sse"] = to_json(*r.sse);
  return out;
}

}  // namespace

Json to_json(const HttpResponse& r) {
  Json out = members_before_body(r);
  out["body"] = r.body;
  // Kept in a named variable because items() only refers to its object, and a temporary created
  // inside the loop's range expression could be gone before the first pass.
  Json after = members_after_body(r);
  for (auto& [key, value] : after.items()) out[key] = std::move(value);
  return out;
}

// Gives the members in the order to_json adds them, but hands the body to the writer directly, so
// a large body is never copied into a Json value first.
std::string HttpResponse::serialize() const {
  const HttpResponse& r = *this;
  std::string out;
  // Room for the body, a sixteenth more for escapes, and 4096 bytes for the other members: a
  // 16000-byte body reserves 16000 + 1000 + 4096 = 21096. It is only an estimate; the string still
  // grows if escapes or a long timeline need more.
  out.reserve(r.body.size() + r.body.size() / 16 + 4096);
  json::TextWriter w(out);
  w.begin_object();
  auto members = [&w](const Json& object) {
    for (const auto& [key, value] : object.items()) {
      w.key(key);
      w.value(value);
    }
  };
  members(members_before_body(r));
  w.key("body");
  w.string(r.body);
  members(members_after_body(r));
  w.end_object();
  return out;
}

// "timeline" is null when the failure carries no exchanges; otherwise it has the same shape as in
// a response.
Json error_value(const SendError& error) {
  Json out{{"message", error.error.message}};
  out["timeline"] = error.exchanges ? log_json(*error.exchanges) : Json(nullptr);
  return out;
}

// ---- reading -----------------------------------------------------------------------------

namespace {

// Words the offending value for an error message: scalars with their value, arrays and objects by
// kind only, so a large structure is never dumped into the message.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      // Dumped as JSON for the shortest form, such as 1.5, where std::to_string would give
      // 1.500000.
      std::string s = Json(v.get<double>()).dump();
      return "floating point `" + s + "`";
    }
    // The dump adds quotes and escapes. The replace handler matters: by default dump throws on
    // invalid UTF-8, and reporting a bad value would then raise an exception.
    case Json::value_t::string: return "string " + Json(v.get<std::string>()).dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    default: return "map";
  }
}

// For a value of the wrong kind; invalid_value is for the right kind with unacceptable content.
// Read as u16, the text "200" gives "invalid type: string "200", expected u16", while 70000 gives
// "invalid value: integer `70000`, expected u16".
Error invalid_type(const Json& found, std::string_view expected) {
  return make_error(Errc::invalid_input, "invalid type: " + describe(found) + ", expected " + std::string(expected));
}
Error invalid_value(const Json& found, std::string_view expected) {
  return make_error(Errc::invalid_input, "invalid value: " + describe(found) + ", expected " + std::string(expected));
}
Error missing(std::string_view key) {
  return make_error(Errc::invalid_input, "missing field `" + std::string(key) + "`");
}

// Each read overload fills its target or returns an error. A composite target may be partly filled
// when it fails, so callers must not use it then.
Status read(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return {};
}
Status read(const Json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return {};
}
template <class U>
Status read_unsigned(const Json& v, U& out, std::string_view name) {
  // Tested first because is_number_integer() is also true for unsigned numbers; the check further
  // down would otherwise catch valid input.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max()) return invalid_value(v, name);
    out = static_cast<U>(n);
    return {};
  }
  if (v.is_number_integer()) return invalid_value(v, name);  // negative
  return invalid_type(v, name);
}
Status read(const Json& v, std::uint16_t& out) { return read_unsigned(v, out, "u16"); }
Status read(const Json& v, std::uint64_t& out) { return read_unsigned(v, out, "u64"); }
Status read(const Json& v, std::int64_t& out) {
  // The unsigned case is excluded here and range-checked below, since 9223372036854775808 fits a
  // u64 but would turn negative as an i64.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return invalid_value(v, "i64");
    out = static_cast<std::int64_t>(n);
    return {};
  }
  return invalid_type(v, "i64");
}
Status read(const Json& v, double& out) {
  // Integers are accepted too and converted, so 12 reads as 12.0.
  if (!v.is_number()) return invalid_type(v, "f64");
  out = v.get<double>();
  return {};
}
Status read(const Json& v, HeaderPair& out) {
  if (!v.is_array()) return invalid_type(v, "a tuple of size 2");
  // Both length checks come before the indexing below, because reading past the end of a const
  // Json array is undefined behaviour.
  if (v.size() < 2) {
    return make_error(Errc::invalid_input, "invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2");
  }
  if (v.size() > 2) {
    return make_error(Errc::invalid_input, "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
  }
  if (auto st = read(v[0], out.first); !st) return st;
  return read(v[1], out.second);
}
// Accepts a source as plain text, "cookie", or as an object with that single key and a null value,
// {"cookie": null}.
Status read(const Json& v, HeaderSource& out) {
  // The index of a match is cast to HeaderSource, so this order must equal the enumerators'
  // numeric order; "cookie" at index 2 becomes the enumerator with value 2.
  static constexpr std::string_view kNames[] = {"request", "client", "cookie", "trace"};
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object()) {
    // Also turns away the empty object, whose begin() must not be dereferenced on the next line.
    if (v.size() != 1) return invalid_value(v, "map with a single key");
    name = v.begin().key();
    if (!v.begin().value().is_null()) return invalid_type(v.begin().value(), "unit");
  } else {
    return invalid_type(v, "string or map");
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (name == kNames[i]) {
      out = static_cast<HeaderSource>(i);
      return {};
    }
  }
  return make_error(Errc::invalid_input,
                    "unknown variant `" + name + "`, expected one of `request`, `client`, `cookie`, `trace`");
}
Status read(const Json& v, transport::ProxyMode& out) {
  auto mode = transport::read_proxy_mode(v);
  if (!mode) return mode.error();
  out = *mode;
  return {};
}

// These declarations must precede the template bodies. A call inside a template finds overloads
// declared before it or through argument-dependent lookup, and that lookup does not reach into an
// unnamed namespace. A new record type used in a vector or optional needs its line here.
template <class T>
Status read(const Json& v, std::vector<T>& out);
template <class T>
Status read(const Json& v, std::optional<T>& out);

Status read(const Json& v, SentHeader& out);
Status read(const Json& v, SentBody& out);
Status read(const Json& v, TlsDetails& out);
Status read(const Json& v, CertInfo& out);
Status read(const Json& v, Timing& out);
Status read(const Json& v, Exchange& out);
Status read(const Json& v, NetworkLog& out);
Status read(const Json& v, NetworkInfo& out);
Status read(const Json& v, SseEvent& out);
Status read(const Json& v, SseStream& out);

template <class T>
Status read(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.clear();
  // Caps the up-front allocation at 4096 elements; a longer list grows as it is filled.
  out.reserve(std::min<std::size_t>(v.size(), 4096));
  for (const auto& e : v) {
    T item{};
    if (auto st = read(e, item); !st) return st;
    out.push_back(std::move(item));
  }
  return {};
}

// "none if missing or null".
template <class T>
Status read(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  // Read into a separate item, so a failure leaves the target as it was.
  T item{};
  if (auto st = read(v, item); !st) return st;
  out = std::move(item);
  return {};
}

/// One field of a record: its key, whether a record without it is rejected, and how it is read.
struct Field {
  std::string_view key;
  bool required;
  std::function<Status(const Json&)> read;
};

// Binds a key to the overload for the target's type. The lambda holds a reference, so the Field
// must not outlive the target. An optional row may be missing, but null is still refused unless
// the target is a std::optional: "statusText": null fails with "invalid type: null, expected a
// string".
template <class T>
Field field(std::string_view key, T& target, bool required = false) {
  return Field{key, required, [&target](const Json& v) { return read(v, target); }};
}

// Members in input order; unknown keys skipped; then the first missing required field in
// table order fails.
Status read_record(const Json& v, std::string_view name, std::initializer_list<Field> fields) {
  if (!v.is_object()) return invalid_type(v, name);
  // One flag per table row, at the same index as in fields; the counters below keep the two in
  // step.
  std::vector<bool> seen(fields.size(), false);
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::size_t i = 0;
    for (const auto& f : fields) {
      if (f.key == it.key()) {
        // A bad value returns at once, so it is reported ahead of a missing field.
        if (auto st = f.read(it.value()); !st) return st;
        seen[i] = true;
        break;
      }
      ++i;
    }
  }
  std::size_t i = 0;
  for (const auto& f : fields) {
    // For a SentBody given as {"kind": "text"}, "kind" is seen and the next row fails: "missing
    // field `text`".
    if (f.required && !seen[i]) return missing(f.key);
    ++i;
  }
  return {};
}

Status read(const Json& v, SentHeader& o) {
  return read_record(v, "struct SentHeader",
                     {field("name", o.name, true), field("value", o.value, true), field("source", o.source, true)});
}
Status read(const Json& v, SentBody& o) {
  return read_record(v, "struct SentBody",
                     {field("kind", o.kind, true), field("text", o.text, true), field("sizeBytes", o.sizeBytes, true),
                      field("truncated", o.truncated, true)});
}
// No field is required: an empty object is accepted and leaves the target's defaults in place.
Status read(const Json& v, CertInfo& o) {
  return read_record(v, "struct CertInfo",
                     {field("subject", o.subject), field("commonName", o.commonName), field("issuer", o.issuer),
                      field("issuerCommonName", o.issuerCommonName), field("notBefore", o.notBefore),
                      field("notAfter", o.notAfter), field("altNames", o.altNames), field("serial", o.serial),
                      field("signatureAlgorithm", o.signatureAlgorithm), field("publicKey", o.publicKey),
                      field("sha256", o.sha256)});
}
Status read(const Json& v, TlsDetails& o) {
  return read_record(v, "struct TlsDetails",
                     {field("version", o.version), field("cipher", o.cipher), field("keyExchange", o.keyExchange),
                      field("serverName", o.serverName), field("verified", o.verified),
                      field("certificates", o.certificates)});
}
Status read(const Json& v, Timing& o) {
  return read_record(v, "struct Timing",
                     {field("start", o.start), field("prepare", o.prepare), field("dns", o.dns),
                      field("connect", o.connect), field("tls", o.tls), field("wait", o.wait),
                      field("download", o.download), field("total", o.total)});
}
Status read(const Json& v, Exchange& o) {
  return read_record(v, "struct Exchange",
                     {field("method", o.method), field("url", o.url), field("requestHeaders", o.requestHeaders),
                      field("requestBody", o.requestBody), field("status", o.status),
                      field("statusText", o.statusText), field("responseHeaders", o.responseHeaders),
                      field("httpVersion", o.httpVersion), field("remoteAddr", o.remoteAddr),
                      field("localAddr", o.localAddr), field("resolved", o.resolved), field("reused", o.reused),
                      field("tls", o.tls), field("timing", o.timing), field("error", o.error)});
}
Status read(const Json& v, NetworkLog& o) {
  return read_record(v, "struct NetworkLog", {field("exchanges", o.exchanges, true)});
}
Status read(const Json& v, NetworkInfo& o) {
  return read_record(v, "struct NetworkInfo",
                     {field("proxyMode", o.proxyMode), field("proxy", o.proxy), field("clientCert", o.clientCert),
                      field("verifyTls", o.verifyTls), field("customCa", o.customCa)});
}
Status read(const Json& v, SseEvent& o) {
  return read_record(v, "struct SseEvent",
                     {field("event", o.event, true), field("data", o.data, true), field("id", o.id),
                      field("retry", o.retry), field("comment", o.comment), field("atMs", o.atMs)});
}
Status read(const Json& v, SseStream& o) {
  return read_record(v, "struct SseStream", {field("events", o.events, true), field("stopped", o.stopped, true)});
}
// The first eight fields must be present; the last five may be missing, so records without them
// still load and keep the defaults.
Status read(const Json& v, HttpResponse& o) {
  return read_record(v, "struct HttpResponse",
                     {field("status", o.status, true), field("statusText", o.statusText, true),
                      field("headers", o.headers, true), field("body", o.body, true),
                      field("bodyIsBase64", o.bodyIsBase64, true), field("sizeBytes", o.sizeBytes, true),
                      field("timeMs", o.timeMs, true), field("finalUrl", o.finalUrl, true),
                      field("traceId", o.traceId), field("sentAtMs", o.sentAtMs), field("timeline", o.timeline),
                      field("network", o.network), field("sse", o.sse)});
}

// Starts from a value-initialised T and returns it only on success, so a half-filled record never
// reaches the caller.
template <class T>
Result<T> read_top(const Json& v) {
  T out{};
  if (auto st = read(v, out); !st) return std::move(st).error();
  return out;
}

}  // namespace

Result<HttpResponse> HttpResponse::from_value(const Json& value) { return read_top<HttpResponse>(value); }
Result<Exchange> read_exchange(const Json& value) { return read_top<Exchange>(value); }

}  // namespace molvek::http
