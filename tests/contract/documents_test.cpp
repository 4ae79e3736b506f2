// Whole documents written in JSON and in YAML: both forms give the same operations and the
// same findings; a drift between two versions edited by the test.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/contract/diff.hpp"
#include "core/contract/verify.hpp"
#include "tests/contract/support.hpp"

namespace molvek::contract {
namespace {

using test::response_of;

// Falls back to the current directory when MOLVEK_SOURCE_DIR is unset. A file that cannot be
// opened is not reported here: the caller gets an empty string, and the trouble shows only in what
// parse_spec makes of it.
std::string fixture(const std::string& name) {
  const char* root = std::getenv("MOLVEK_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tests/contract/fixtures/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One request and its response with the findings they must give, in order. An empty found list
// means no finding, except for the cut-off body "[1, ", which the OpenAPI test handles apart.
struct Exchange {
  const char* method;
  const char* url;
  std::uint16_t status;
  const char* content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  const char* body;
  std::vector<std::string> found;  // "path kind: message"
};

std::vector<std::string> found(const ContractSpec& spec, const Exchange& e) {
  auto response = response_of(e.status, e.content_type, e.body);
  for (const auto& h : e.headers) response.headers.push_back(h);
  auto report = verify_response(spec, e.method, e.url, response);
  std::vector<std::string> out;
  // Issues keep the report's order, so the tests pin it too: the format warning and the undeclared
  // field come after the type, range and enum errors. The enum value serves as index into
  // json_enum_names, which holds only while the names follow the enumerators' order. Elements
  // appear as [*] here, where validate_schema writes their index.
  for (const Issue& i : report.issues)
    out.push_back(i.path + " " + std::string(json_enum_names(i.kind)[static_cast<int>(i.kind)]) + ": " + i.message);
  return out;
}

TEST(Documents, OpenApiJsonAndYamlAgree) {
  auto from_json = parse_spec(fixture("shop.json"));
  auto from_yaml = parse_spec(fixture("shop.yaml"));
  ASSERT_TRUE(from_json) << from_json.error().message;
  ASSERT_TRUE(from_yaml) << from_yaml.error().message;
  EXPECT_EQ(from_json->document, from_yaml->document);
  EXPECT_EQ(spec_label(*from_yaml), "Corner Shop 1.4.0");
  // GET and POST on /items, GET and DELETE on /items/{itemId}. PATCH below must therefore fail on
  // the method, with the two declared ones named.
  ASSERT_EQ(from_yaml->operations.size(), 4u);

  const std::string base = "http://127.0.0.1:8080/v1";
  const Exchange exchanges[] = {
      {"GET", "http://127.0.0.1:8080/v1/items", 200, "application/json", {{"X-Total", "2"}},
       R"([{"id": 1, "name": "Tea", "kind": "food", "added": "2024-05-01T10:00:00Z", "note": null}, {"id": 2, "name": "Saw", "price": 9.5}])",
       {}},
      {"GET", "http://127.0.0.1:8080/v1/items", 200, "application/json", {},
       R"([{"id": "1", "name": "", "kind": "toy", "price": -1, "added": "yesterday", "colour": "red"}])",
       {"$[*].name range: length 0 is below the minimum 1", "$[*].price range: value -1 is below the minimum 0",
        "$[*].id type: Expected integer (int64), got string", "$[*].kind enum: \"toy\" is not one of \"food\", \"tool\"",
        " header: Required header X-Total is missing", "$[*].added format: \"yesterday\" is not a valid date-time",
        "$[*].colour undeclared: Field colour is not declared in the spec"}},
      {"GET", "http://127.0.0.1:8080/v1/items/7", 404, "application/problem+json", {}, R"({"status": 404})",
       {"$.title missing: Required field title is missing"}},
      {"DELETE", "http://127.0.0.1:8080/v1/items/7", 200, "", {}, "", {" status: Status 200 is not declared (declared: 204)"}},
      {"PATCH", "http://127.0.0.1:8080/v1/items/7", 200, "", {}, "",
       {" method: PATCH is not declared for /items/{itemId} (declared: GET, DELETE)"}},
      {"GET", "http://127.0.0.1:8080/v1/items", 200, "application/json", {{"x-total", "0"}}, "[1, ", {}},
  };
  for (const auto& e : exchanges) {
    auto a = found(*from_json, e), b = found(*from_yaml, e);
    EXPECT_EQ(a, b) << e.method << " " << e.url;
    // The rest of this message is the JSON parser's own wording, so only its start is compared.
    // The size of 1 also shows that the header sent as "x-total" satisfies the required X-Total;
    // otherwise a second finding would stand here.
    if (std::string(e.body) == "[1, ") {
      ASSERT_EQ(a.size(), 1u);
      EXPECT_TRUE(a[0].starts_with("$ parse: Body is not valid JSON: ")) << a[0];
    } else {
      EXPECT_EQ(a, e.found) << e.method << " " << e.url << " " << e.status;
    }
  }
  (void)base;
}

TEST(Documents, SwaggerJsonAndYamlAgree) {
  auto from_json = parse_spec(fixture("shop-swagger.json"));
  auto from_yaml = parse_spec(fixture("shop-swagger.yaml"));
  ASSERT_TRUE(from_json && from_yaml);
  EXPECT_TRUE(from_yaml->swagger);
  EXPECT_EQ(from_json->document, from_yaml->document);
  const Exchange exchanges[] = {
      {"GET", "http://h/v1/items", 200, "text/plain", {}, R"([{"id": 1, "name": "Tea", "tag": null}])", {}},
      {"GET", "http://h/v1/items/3", 200, "application/json", {}, R"({"id": 1})",
       {"$.name missing: Required field name is missing"}},
      {"GET", "http://h/v1/items/3", 404, "", {}, "", {}},
      {"GET", "http://h/v1/items/3", 500, "", {}, "", {" status: Status 500 is not declared (declared: 200, 404)"}},
  };
  for (const auto& e : exchanges) {
    // Comparing the two forms first tells a difference between JSON and YAML apart from a finding
    // that is wrong in both.
    EXPECT_EQ(found(*from_json, e), found(*from_yaml, e));
    EXPECT_EQ(found(*from_yaml, e), e.found) << e.url << " " << e.status;
  }
}

TEST(Documents, DriftBetweenTwoVersions) {
  auto old_spec = parse_spec(fixture("shop.json"));
  ASSERT_TRUE(old_spec);
  json::Value changed = old_spec->document;
  // The edits work on a copy, so old_spec keeps its delete operation. This one must show up in
  // d.removed, not in d.changes.
  changed["paths"]["/items/{itemId}"].erase("delete");
  changed["paths"]["/items"]["get"]["parameters"].push_back({{"name", "shelf"}, {"in", "query"}, {"required", true}});
  // Item is shared by three responses, so this single edit gives three changes: two with $.id and
  // one with $[*].id, where the response is a list.
  changed["components"]["schemas"]["Item"]["allOf"][1]["properties"]["id"]["type"] = "string";
  changed["info"]["version"] = "2.0.0";
  // Parsing the dumped text builds the operations anew from the edited tree; old_spec's own
  // operations still describe the document before the edits.
  auto new_spec = parse_spec(changed.dump());
  ASSERT_TRUE(new_spec);
  Drift d = diff_documents(*old_spec, *new_spec);
  ASSERT_EQ(d.removed.size(), 1u);
  EXPECT_EQ(d.removed[0].method + " " + d.removed[0].path, "DELETE /items/{itemId}");
  std::vector<std::string> changes;
  for (const auto& c : d.changes) changes.push_back(c.method + " " + c.path + " " + c.message + (c.breaking ? " !" : ""));
  EXPECT_EQ(changes, (std::vector<std::string>{
                         "GET /items New required parameter query shelf !",
                         "GET /items Response 200: $[*].id changed from integer to string !",
                         "POST /items Response 201: $.id changed from integer to string !",
                         "GET /items/{itemId} Response 200: $.id changed from integer to string !",
                     }));
  // One removed operation plus the four changes marked " !" above. The new version number adds
  // nothing to the count.
  EXPECT_EQ(d.breaking, 5u);
  EXPECT_EQ(d.to, "Corner Shop 2.0.0");
}

}  // namespace
}  // namespace molvek::contract
