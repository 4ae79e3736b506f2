/*
 * Runs the cookie list and save commands directly and compares the whole printed answer, error
 * wording included. Each step builds a fresh call on the test's own host, so cookies carry over
 * from one step to the next only through the auth state registered in that host. That state has to
 * be managed before a command can list or store anything.
 */
#include <gtest/gtest.h>

#include "app/auth/auth_state.hpp"
#include "app/commands/bodies.hpp"
#include "tests/app/fake_host.hpp"

namespace molvek_lib::cookies {
namespace {

std::string run(testing::FakeHost& host, const std::string& name, const std::string& payload) {
  auto record = std::make_shared<testing::CallRecord>();
  auto call = testing::make_call(host, record, name, payload);
  // Any name other than cookies_list runs the save command, so a mistyped name still gets an
  // answer.
  record->answer(name == "cookies_list" ? cookies_list(call) : cookies_save(call));
  return testing::show(record->now());
}

TEST(CookiesCommands, ArgumentsBeforeStateAndTheExactTexts) {
  testing::FakeHost host;
  EXPECT_EQ(run(host, "cookies_list", "{}"),
            "error \"state not managed for field `state` on command `cookies_list`. You must call `.manage()` before "
            "using this command\"");
  // No state is registered here either, so an argument error shows that arguments are checked
  // before the state is looked up.
  EXPECT_EQ(run(host, "cookies_save", "{}"),
            "error \"invalid args `cookies` for command `cookies_save`: command cookies_save missing required key cookies\"");
  EXPECT_EQ(run(host, "cookies_save", R"({"cookies": [{"name": "a", "domain": "h", "expires": -1}]})"),
            "error \"invalid args `cookies` for command `cookies_save`: invalid value: integer `-1`, expected u64\"");
}

TEST(CookiesCommands, SaveThenListThroughAuthState) {
  testing::FakeHost host;
  ASSERT_TRUE(host.registry.manage<auth::AuthState>(auth::load_stores_from(std::nullopt)));
  const std::string expected =
      R"(ok [{"name":"s","value":"1","domain":"example.com","path":"/api","expires":null,"secure":false,)"
      R"("httpOnly":false,"hostOnly":true,"sameSite":null}])";
  // The saved form is normalised: " .Example.com" becomes "example.com" and "api" becomes "/api".
  // The entry with an empty name is left out without failing the save.
  EXPECT_EQ(run(host, "cookies_save", R"({"cookies": [{"name": "s", "value": "1", "domain": " .Example.com", "path": "api"},
                                                      {"name": "", "domain": "dropped"}]})"),
            expected);
  EXPECT_EQ(run(host, "cookies_list", "{}"), expected);
  EXPECT_EQ(run(host, "cookies_save", R"({"cookies": {"name": "x"}})"),
            "error \"invalid args `cookies` for command `cookies_save`: invalid type: map, expected a sequence\"");
  EXPECT_EQ(run(host, "cookies_list", "{}"), expected);  // a failed save leaves the jar as it was
}

}  // namespace
}  // namespace molvek_lib::cookies
