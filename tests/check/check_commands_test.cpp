/*
 * Sends JSON payloads to the check_response and suggest_tests commands through the real dispatcher
 * and compares the complete answer as one line of text. Key order, defaults and error wording are
 * therefore all part of what is checked. Each call gets a fresh host and record, so nothing
 * carries over from one to the next.
 */
#include <gtest/gtest.h>

#include "app/commands/dispatcher.hpp"
#include "tests/app/fake_host.hpp"

namespace molvek_lib::check {
namespace {

// The record is shared with the call's answer callback, and waiting on it covers answers given
// later from another thread. If none comes within the bound, the result is "unanswered" and the
// comparison fails instead of hanging.
std::string call(const std::string& name, const std::string& payload) {
  testing::FakeHost host;
  auto record = std::make_shared<testing::CallRecord>();
  EXPECT_TRUE(commands::invoke_handler(testing::make_call(host, record, name, payload)));
  return testing::show(record->wait());
}

// Its values return in the expected answers: status 200, 12 ms, and a body with id 7 and name Ann.
// The body is a JSON document inside a JSON string, hence the escaped quotes.
constexpr const char* kResponse =
    R"({"status":200,"statusText":"OK","headers":[["Content-Type","application/json"]],"body":"{\"id\":7,\"name\":\"Ann\"}",)"
    R"("bodyIsBase64":false,"sizeBytes":20,"timeMs":12,"finalUrl":"","traceId":null,"sentAtMs":0})";

// Extraction runs before the assertions: $.id first sets uid to 7, and only then can "{{uid}}" be
// filled in. "{{ok}}" comes from the caller's variables, and the answer lists only the extracted
// ones.
TEST(CheckResponseCommand, VariablesThenAssertions) {
  const std::string payload = std::string(R"({"request":{"method":"GET","url":"http://h/",)") +
                              R"("extract":[{"variable":"uid","path":"$.id"}],)" +
                              R"("assertions":[{"source":"status","op":"eq","expected":"{{ok}}"},)" +
                              R"({"path":"$.id","op":"eq","expected":"{{uid}}"},{"path":"$.name","op":"matches","expected":"B*"}]},)" +
                              R"("response":)" + kResponse + R"(,"variables":{"ok":"200"}})";
  // The echoed assertion keeps its placeholder and shows the defaults for omitted fields (source
  // body, empty path, enabled), while the message has the filled-in value. The number 7 is
  // reported as text. A failed assertion, Ann against B*, still gives an "ok" answer, since the
  // command itself succeeded.
  EXPECT_EQ(call("check_response", payload),
            R"(ok {"variables":{"uid":"7"},"assertions":[)"
            R"({"assertion":{"source":"status","path":"","op":"eq","expected":"{{ok}}","enabled":true},"passed":true,"actual":"200","message":"status == 200"},)"
            R"({"assertion":{"source":"body","path":"$.id","op":"eq","expected":"{{uid}}","enabled":true},"passed":true,"actual":"7","message":"$.id == 7"},)"
            R"({"assertion":{"source":"body","path":"$.name","op":"matches","expected":"B*","enabled":true},"passed":false,"actual":"Ann","message":"$.name matches B*: got Ann"}]})");
}

// Arguments are decoded as request, response, variables, and the first failure is the one
// reported. "{}" lacks all three but names request.
TEST(CheckResponseCommand, ArgumentErrorsInDecodingOrder) {
  // Method and url are enough for a valid request, so the later rows get past it to the next
  // argument.
  const std::string request = R"("request":{"method":"GET","url":"u"})";
  const std::string response = std::string(R"("response":)") + kResponse;
  struct Case {
    std::string payload;
    std::string want;
  };
  // The rows with a faulty request also lack a response, which proves the order. 70000 is above
  // 65535, the largest u16, and is refused rather than wrapped.
  const Case kCases[] = {
      {"{}", "error \"invalid args `request` for command `check_response`: command check_response missing required key request\""},
      {R"({"request":{"url":"u"}})", "error \"invalid args `request` for command `check_response`: missing field `method`\""},
      {R"({"request":{"method":"GET","url":"u","assertions":[{"source":"cookie","op":"eq"}]}})",
       "error \"invalid args `request` for command `check_response`: unknown variant `cookie`, expected one of `body`, `header`, `status`, `time`\""},
      {R"({"request":{"method":"GET","url":"u","assertions":[{"op":"like"}]}})",
       "error \"invalid args `request` for command `check_response`: unknown variant `like`, expected one of `eq`, `ne`, `lt`, `lte`, `gt`, `gte`, `contains`, `notContains`, `exists`, `notExists`, `matches`\""},
      {"{" + request + "}", "error \"invalid args `response` for command `check_response`: command check_response missing required key response\""},
      {"{" + request + R"(,"response":{"status":70000}})",
       "error \"invalid args `response` for command `check_response`: invalid value: integer `70000`, expected u16\""},
      {"{" + request + "," + response + "}",
       "error \"invalid args `variables` for command `check_response`: command check_response missing required key variables\""},
      {"{" + request + "," + response + R"(,"variables":{"a":1}})",
       "error \"invalid args `variables` for command `check_response`: invalid type: integer `1`, expected a string\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(call("check_response", c.payload), c.want);
  }
}

// Each suggestion is already evaluated against the response it came from, so it carries a verdict,
// an actual value and a message.
TEST(SuggestTestsCommand, RulesThroughTheCommandLayer) {
  // The suggested header path is in lower case yet finds Content-Type, so the lookup ignores case.
  // Both body fields get an exists test, but only id is offered for extraction.
  EXPECT_EQ(call("suggest_tests", std::string(R"({"response":)") + kResponse + "}"),
            R"(ok {"source":"rules","summary":null,"tests":[)"
            R"({"assertion":{"source":"status","path":"","op":"eq","expected":"200","enabled":true},"reason":"Fails when the endpoint starts returning a different status","passed":true,"actual":"200","message":"status == 200"},)"
            R"({"assertion":{"source":"time","path":"","op":"lt","expected":"200","enabled":true},"reason":"Took 12 ms now; catches big slowdowns","passed":true,"actual":"12","message":"time (ms) < 200"},)"
            R"({"assertion":{"source":"header","path":"content-type","op":"contains","expected":"application/json","enabled":true},"reason":"Clients parse the body by this type","passed":true,"actual":"application/json","message":"header content-type contains application/json"},)"
            R"({"assertion":{"source":"body","path":"$.id","op":"exists","expected":"","enabled":true},"reason":"`id` is always returned","passed":true,"actual":"7","message":"$.id exists"},)"
            R"({"assertion":{"source":"body","path":"$.name","op":"exists","expected":"","enabled":true},"reason":"`name` is always returned","passed":true,"actual":"Ann","message":"$.name exists"}],)"
            R"("extract":[{"extraction":{"variable":"id","source":"body","path":"$.id","enabled":true},"reason":"Reuse `id` in the next request","value":"7"}]})");
  EXPECT_EQ(call("suggest_tests", "{}"),
            "error \"invalid args `response` for command `suggest_tests`: command suggest_tests missing required key response\"");
  // A status given as text is refused, not converted. The quotes around 200 are escaped because
  // the error is itself shown as a JSON string.
  EXPECT_EQ(call("suggest_tests", R"({"response":{"status":"200"}})"),
            "error \"invalid args `response` for command `suggest_tests`: invalid type: string \\\"200\\\", expected u16\"");
}

}  // namespace
}  // namespace molvek_lib::check
