// The response record's JSON both ways, body and query encoding, trace headers and phase times.

#include <gtest/gtest.h>

#include <set>

#include "core/http/capture.hpp"
#include "core/http/encoding.hpp"
#include "core/http/response.hpp"
#include "core/http/trace.hpp"

namespace molvek::http {
namespace {

// A record without traceId, sentAtMs, timeline and network, which the reader must accept as
// absent. Each call parses it anew, so a test may change its copy without touching the next case.
Json minimal() {
  return Json::parse(R"({"status":200,"statusText":"OK","headers":[["a","1"]],"body":"x","bodyIsBase64":false,
                         "sizeBytes":1,"timeMs":5,"finalUrl":""})");
}

TEST(ResponseRecord, SavedExampleReadsAndWritesBack) {
  auto r = HttpResponse::from_value(minimal());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->traceId);
  EXPECT_EQ(r->sentAtMs, 0u);
  EXPECT_FALSE(r->timeline);
  // Absent parts are not written alike: traceId and network come out as null and sentAtMs as 0,
  // while a missing timeline gets no key at all.
  EXPECT_EQ(r->serialize(),
            R"({"status":200,"statusText":"OK","headers":[["a","1"]],"body":"x","bodyIsBase64":false,"sizeBytes":1,)"
            R"("timeMs":5,"finalUrl":"","traceId":null,"sentAtMs":0,"network":null})");
}

TEST(ResponseRecord, EmptyExchangeIsWrittenWithAllKeys) {
  HttpResponse r;
  r.timeline = NetworkLog{{Exchange{}}};
  // JSON has no infinity, so this value must reach the text as null instead of making the record
  // unreadable.
  r.timeline->exchanges[0].timing.wait = std::numeric_limits<double>::infinity();
  // The empty optional is expected to leave no key behind, unlike the null fields of an exchange.
  r.sse = SseStream{{SseEvent{"message", "d", std::nullopt, 0, false, 3}}, true};
  auto j = Json::parse(r.serialize());
  const auto& ex = j["timeline"]["exchanges"][0];
  std::vector<std::string> keys;
  // Keys are collected in iteration order and the expected list is not alphabetical, so the test
  // pins the order of writing as well as the set of keys.
  for (auto it = ex.begin(); it != ex.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"method", "url", "requestHeaders", "requestBody", "status", "statusText",
                                            "responseHeaders", "httpVersion", "remoteAddr", "localAddr", "resolved",
                                            "reused", "tls", "timing", "error"}));
  EXPECT_TRUE(ex["status"].is_null());
  EXPECT_TRUE(ex["timing"]["wait"].is_null());
  // Whole numbers keep their ".0", which shows that the phases are written as floating point.
  EXPECT_EQ(ex["timing"].dump(), R"({"start":0.0,"prepare":0.0,"dns":0.0,"connect":0.0,"tls":0.0,"wait":null,"download":0.0,"total":0.0})");
  EXPECT_EQ(j["sse"].dump(), R"({"events":[{"event":"message","data":"d","retry":0,"comment":false,"atMs":3}],"stopped":true})");
  // An empty object is a valid exchange.
  auto back = read_exchange(Json::object());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Exchange{});
}

// Each case breaks a valid record in one way and compares the whole message. The missing-field
// case erases body before statusText, yet statusText must be named: the reader's field order
// decides, not the order of erasing.
TEST(ResponseRecord, ReadingFaults) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* message;
  } cases[] = {
      {"not an object", [](Json& j) { j = Json("x"); }, "invalid type: string \"x\", expected struct HttpResponse"},
      {"first missing field in table order", [](Json& j) { j.erase("body"); j.erase("statusText"); }, "missing field `statusText`"},
      {"status out of range", [](Json& j) { j["status"] = 70000; }, "invalid value: integer `70000`, expected u16"},
      {"negative size", [](Json& j) { j["sizeBytes"] = -1; }, "invalid value: integer `-1`, expected u64"},
      {"fractional time", [](Json& j) { j["timeMs"] = 1.5; }, "invalid type: floating point `1.5`, expected u64"},
      {"null sentAtMs", [](Json& j) { j["sentAtMs"] = nullptr; }, "invalid type: null, expected u64"},
      {"pair of three", [](Json& j) { j["headers"] = Json::parse(R"([["a","b","c"]])"); },
       "invalid length 3, expected fewer elements in array"},
      {"pair of one", [](Json& j) { j["headers"] = Json::parse(R"([["a"]])"); }, "invalid length 1, expected a tuple of size 2"},
      {"null timing phase",
       [](Json& j) { j["timeline"] = Json::parse(R"({"exchanges":[{"timing":{"dns":null}}]})"); },
       "invalid type: null, expected f64"},
      {"unknown header source",
       [](Json& j) {
         // The fault sits three levels down, but the expected message names only the bad value and
         // the allowed ones, not the path to it.
         j["timeline"] = Json::parse(R"({"exchanges":[{"requestHeaders":[{"name":"a","value":"b","source":"proxy"}]}]})");
       },
       "unknown variant `proxy`, expected one of `request`, `client`, `cookie`, `trace`"},
      {"timeline without exchanges", [](Json& j) { j["timeline"] = Json::object(); }, "missing field `exchanges`"},
      {"bad proxy mode", [](Json& j) { j["network"] = Json::parse(R"({"proxyMode":"System"})"); },
       "unknown variant `System`, expected one of `system`, `none`, `manual`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json j = minimal();
    c.change(j);
    auto r = HttpResponse::from_value(j);
    // A fatal check, since error() may only be read from a failed result; it ends the whole test,
    // so later cases do not run after it fails.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(ResponseRecord, LenientReads) {
  Json j = minimal();
  // Unknown keys are skipped whatever they hold, so a record with additional fields still reads.
  j["unknown"] = Json::parse(R"({"anything":[1,2]})");
  // Three leniencies in one exchange: absent fields take their defaults, the integer 12 is
  // accepted for a floating point phase, and a source may be an object whose single key is the
  // variant, here {"cookie":null} for "cookie".
  j["timeline"] = Json::parse(R"({"exchanges":[{"timing":{"dns":12},"requestHeaders":[{"name":"c","value":"v","source":{"cookie":null}}]}]})");
  // An empty object is not the same as null or absent: it yields a network record filled with
  // defaults, which the last three checks read.
  j["network"] = Json::object();
  auto r = HttpResponse::from_value(j);
  ASSERT_TRUE(r) << r.error().message;
  const auto& ex = r->timeline->exchanges[0];
  EXPECT_EQ(ex.timing.dns, 12.0);
  EXPECT_EQ(ex.requestHeaders[0].source, HeaderSource::cookie);
  EXPECT_EQ(r->network->proxyMode, transport::ProxyMode::system);
  EXPECT_FALSE(r->network->verifyTls);
  EXPECT_EQ(r->network->customCa, 0u);
}

TEST(ResponseRecord, ErrorValue) {
  EXPECT_EQ(error_value(SendError{make_error(Errc::network, "OAuth 2.0: nope"), std::nullopt}).dump(), R"({"message":"OAuth 2.0: nope","timeline":null})");
  // The parentheses matter: vector(2) makes two default exchanges. An empty optional, as in the
  // line above, gives a null timeline instead.
  auto v = error_value(SendError{make_error(Errc::network, "boom"), std::vector<Exchange>(2)});
  ASSERT_EQ(v["timeline"]["exchanges"].size(), 2u);
  // The 15 keys are those listed in EmptyExchangeIsWrittenWithAllKeys; a field added to the
  // exchange changes both tests.
  EXPECT_EQ(v["timeline"]["exchanges"][1].size(), 15u);
}

TEST(FormEncoding, PercentEncodeAndQuery) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a b&c=d/\xC3\xA9", "a+b%26c%3Dd%2F%C3%A9"}, {"*-._~", "*-._%7E"}, {"+", "%2B"}, {"", ""}};
  // Form rules, not general URL rules: a blank becomes "+", so a real "+" must become %2B, and "~"
  // is escaped while "*" is not. Escapes work on bytes, so the two UTF-8 bytes of one accented
  // letter give %C3%A9.
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
  // A pair with empty name and value still leaves its "=", so no pair vanishes from the query.
  EXPECT_EQ(encode_query({{"q", "x y"}, {"", ""}}), "q=x+y&=");
  EXPECT_EQ(encode_query({}), "");
}

// One decoder serves form text ("+" is a space), paths and headers ("+" is itself).
TEST(Encoding, PercentDecodeBytes) {
  struct Case {
    const char* in;
    const char* form;
    const char* literal;
  } cases[] = {
      {"a+b%20c", "a b c", "a+b c"},      {"%c3%A9", "\xC3\xA9", "\xC3\xA9"},  // either case of hex
      {"100%", "100%", "100%"},            {"%4", "%4", "%4"},                   // a "%" that starts no escape
      {"%zz%41", "%zzA", "%zzA"},          {"ab%41", "abA", "abA"},              // an escape at the very end
      {"%FF", "\xFF", "\xFF"},           {"", "", ""},
  };
  // A broken escape is copied as it stands and decoding goes on behind it: "%zz%41" keeps "%zz"
  // and still turns "%41" into "A".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(percent_decode_bytes(c.in, PlusSign::space), c.form);
    EXPECT_EQ(percent_decode_bytes(c.in, PlusSign::literal), c.literal);
  }
  // EF BF BD is U+FFFD in UTF-8. This form also reads "+" as a blank, like PlusSign::space.
  EXPECT_EQ(percent_decode("%FF+x"), "\xEF\xBF\xBD x");  // the text form replaces a bad byte
}

TEST(Multipart, Framing) {
  const std::string b = "B";
  // The boundary is passed in here so that the bytes can be compared exactly; the last argument
  // holds the contents of the file parts, none in this case.
  EXPECT_EQ(multipart_bytes({{"a", "1", false}}, b, {}),
            "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--B--\r\n");
  // Without parts there is not even a closing boundary line.
  EXPECT_EQ(multipart_bytes({}, b, {}), "");
  // Names go between quotes as browsers write them: UTF-8 and blanks as they are, the quote and
  // line breaks percent-encoded; name*= is not form data (RFC 7578 4.2).
  EXPECT_EQ(multipart_bytes({{"\xC3\xA9 x", "v", false}}, b, {}),
            "--B\r\nContent-Disposition: form-data; name=\"\xC3\xA9 x\"\r\n\r\nv\r\n--B--\r\n");
  // Were the line break kept, "X-Evil: 1" would become a header line of the part; as %0D%0A it
  // stays inside the quoted name.
  EXPECT_EQ(multipart_bytes({{"na\"me\r\nX-Evil: 1\t%/#?", "v", false}}, b, {}),
            "--B\r\nContent-Disposition: form-data; name=\"na%22me%0D%0AX-Evil: 1%09%/#?\"\r\n\r\nv\r\n--B--\r\n");
  EXPECT_EQ(multipart_bytes({{"a\\b", "v", false}}, b, {}), "--B\r\nContent-Disposition: form-data; name=\"a\\b\"\r\n\r\nv\r\n--B--\r\n");  // as browsers
  // Only the last component of the path is sent as file name. The contents come from the third
  // argument, so no such file has to exist.
  EXPECT_EQ(multipart_bytes({{"f", "/d/some dir/da\"ta.bin", true}}, b, {"XY"}),
            "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"da%22ta.bin\"\r\nContent-Type: application/octet-stream\r\n\r\nXY\r\n--B--\r\n");
  // A file name by the same rule as a field name: a backslash stays single, line breaks are %0D%0A.
  EXPECT_EQ(multipart_bytes({{"f", "/d/a\\b\r\nc.bin", true}}, b, {"XY"}),
            "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\\b%0D%0Ac.bin\"\r\nContent-Type: application/octet-stream\r\n\r\nXY\r\n--B--\r\n");
  // A path ending in ".." has no file name to give, so filename is empty but still present, which
  // keeps the part a file part.
  EXPECT_EQ(multipart_bytes({{"f", "/d/..", true}}, b, {""}),
            "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"\"\r\nContent-Type: application/octet-stream\r\n\r\n\r\n--B--\r\n");

  auto m = build_multipart({{"a", "1", false}});
  ASSERT_TRUE(m);
  // RFC 2046 allows a boundary of at most 70 characters.
  EXPECT_EQ(m->boundary.size(), 67u);
  EXPECT_EQ(m->boundary.find_first_not_of("0123456789abcdef-"), std::string::npos);
  // Every build draws a new boundary, even for equal or empty parts.
  EXPECT_NE(build_multipart({})->boundary, m->boundary);
  auto missing = build_multipart({{"f", "/no/such", true}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "could not read file /no/such: No such file or directory");
  // A directory exists and could be opened, so it is refused by its type and not by an error of
  // the system.
  auto dir = build_multipart({{"f", "/tmp", true}});
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message, "could not read file /tmp: it is not a regular file");
}

TEST(TraceHeaders, Rules) {
  // An id of nullopt means that no trace id may be reported, while "" means one that is present
  // but empty. The id is the text between the first two dashes of the user's traceparent:
  // "00-abc-def-01" gives "abc" and "00-" gives "". With no dash there is no id, and no header is
  // added either.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> id;  // "*" for a fresh one
    std::vector<std::string> added;
  } cases[] = {
      {"fresh", {}, "*", {"traceparent", "x-request-id"}},
      {"user traceparent in any case", {{"TraceParent", "00-abc-def-01"}}, "abc", {"x-request-id"}},
      {"user request id", {{"X-Request-Id", "r"}}, "*", {"traceparent"}},
      {"no dash: nothing", {{"traceparent", "0001"}}, std::nullopt, {}},
      {"two digits and a dash", {{"traceparent", "00-"}}, "", {"x-request-id"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = trace_headers(c.headers);
    std::vector<std::string> names;
    for (const auto& h : t.add) names.push_back(h.first);
    // The order counts too: traceparent goes before x-request-id.
    EXPECT_EQ(names, c.added);
    ASSERT_EQ(t.traceId.has_value(), c.id.has_value());
    if (c.id && *c.id != "*") {
      EXPECT_EQ(*t.traceId, *c.id);
    }
    if (c.id && *c.id == "*") {
      ASSERT_EQ(t.traceId->size(), 32u);
      // A fresh id is a version 4 UUID without its dashes: digit 12 is the version and digit 16
      // the variant, one of 8, 9, a or b.
      EXPECT_EQ((*t.traceId)[12], '4');
      EXPECT_NE(std::string("89ab").find((*t.traceId)[16]), std::string::npos);
      if (!t.add.empty() && t.add[0].first == "traceparent") {
        // 55 is 2 + 1 + 32 + 1 + 16 + 1 + 2: version, trace id, parent id and flags with three
        // dashes between them. The first 36 characters are "00-", the id and a dash.
        EXPECT_EQ(t.add[0].second.size(), 55u);
        EXPECT_EQ(t.add[0].second.substr(0, 36), "00-" + *t.traceId + "-");
      }
    }
  }
  // Compares two optionals, so it would also fail if neither call made an id.
  EXPECT_NE(trace_headers({}).traceId, trace_headers({}).traceId);
}

TEST(PhaseTimes, CursorWalksForward) {
  auto o = Clock::now() - std::chrono::seconds(1);  // every mark lies in the past, as in a real hop
  auto at = [&](int ms) { return o + std::chrono::milliseconds(ms); };
  struct Case {
    const char* name;
    // Marks are filled by position and those left out stay empty. In the first case the cursor
    // goes 1, 2, 5, 9, 20, 30, 35, giving 1, 3, 4, 11, 10 and 5, in total 34; the fourth mark, at
    // 2, lies behind the cursor and does not pull it back. In the case cut at the end, the mark at
    // 8 counts as 6, so connect is 6 - 1 = 5 and the head at 5 leaves nothing for waiting or
    // download.
    HopMarks marks;
    std::optional<Clock::time_point> head, end;
    Timing expect;
  } cases[] = {
      {"TLS over a looked-up name",
       {at(1), at(2), at(5), at(2), at(9), at(20)}, at(30), at(35),
       {1, 1, 3, 4, 11, 10, 5, 34}},
      {"kept-alive connection, nothing known but the head", {at(0), {}, {}, {}, {}, {}}, at(7), at(9), {0, 7, 0, 0, 0, 0, 2, 9}},
      {"kept-alive connection: waits from the request going out", {at(0), {}, {}, {}, {}, {}, at(1)}, at(7), at(9),
       {0, 1, 0, 0, 0, 6, 2, 9}},
      {"a redirect hop starts later in the send", {at(40), {}, {}, {}, {}, {}, at(42)}, at(642), at(643),
       {40, 2, 0, 0, 0, 600, 1, 603}},
      {"marks past the end are cut at it", {at(0), {}, {}, at(1), {}, at(8)}, at(5), at(6), {0, 1, 0, 5, 0, 0, 0, 6}},
      {"IP address, plain", {at(0), {}, {}, at(1), {}, at(3)}, at(4), at(4), {0, 1, 0, 2, 0, 1, 0, 4}},
      {"failed lookup: the rest is the lookup", {at(0), at(1), {}, at(1), {}, {}}, {}, {}, {0, 1, -1, 0, 0, 0, 0, -1}},
      {"failed handshake: the rest is TLS", {at(0), {}, {}, at(1), at(3), {}}, {}, {}, {0, 1, 0, 2, -1, 0, 0, -1}},
      {"no head on a kept-alive connection: the rest is waiting", {at(0), {}, {}, {}, {}, {}, at(2)}, {}, {},
       {0, 2, 0, 0, 0, -1, 0, -1}},
      {"no start", {}, at(3), at(4), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = timing(c.marks, o, c.head, c.end);
    // -1: the phase a failed hop was in when it was closed, which runs until then.
    auto expect_phase = [](double got, double want) {
      if (want >= 0) {
        EXPECT_DOUBLE_EQ(got, want);
      } else {
        // The length depends on when timing() reads the clock, so only its sign can be checked.
        EXPECT_GT(got, 0.0);
      }
    };
    // The start is known even for a failed hop, so it is compared exactly; it is an offset from
    // the send's origin and not part of the sum below.
    EXPECT_DOUBLE_EQ(t.start, c.expect.start);
    expect_phase(t.prepare, c.expect.prepare);
    expect_phase(t.dns, c.expect.dns);
    expect_phase(t.connect, c.expect.connect);
    expect_phase(t.tls, c.expect.tls);
    expect_phase(t.wait, c.expect.wait);
    expect_phase(t.download, c.expect.download);
    expect_phase(t.total, c.expect.total);
    // Holds for failed hops as well: no time may be lost between phases or counted twice.
    EXPECT_NEAR(t.prepare + t.dns + t.connect + t.tls + t.wait + t.download, t.total, 1e-9);
  }
}

}  // namespace
}  // namespace molvek::http
