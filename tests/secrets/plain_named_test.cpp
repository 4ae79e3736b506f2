// Credentials under plain names (plain_named_values.hpp), through every consumer of the value
// rule: ".env.example" (which git keeps), what the AI model is sent, and the leak guard (at git
// scope it reads what ".env.example" would hold; an export writes the values themselves).

#include <gtest/gtest.h>

#include <algorithm>

#include "core/ai/prompts.hpp"
#include "core/leaks/leaks.hpp"
#include "core/store/env.hpp"
#include "tests/secrets/plain_named_values.hpp"

namespace molvek::secrets {
namespace {

using testing::plain_named_values;

std::vector<model::KeyValue> table_variables() {
  std::vector<model::KeyValue> out;
  for (const auto& row : plain_named_values()) out.push_back({row.name, row.value, true});
  return out;
}

TEST(PlainNamedCredentials, DotEnvExampleBlanksEveryCredentialAndKeepsEveryPlainValue) {
  auto text = store::shared_env_text(table_variables(), {});
  ASSERT_TRUE(text) << text.error().message;
  const auto entries = store::parse_env(*text);
  for (const auto& row : plain_named_values()) {
    SCOPED_TRACE(row.name);
    const auto e = std::find_if(entries.begin(), entries.end(), [&](const auto& kv) { return kv.key == row.name; });
    ASSERT_NE(e, entries.end()) << *text;
    EXPECT_EQ(e->value, row.shared);
    if (row.secret) {
      EXPECT_EQ(text->find(row.secret_part), std::string::npos) << *text;
    }
  }
}

TEST(PlainNamedCredentials, TheModelIsSentNoneOfThem) {
  Variables variables;
  model::HttpRequest request;
  request.method = "POST";
  request.url = "https://api.test/config";
  std::string body = "{", echo = "{";
  for (const auto& row : plain_named_values()) {
    variables[row.name] = row.value;
    body += (body.size() > 1 ? ",\"" : "\"") + row.name + "\":\"{{" + row.name + "}}\"";
    // The answer echoes every value under its plain name (a PEM key with its line breaks escaped).
    std::string escaped;
    for (char c : row.value) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    echo += (echo.size() > 1 ? ",\"" : "\"") + row.name + "\":\"" + escaped + "\"";
  }
  request.body = model::BodyJson{body + "}"};
  http::HttpResponse response;
  response.status = 200;
  response.statusText = "OK";
  response.headers = {{"content-type", "application/json"}};
  response.body = echo + "}";
  const std::string text = ai::describe_exchange(request, variables, response);
  for (const auto& row : plain_named_values()) {
    SCOPED_TRACE(row.name);
    if (row.secret) {
      EXPECT_EQ(text.find(row.secret_part), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(row.value), std::string::npos) << text;
    }
  }
}

TEST(PlainNamedCredentials, TheLeakGuardWarnsOfWhatLeavesAndOnlyOfThat) {
  model::Collection c;
  c.id = "c1";
  c.name = "Config";
  c.variables = table_variables();
  auto reported = [](const std::vector<leaks::LeakFinding>& findings, std::size_t index) {
    return std::any_of(findings.begin(), findings.end(), [&](const auto& f) {
      return f.field.kind == "variable" && f.field.index == index;
    });
  };
  const auto rows = plain_named_values();
  // An export writes the values themselves: each credential is a finding that holds its secret
  // part, no plain value is.
  const auto exported = leaks::scan_collection(c, leaks::Scope{leaks::Scope::Kind::export_});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(reported(exported, i), rows[i].secret);
    if (rows[i].secret) {
      EXPECT_TRUE(std::any_of(exported.begin(), exported.end(), [&](const auto& f) {
        return f.field.index == i && f.value.find(rows[i].secret_part) != std::string::npos;
      }));
    }
  }
  // Git keeps ".env.example": the guard warns of a variable exactly when that file would hold
  // its credential. A value the file would keep is read as the guard would read any other.
  auto shared = store::shared_env_text(c.variables, {});
  ASSERT_TRUE(shared) << shared.error().message;
  const auto git = leaks::scan_collection(c, leaks::Scope{leaks::Scope::Kind::git});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const bool committed = rows[i].secret && shared->find(rows[i].secret_part) != std::string::npos;
    EXPECT_EQ(reported(git, i), committed);
    EXPECT_FALSE(committed);
  }
}

}  // namespace
}  // namespace molvek::secrets
