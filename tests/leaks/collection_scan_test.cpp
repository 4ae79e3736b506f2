#include <gtest/gtest.h>

#include "core/leaks/leaks.hpp"
#include "tests/leaks/made_keys.hpp"

namespace molvek::leaks {
namespace {

using namespace testing;
using model::KeyValue;

const Scope kGit{Scope::Kind::git};
const Scope kExport{Scope::Kind::export_};
Scope docs(bool hide, bool examples) { return {Scope::Kind::docs, hide, examples}; }

// One line per finding: rule, owner, place, field, value.
std::vector<std::string> lines(const model::Collection& c, const Scope& scope) {
  std::vector<std::string> out;
  for (const auto& f : scan_collection(c, scope))
    out.push_back(std::string(f.rule) + " | " + f.ownerName + " | " + f.place + " | " +
                  f.field.to_value().dump() + " | " + f.value);
  return out;
}

model::Collection with_request(model::HttpRequest r) {
  model::Collection c;
  c.id = "c1";
  c.name = "Shop";
  if (r.id.empty()) r.id = "r1";
  c.requests.push_back(std::move(r));
  return c;
}

model::HttpRequest named(std::string name) {
  model::HttpRequest r;
  r.id = "r1";
  r.name = std::move(name);
  r.url = "https://api.test/v1";
  return r;
}

TEST(CollectionScan, ProtectSecretsByScope) {
  auto r = named("Billing API");
  r.auth = model::AuthBearer{github_token()};
  r.headers = {{"Authorization", "Bearer s3cr3tValue99"}, {"X-Trace", jwt()}};
  r.params = {{"api_token", "t0kValue77"}};
  auto c = with_request(r);

  const std::string trace = "jwt | Billing API | Header X-Trace | {\"kind\":\"header\",\"index\":1} | " + jwt();
  const std::string param = "secret-field | Billing API | Query api_token | {\"kind\":\"param\",\"index\":0} | t0kValue77";
  EXPECT_EQ(lines(c, kGit), (std::vector<std::string>{param, trace}));
  const std::vector<std::string> open{
      "github-token | Billing API | Auth bearer token | {\"kind\":\"auth\",\"name\":\"token\"} | " + github_token(),
      param,
      "secret-header | Billing API | Header Authorization | {\"kind\":\"header\",\"index\":0} | s3cr3tValue99",
      trace,
  };
  EXPECT_EQ(lines(c, kExport), open);
  EXPECT_EQ(lines(c, docs(false, false)), open);
  EXPECT_EQ(lines(c, docs(true, false)), (std::vector<std::string>{trace}));  // the page hides api_token
}

TEST(CollectionScan, ExamplesOnlyWhereTheDestinationCarriesThem) {
  auto r = named("Get");
  model::Example ex;
  ex.status = 201;
  ex.body = R"({"session":")" + aws_key() + R"("})";
  ex.headers = {{"Set-Cookie", "a"}, {" X-Key ", github_token()}};
  r.examples = {ex};
  auto c = with_request(r);
  const std::vector<std::string> found{
      "aws-access-key | Get | Example \u201C201\u201D body | {\"kind\":\"exampleBody\",\"index\":0} | " + aws_key(),
      "github-token | Get | Example \u201C201\u201D header X-Key | {\"kind\":\"exampleHeader\",\"index\":0,\"header\":1} | " +
          github_token(),
  };
  EXPECT_EQ(lines(c, kGit), found);
  EXPECT_EQ(lines(c, kExport), found);
  EXPECT_EQ(lines(c, docs(true, true)), found);
  EXPECT_TRUE(lines(c, docs(false, false)).empty());
}

TEST(CollectionScan, BodiesFieldsAndJson) {
  auto form = named("Login");
  form.body = model::BodyFormUrlEncoded{{{"user", "bob"}, {"password", "hunter2hunter2"}, {"pw", "{{secret:pw}}"}}};
  auto multipart = named("Upload");
  multipart.id = "r2";
  multipart.body = model::BodyMultipart{{{"api_key", "/home/u/ghp_file", true}, {"api_key", "k3yValue55"}}};
  auto json_body = named("");
  json_body.id = "r3";
  json_body.url = "https://h.test/json";
  json_body.body = model::BodyJson{R"({"password":"pa55word!","token":")" + github_token() +
                                   R"(","apiKeys":["k3yOne11","k3yTwo22"],"pwd":12345,"nested":{"secret":null}})"};
  auto raw = named("Raw");
  raw.id = "r4";
  raw.body = model::BodyRaw{"password=hunter2hunter2&key=" + aws_key(), std::nullopt};
  auto gql = named("Gql");
  gql.id = "r5";
  gql.body = model::BodyGraphQl{"{ me }", R"({"refreshToken":"r3fr3shValue"})", std::nullopt};
  model::Collection c = with_request(form);
  for (auto* r : {&multipart, &json_body, &raw, &gql}) c.requests.push_back(*r);

  EXPECT_EQ(lines(c, kGit), (std::vector<std::string>{
                                "github-token | https://h.test/json | Body | {\"kind\":\"body\"} | " + github_token(),
                                "aws-access-key | Raw | Body | {\"kind\":\"body\"} | " + aws_key(),
                                "secret-field | Login | Body field password | {\"kind\":\"form\",\"index\":1} | hunter2hunter2",
                                "secret-field | Upload | Body field api_key | {\"kind\":\"form\",\"index\":1} | k3yValue55",
                                "secret-field | https://h.test/json | Body \u201Cpassword\u201D | {\"kind\":\"body\"} | pa55word!",
                                "secret-field | https://h.test/json | Body \u201CapiKeys\u201D | {\"kind\":\"body\"} | k3yOne11",
                                "secret-field | https://h.test/json | Body \u201CapiKeys\u201D | {\"kind\":\"body\"} | k3yTwo22",
                                // a raw body is read as pairs too, not only as JSON
                                "secret-field | Raw | Body \u201Cpassword\u201D | {\"kind\":\"body\"} | hunter2hunter2",
                                "secret-field | Gql | GraphQL variables \u201CrefreshToken\u201D | {\"kind\":\"graphqlVariables\"} | "
                                "r3fr3shValue",
                            }));
}

TEST(CollectionScan, OwnersFoldersCyclesAndOrder) {
  model::Collection c;
  c.name = "Root";
  c.auth = model::AuthBasic{"u", "c0llPass"};
  c.description = "See " + aws_key();
  model::Folder a{"fa", "A", std::string("fb")};
  a.headers = {{"X-Api-Key", "f0lderKey9"}};
  model::Folder b{"fb", "B", std::string("fa")};  // a parent cycle: each folder is still scanned once
  b.auth = model::AuthApiKey{"k", "xxxx"};
  c.folders = {a, b};
  auto r = named(" ");
  r.url = "https://u:urlPa55@h.test";
  c.requests = {r};
  auto found = scan_collection(c, kExport);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].rule, "aws-access-key");
  EXPECT_EQ(found[0].ownerId, "collection");
  EXPECT_EQ(found[0].ownerName, "Root");
  EXPECT_EQ(found[1].rule, "url-password");
  EXPECT_EQ(found[1].ownerName, "https://u:urlPa55@h.test");
  EXPECT_EQ(found[2].rule, "auth-secret");
  EXPECT_EQ(found[2].label, "Password");
  EXPECT_EQ(found[3].rule, "secret-header");
  EXPECT_EQ(found[3].ownerKind, OwnerKind::folder);

  // Two places holding one value: two findings with one id; the record's members in order.
  auto twice = named("T");
  twice.url = "https://h.test/?k=" + aws_key();
  twice.description = aws_key();
  auto pair = scan_collection(with_request(twice), kGit);
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0].id, pair[1].id);
  EXPECT_EQ(pair[0].to_value().dump(),
            R"({"id":")" + finding_id(aws_key()) +
                R"(","rule":"aws-access-key","label":"AWS access key","severity":"high","ownerKind":"request",)"
                R"("ownerId":"r1","ownerName":"T","place":"URL","field":{"kind":"url"},"masked":")" +
                mask(aws_key()) + R"(","value":")" + aws_key() + R"("})");
}

TEST(CollectionScan, ReferencesAndPlaceholdersGiveNothing) {
  auto r = named("Refs");
  r.auth = model::AuthBearer{"{{token}}"};
  r.headers = {{"Authorization", "Bearer {{secret:t}}"}, {"X-Note", "sk-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}};
  r.params = {{"password", "password"}, {"secret", "{{secret:NAME}}"}, {"q", "{{" + github_token() + "}}"}};
  r.body = model::BodyJson{R"({"password":"{{pw}}","pwd":"***"})"};
  r.description = "Use sk-xxxxxxxx or <your token>.";
  EXPECT_TRUE(lines(with_request(r), kExport).empty());
}

TEST(CollectionScan, HostileBodiesAreBounded) {
  auto r = named("Big");
  r.body = model::BodyJson{std::string(50u << 20, '[')};  // deeper than any reader goes: pattern rules only
  auto bad = named("Bad");
  bad.id = "r2";
  bad.body = model::BodyRaw{"{\"password\":\"\xFF\xFEpa55\"} " + aws_key(), std::nullopt};
  auto c = with_request(r);
  c.requests.push_back(bad);
  EXPECT_EQ(lines(c, kGit), (std::vector<std::string>{"aws-access-key | Bad | Body | {\"kind\":\"body\"} | " + aws_key()}));
}

// Six kinds that once sat in the clear in git-tracked request files, and the secret variables an
// export writes: each is found, with the field the page replaces it in.
TEST(CollectionScan, EveryPlaceARequestFileHoldsASecret) {
  auto r = named("Round six");
  r.url = "https://api.test/v1?access_token=L1-url-token&page=2";
  r.body = model::BodyRaw{"<login><user>bob</user><password>L2-xml-pass</password></login>", "application/xml"};
  model::Example ex;
  ex.name = "ok";
  ex.headers = {{"Set-Cookie", "sid=L3-example-cookie; HttpOnly; Path=/"}};
  r.examples = {ex};
  model::Assertion check;
  check.path = "$.token";
  check.expected = "L4-assert-literal";
  model::Assertion plain;
  plain.path = "$.status";
  plain.expected = "active-plain";
  r.assertions = {plain, check};
  r.ws = model::WsSettings{};
  r.ws->message = R"({"type":"auth","token":"L5-ws-message"})";
  r.ws->saved = {{"m1", "login", "password=L6-ws-saved&user=bob", model::MessageFormat::text}};
  auto c = with_request(r);
  c.variables = {{"apiToken", "L7-variable-token", true}, {"dbPassword", "L8-variable-pass", true},
                 {"secret:kept", "L9-kept-apart", true}, {"baseUrl", "https://api.test", true}};
  const std::vector<std::string> want_git{
      "secret-field | Round six | URL access_token | {\"kind\":\"url\"} | L1-url-token",
      "secret-field | Round six | Body \u201Cpassword\u201D | {\"kind\":\"body\"} | L2-xml-pass",
      "secret-field | Round six | WebSocket message \u201Ctoken\u201D | {\"kind\":\"ws\"} | L5-ws-message",
      "secret-field | Round six | Saved message \u201Clogin\u201D \u201Cpassword\u201D | {\"kind\":\"wsSaved\",\"index\":0} | L6-ws-saved",
      "secret-field | Round six | Check $.token | {\"kind\":\"assertion\",\"index\":1} | L4-assert-literal",
      "secret-header | Round six | Example \u201Cok\u201D header Set-Cookie | {\"kind\":\"exampleHeader\",\"index\":0,\"header\":0} | L3-example-cookie",
  };
  EXPECT_EQ(lines(c, kGit), want_git);
  auto exported = lines(c, kExport);
  const std::vector<std::string> variables{
      "secret-field | Shop | Variable apiToken | {\"kind\":\"variable\",\"index\":0} | L7-variable-token",
      "secret-field | Shop | Variable dbPassword | {\"kind\":\"variable\",\"index\":1} | L8-variable-pass",
  };
  ASSERT_GE(exported.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(exported.begin(), exported.begin() + 2), variables);
  EXPECT_EQ(std::vector<std::string>(exported.begin() + 2, exported.end()), want_git);
}

// A gRPC request's saved messages are written into its file as a WebSocket request's are.
TEST(CollectionScan, AGrpcSavedMessageIsReadLikeAWebSocketOne) {
  auto r = named("Orders");
  r.method = "GRPC";
  r.grpc = model::GrpcSettings{};
  r.grpc->message = R"({"id":1})";
  r.grpc->saved = {{"m1", "plain", R"({"id":2})", model::MessageFormat::text},
                   {"m2", "login", R"({"user":"bob","password":"G1-grpc-saved"})", model::MessageFormat::text}};
  EXPECT_EQ(lines(with_request(r), kGit),
            (std::vector<std::string>{
                "secret-field | Orders | Saved message \u201Clogin\u201D \u201Cpassword\u201D | {\"kind\":\"grpcSaved\",\"index\":1} | "
                "G1-grpc-saved"}));
}

}  // namespace
}  // namespace molvek::leaks
