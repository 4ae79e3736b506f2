// The pure parts of the handshake: URL rules, the user's headers, the request on the wire and
// the checks of the answer.

#include <gtest/gtest.h>

#include "core/ws/ws.hpp"

namespace molvek::ws {
namespace {

TEST(WebsocketUrl, NormalisesTheScheme) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {" https://h/socket ", "wss://h/socket"}, {"h:8080/chat", "ws://h:8080/chat"}, {"HTTP://h", "ws://h"},
      {"WSS://H", "WSS://H"},                   {"ws://h/x?y=1", "ws://h/x?y=1"},   {"", "ws://"},
      {"Https://h", "wss://h"},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(websocket_url(in), out) << in;
}

TEST(CookieUrl, ComparesTheSchemeWithoutCase) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"wss://h/a", "https://h/a"}, {"ws://h", "http://h"}, {"WSS://H", "https://H"}, {"Ws://h", "http://h"},
      {"other", "http://other"},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(cookie_url(in), out) << in;
}

// Of the twelve headers given, seven belong to the handshake and are dropped in whatever case they
// were typed; five remain. Their names become lower case, except Sec-WebSocket-Protocol and
// Origin, which get one fixed spelling. Both x-token entries survive in their order, so the result
// must stay a list and not become a map.
TEST(UserHeaders, DropsTheHandshakesOwnAndChecksTheRest) {
  std::vector<std::pair<std::string, std::string>> in = {
      {"HOST", "x"}, {"Connection", "x"}, {"upgrade", "x"}, {"Content-Length", "1"}, {"Sec-WebSocket-Key", "k"},
      {"sec-websocket-version", "8"}, {"Sec-WebSocket-Extensions", "permessage-deflate"},
      {"X-Token", "a\tb"}, {"sec-websocket-protocol", "chat, superchat"}, {"ORIGIN", "http://o"},
      {"X-Name", "caf\xC3\xA9"}, {"X-Token", "second"},
  };
  auto out = user_headers(in);
  // Ends the test on an error, because *out below needs a value.
  ASSERT_TRUE(out) << out.error().message;
  std::vector<std::pair<std::string, std::string>> expected = {
      {"x-token", "a\tb"}, {"Sec-WebSocket-Protocol", "chat, superchat"}, {"Origin", "http://o"},
      {"x-name", "caf\xC3\xA9"}, {"x-token", "second"},
  };
  EXPECT_EQ(*out, expected);

  // Tabs and bytes above 0x7F passed above; a line feed, NUL and DEL do not. A line feed in a
  // value would start a new header line on the wire. The NUL row gives its length, since a string
  // built from the bare literal would stop after "a". The error repeats the name as the user typed
  // it, not in lower case.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> bad = {
      {{"X-Test", "a\nb"}, "invalid value for header X-Test"},
      {{"X-Test", std::string("a\0b", 3)}, "invalid value for header X-Test"},
      {{"X-Test", "a\x7F"}, "invalid value for header X-Test"},
      {{"Bad Name", "v"}, "invalid header name: Bad Name"},
      {{"", "v"}, "invalid header name: "},
  };
  for (const auto& [header, text] : bad) {
    // Each bad header goes in alone, so the error can come from no other entry.
    auto r = user_headers({header});
    ASSERT_FALSE(r) << header.first;
    EXPECT_EQ(r.error().message, text);
  }
}

// The caller passes the key in, which makes the result fixed. The user's headers follow in the
// order given and with their names as handed over: Origin keeps its capital here because
// user_headers has already settled the spelling. The empty line at the end closes the head.
TEST(OpeningRequest, FixedHeadersFirstInTheirOrder) {
  EXPECT_EQ(opening_request("/chat?x=1", "h:8080", {{"x-a", "1"}, {"Origin", "o"}}, "dGhlIHNhbXBsZSBub25jZQ=="),
            "GET /chat?x=1 HTTP/1.1\r\nHost: h:8080\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nx-a: 1\r\nOrigin: o\r\n\r\n");
}

// The answer is derived from the key's Base64 text as sent, not from the bytes it decodes to. A
// SHA-1 digest of 20 bytes gives the 28 characters seen here.
TEST(AcceptFor, TheExampleOfTheStandard) {
  EXPECT_EQ(accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// Builds an answer without parsing one. The fields come first, unlike in AnswerHead, so that a
// test of a good answer can leave out the status 101 and the empty body.
AnswerHead head(std::vector<std::pair<std::string, std::string>> fields, unsigned status = 101, std::string body = {}) {
  return AnswerHead{status, std::move(fields), std::move(body)};
}

// check_answer gives the chosen subprotocol, or none, or an error. The failing rows differ from
// the "plain" row in the one thing they test, so the error text tells which check fired.
TEST(CheckAnswer, TheChecksOfTheStandard) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string good = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
  using Requested = std::optional<std::vector<std::string>>;
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> fields;
    // Empty means that no subprotocol was asked for; then any choice by the server is an error.
    // With a list, the server has to choose one of its entries, and choosing none is an error too.
    Requested requested;
    std::string outcome;  // "ok:<protocol or ->" or the error text
  };
  const std::string p = "WebSocket protocol error: ";
  // In the extension rows the error names just the first extension, without its parameters:
  // "permessage-deflate; client_max_window_bits" is reported as "permessage-deflate". Repeated
  // fields are all looked at: the empty one is passed over, and " x-custom , y" in the next gives
  // "x-custom". A field of spaces names nothing and is accepted.
  const std::vector<Row> rows = {
      {"plain", {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", good}}, {}, "ok:-"},
      {"any letter case", {{"upgrade", "WebSocket"}, {"connection", "upgrade"}, {"sec-websocket-accept", good}}, {}, "ok:-"},
      {"no upgrade", {{"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", good}}, {},
       p + "the answer's Upgrade header is not \"websocket\""},
      {"connection with more tokens", {{"Upgrade", "websocket"}, {"Connection", "Upgrade, keep-alive"}, {"Sec-WebSocket-Accept", good}},
       {}, p + "the answer's Connection header is not \"Upgrade\""},
      {"wrong accept", {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", "x"}}, {},
       p + "the answer's Sec-WebSocket-Accept does not match the key sent"},
      {"chosen protocol", {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", good}, {"Sec-WebSocket-Protocol", "chat"}},
       Requested({"chat", "superchat"}), "ok:chat"},
      {"no protocol chosen", {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", good}},
       Requested({"chat", "superchat"}), p + "the server chose none of the subprotocols asked for"},
      {"protocol not asked for", {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", good}, {"Sec-WebSocket-Protocol", "other"}},
       Requested({"chat"}), p + "the server chose the subprotocol \"other\", which was not asked for"},
      {"protocol without asking", {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", good}, {"Sec-WebSocket-Protocol", "chat"}},
       {}, p + "the server chose the subprotocol \"chat\", which was not asked for"},
      // Regression: we offer no extension, so any the server names fails the connection.
      {"extension not offered", {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", good},
        {"Sec-WebSocket-Extensions", "permessage-deflate; client_max_window_bits"}},
       {}, p + "the server turned on the extension \"permessage-deflate\", which was not asked for"},
      {"extension in a later field", {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", good},
        {"sec-websocket-extensions", ""}, {"sec-websocket-extensions", " x-custom , y"}}, {},
       p + "the server turned on the extension \"x-custom\", which was not asked for"},
      {"empty extensions field", {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", good},
        {"Sec-WebSocket-Extensions", "  "}}, {}, "ok:-"},
  };
  for (const auto& r : rows) {
    auto out = check_answer(head(r.fields), key, r.requested);
    // Folds the three outcomes into one string, so that a row needs a single expected text; "-"
    // stands for success without a subprotocol.
    std::string got = out ? "ok:" + out->value_or("-") : out.error().message;
    EXPECT_EQ(got, r.outcome) << r.name;
  }
}

// The reason phrase is looked up from the status, so 599, which has none, leaves two spaces in the
// text. The body is trimmed before it is added, and one of white space alone adds no colon. A byte
// that is not UTF-8 becomes the replacement character, EF BF BD.
TEST(DeclinedText, StatusReasonAndEarlyBody) {
  const std::vector<std::pair<AnswerHead, std::string>> table = {
      {head({}, 302), "the server answered 302 Found instead of switching to WebSocket"},
      {head({}, 404, "  Not here  "), "the server answered 404 Not Found instead of switching to WebSocket: Not here"},
      {head({}, 599), "the server answered 599  instead of switching to WebSocket"},
      {head({}, 500, " \n "), "the server answered 500 Internal Server Error instead of switching to WebSocket"},
      {head({}, 400, "bad \xFF"), "the server answered 400 Bad Request instead of switching to WebSocket: bad \xEF\xBF\xBD"},
  };
  for (const auto& [h, text] : table) EXPECT_EQ(declined_text(h), text);
  // 500 characters, not bytes.
  std::string body;
  // Each character takes two bytes, so 600 of them are 1200 bytes and the 500 that are kept are
  // the first 1000 bytes.
  for (int i = 0; i < 600; ++i) body += "\xC3\xA9";
  std::string text = declined_text(head({}, 403, body));
  EXPECT_EQ(text, "the server answered 403 Forbidden instead of switching to WebSocket: " + body.substr(0, 1000));
}

TEST(ParseAnswerHead, FieldsInOrderAndTheEarlyBody) {
  std::string bytes = "HTTP/1.1 404 Not Found\r\nContent-Length: 8\r\nX-A: 1\r\n\r\nNot here";
  // The second argument is the length of the head with its empty line, hence the 4 for the two
  // line ends. What lies behind it was read along with the head and becomes earlyBody.
  auto h = parse_answer_head(bytes, bytes.find("\r\n\r\n") + 4);
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(h->status, 404u);
  EXPECT_EQ(h->earlyBody, "Not here");
  ASSERT_EQ(h->fields.size(), 2u);
  // Names keep the server's spelling here; open_headers makes them lower case later.
  EXPECT_EQ(h->fields[1], (std::pair<std::string, std::string>{"X-A", "1"}));
  // 11 is the length of the whole text, so it is the missing status line that makes this fail.
  EXPECT_FALSE(parse_answer_head("garbage\r\n\r\n", 11));
}

// The second cookie moves up to the first, ahead of x-b, while the groups stay in the order in
// which their names first came. Values that are not UTF-8 are repaired, as the list ends up in
// JSON.
TEST(OpenHeaders, LowerCaseNamesGroupedByFirstOccurrence) {
  auto h = head({{"Set-Cookie", "a=1"}, {"X-B", "\xFF"}, {"set-cookie", "b=2"}, {"Upgrade", "websocket"}});
  std::vector<std::pair<std::string, std::string>> expected = {
      {"set-cookie", "a=1"}, {"set-cookie", "b=2"}, {"x-b", "\xEF\xBF\xBD"}, {"upgrade", "websocket"}};
  EXPECT_EQ(open_headers(h), expected);
}

// Whole strings are compared, so the order of the keys counts as well as their values. An absent
// code, protocol or traceId is written as null and not left out. The headers are pairs in an
// array, because an object could not hold set-cookie twice.
TEST(EventJson, KeyOrderAndNulls) {
  EXPECT_EQ(event_json(MessageEvent{Direction::in, false, "hi", 2, 5}),
            R"({"kind":"message","direction":"in","binary":false,"data":"hi","size":2,"atMs":5})");
  EXPECT_EQ(event_json(ClosedEvent{std::nullopt, "connection ended", false, 7}),
            R"({"kind":"closed","code":null,"reason":"connection ended","byClient":false,"atMs":7})");
  WsOpen open{"ws://h", 101, {{"upgrade", "websocket"}}, std::nullopt, std::nullopt, 3, 9};
  EXPECT_EQ(event_json(open),
            R"({"kind":"open","url":"ws://h","status":101,"headers":[["upgrade","websocket"]],"protocol":null,"traceId":null,"handshakeMs":3,"atMs":9})");
  EXPECT_EQ(event_json(PingEvent{Direction::out, 1}), R"({"kind":"ping","direction":"out","atMs":1})");
  EXPECT_EQ(event_json(PongEvent{Direction::in, 1}), R"({"kind":"pong","direction":"in","atMs":1})");
  EXPECT_EQ(event_json(ErrorEvent{"x", 1}), R"({"kind":"error","message":"x","atMs":1})");
}

}  // namespace
}  // namespace molvek::ws
