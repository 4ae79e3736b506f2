// The opening handshake's pure parts: the request as it goes on the wire and the checks of
// the answer.

#include <openssl/sha.h>

#include <algorithm>
#include <string>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "core/http/send.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"
#include "core/ws/ws.hpp"

namespace molvek::ws {

namespace beast_http = boost::beast::http;

namespace {

// Headers the handshake writes itself, or that would change what the connection is.
bool dropped_name(std::string_view name) {
  // These are dropped without an error, so a user's own Host or key neither doubles nor replaces
  // the line opening_request writes.
  for (std::string_view d : {"host", "upgrade", "connection", "content-length", "sec-websocket-key",
                             "sec-websocket-version", "sec-websocket-extensions"})
    if (util::iequals_ascii(name, d)) return true;
  return false;
}

// The cast matters where char is signed: bytes from 0x80 up would turn negative, compare below 32
// and make non-ASCII values fail. Tab is allowed.
bool control_byte_in(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 32 && b != '\t') || b == 127;
  });
}

std::string protocol_error(std::string_view what) { return "WebSocket protocol error: " + std::string(what); }

// The first value of a field, names compared without case; none when absent.
const std::string* first_value(const AnswerHead& head, std::string_view name) {
  for (const auto& [n, v] : head.fields)
    if (util::iequals_ascii(n, name)) return &v;
  return nullptr;
}

}  // namespace

// Gives the headers in the form opening_request writes them, in the user's order and with
// duplicates kept. The first bad name or value ends the call with an error, so no partial list
// comes back. Dropped names are skipped before the checks, so a bad value under Host is not an
// error.
Result<std::vector<std::pair<std::string, std::string>>> user_headers(
    const std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : headers) {
    if (dropped_name(name)) continue;
    if (!http::is_token(name)) return make_error(Errc::invalid_input, "invalid header name: " + name);
    // opening_request joins name and value into a raw line, so a CR or LF let through here would
    // end that line and start another header.
    if (control_byte_in(value)) return make_error(Errc::invalid_input, "invalid value for header " + name);
    std::string wire = util::lower_ascii(name);
    if (wire == "sec-websocket-protocol") wire = "Sec-WebSocket-Protocol";
    else if (wire == "origin") wire = "Origin";
    out.emplace_back(std::move(wire), value);
  }
  return out;
}

// Writes its arguments as they are, so the headers should have gone through user_headers first.
// The key must be the same text later given to check_answer, which derives the expected accept
// value from it.
std::string opening_request(const std::string& target, const std::string& host,
                            const std::vector<std::pair<std::string, std::string>>& headers,
                            const std::string& key) {
  std::string out = "GET " + target + " HTTP/1.1\r\n";
  out += "Host: " + host + "\r\n";
  out += "Connection: Upgrade\r\n";
  out += "Upgrade: websocket\r\n";
  out += "Sec-WebSocket-Version: 13\r\n";
  out += "Sec-WebSocket-Key: " + key + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  return out;
}

// Hashes the key's text exactly as sent, without decoding it, followed by the fixed GUID of RFC
// 6455. The 20-byte SHA-1 digest is then encoded in base64.
std::string accept_for(const std::string& key) {
  std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return util::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// head_length must not exceed bytes.size(): the parser reads that many bytes, and what follows
// them is kept as earlyBody.
Result<AnswerHead> parse_answer_head(std::string_view bytes, std::size_t head_length) {
  beast_http::response_parser<beast_http::empty_body> parser;
  // Sized to this head, so one longer than Beast's default limit still parses.
  parser.header_limit(static_cast<std::uint32_t>(head_length + 1));
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(bytes.data(), head_length), ec);
  // need_more is not a failure in itself; whether the head was complete is decided by
  // is_header_done below.
  if (ec == beast_http::error::need_more) ec = {};
  if (ec || !parser.is_header_done())
    return make_error(Errc::network, protocol_error("the answer is not an HTTP response: " +
                                                     (ec ? ec.message() : std::string("incomplete head"))));
  AnswerHead head;
  head.status = parser.get().result_int();
  for (const auto& field : parser.get())
    head.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
  head.earlyBody = std::string(bytes.substr(head_length));
  return head;
}

// The checks run in order and the first failure is reported. The result is the agreed subprotocol,
// or an empty optional when none was requested and none came. head.status is not looked at here.
Result<std::optional<std::string>> check_answer(const AnswerHead& head, const std::string& key,
                                                const std::optional<std::vector<std::string>>& requested) {
  const std::string* upgrade = first_value(head, "upgrade");
  if (!upgrade || !util::iequals_ascii(*upgrade, "websocket"))
    return make_error(Errc::network, protocol_error("the answer's Upgrade header is not \"websocket\""));
  const std::string* connection = first_value(head, "connection");
  if (!connection || !util::iequals_ascii(*connection, "Upgrade"))
    return make_error(Errc::network, protocol_error("the answer's Connection header is not \"Upgrade\""));
  const std::string* accept = first_value(head, "sec-websocket-accept");
  // Compared exactly, as base64 tells upper from lower case.
  if (!accept || *accept != accept_for(key))
    return make_error(Errc::network, protocol_error("the answer's Sec-WebSocket-Accept does not match the key sent"));
  // We offer no extension, so any the server turns on would change how frames read (a
  // compressed frame taken as text); the standard has the client fail the connection.
  for (const auto& [name, value] : head.fields) {
    if (!util::iequals_ascii(name, "sec-websocket-extensions")) continue;
    std::string_view first = util::trim_ascii(std::string_view(value));
    // Cuts at the first separator: "foo; x=1, bar" is reported as "foo".
    first = util::trim_ascii(first.substr(0, first.find_first_of(",;")));
    if (first.empty()) continue;
    // The cut counts bytes and may fall inside a character, so lossy_utf8 runs after it and not
    // before.
    constexpr std::size_t kShown = 100;  // a hostile name stays a readable error
    return make_error(Errc::network,
                      protocol_error("the server turned on the extension \"" +
                                     util::lossy_utf8(first.substr(0, kShown)) + "\", which was not asked for"));
  }
  const std::string* protocol = first_value(head, "sec-websocket-protocol");
  if (!requested) {
    if (protocol)
      return make_error(Errc::network, protocol_error("the server chose the subprotocol \"" +
                                                       util::lossy_utf8(*protocol) + "\", which was not asked for"));
    return std::optional<std::string>{};
  }
  if (!protocol) return make_error(Errc::network, protocol_error("the server chose none of the subprotocols asked for"));
  if (std::find(requested->begin(), requested->end(), *protocol) == requested->end())
    return make_error(Errc::network, protocol_error("the server chose the subprotocol \"" +
                                                     util::lossy_utf8(*protocol) + "\", which was not asked for"));
  return std::optional<std::string>(util::lossy_utf8(*protocol));
}

// Groups repeated headers at the place of the first: Set-Cookie: a, Date: x, set-cookie: b comes
// out as set-cookie a, set-cookie b, date x. Values of one name keep their order.
std::vector<std::pair<std::string, std::string>> open_headers(const AnswerHead& head) {
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<std::string> order;  // names by first occurrence
  for (const auto& [name, value] : head.fields) {
    std::string lower = util::lower_ascii(name);
    if (std::find(order.begin(), order.end(), lower) == order.end()) order.push_back(lower);
  }
  for (const auto& name : order)
    for (const auto& [n, v] : head.fields)
      if (util::lower_ascii(n) == name) out.emplace_back(name, util::lossy_utf8(v));
  return out;
}

// Quotes only the part of the body that arrived along with the head, and leaves out the colon and
// the quote when that part is blank.
std::string declined_text(const AnswerHead& head) {
  std::string text = "the server answered " + std::to_string(head.status) + " " +
                     std::string(http::reason_phrase(head.status)) + " instead of switching to WebSocket";
  std::string body = util::lossy_utf8(head.earlyBody);
  std::string_view trimmed = util::trim_unicode(body);
  if (!trimmed.empty()) {
    // The first 500 characters, not bytes: the text is valid UTF-8 by now.
    std::size_t pos = 0;
    // Each step moves pos over one character, so the cut does not split one; a shorter body ends
    // the loop early and is quoted whole.
    for (int chars = 0; chars < 500 && pos < trimmed.size(); ++chars) {
      bool whole = true;
      pos += util::utf8_step(trimmed, pos, whole);
    }
    text += ": " + std::string(trimmed.substr(0, pos));
  }
  return text;
}

}  // namespace molvek::ws
