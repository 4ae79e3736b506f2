// The argument decoders through a real Call: every rule and edge case of the decoding texts.

#include <gtest/gtest.h>

#include <functional>

#include "app/commands/args.hpp"
#include "app/commands/record_args.hpp"
#include "shell/invoke.hpp"
#include "tests/app/fake_host.hpp"

namespace molvek_lib::testing {
namespace {

using commands::Call;

// Runs the argument decoders on Calls built over a FakeHost and reduces every table outcome to one
// line: "ok " with the value as JSON, or "error " with the full message. rendered() and outcome()
// build that line for plain values, and written() does so for records. Decoder hides the different
// result types, so a single table can hold them all and one loop can check them. The tests after
// the loop cover what a table row cannot show: repeated keys, sending through a decoded channel,
// and state lookup.
template <class T>
json rendered(const T& v) {
  // The branch is chosen at compile time, so json(v) is not instantiated for a Channel and needs
  // no conversion for it; the id stands for the channel instead.
  if constexpr (std::is_same_v<T, commands::Channel>) {
    return json{{"channel", v.id()}};
  } else {
    return json(v);
  }
}
// An empty optional prints as the word "none", so absent and null arguments look the same in the
// table. This overload has to stay above outcome(): for an optional of a standard type, the call
// there finds only the overloads declared before it.
template <class T>
json rendered(const std::optional<T>& v) {
  return v ? rendered(*v) : json("none");
}

// Because the value is dumped as JSON, text keeps its quotes: the string "7" would print as ok "7"
// and the number as ok 7, so a silent conversion would show.
template <class T>
std::string outcome(const commands::Result<T>& r) {
  return r ? "ok " + rendered(*r).dump() : "error " + r.error().message;
}

using Decoder = std::function<std::string(const Call&)>;

// The decoders under test, each bound to the key the commands give it.
const Decoder kText = [](const Call& c) { return outcome(commands::text_arg(c, "path")); };
// Absent, null and a payload that is not an object (the bare 7) all read as none. A bytes payload
// is still an error, and so is a value of the wrong type: optional covers absence only.
const Decoder kOptText = [](const Call& c) { return outcome(commands::optional_text_arg(c, "fileName")); };
// Nothing is converted to a boolean: 0 and the string "false" are both refused as the wrong type.
const Decoder kBool = [](const Call& c) { return outcome(commands::bool_arg(c, "enabled")); };
const Decoder kOptBool = [](const Call& c) { return outcome(commands::optional_bool_arg(c, "trust")); };
// One bad element fails the whole list, and the message names that element: ["a",1] complains
// about integer `1`. An empty list is accepted.
const Decoder kList = [](const Call& c) { return outcome(commands::text_list_arg(c, "ids")); };
// 65535 passes, while 65536 and -1 fail as "invalid value": they are integers, only out of range
// for u16.
const Decoder kU16 = [](const Call& c) { return outcome(commands::u16_arg(c, "port")); };
const Decoder kOptU16 = [](const Call& c) { return outcome(commands::optional_u16_arg(c, "code")); };
// 18446744073709551615 is the largest value that passes. One more no longer fits an integer, so
// the JSON parser makes it a double, and the error speaks of floating point 1.8446744073709552e19
// instead of the digits sent.
const Decoder kU64 = [](const Call& c) { return outcome(commands::u64_arg(c, "id")); };
// No key is passed; the decoder supplies "iterations" itself, as its messages show. 0 is accepted
// and kept apart from none. 1e2 is refused although it is a whole number, since the parser reads
// it as the floating point 100.0.
const Decoder kIterations = [](const Call& c) { return outcome(commands::iterations_arg(c)); };
// Reads onResult. The id is decimal and may carry a plus sign or leading zeros, so +7 and 007 both
// give 7. 4294967295 is the last id that fits; 4294967296, a minus sign, a blank or trailing text
// is refused. That message quotes the value but names neither the key nor the command.
const Decoder kChannel = [](const Call& c) { return outcome(commands::result_channel_arg(c)); };
// Reads onEvent. A missing key or a value that is no string gets the general "invalid args" text
// with key and command, unlike a badly formed channel string.
const Decoder kEvents = [](const Call& c) { return outcome(commands::event_channel_arg(c)); };

// The template argument has to be written out at each call, since T cannot be deduced from a
// lambda passed for a std::function. The writer picks which part of the record the expected line
// shows.
template <class T>
std::string written(const commands::Result<T>& r, std::function<json(const T&)> write) {
  return r ? "ok " + write(*r).dump() : "error " + r.error().message;
}
// Writes the whole record back, so the expected line also pins the defaults of the members the
// payload left out, such as the empty params and the "none" body.
const Decoder kRequest = [](const Call& c) {
  return written<molvek::model::HttpRequest>(commands::request_arg(c), [](const auto& r) { return r.to_value(); });
};
// Shows only how many requests were read; their contents are not compared here.
const Decoder kRequests = [](const Call& c) {
  return written<std::vector<molvek::model::HttpRequest>>(commands::requests_arg(c), [](const auto& list) {
    return json(list.size());
  });
};
// Keys such as "secret:token" pass through unchanged. Null is an error and not an empty map, and a
// number as a value is refused.
const Decoder kVariables = [](const Call& c) { return outcome(commands::variables_arg(c)); };
// Only timeoutMs is compared, so a row says nothing about the other options.
const Decoder kOptions = [](const Call& c) {
  return written<molvek::transport::SendOptions>(commands::options_arg(c),
                                                 [](const auto& o) { return json(o.timeoutMs); });
};
const Decoder kResponse = [](const Call& c) {
  return written<molvek::http::HttpResponse>(commands::response_arg(c), [](const auto& r) { return json(r.status); });
};
// Absent and null both give none. An empty row {} stays in the list, and a cell holding a number
// is refused rather than turned into text.
const Decoder kData = [](const Call& c) { return outcome(commands::data_arg(c)); };

// The decoder is held by pointer, so a row refers to one of the constants above without copying
// it. The expected text is the complete line, which means a change in the wording of an error has
// to be made here as well.
struct Case {
  const char* name;
  const char* command;
  const char* payload;  // JSON text, or nullptr for a bytes payload
  const Decoder* decode;
  const char* expected;
};

// Rows are grouped by decoder and mostly pair an accepted value with its nearest refused ones.
// Three kinds of error text recur: "missing required key" when the key is absent or the payload is
// not an object, "invalid type" when the JSON kind is wrong, and "invalid value" when an integer
// is out of range. Keys match by exact letter case, so "Path" counts as missing. The command name
// matters because most messages repeat it.
const Case kCases[] = {
    // required text
    {"text present", "write_text_file", R"({"path":"/tmp/x"})", &kText, R"(ok "/tmp/x")"},
    {"text missing", "write_text_file", R"({"text":"a"})", &kText,
     "error invalid args `path` for command `write_text_file`: command write_text_file missing required key path"},
    {"text null", "write_text_file", R"({"path":null})", &kText,
     "error invalid args `path` for command `write_text_file`: invalid type: null, expected a string"},
    {"text number", "write_text_file", R"({"path":5})", &kText,
     "error invalid args `path` for command `write_text_file`: invalid type: integer `5`, expected a string"},
    {"key in other letter case", "write_text_file", R"({"Path":"/tmp/x"})", &kText,
     "error invalid args `path` for command `write_text_file`: command write_text_file missing required key path"},
    {"payload not an object", "write_text_file", R"(["/tmp/x"])", &kText,
     "error invalid args `path` for command `write_text_file`: command write_text_file missing required key path"},
    {"bytes payload", "write_text_file", nullptr, &kText,
     "error invalid args `path` for command `write_text_file`: command write_text_file expected a value for key "
     "path but the IPC call used a bytes payload"},
    // optional text
    {"optional absent", "import_text", R"({"text":"x"})", &kOptText, R"(ok "none")"},
    {"optional null", "import_text", R"({"fileName":null})", &kOptText, R"(ok "none")"},
    {"optional in a non-object payload", "import_text", "7", &kOptText, R"(ok "none")"},
    {"optional given", "import_text", R"({"fileName":"a.json"})", &kOptText, R"(ok "a.json")"},
    {"optional of the wrong type", "import_text", R"({"fileName":true})", &kOptText,
     "error invalid args `fileName` for command `import_text`: invalid type: boolean `true`, expected a string"},
    {"optional with bytes", "import_text", nullptr, &kOptText,
     "error invalid args `fileName` for command `import_text`: command import_text expected a value for key "
     "fileName but the IPC call used a bytes payload"},
    // booleans
    {"bool false", "tray_set_close_to_tray", R"({"enabled":false})", &kBool, "ok false"},
    {"bool given as a string", "tray_set_close_to_tray", R"({"enabled":"false"})", &kBool,
     "error invalid args `enabled` for command `tray_set_close_to_tray`: invalid type: string \"false\", expected a "
     "boolean"},
    {"bool given as 0", "tray_set_close_to_tray", R"({"enabled":0})", &kBool,
     "error invalid args `enabled` for command `tray_set_close_to_tray`: invalid type: integer `0`, expected a "
     "boolean"},
    {"optional bool null", "mcp_answer", R"({"trust":null})", &kOptBool, R"(ok "none")"},
    {"optional bool true", "mcp_answer", R"({"trust":true})", &kOptBool, "ok true"},
    // lists of text
    {"list", "crash_discard", R"({"ids":["a","b"]})", &kList, R"(ok ["a","b"])"},
    {"empty list", "crash_discard", R"({"ids":[]})", &kList, "ok []"},
    {"list with a number", "crash_discard", R"({"ids":["a",1]})", &kList,
     "error invalid args `ids` for command `crash_discard`: invalid type: integer `1`, expected a string"},
    {"list given as text", "crash_discard", R"({"ids":"a"})", &kList,
     "error invalid args `ids` for command `crash_discard`: invalid type: string \"a\", expected a sequence"},
    // unsigned integers: both sides of each limit, no rounding, no text
    {"iterations 0", "run_collection", R"({"iterations":0})", &kIterations, "ok 0"},
    {"iterations absent", "run_collection", R"({})", &kIterations, R"(ok "none")"},
    {"iterations null", "run_collection", R"({"iterations":null})", &kIterations, R"(ok "none")"},
    {"iterations 2.5", "run_collection", R"({"iterations":2.5})", &kIterations,
     "error invalid args `iterations` for command `run_collection`: invalid type: floating point `2.5`, expected "
     "u64"},
    {"iterations -1", "run_collection", R"({"iterations":-1})", &kIterations,
     "error invalid args `iterations` for command `run_collection`: invalid value: integer `-1`, expected u64"},
    {"iterations as a string of digits", "run_collection", R"({"iterations":"7"})", &kIterations,
     "error invalid args `iterations` for command `run_collection`: invalid type: string \"7\", expected u64"},
    {"iterations 1e2", "run_collection", R"({"iterations":1e2})", &kIterations,
     "error invalid args `iterations` for command `run_collection`: invalid type: floating point `100.0`, expected "
     "u64"},
    {"u64 maximum", "mcp_answer", R"({"id":18446744073709551615})", &kU64, "ok 18446744073709551615"},
    {"u64 beyond 64 bits", "mcp_answer", R"({"id":18446744073709551616})", &kU64,
     "error invalid args `id` for command `mcp_answer`: invalid type: floating point `1.8446744073709552e19`, "
     "expected u64"},
    {"u16 maximum", "mock_start", R"({"port":65535})", &kU16, "ok 65535"},
    {"u16 65536", "mock_start", R"({"port":65536})", &kU16,
     "error invalid args `port` for command `mock_start`: invalid value: integer `65536`, expected u16"},
    {"u16 negative", "mock_start", R"({"port":-1})", &kU16,
     "error invalid args `port` for command `mock_start`: invalid value: integer `-1`, expected u16"},
    {"optional u16 absent", "ws_close", R"({"id":"s"})", &kOptU16, R"(ok "none")"},
    {"optional u16 1000", "ws_close", R"({"code":1000})", &kOptU16, "ok 1000"},
    // channels
    {"channel", "run_collection", R"({"onResult":"__CHANNEL__:7"})", &kChannel, R"(ok {"channel":7})"},
    {"channel with a plus sign", "run_collection", R"({"onResult":"__CHANNEL__:+7"})", &kChannel,
     R"(ok {"channel":7})"},
    {"channel with leading zeros", "run_collection", R"({"onResult":"__CHANNEL__:007"})", &kChannel,
     R"(ok {"channel":7})"},
    {"channel 2^32-1", "run_collection", R"({"onResult":"__CHANNEL__:4294967295"})", &kChannel,
     R"(ok {"channel":4294967295})"},
    {"channel 2^32", "run_collection", R"({"onResult":"__CHANNEL__:4294967296"})", &kChannel,
     "error invalid channel value `__CHANNEL__:4294967296`, expected a string in the `__CHANNEL__:ID` format"},
    {"channel negative", "run_collection", R"({"onResult":"__CHANNEL__:-1"})", &kChannel,
     "error invalid channel value `__CHANNEL__:-1`, expected a string in the `__CHANNEL__:ID` format"},
    {"channel without id", "run_collection", R"({"onResult":"__CHANNEL__:"})", &kChannel,
     "error invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format"},
    {"channel plus alone", "run_collection", R"({"onResult":"__CHANNEL__:+"})", &kChannel,
     "error invalid channel value `__CHANNEL__:+`, expected a string in the `__CHANNEL__:ID` format"},
    {"channel with a blank", "run_collection", R"({"onResult":"__CHANNEL__: 7"})", &kChannel,
     "error invalid channel value `__CHANNEL__: 7`, expected a string in the `__CHANNEL__:ID` format"},
    {"channel with trailing text", "run_collection", R"({"onResult":"__CHANNEL__:7x"})", &kChannel,
     "error invalid channel value `__CHANNEL__:7x`, expected a string in the `__CHANNEL__:ID` format"},
    {"channel prefix in lower case", "run_collection", R"({"onResult":"__channel__:7"})", &kChannel,
     "error invalid channel value `__channel__:7`, expected a string in the `__CHANNEL__:ID` format"},
    {"empty channel string", "run_collection", R"({"onResult":""})", &kChannel,
     "error invalid channel value ``, expected a string in the `__CHANNEL__:ID` format"},
    {"channel that is a number", "ws_connect", R"({"onEvent":7})", &kEvents,
     "error invalid args `onEvent` for command `ws_connect`: invalid type: integer `7`, expected a string"},
    {"channel missing", "ws_connect", R"({})", &kEvents,
     "error invalid args `onEvent` for command `ws_connect`: command ws_connect missing required key onEvent"},
    // records, through their own readers
    {"request", "send_request", R"({"request":{"method":"POST","url":"https://a.test"}})", &kRequest,
     R"(ok {"id":"","name":"","method":"POST","url":"https://a.test","params":[],"headers":[],"body":{"type":"none"},"auth":{"type":"none"}})"},
    {"request missing", "send_request", R"({"variables":{},"options":{}})", &kRequest,
     "error invalid args `request` for command `send_request`: command send_request missing required key request"},
    {"request in other letter case", "send_request", R"({"Request":{"method":"GET","url":"u"}})", &kRequest,
     "error invalid args `request` for command `send_request`: command send_request missing required key request"},
    {"request without url", "send_request", R"({"request":{"method":"GET"}})", &kRequest,
     "error invalid args `request` for command `send_request`: missing field `url`"},
    {"requests", "export_http", R"({"requests":[{"method":"GET","url":"a"},{"method":"GET","url":"b"}]})",
     &kRequests, "ok 2"},
    {"requests not a list", "export_http", R"({"requests":{}})", &kRequests,
     "error invalid args `requests` for command `export_http`: invalid type: map, expected a sequence"},
    {"variables", "send_request", R"({"variables":{"host":"a.test","secret:token":"t"}})", &kVariables,
     R"(ok {"host":"a.test","secret:token":"t"})"},
    {"variable holding a number", "send_request", R"({"variables":{"n":1}})", &kVariables,
     "error invalid args `variables` for command `send_request`: invalid type: integer `1`, expected a string"},
    {"variables null", "send_request", R"({"variables":null})", &kVariables,
     "error invalid args `variables` for command `send_request`: invalid type: null, expected a map"},
    {"options", "send_request", R"({"options":{"timeoutMs":5}})", &kOptions, "ok 5"},
    {"options null", "network_test", R"({"options":null})", &kOptions,
     "error invalid args `options` for command `network_test`: invalid type: null, expected struct SendOptions"},
    {"response without status", "suggest_tests", R"({"response":{}})", &kResponse,
     "error invalid args `response` for command `suggest_tests`: missing field `status`"},
    {"data absent", "run_collection", R"({})", &kData, R"(ok "none")"},
    {"data null", "run_collection", R"({"data":null})", &kData, R"(ok "none")"},
    {"data rows", "run_collection", R"({"data":[{"a":"1"},{}]})", &kData, R"(ok [{"a":"1"},{}])"},
    {"data row with a number", "run_collection", R"({"data":[{"a":1}]})", &kData,
     "error invalid args `data` for command `run_collection`: invalid type: integer `1`, expected a string"},
};

// One host serves every row, while each row gets its own record and call. The row's name is
// attached to a failure, and EXPECT lets the remaining rows run after one fails.
TEST(CommandArgs, DecodersFollowTheRulesAndTexts) {
  FakeHost host;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_shared<CallRecord>();
    // A null payload pointer selects the bytes form. The rows that use it expect an error about
    // the kind of payload, so the three byte values have no influence.
    commands::Payload payload = c.payload ? commands::Payload(json::parse(c.payload))
                                          : commands::Payload(std::vector<std::uint8_t>{1, 2, 3});
    Call call = make_payload_call(host, record, c.command, std::move(payload));
    EXPECT_EQ((*c.decode)(call), c.expected);
  }
}

// When a key is repeated, the last value wins.
TEST(CommandArgs, LastDuplicateKeyIsTheArgument) {
  FakeHost host;
  auto record = std::make_shared<CallRecord>();
  // The text goes through the shell's own parse_payload here, whereas the table rows use
  // json::parse directly.
  auto payload = molvek::shell::parse_payload(R"({"path":"first","path":"second"})");
  ASSERT_TRUE(payload);
  Call call = make_payload_call(host, record, "write_text_file", commands::Payload(std::move(*payload)));
  EXPECT_EQ(outcome(commands::text_arg(call, "path")), R"(ok "second")");
}

// Decodes a channel and then uses it. The id is sent as "+42" and must arrive as plain 42 on every
// message, so the sign affects reading only.
TEST(CommandArgs, ChannelSendsReachTheCallingPageInOrder) {
  FakeHost host;
  auto record = std::make_shared<CallRecord>();
  Call call = make_call(host, record, "run_collection", R"({"onResult":"__CHANNEL__:+42"})");
  auto channel = commands::result_channel_arg(call);
  ASSERT_TRUE(channel);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(channel->send(json{{"n", i}}));
  auto messages = record->messages();
  // This has to stop the test on a wrong count, because the loop below indexes three messages.
  ASSERT_EQ(messages.size(), 3u);
  // The payloads carry 0, 1 and 2, so a swapped, lost or repeated message shows up as a wrong n.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(messages[i].first, 42u);
    EXPECT_EQ(messages[i].second, (json{{"n", i}}));
  }
}

// State is looked up by type, so two empty types are enough: one is put in the registry and the
// other never is.
struct Registered {};
struct NeverRegistered {};

TEST(CommandArgs, StateLookupNamesTheKeyAndCommand) {
  FakeHost host;
  ASSERT_TRUE(host.registry.manage<Registered>());
  auto record = std::make_shared<CallRecord>();
  Call call = make_call(host, record, "load_test_stop", R"({"id":"x"})");
  // The key "tests" does not select the state; the type does. It is passed so that the error can
  // name it, as the second lookup shows.
  auto found = commands::state_arg<Registered>(call, "tests");
  ASSERT_TRUE(found);
  // Compares with what the registry itself returns for the type, so a lookup that succeeds with
  // something else still fails.
  EXPECT_EQ(*found, host.registry.try_state<Registered>());
  auto missing = commands::state_arg<NeverRegistered>(call, "tests");
  ASSERT_FALSE(missing);
  // This text has its own form, without the "invalid args" opening of the decoders, but it still
  // names both the field and the command.
  EXPECT_EQ(missing.error().message,
            "state not managed for field `tests` on command `load_test_stop`. You must call `.manage()` before using "
            "this command");
}

}  // namespace
}  // namespace molvek_lib::testing
