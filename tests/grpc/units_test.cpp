// The pure parts of the gRPC client: targets, metadata, statuses, the result record, method
// lookup, the codec and templates.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <random>

#include "core/grpc/detail.hpp"
#include "core/util/utf8.hpp"
#include "tests/grpc/harness.hpp"

namespace molvek::grpc {
namespace {

using testing::compiled;

// Each row goes through parse_target and back out through target_text, so the table fixes both the
// parsed fields and the normalised text. ASSERT_TRUE leaves the whole test at the first refused
// row, because the lines after it dereference the result.
TEST(Target, ParsesWhatPeopleType) {
  struct Case {
    const char* input;
    const char* host;
    std::uint16_t port;
    bool tls;
    const char* text;
  };
  const Case kCases[] = {
      {"localhost:50051", "localhost", 50051, false, "grpc://localhost:50051"},
      {"localhost:443", "localhost", 443, true, "grpcs://localhost:443"},
      {"svc", "svc", 80, false, "grpc://svc:80"},
      {"grpcs://svc", "svc", 443, true, "grpcs://svc:443"},
      {"http://svc:443", "svc", 443, false, "grpc://svc:443"},
      {"  GRPCS://Svc:8443/pkg.Service/Method?x=1#top  ", "Svc", 8443, true, "grpcs://Svc:8443"},
      {"[::1]:50051", "::1", 50051, false, "grpc://[::1]:50051"},
      {"[::1]", "::1", 80, false, "grpc://[::1]:80"},
      {"svc:+80", "svc", 80, false, "grpc://svc:80"},
      {"https://h", "h", 443, true, "grpcs://h:443"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    auto t = parse_target(c.input);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->port, c.port);
    EXPECT_EQ(t->tls, c.tls);
    EXPECT_EQ(target_text(*t), c.text);
  }
  // The host field holds an IPv6 address without brackets, so authority has to put them back;
  // otherwise the port could not be told from the last group of the address.
  EXPECT_EQ(authority(*parse_target("[::1]:50051")), "[::1]:50051");
  // The port is always written, also the default one of TLS.
  EXPECT_EQ(authority(*parse_target("grpcs://host")), "host:443");
}

// Every message that quotes the input quotes it after trimming: " svc: " is reported as "svc:". A
// port that is empty, not a number, negative or above 65535 gives the same text, and an empty pair
// of brackets counts as no host.
TEST(Target, RefusesWithTheTrimmedInput) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case kCases[] = {
      {"   ", "enter the server address, e.g. localhost:50051"},
      {"ws://svc", "unsupported scheme in ws://svc; use grpc:// or grpcs://"},
      {" svc: ", "invalid port in svc:"},
      {"svc:abc", "invalid port in svc:abc"},
      {"svc:-1", "invalid port in svc:-1"},
      {"svc:70000", "invalid port in svc:70000"},
      {":50051", "no host in :50051"},
      {"grpc://", "no host in grpc://"},
      {"[]:50051", "no host in []:50051"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    auto t = parse_target(c.input);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message, c.error);
  }
}

TEST(Target, TimeoutsAreClamped) {
  // The connect timeout is held between 1000 and 30000 and passes values in between unchanged. A
  // call timeout has a floor of 1, so a setting of 0 does not mean "no limit" here.
  EXPECT_EQ(connect_timeout(0).count(), 1000);
  EXPECT_EQ(connect_timeout(120000).count(), 30000);
  EXPECT_EQ(connect_timeout(5000).count(), 5000);
  EXPECT_EQ(call_timeout(0).count(), 1);
}

TEST(Metadata, ReservedNamesAreSkippedAndOthersChecked) {
  // Reserved names are matched after trimming and in any letter case. "grpc- bad" would be an
  // invalid key because of its space, yet it is dropped without an error, so the skip has to come
  // before the key check. A blank name is dropped in the same way.
  HeaderPairs reserved = {{"Content-Type", "x"}, {" HOST ", "h"}, {":authority", "a"}, {"grpc-timeout", "1S"},
                          {"TE", "trailers"},    {"Connection", "c"}, {"User-Agent", "u"}, {"content-length", "1"},
                          {"grpc- bad", "x"},    {"  ", "empty name"}};
  auto none = request_metadata(reserved, false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->metadata.empty());
  EXPECT_FALSE(none->traceId);

  // Keys are lower-cased, but entries are neither merged nor reordered: x-a and X-A become two x-a
  // entries in the order given. Tabs, UTF-8 bytes and empty values pass.
  auto kept = request_metadata({{"X-Tenant", "acme"}, {"x-a", "1"}, {"X-A", "2"}, {"x-tab", "a\tb"}, {"x-utf", "caf\xc3\xa9"}, {"x-e", ""}},
                               false);
  ASSERT_TRUE(kept);
  Metadata want = {{"x-tenant", "acme", false}, {"x-a", "1", false}, {"x-a", "2", false},
                   {"x-tab", "a\tb", false},    {"x-utf", "caf\xc3\xa9", false}, {"x-e", "", false}};
  EXPECT_EQ(kept->metadata, want);

  // A key ending in -bin carries base64 text that is decoded before it is stored, so all three
  // spellings end as the five bytes "hello" with the binary flag set. Padding is optional and
  // outer spaces are ignored.
  for (const char* v : {"aGVsbG8=", "aGVsbG8", "  aGVsbG8=  "}) {
    SCOPED_TRACE(v);
    auto bin = request_metadata({{"trace-bin", v}}, false);
    ASSERT_TRUE(bin) << bin.error().message;
    EXPECT_EQ(bin->metadata, (Metadata{{"trace-bin", "hello", true}}));
  }

  struct Bad {
    HeaderPairs headers;
    const char* error;
  };
  // The two "bad key-bin" rows fix the order of the checks: with undecodable base64 the value is
  // reported, and only with the valid "aGk=" does the bad key come up. For plain values a line
  // feed and DEL are refused, although a tab is accepted above.
  const Bad kBad[] = {
      {{{"trace-bin", "***"}}, "metadata trace-bin: -bin values are base64"},
      {{{"x-a", "line\nfeed"}}, "metadata x-a: values must be printable ASCII"},
      {{{"x-a", "del\x7f"}}, "metadata x-a: values must be printable ASCII"},
      {{{"my key", "v"}}, "invalid metadata key my key"},
      {{{"a:b", "v"}}, "invalid metadata key a:b"},
      {{{"x\xc3\xa9", "v"}}, "invalid metadata key x\xc3\xa9"},
      {{{"bad key-bin", "***"}}, "metadata bad key-bin: -bin values are base64"},
      {{{"bad key-bin", "aGk="}}, "invalid metadata key bad key-bin"},
  };
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.error);
    auto r = request_metadata(c.headers, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(Metadata, TraceHeadersComeLastAndTheEntryCountIsBounded) {
  // The second argument asks for trace headers. They follow the user's own entries, and traceId
  // repeats the value sent as x-request-id, so a caller can show the id without searching the
  // metadata.
  auto traced = request_metadata({{"x-a", "1"}}, true);
  ASSERT_TRUE(traced);
  ASSERT_EQ(traced->metadata.size(), 3u);
  EXPECT_EQ(traced->metadata[1].key, "traceparent");
  EXPECT_EQ(traced->metadata[2].key, "x-request-id");
  ASSERT_TRUE(traced->traceId);
  EXPECT_EQ(traced->metadata[2].value, *traced->traceId);

  // Parentheses pick the constructor that makes kMaxMetadataEntries copies of one pair. Exactly
  // that many entries is still accepted; the one added below tips it over.
  HeaderPairs many(kMaxMetadataEntries, {"x-n", "v"});
  EXPECT_TRUE(request_metadata(many, false));
  many.emplace_back("x-n", "v");
  auto over = request_metadata(many, false);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "metadata holds more than 32768 entries");
}

TEST(Metadata, ReceivedPairsAsShown) {
  // Received pairs are grouped by key, in the order in which each key first appears: the second
  // x-id moves up next to the first. content-type is left out, a value with a control character is
  // shown as empty, and unpadded base64 gains its padding, "AAE" becoming "AAE=".
  HeaderPairs got = {{"x-id", "a\x01"}, {"content-type", "application/grpc"}, {"trace-bin", "AAEC"},
                     {"x-b", "1"},      {"x-id", "ok"},                        {"trace-bin", "AAE"}};
  HeaderPairs want = {{"x-id", ""}, {"x-id", "ok"}, {"trace-bin", "AAEC"}, {"trace-bin", "AAE="}, {"x-b", "1"}};
  EXPECT_EQ(metadata_pairs(got), want);
}

TEST(Status, NamesTextsAndTransportErrors) {
  EXPECT_EQ(code_name(0), "OK");
  EXPECT_EQ(code_name(16), "UNAUTHENTICATED");
  // The text is the code's name, followed by a colon and the message only when there is one. Code
  // 12 yields no text at all, so callers must handle the empty optional.
  EXPECT_EQ(status_error_text({7, "no", {}}), std::optional<std::string>("PERMISSION_DENIED: no"));
  EXPECT_EQ(status_error_text({7, "", {}}), std::optional<std::string>("PERMISSION_DENIED"));
  EXPECT_EQ(status_error_text({12, "x", {}}), std::nullopt);
  // The causes are joined to the main text with repeated and empty ones left out, so two equal
  // causes and a blank one add "connection refused" just once.
  EXPECT_EQ(error_text({"transport error", {"connection refused", "connection refused", ""}}),
            "transport error: connection refused");
}

TEST(Result, StatusTableAndHeaders) {
  // The index is the gRPC code, so the order of these 17 entries matters: entry 5 is 404 for
  // NOT_FOUND and entry 16 is 401 for UNAUTHENTICATED. Codes outside 0 to 16 fall back to 500.
  const std::uint16_t kHttp[] = {200, 499, 500, 400, 504, 404, 409, 403, 429, 400, 409, 400, 501, 500, 503, 500, 401};
  for (int code = 0; code <= 16; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(http_status(code), kHttp[code]);
  }
  EXPECT_EQ(http_status(17), 500);
  EXPECT_EQ(http_status(-1), 500);

  CallOutcome unary;
  unary.url = "grpc://localhost:50051";
  unary.path = "/helloworld.Greeter/SayHello";
  unary.call = "unary";
  unary.messages = {"{\n  \"a\": 1\n}"};
  unary.headers = {{"x-h", "1"}};
  // The result lists headers first, then the trailers, with grpc-status moved to the end. The
  // received grpc-message "m" does not show up: that header is written from the outcome's own
  // message field, which is empty here.
  unary.trailers = {{"grpc-status", "0"}, {"x-t", "2"}, {"grpc-message", "m"}};
  auto r = call_response(unary);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.statusText, "OK");
  EXPECT_EQ(r.body, unary.messages[0]);
  EXPECT_EQ(r.finalUrl, "grpc://localhost:50051/helloworld.Greeter/SayHello");
  EXPECT_EQ(r.headers, (HeaderPairs{{"x-h", "1"}, {"x-t", "2"}, {"grpc-status", "0"}}));
  EXPECT_EQ(r.sizeBytes, r.body.size());

  // The copy keeps the trailer grpc-message "m", while message is set to "gone". The last header
  // must therefore read "gone", which proves where it is taken from. With no message to show, the
  // body becomes a small JSON object describing the status.
  CallOutcome failed = unary;
  failed.messages.clear();
  failed.code = 5;
  failed.codeName = "NOT_FOUND";
  failed.message = "gone";
  r = call_response(failed);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "{\n  \"code\": 5,\n  \"status\": \"NOT_FOUND\",\n  \"message\": \"gone\"\n}");
  EXPECT_EQ(r.headers.back(), (std::pair<std::string, std::string>{"grpc-message", "gone"}));

  // This copy still carries code 5 and no messages, but a streaming call has an array as its body,
  // so the result is "[]" rather than the status object.
  CallOutcome stream = failed;
  stream.call = "serverStreaming";
  EXPECT_EQ(call_response(stream).body, "[]");
  // Elements that are already JSON, the quoted failure text included, go into the array as they
  // are. Text that is not JSON is wrapped as a JSON string, which keeps the whole body parseable.
  stream.messages = {"{}", "\"(could not show the message as JSON: x)\"", "not json"};
  EXPECT_EQ(call_response(stream).body, "[\n  {},\n  \"(could not show the message as JSON: x)\",\n  \"not json\"\n]");
}

TEST(Methods, FindMethodTexts) {
  auto pool = compiled("test.proto");
  struct Case {
    const char* service;
    const char* method;
    const char* error;  // null: found
  };
  // Names are trimmed for the lookup, but the error quotes the service as typed, hence the doubled
  // spaces around "nope". The service must be given by its full name, method names are
  // case-sensitive, and a message type's name does not count as a service. A name that is blank
  // after trimming asks the user to pick one.
  const Case kCases[] = {
      {" molvek.test.TestService ", "UnaryCall", nullptr},
      {" nope ", "UnaryCall", "service  nope  is not in the schema"},
      {"molvek.test.TestService", "unarycall", "method unarycall is not in molvek.test.TestService"},
      {"TestService", "UnaryCall", "service TestService is not in the schema"},
      {"molvek.test.SimpleRequest", "UnaryCall", "service molvek.test.SimpleRequest is not in the schema"},
      {"molvek.test.TestService", "  ", "pick a service and method (Load schema first)"},
      {"", "UnaryCall", "pick a service and method (Load schema first)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.service) + "/" + c.method);
    auto m = find_method(*pool, c.service, c.method);
    if (!c.error) {
      ASSERT_TRUE(m) << m.error().message;
      EXPECT_EQ((*m)->name(), "UnaryCall");
      EXPECT_EQ(method_kind(**m), "unary");
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().message, c.error);
    }
  }
  const char* kKinds[][2] = {{"StreamingOutputCall", "serverStreaming"}, {"StreamingInputCall", "clientStreaming"},
                             {"FullDuplexCall", "bidi"}};
  // The first dereference opens the lookup's result and the second the descriptor pointer inside
  // it.
  for (auto& k : kKinds) EXPECT_EQ(method_kind(**find_method(*pool, "molvek.test.TestService", k[0])), k[1]);
}

TEST(Codec, ParseMessageTexts) {
  auto pool = compiled("test.proto");
  const auto* type = pool->pool->FindMessageTypeByName("molvek.test.SimpleRequest");
  ASSERT_NE(type, nullptr);
  // Blank text counts as an empty message, the same as {}, so a user may leave the editor empty.
  // An encoded size of 0 shows that no field was set.
  for (const char* empty : {"", "  \n\t ", "{}", "\n{}\n"}) {
    SCOPED_TRACE(empty);
    auto m = parse_message(*type, empty, pool);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->message->ByteSizeLong(), 0u);
  }
  // A field may be named by its JSON name or by its name in the .proto file, and a number may come
  // as a string. The size of 4 proves that both were stored: one tag byte and one value byte for
  // each field.
  auto both_names = parse_message(*type, R"({"responseSize": 3, "sleep_ms": "7"})", pool);
  ASSERT_TRUE(both_names) << both_names.error().message;
  EXPECT_EQ(both_names->message->ByteSizeLong(), 4u);

  // Text that is not JSON gets the short prefix "message: " with a position, while well-formed
  // JSON that does not fit the type is reported with the type's name, as in the misspelt case
  // below. Columns count from 1: in "{} x" the x is column 4.
  auto trailing = parse_message(*type, "{} x", pool);
  ASSERT_FALSE(trailing);
  EXPECT_TRUE(trailing.error().message.starts_with("message: ")) << trailing.error().message;
  EXPECT_NE(trailing.error().message.find("line 1, column 4"), std::string::npos) << trailing.error().message;

  auto misspelt = parse_message(*type, R"({"responseSiz": 1})", pool);
  ASSERT_FALSE(misspelt);
  EXPECT_TRUE(misspelt.error().message.starts_with("message is not a valid molvek.test.SimpleRequest: "))
      << misspelt.error().message;

  // The missing value is noticed on the second line, so the reported position must count line
  // breaks. The column is left open by the expectation.
  auto broken = parse_message(*type, "{\n  \"responseSize\": ,\n}", pool);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message.find("line 2, column"), std::string::npos) << broken.error().message;

  auto wrong_type = parse_message(*type, R"({"payload": {"body": 5}})", pool);
  EXPECT_FALSE(wrong_type);

  // The brackets are never closed, so this text is also incomplete. Getting the depth message
  // shows that nesting is judged before the end of the text is reached, and 5000 levels are never
  // followed.
  std::string deep(5000, '[');
  auto too_deep = parse_message(*type, deep, pool);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message, "message is not a valid molvek.test.SimpleRequest: nested deeper than 100 levels");
}

TEST(Codec, MessageJsonWritesDefaultsInt64AsTextAndTwoSpaces) {
  auto pool = compiled("test.proto");
  const auto* type = pool->pool->FindMessageTypeByName("molvek.test.SimpleResponse");
  // The count goes in as a number and comes out as "5". Protobuf's JSON form writes 64-bit
  // integers as strings because many readers hold numbers as doubles, which are exact only up to
  // 2^53.
  auto m = parse_message(*type, R"({"count": 5})", pool);
  ASSERT_TRUE(m);
  EXPECT_EQ(message_json(*m->message), "{\n  \"metadata\": {},\n  \"count\": \"5\"\n}");
  auto shapes = compiled("shapes.proto");
  // Empty text gives an order with nothing set, so whatever the printer writes for it is a
  // default: the enum's zero value by name, the 64-bit zero as "0" and an empty string.
  auto order = parse_message(*shapes->pool->FindMessageTypeByName("shapes.Order"), "", shapes);
  ASSERT_TRUE(order);
  auto json = Json::parse(message_json(*order->message));
  EXPECT_EQ(json["state"], "STATE_UNSPECIFIED");
  EXPECT_EQ(json["id"], "0");
  EXPECT_EQ(json["displayName"], "");
}

TEST(Codec, AMessageThatCannotBeShownIsAnEscapedJsonString) {
  // An Any whose type the schema does not hold cannot be written as JSON; the text naming the
  // failure may carry quotes of its own and must stay one valid JSON string.
  google::protobuf::Any any;
  // The quotes in the type name are likely to reach the failure text, where an unescaped one would
  // end the JSON string early.
  any.set_type_url("type.googleapis.com/nope.\"Thing\"");
  any.set_value(std::string("\x08\x01", 2));
  std::string shown = message_json(any);
  // With exceptions turned off, a failed parse returns a discarded value, for which is_string is
  // false, so broken output fails the assertion below with the text attached instead of throwing.
  auto parsed = Json::parse(shown, nullptr, false);
  ASSERT_TRUE(parsed.is_string()) << shown;
  EXPECT_TRUE(parsed.get<std::string>().starts_with("(could not show the message as JSON: ")) << shown;
}

TEST(Codec, MessageJsonWithTheSchemasTypesIsTheSameText) {
  auto shapes = compiled("shapes.proto");
  struct Case {
    const char* type;
    const char* json;
  };
  // The rows cover what a printer can easily get wrong: an id of -(2^53 + 1), which no double
  // holds exactly, escapes and U+2028, maps with string and integer keys, a recursive type, a
  // field explicitly set to empty, and enum values given as numbers.
  const Case kCases[] = {
      {"shapes.Order", ""},
      {"shapes.Order", R"({"id": "-9007199254740993", "displayName": "caf\u00e9 \"q\" <b>\n", "tags": ["a", "", "\u2028"],
                           "labels": {"z": 1, "a": -2}, "created": "2024-02-29T12:00:00.5Z", "state": "STATE_ON"})"},
      {"shapes.Node", R"({"child": {"child": {"label": "deep"}}, "label": "top"})"},
      {"shapes.Contact", R"({"name": "n", "nick": "", "phone": "+1", "items": {"7": {"sku": "s"}, "-1": {}}, "states": [1, 0]})"},
      {"shapes.Contact", R"({"email": "e@x"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.json);
    auto m = parse_message(*shapes->pool->FindMessageTypeByName(c.type), c.json, shapes);
    ASSERT_TRUE(m) << m.error().message;
    // Twice: the second print takes the types the first one converted.
    EXPECT_EQ(message_json(*m->message, *shapes), message_json(*m->message));
    EXPECT_EQ(message_json(*m->message, *shapes), message_json(*m->message));
  }
  // A message of another pool is printed with its own types.
  auto test = compiled("test.proto");
  // The message comes from a second pool while shapes is passed along, so types converted for one
  // pool must not be applied to a message that belongs to another.
  auto other = parse_message(*test->pool->FindMessageTypeByName("molvek.test.SimpleResponse"), R"({"count": "5"})", test);
  ASSERT_TRUE(other);
  EXPECT_EQ(message_json(*other->message, *shapes), message_json(*other->message));
}

// message_json writes in one pass what parsing the printer's text and dumping it gave; the
// page must keep receiving byte for byte the same text, so every case is held against the parse.
TEST(Codec, OnePassReindentMatchesParseAndDump) {
  const std::vector<std::string> kSame = {
      R"({})", R"([])", R"({"a":{},"b":[],"c":[{}],"d":[[]]})", R"({"a":1,"b":"x","c":true,"d":false,"e":null})",
      R"([1,[2,[3,{"k":[4]}]]])", R"("top")", "17", "-0", "0", "-17", "true", "null",
      " { \"a\" :\t[ 1 ,\r\n2 ] } ",
      R"({"n":18446744073709551615,"m":-9223372036854775808})",
      R"({"f":1.5,"g":-0.0,"h":1e5,"i":2.5E-7,"j":1e300,"k":0.1,"l":100.0,"m":1.7976931348623157e308})",
      R"({"s":"\" \\ \/ \b \f \n \r \t"})", R"({"u":"\u0000\u001f\u007f\u00e9\u2028\ud83d\ude00"})",
      R"({"U":"\u00E9\uD83D\uDE00 caf)" "\xc3\xa9" R"( \u003c\u003e\u0026"})", "{\"raw\":\"\xf0\x9f\x98\x80 \x7f\"}",
      R"({"key\n\"q\"":"v","k\u0065y":"w"})",
  };
  for (const auto& text : kSame) {
    SCOPED_TRACE(text);
    auto pretty = detail::pretty_json(text);
    ASSERT_TRUE(pretty);
    EXPECT_EQ(*pretty, Json::parse(text).dump(2));
  }
  // Left to the parse: what the pass would not write the same, and text the parse refuses.
  const std::vector<std::string> kLeft = {
      "", "   ", "{", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "01", "1.", ".5", "-", "1e", "+1", "tru", "nul",
      R"({"a":1,"a":2})", R"({"key":1,"k\u0065y":2})", R"({"x":{"a":1},"y":{"b":1,"b":2}})",
      "18446744073709551616", "-9223372036854775809", "1e400", "1e-400", R"("\ud83d")", R"("\ude00")",
      R"("\ud83d\u0041")", R"("\x")", R"("\u12G4")", "\"a\nb\"", "\"\xc3\"", "\"\xed\xa0\x80\"", "\"\xc0\xaf\"",
      R"("open)", "[1] 2", "{}}", "[1,2", R"({"a":[}])",
  };
  for (const auto& text : kLeft) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(detail::pretty_json(text));
  }
  // Seventeen repeated keys pass the point where the check keeps a set.
  Json many = Json::object();
  for (int i = 0; i < 40; ++i) many["k" + std::to_string(i)] = i;
  std::string repeated = many.dump();
  // Inserting just before the closing brace adds k3 a second time, as the 41st member. The same
  // forty keys without it must pass, which shows that the repetition alone causes the refusal.
  repeated.insert(repeated.size() - 1, ",\"k3\":0");
  EXPECT_FALSE(detail::pretty_json(repeated));
  EXPECT_EQ(*detail::pretty_json(many.dump()), many.dump(2));
}

TEST(Codec, OnePassReindentMatchesParseAndDumpOnGeneratedValues) {
  // The standard fixes the sequence this generator gives for a seed, so a failing round can be
  // repeated.
  std::mt19937 rng(42);
  // Returns 0 to n - 1; n must be positive, since it is the divisor.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<char32_t> kPoints = {'a', ' ', '"', '\\', '/', 0x01, 0x08, 0x0A, 0x1F, 0x7F, 0xE9, 0x2028, 0xFFFD, 0x1F600};
  std::function<Json(int)> value = [&](int depth) -> Json {
    // Below depth 3 only kinds 0 to 4 can come up, which are all scalars. Containers therefore sit
    // at depths 0 to 3 and the recursion ends.
    const int kind = pick(depth > 3 ? 5 : 7);
    switch (kind) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      // Shifts the generator's 32-bit range down by 2^31, giving -2147483648 to 2147483647.
      case 2: return static_cast<std::int64_t>(rng()) - (1ll << 31);
      // Scales by 2^-40 up to 2^39, so the doubles range from tiny to large and stay finite.
      case 3: return std::ldexp(static_cast<double>(rng()), pick(80) - 40) * (pick(2) ? 1 : -1);
      case 4: {
        std::string s;
        for (int i = pick(6); i > 0; --i)
          util::append_utf8(s, kPoints[static_cast<std::size_t>(pick(static_cast<int>(kPoints.size())))]);
        return s;
      }
      case 5: {
        Json o = Json::object();
        // Two draws may pick the same name; assigning through the key then overwrites the first
        // value. The object never holds a repeated key, which pretty_json would refuse.
        for (int i = pick(5); i > 0; --i) o["f" + std::to_string(pick(100))] = value(depth + 1);
        return o;
      }
      default: {
        Json a = Json::array();
        for (int i = pick(5); i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
    }
  };
  for (int round = 0; round < 2000; ++round) {
    const Json v = value(0);
    for (bool ascii : {false, true}) {
      const std::string text = v.dump(-1, ' ', ascii);
      SCOPED_TRACE(text);
      auto pretty = detail::pretty_json(text);
      ASSERT_TRUE(pretty);
      EXPECT_EQ(*pretty, Json::parse(text).dump(2));
    }
  }
}

TEST(Codec, UndecodablePayloadIsAnInternalStatus) {
  auto pool = compiled("test.proto");
  const auto* type = pool->pool->FindMessageTypeByName("molvek.test.SimpleResponse");
  GrpcStatus failure;
  // Every 0xff byte says that the number goes on, so the first tag never ends and decoding must
  // fail. The reason comes back through the last argument as a gRPC status; 13 is INTERNAL.
  auto m = decode_message(*type, std::string("\xff\xff\xff", 3), pool, &failure);
  ASSERT_FALSE(m);
  EXPECT_EQ(failure.code, 13);
  EXPECT_TRUE(failure.message.starts_with("could not decode the response as molvek.test.SimpleResponse: ")) << failure.message;
  // Nesting past 100 levels is refused rather than followed.
  auto shapes = compiled("shapes.proto");
  std::string nested;
  for (int i = 0; i < 150; ++i) nested = std::string("\x0a", 1) + static_cast<char>(nested.size()) + nested;
  EXPECT_FALSE(decode_message(*shapes->pool->FindMessageTypeByName("shapes.Node"), nested.substr(0, 120), shapes, &failure));
}

// A message type with `fields` fields of its own type (and one string), as a .proto text.
std::string wide_proto(int fields, const std::string& service = "") {
  std::string text = "syntax = \"proto3\";\npackage bomb;\nmessage Wide {\n  string label = 1;\n";
  // Numbering starts at 2 because label holds 1. The widest type used here has 12000 fields, so
  // the numbers end at 12001, below the range from 19000 that protobuf keeps for itself.
  for (int i = 0; i < fields; ++i) text += "  Wide f" + std::to_string(i) + " = " + std::to_string(i + 2) + ";\n";
  text += "}\n" + service;
  return text;
}

// A message with 50 fields of its own type gave a template of 1.1 GB (the depth bound
// alone lets it grow as the fields to the fourth power). Each row: how deep the template is filled.
TEST(Describe, TemplatesOfWideRecursiveTypesStayWithinTheBound) {
  test::TempDir dir;
  struct Case {
    int fields;
    int filled_depth;  // objects down to this depth have members
  } cases[] = {{1, 3}, {4, 3}, {9, 3}, {10, 2}, {50, 1}, {70, 1}, {9000, 0}, {12000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    const std::string file = dir.path + "/wide" + std::to_string(c.fields) + ".proto";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before compile_protos reads it.
    std::ofstream(file) << wide_proto(c.fields);
    auto pool = compile_protos({file}, {}, {});
    ASSERT_TRUE(pool) << pool.error().message;
    const std::string text = message_template(*(*pool)->pool->FindMessageTypeByName("bomb.Wide"));
    EXPECT_LE(text.size(), kTemplateMaxBytes);
    const Json t = Json::parse(text);
    std::size_t values = 0;
    // Stays at -1 if even the root object is empty, so a template with nothing in it cannot pass
    // for depth 0.
    int depth = -1;
    // Counts each value, containers included, and notes the deepest object that has members. Nine
    // fields filled to depth 3 give 1 + 10 + 90 + 810 + 7290 = 8201 values; ten fields would give
    // 12222, and the table expects them to stop at depth 2 with 1222.
    std::function<void(const Json&, int)> walk = [&](const Json& v, int d) {
      ++values;
      if (v.is_object() && !v.empty()) depth = std::max(depth, d);
      if (v.is_structured())
        for (const auto& m : v) walk(m, d + 1);
    };
    walk(t, 0);
    // The extra one is the root, which the walk counts as well; the widest type below fills the
    // bound with its members alone.
    EXPECT_LE(values, kTemplateMaxValues + 1);
    EXPECT_EQ(depth, c.filled_depth);
    // The first members are kept, in field-number order, also when the widest type is cut.
    EXPECT_EQ(t.begin().key(), "label");
    // Wider than the bound even with every field empty: the first fields that fit.
    if (c.fields <= 9000) EXPECT_EQ(t.size(), static_cast<std::size_t>(c.fields) + 1);
    else EXPECT_EQ(t.size(), kTemplateMaxValues);
  }
}

// A description of many methods whose templates are all at the bound stays within its own bound.
TEST(Describe, AllTemplatesOfADescriptionTogetherAreBounded) {
  test::TempDir dir;
  std::string service = "service Many {\n";
  for (int i = 0; i < 200; ++i) service += "  rpc M" + std::to_string(i) + "(Wide) returns (Wide);\n";
  service += "}\n";
  const std::string file = dir.path + "/many.proto";
  // Every method takes the 9000-field type, so each template alone is near its bound and 200 of
  // them together would be far too much.
  std::ofstream(file) << wide_proto(9000, service);
  auto pool = compile_protos({file}, {}, {});
  ASSERT_TRUE(pool) << pool.error().message;
  const Json d = describe_pool(**pool);
  ASSERT_EQ(d["services"][0]["methods"].size(), 200u);
  std::size_t total = 0;
  for (const auto& m : d["services"][0]["methods"]) {
    const std::string& t = m["template"].get_ref<const std::string&>();
    total += t.size();
    // A template is stored as a JSON text inside the description, so it has to parse by itself,
    // also when it was shortened.
    EXPECT_TRUE(Json::accept(t));
  }
  // Once the shared bound is spent, each remaining method may still add a short template of up to
  // 64 bytes, hence the allowance for 200 methods. The last method comes after that point and must
  // have such a short one.
  EXPECT_LE(total, kDescriptionTemplateBytes + 200 * 64);
  EXPECT_LE(d["services"][0]["methods"].back()["template"].get_ref<const std::string&>().size(), 64u);
}

TEST(Describe, TemplatesAndFields) {
  auto shapes = compiled("shapes.proto");
  // A repeated field shows one sample element and a map one entry named "key", so the user sees
  // the shape to fill in. A timestamp appears as the date text of its JSON form, not as an object
  // with seconds and nanos.
  EXPECT_EQ(message_template(*shapes->pool->FindMessageTypeByName("shapes.Order")),
            "{\n  \"id\": \"0\",\n  \"displayName\": \"\",\n  \"tags\": [\n    \"\"\n  ],\n  \"labels\": {\n    \"key\": 0\n  },\n"
            "  \"created\": \"1970-01-01T00:00:00Z\",\n  \"state\": \"STATE_UNSPECIFIED\"\n}");
  auto node = Json::parse(message_template(*shapes->pool->FindMessageTypeByName("shapes.Node")));
  // The type contains itself, so the template stops by leaving the fourth nested child empty.
  EXPECT_EQ(node, Json::parse(R"({"child":{"child":{"child":{"child":{},"label":""},"label":""},"label":""},"label":""})"));
  auto contact = Json::parse(message_template(*shapes->pool->FindMessageTypeByName("shapes.Contact")));
  // email and phone belong to the same oneof. Only email is offered, because a message that sets
  // both members would not be accepted when parsed.
  EXPECT_EQ(contact, Json::parse(R"({"name":"","nick":"","email":"","items":{"key":{"sku":""}},"states":["STATE_UNSPECIFIED"]})"));
  EXPECT_EQ(message_template(*shapes->pool->FindMessageTypeByName("google.protobuf.Empty")), "{}");

  auto d = describe_pool(*shapes);
  // Only the schema's own file is listed, although the messages below include types from imported
  // ones, such as Timestamp.
  EXPECT_EQ(d["files"], Json::array({"shapes.proto"}));
  ASSERT_EQ(d["services"].size(), 1u);
  EXPECT_EQ(d["services"][0]["name"], "shapes.Shop");
  EXPECT_EQ(d["services"][0]["methods"][1]["serverStreaming"], true);
  EXPECT_TRUE(d["messages"].contains("google.protobuf.Timestamp"));
  // LabelsEntry is the entry type protobuf creates behind a map field; users cannot fill it in
  // directly, so it is left out.
  EXPECT_FALSE(d["messages"].contains("shapes.Order.LabelsEntry"));
  const auto& fields = d["messages"]["shapes.Contact"];
  // An optional proto3 field is held by protobuf in a oneof of its own, named with a leading
  // underscore, and the description passes that name on.
  EXPECT_EQ(fields[1], Json::parse(R"({"name":"nick","type":"string","repeated":false,"map":false,"oneof":"_nick"})"));
  EXPECT_EQ(fields[2]["oneof"], "reach");
  EXPECT_EQ(fields[3]["oneof"], "reach");
  // Protobuf stores a map as repeated entries, yet it is described with repeated false and map
  // true, and message names the type of the map's values rather than of its entries.
  EXPECT_EQ(fields[4], Json::parse(R"({"name":"items","type":"map<string, shapes.Item>","repeated":false,"map":true,"message":"shapes.Item"})"));
  EXPECT_EQ(fields[5], Json::parse(R"({"name":"states","type":"enum shapes.State","repeated":true,"map":false,"values":["STATE_UNSPECIFIED","STATE_ON"]})"));
  const auto& order = d["messages"]["shapes.Order"];
  EXPECT_EQ(order[4], Json::parse(R"({"name":"created","type":"google.protobuf.Timestamp","repeated":false,"map":false,"message":"google.protobuf.Timestamp"})"));
}

}  // namespace
}  // namespace molvek::grpc
