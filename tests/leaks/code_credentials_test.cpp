// The credentials of program text, read from its literals by the one name rule: each way a
// sample or a command writes a name beside a value, and what stays plain.
#include <gtest/gtest.h>

#include "core/leaks/leaks.hpp"

namespace molvek::leaks {
namespace {

TEST(CodeCredentials, EachWayOfWritingANameBesideAValue) {
  struct Case {
    const char* text;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {R"("X-Api-Key": "Zq8rT2vLm5",)", {"Zq8rT2vLm5"}},
      {R"(req.Header.Add("Authorization", "Bearer Zq8rT2vLm5"))", {"Zq8rT2vLm5"}},
      {R"(form["password"] = "Zq8rT2vLm5",)", {"Zq8rT2vLm5"}},
      {R"(.form(&[("user", "ann"), ("password", "Zq8rT2vLm5")]))", {"Zq8rT2vLm5"}},
      {R"(content.Add(new StringContent("Zq8rT2vLm5"), "client_secret");)", {"Zq8rT2vLm5"}},
      {R"(    ("client_secret", (None, "Zq8rT2vLm5")),)", {"Zq8rT2vLm5"}},
      {R"("X-Api-Key": ["Zq8rT2vLm5", "other"],)", {"Zq8rT2vLm5"}},
      {R"(name=\"" + "token" + "\"\r\n\r\n" + "Zq8rT2vLm5" + "\r\n")", {"Zq8rT2vLm5"}},
      {R"(--header 'X-Api-Key: Zq8rT2vLm5')", {"Zq8rT2vLm5"}},
      {R"(--data-urlencode 'password=Zq8rT2vLm5')", {"Zq8rT2vLm5"}},
      {R"(fetch("https://h.test/x?page=2&api_key=Zq8rT2vLm5#top"))", {"Zq8rT2vLm5"}},
      {R"(ofString("{\"user\":\"ann\",\"password\":\"Zq8rT2vLm5\"}"))", {"Zq8rT2vLm5"}},
      {R"(.body(r#"{"auth":{"client_secret":"Zq8rT2vLm5"}}"#))", {"Zq8rT2vLm5"}},
      {R"("password": "Zq8rT2vLm5", "token": "Zq8rT2vLm5")", {"Zq8rT2vLm5"}},
      // Plain names, descriptive names, references, placeholders and bare scheme words stay.
      {R"("Content-Type": "application/json", "token_url": "https://id.test/t0kenPath")", {}},
      {R"("password-policy": "strict-Mode9")", {}},
      {R"("Authorization": "Bearer {{token}}", "password": "{{secret:db}}")", {}},
      {R"("password": "********", "Authorization": "Bearer")", {}},
      {R"("password" "Zq8rT2vLm5")", {}},
      {"\"password\": \"Zq8r\nT2vLm5\"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(code_credentials(c.text), c.found) << c.text;
}

}  // namespace
}  // namespace molvek::leaks
