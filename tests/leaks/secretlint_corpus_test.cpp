// The same planted credentials scanned here and by secretlint (npm, recommended preset): every
// key that both cover must be found here; whatever secretlint finds that this scanner does not
// is listed with the reason. Skips when the secretlint package is not installed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>

#include "core/leaks/leaks.hpp"
#include "tests/leaks/made_keys.hpp"
#include "tests/support/node_peer.hpp"

namespace molvek::leaks {
namespace {

using namespace testing;

struct Planted {
  std::string rule;    // the rule of ours that covers it
  std::string text;    // what is written into the field
  std::string secret;  // the part that leaks
};

std::vector<Planted> planted() {
  const std::string pem = "-----BEGIN RSA PRIVATE KEY-----\n" + alnum(64) + "\n" + alnum(64) + "\n" + alnum(40) +
                          "==\n-----END RSA PRIVATE KEY-----";
  const std::string password = "Zq7" + alnum(12);
  auto same = [](std::string rule, std::string key) { return Planted{std::move(rule), key, key}; };
  return {
      same("aws-access-key", aws_key()),
      same("github-token", github_token()),
      same("github-token", "github_pat_" + alnum(22) + "_" + alnum(59)),
      same("gitlab-token", "glpat-" + alnum(20)),
      same("stripe-live-key", "sk_live_" + alnum(24)),
      same("stripe-test-key", "sk_test_" + alnum(24)),
      same("slack-token", "xoxb-" + cycle("123456789", 11) + "-" + cycle("123456789", 12) + "-" + alnum(24)),
      same("anthropic-key", "sk-ant-api03-" + word(93) + "AA"),
      same("openai-key", "sk-proj-" + word(40) + "T3BlbkFJ" + word(40)),
      same("openai-key", "sk-" + alnum(20) + "T3BlbkFJ" + alnum(20)),
      same("google-api-key", "AIza" + word(35)),
      same("sendgrid-key", "SG." + word(22) + "." + word(43)),
      same("npm-token", "npm_" + alnum(36)),
      same("jwt", jwt()),
      same("private-key", pem),
      {"url-password", "https://deploy:" + password + "@db.internal.test/v1", password},
  };
}

// Every kind of field a request can hold text in, each with the planted text placed in it.
struct FieldKind {
  std::string name;
  std::function<std::string(const std::string&)> text;  // the field's whole text
  std::function<void(model::HttpRequest&, const std::string&)> put;
};

std::string json_quoted(const std::string& s) { return nlohmann::json(s).dump(); }

std::vector<FieldKind> field_kinds() {
  auto plain = [](const std::string& t) { return t; };
  return {
      {"url", [](const std::string& t) { return "https://api.test/v1/items?x=" + t; },
       [](model::HttpRequest& r, const std::string& v) { r.url = v; }},
      {"param", plain, [](model::HttpRequest& r, const std::string& v) { r.params = {{"q", v}}; }},
      {"header", plain, [](model::HttpRequest& r, const std::string& v) { r.headers = {{"X-Trace", v}}; }},
      {"authorization header", [](const std::string& t) { return "Bearer " + t; },
       [](model::HttpRequest& r, const std::string& v) { r.headers = {{"Authorization", v}}; }},
      {"bearer auth", plain, [](model::HttpRequest& r, const std::string& v) { r.auth = model::AuthBearer{v}; }},
      {"basic auth", plain, [](model::HttpRequest& r, const std::string& v) { r.auth = model::AuthBasic{"ann", v}; }},
      {"api key auth", plain,
       [](model::HttpRequest& r, const std::string& v) { r.auth = model::AuthApiKey{"X-Key", v, model::ApiKeyLocation::header}; }},
      {"oauth2 client secret", plain,
       [](model::HttpRequest& r, const std::string& v) {
         model::OAuth2 o;
         o.clientSecret = v;
         r.auth = o;
       }},
      {"raw body", [](const std::string& t) { return "key=" + t + "&page=2"; },
       [](model::HttpRequest& r, const std::string& v) { r.body = model::BodyRaw{v, std::nullopt}; }},
      {"json body", [](const std::string& t) { return "{\"note\":" + json_quoted(t) + "}"; },
       [](model::HttpRequest& r, const std::string& v) { r.body = model::BodyJson{v}; }},
      {"form field", plain,
       [](model::HttpRequest& r, const std::string& v) { r.body = model::BodyFormUrlEncoded{{{"data", v}}}; }},
      {"multipart field", plain,
       [](model::HttpRequest& r, const std::string& v) { r.body = model::BodyMultipart{{{"data", v, false, true}}}; }},
      {"graphql query", [](const std::string& t) { return "query { items(key: " + json_quoted(t) + ") { id } }"; },
       [](model::HttpRequest& r, const std::string& v) { r.body = model::BodyGraphQl{v, "", std::nullopt}; }},
      {"graphql variables", [](const std::string& t) { return "{\"k\":" + json_quoted(t) + "}"; },
       [](model::HttpRequest& r, const std::string& v) { r.body = model::BodyGraphQl{"query { a }", v, std::nullopt}; }},
      {"grpc message", [](const std::string& t) { return "{\"k\":" + json_quoted(t) + "}"; },
       [](model::HttpRequest& r, const std::string& v) {
         r.grpc.emplace();
         r.grpc->message = v;
       }},
      {"description", [](const std::string& t) { return "Call it with " + t + " for now."; },
       [](model::HttpRequest& r, const std::string& v) { r.description = v; }},
      {"example body", [](const std::string& t) { return "{\"note\":" + json_quoted(t) + "}"; },
       [](model::HttpRequest& r, const std::string& v) { r.examples = {{"e", "ok", 200, {}, v, 0, std::nullopt, ""}}; }},
      {"example header", plain,
       [](model::HttpRequest& r, const std::string& v) { r.examples = {{"e", "ok", 200, {{"X-Echo", v}}, "", 0, std::nullopt, ""}}; }},
      {"example request body", [](const std::string& t) { return "{\"note\":" + json_quoted(t) + "}"; },
       [](model::HttpRequest& r, const std::string& v) { r.examples = {{"e", "ok", 200, {}, "", 0, v, ""}}; }},
  };
}

// Why secretlint may report what this scanner does not: rules the scanner does not have.
const std::map<std::string, std::string> kNotOurs = {
    {"AWSSecretAccessKey", "no rule for AWS secret access keys (only key ids)"},
    {"AWSAccountID", "no rule for AWS account ids"},
    {"BasicAuth", "a password in a URL is ours too; secretlint also takes URLs whose password we call a placeholder"},
};

bool overlaps(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) { return a0 < b1 && b0 < a1; }

TEST(SecretlintCorpus, EveryKeyBothCoverIsFoundHere) {
  const auto scanner = test::source_dir() + "/tests/tools/secretlint";
  if (!std::filesystem::exists(scanner + "/node_modules/@secretlint/core"))
    GTEST_SKIP() << "secretlint is not installed (scripts/npm-deps.sh installs it)";

  model::Collection c;
  c.id = "corpus";
  c.name = "Corpus";
  struct Place {
    const Planted* key;
    const FieldKind* kind;
    std::string text;
  };
  const auto keys = planted();
  const auto kinds = field_kinds();
  std::vector<Place> places;
  nlohmann::json texts = nlohmann::json::array();
  for (const auto& k : keys)
    for (const auto& f : kinds) {
      model::HttpRequest r;
      r.id = "r" + std::to_string(places.size());
      r.name = k.rule + " in " + f.name;
      r.url = "https://api.test/v1";
      places.push_back({&k, &f, f.text(k.text)});
      f.put(r, places.back().text);
      c.requests.push_back(std::move(r));
      texts.push_back(places.back().text);
    }

  test::TempDir dir;
  const auto file = dir.path + "/texts.json";
  std::ofstream(file) << texts.dump();
  test::ChildPeer peer({"node", "--no-warnings", scanner + "/scan.mjs", file});
  const auto& theirs = peer.info().at("findings");

  // Ours, by request.
  std::map<std::string, std::vector<std::string>> ours;
  for (const auto& f : scan_collection(c, {Scope::Kind::export_})) ours[f.ownerId].push_back(f.value);

  std::size_t both = 0;
  std::map<std::string, int> secretlint_by_rule;
  for (const auto& k : keys) secretlint_by_rule[k.rule] += 0;
  std::vector<std::string> missed_here;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const auto& p = places[i];
    // Inside JSON text a multi-line key stands escaped; that is the text that leaks there.
    std::string leak = p.key->secret;
    if (p.text.find(leak) == std::string::npos) leak = json_quoted(leak).substr(1, json_quoted(leak).size() - 2);
    const std::size_t at = p.text.find(leak);
    ASSERT_NE(at, std::string::npos) << p.key->rule << " in " << p.kind->name;
    // Offsets are UTF-16 units in secretlint's answer; every text here is ASCII.
    bool they_found = std::any_of(theirs.begin(), theirs.end(), [&](const nlohmann::json& t) {
      return t.at("text").get<std::size_t>() == i &&
             overlaps(t.at("start").get<std::size_t>(), t.at("end").get<std::size_t>(), at, at + leak.size());
    });
    const auto& found = ours["r" + std::to_string(i)];
    bool we_found = std::any_of(found.begin(), found.end(), [&](const std::string& v) {
      return v.find(leak) != std::string::npos || leak.find(v) != std::string::npos;
    });
    if (they_found) ++both;
    if (they_found) ++secretlint_by_rule[p.key->rule];
    if (they_found && !we_found) missed_here.push_back(p.key->rule + " in " + p.kind->name);
  }
  EXPECT_EQ(missed_here, std::vector<std::string>{}) << "keys secretlint finds and this scanner misses";
  EXPECT_GT(both, 0u) << "secretlint found none of the planted keys: the comparison says nothing";

  // What secretlint reports where none of ours overlaps, by its rule, with our reason.
  std::map<std::string, std::vector<std::string>> unexplained, explained;
  for (const auto& t : theirs) {
    const auto i = t.at("text").get<std::size_t>();
    const auto& text = places[i].text;
    const auto s0 = t.at("start").get<std::size_t>(), s1 = t.at("end").get<std::size_t>();
    bool covered = false;
    for (const auto& v : ours["r" + std::to_string(i)])
      for (std::size_t at = text.find(v); at != std::string::npos && !covered; at = text.find(v, at + 1))
        covered = overlaps(at, at + v.size(), s0, s1);
    if (covered) continue;
    const auto rule = t.at("rule").get<std::string>();
    const auto where = places[i].key->rule + " in " + places[i].kind->name;
    (kNotOurs.contains(rule) ? explained : unexplained)[rule].push_back(where);
  }
  for (const auto& [rule, where] : explained)
    std::cout << "secretlint " << rule << " finds " << where.size() << " place(s) this scanner leaves: "
              << kNotOurs.at(rule) << "\n";
  std::cout << "planted keys both tools find: " << both << " of " << places.size() << "; secretlint's share by rule:";
  for (const auto& [rule, n] : secretlint_by_rule) std::cout << " " << rule << " " << n;
  std::cout << " (of " << kinds.size() << " field kinds per key)\n";
  EXPECT_EQ(unexplained, (std::map<std::string, std::vector<std::string>>{})) << "secretlint finds these and ours does not";
}

}  // namespace
}  // namespace molvek::leaks
