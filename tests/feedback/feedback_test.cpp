/*
 * Checks feedback from the JSON body up to the request on the wire. Tables of cases first call the
 * functions that build the body and word a refusal, with no network involved. The send tests then
 * run the feedback_send command through the dispatcher with a fake host, mostly against a loopback
 * peer that logs requests and plays back chosen answers. Environment variables belong to the whole
 * process, so a test that sets one here unsets it before it ends.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "app/commands/dispatcher.hpp"
#include "app/feedback/feedback.hpp"
#include "tests/app/fake_host.hpp"
#include "app/service/service.hpp"
#include "tests/feedback/peer.hpp"
#include "tests/support/loopback.hpp"

namespace molvek_lib::feedback {
namespace {

using namespace molvek_lib::service;

using testing::show;

// The members are app version, system, architecture and bundle. The expected bodies below spell
// them out as literals, so a change here must be made there too.
const SystemInfo kInfo{"1.0.9", "linux", "x86_64", "dev"};

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Leaves email and view unset; the cases that need them add them through the with lambda.
Feedback note(std::string kind, std::string message, bool system = false) {
  Feedback f;
  f.kind = std::move(kind);
  f.message = std::move(message);
  f.system = system;
  return f;
}

TEST(FeedbackPost, MessageLimits) {
  struct Case {
    const char* name;
    std::string message;
    std::string result;  // the posted message's length or the error text
  };
  const std::string astral = "\xF0\x9F\x98\x80";  // one scalar value, four bytes
  // The limit counts characters after trimming, not bytes. 5000 four-byte characters pass and are
  // reported as 20000, because size() counts bytes, while 5001 of them fail. Blanks around a text
  // of 5000 letters do not push it over the limit, and white space beyond ASCII counts as blank
  // too.
  const Case kCases[] = {
      {"only blanks and line breaks", " \n\t\r\n ", "Write a message first."},
      {"no-break spaces only", "\xC2\xA0\xE3\x80\x80", "Write a message first."},
      {"5000 characters", repeat("a", 5000), "5000"},
      {"5001 characters", repeat("a", 5001), "The message is longer than 5000 characters."},
      {"blanks around 5000 do not count", "  \n" + repeat("a", 5000) + " \t", "5000"},
      {"5000 astral characters pass", repeat(astral, 5000), "20000"},
      {"5001 astral characters fail", repeat(astral, 5001), "The message is longer than 5000 characters."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto post = feedback_post(note("idea", c.message), kInfo);
    // One text column serves both outcomes: the byte length when a body was built, the error
    // message when not.
    EXPECT_EQ(post ? std::to_string((*post)["message"].get<std::string>().size()) : post.error().message, c.result);
  }
}

TEST(FeedbackPost, MembersAndTheirConditions) {
  struct Case {
    const char* name;
    Feedback feedback;
    const char* post;
  };
  // Takes the feedback by value, so it can fill in the two optional members and hand the copy back
  // to the table.
  auto with = [](Feedback f, std::optional<std::string> email, std::optional<std::string> view) {
    f.email = std::move(email);
    f.view = std::move(view);
    return f;
  };
  // A kind must match exactly, so "Bug" and " idea" both become "other". An e-mail is trimmed and
  // left out if nothing remains, whether or not system is set. A view needs system to be true,
  // must not be empty or hold a capital, and may have at most 24 characters; one that breaks a
  // rule is dropped without an error.
  const Case kCases[] = {
      {"kind passes", note("bug", " it broke "), R"({"kind":"bug","message":"it broke"})"},
      {"capital kind is other", note("Bug", "x"), R"({"kind":"other","message":"x"})"},
      {"blank kind is other", note(" idea", "x"), R"({"kind":"other","message":"x"})"},
      {"praise", note("praise", "x"), R"({"kind":"praise","message":"x"})"},
      {"blank e-mail left out", with(note("idea", "x"), "  ", std::nullopt), R"({"kind":"idea","message":"x"})"},
      {"e-mail trimmed", with(note("idea", "x"), " a@b.c ", std::nullopt), R"({"kind":"idea","message":"x","email":"a@b.c"})"},
      {"no system, no view", with(note("idea", "x"), std::nullopt, "settings"), R"({"kind":"idea","message":"x"})"},
      {"system with view", with(note("idea", "x", true), std::nullopt, "settings"),
       R"({"kind":"idea","message":"x","app":"1.0.9","os":"linux","arch":"x86_64","bundle":"dev","view":"settings"})"},
      {"capital view left out", with(note("idea", "x", true), std::nullopt, "Settings"),
       R"({"kind":"idea","message":"x","app":"1.0.9","os":"linux","arch":"x86_64","bundle":"dev"})"},
      {"empty view left out", with(note("idea", "x", true), std::nullopt, ""),
       R"({"kind":"idea","message":"x","app":"1.0.9","os":"linux","arch":"x86_64","bundle":"dev"})"},
      {"24-character view", with(note("idea", "x", true), std::nullopt, repeat("a", 24)),
       R"({"kind":"idea","message":"x","app":"1.0.9","os":"linux","arch":"x86_64","bundle":"dev","view":"aaaaaaaaaaaaaaaaaaaaaaaa"})"},
      {"25-character view left out", with(note("idea", "x", true), std::nullopt, repeat("a", 25)),
       R"({"kind":"idea","message":"x","app":"1.0.9","os":"linux","arch":"x86_64","bundle":"dev"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto post = feedback_post(c.feedback, kInfo);
    // Stops the test here, since reading the body of a failed result below would be undefined.
    ASSERT_TRUE(post);
    // Comparing the dumped text fixes the order of the members as well as their values.
    EXPECT_EQ(post->dump(), c.post);
  }
}

TEST(FeedbackRefusal, StatusTable) {
  struct Case {
    long status;
    const char* body;
    const char* text;
  };
  // Only status 400 with exactly "bad email" and status 429 with any body have wording of their
  // own. The rest give the number and its reason phrase, and add the error member after a colon if
  // the body is JSON and that member is a string. So the HTML page and the number 7 add nothing.
  const Case kCases[] = {
      {400, R"({"error":"bad email"})", "That email address does not look right."},
      {400, R"({"error":"bad kind"})", "The server answered 400 Bad Request: bad kind"},
      {400, R"({"error":"Bad email"})", "The server answered 400 Bad Request: Bad email"},
      {429, R"({"error":"slow down"})", "Too many messages right now. Try again in a minute."},
      {429, "", "Too many messages right now. Try again in a minute."},
      {500, "<html><body>oops</body></html>", "The server answered 500 Internal Server Error"},
      {404, R"({"error":7})", "The server answered 404 Not Found"},
      {302, "", "The server answered 302 Found"},
      {599, R"({"error":"odd"})", "The server answered 599 <unknown status code>: odd"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(feedback_refusal(c.status, c.body), c.text);
  }
}

// Runs the command as the dispatcher would and returns its outcome as text, such as ok null or
// error with a quoted message. The record is shared with the call, and wait blocks until the
// answer is there, so the local host is not destroyed while the command is still at work.
std::string send(std::string_view payload) {
  testing::FakeHost host;
  auto record = std::make_shared<testing::CallRecord>();
  commands::invoke_handler(testing::make_call(host, record, "feedback_send", payload));
  return show(record->wait());
}

TEST(FeedbackSend, PostsOnlyTheJsonBodyWithoutCookiesOrAgent) {
  testing::ServicePeer peer;
  // The null e-mail is accepted and left out, and the message arrives trimmed.
  EXPECT_EQ(send(R"({"feedback":{"kind":"idea","message":" more themes ","email":null,"system":true,"view":"settings"}})"),
            "ok null");
  auto log = peer.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["url"], "/api/feedback");
  EXPECT_EQ(log[0]["body"], R"({"kind":"idea","message":"more themes","app":"1.0.9","os":"linux","arch":"x86_64","bundle":"dev","view":"settings"})");
  std::vector<std::string> names;
  for (const auto& h : log[0]["headers"]) names.push_back(h[0]);
  // The whole list is compared in order, so one more header, such as a cookie or a user agent,
  // fails the test.
  EXPECT_EQ(names, (std::vector<std::string>{"host", "accept", "content-type", "content-length"}));
}

// Proxies named by the environment are not the program's settings: the service is reached directly.
TEST(FeedbackSend, EnvironmentProxiesAreIgnored) {
  testing::ServicePeer peer;
  int port = 0;
  {
    // listen_loopback fills in the port. Once the socket is closed nobody answers there, so a
    // request sent through this proxy would fail and could not give ok null.
    const int fd = molvek::test::listen_loopback(1, port);
    close(fd);  // a proxy that is not there
  }
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY"}) setenv(name, proxy.c_str(), 1);
  const std::string answer = send(R"({"feedback":{"kind":"bug","message":"m","system":false}})");
  // Cleared before the checks, so later tests in this process do not inherit a dead proxy.
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  EXPECT_EQ(answer, "ok null");
  // The single entry shows that the request reached the peer without the proxy.
  EXPECT_EQ(peer.log().size(), 1u);
}

TEST(FeedbackSend, AnswersOfTheService) {
  testing::ServicePeer peer;
  struct Case {
    nlohmann::json answer;
    const char* result;
  };
  // Statuses 204 and 201 count as success without a look at the body, which need not be JSON. The
  // retry-after of 120 seconds does not change the fixed wording for 429.
  const Case kCases[] = {
      {{{"status", 204}, {"body", ""}}, "ok null"},
      {{{"status", 201}, {"body", "not json at all"}}, "ok null"},
      {{{"status", 400}, {"body", {{"error", "bad email"}}}}, R"(error "That email address does not look right.")"},
      {{{"status", 429}, {"body", ""}, {"headers", {{"retry-after", "120"}}}}, R"(error "Too many messages right now. Try again in a minute.")"},
      {{{"status", 500}, {"body", "<html>down</html>"}}, R"(error "The server answered 500 Internal Server Error")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer.dump());
    // The answer is set before each send, so one peer serves the whole table.
    peer.set({{"feedback", c.answer}});
    // The e-mail "x" is posted as it stands; judging the address is left to the service, whose 400
    // gives the first error text.
    EXPECT_EQ(send(R"({"feedback":{"kind":"bug","message":"m","email":"x","system":false}})"), c.result);
  }
}

TEST(FeedbackSend, RefusedMessagesAreNotSent) {
  testing::ServicePeer peer;
  EXPECT_EQ(send(R"({"feedback":{"kind":"bug","message":")" + repeat("a", 5001) + R"(","system":false}})"),
            R"(error "The message is longer than 5000 characters.")");
  EXPECT_EQ(send(R"({"feedback":{"kind":"bug","message":" \n ","system":false}})"), R"(error "Write a message first.")");
  // An empty log shows that both messages were refused before any request was made.
  EXPECT_EQ(peer.log().size(), 0u);
}

TEST(FeedbackSend, ArgumentErrors) {
  EXPECT_EQ(send(R"({"feedback":{"message":"m","system":false}})"),
            R"(error "invalid args `feedback` for command `feedback_send`: missing field `kind`")");
  // Only the first 62 characters are compared, up to the "in" that starts the reason, so the rest
  // of the wording may change.
  EXPECT_EQ(send(R"({"feedback":{"kind":"bug","message":"m","system":"yes"}})").substr(0, 62),
            R"(error "invalid args `feedback` for command `feedback_send`: in)");
}

TEST(FeedbackSend, UnreachableServiceNamesTheHost) {
  int port = 0;
  {
    const int fd = molvek::test::listen_loopback(1, port);
    // Gives a port where a connection is refused, without waiting for a timeout.
    close(fd);  // nobody listens there any more
  }
  setenv("MOLVEK_AUTOMATION", "1", 1);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  setenv("MOLVEK_SERVICE_BASE", base.c_str(), 1);
  const std::string answer = send(R"({"feedback":{"kind":"bug","message":"m","system":false}})");
  unsetenv("MOLVEK_SERVICE_BASE");
  unsetenv("MOLVEK_AUTOMATION");
  // The 36 characters end just after the start of the cause. They show that the host is named
  // without its port.
  EXPECT_EQ(answer.substr(0, 36), R"(error "Could not reach 127.0.0.1: Fa)");
}

// A copy built without a service sends nothing at all, under test automation or not.
TEST(FeedbackSend, WithoutAServiceNothingIsSent) {
  for (const char* automation : {"1", ""}) {
    SCOPED_TRACE(automation);
    setenv("MOLVEK_AUTOMATION", automation, 1);
    // Cleared on each pass, so that no service address can come from the environment.
    unsetenv("MOLVEK_SERVICE_BASE");
    const std::string answer = send(R"({"feedback":{"kind":"bug","message":"m","system":false}})");
    EXPECT_EQ(answer, R"(error "Feedback cannot be sent: this copy of Molvek has no web service.")");
  }
  unsetenv("MOLVEK_AUTOMATION");
}

// Calls service_fetch itself, below the command, to show that the loopback rule holds for any
// address handed to it and not only for feedback.
TEST(ServiceFetch, UnderTestAutomationNothingLeavesLoopback) {
  setenv("MOLVEK_AUTOMATION", "1", 1);
  ServiceRequest request;
  request.url = "https://updates.example.org/api/feedback";
  auto answer = service_fetch(request);
  unsetenv("MOLVEK_AUTOMATION");
  // The error may be read only from a failed result, so an unexpected success must end the test
  // here.
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "under test automation only 127.0.0.1 is reached");
}

}  // namespace
}  // namespace molvek_lib::feedback
