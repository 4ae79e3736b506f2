/*
 * Checks what verify_response reports when a response is held against an API description, and how
 * the report is merged, cut and written as JSON. The verification tests follow one path: spec_of
 * parses a literal document, response_of builds the response, verify_response picks an operation
 * and one of its declared responses, and the test reads messages, counts and nulls from the
 * report. Two tests aim at finish_report, which collapses array indices, sorts by severity and
 * limits the number of issues. Messages are compared as exact text and in order, so a change of
 * wording or sorting shows up here.
 */
#include "core/contract/verify.hpp"

#include <gtest/gtest.h>

#include "tests/contract/support.hpp"

namespace molvek::contract {
namespace {

using test::response_of;
using test::spec_of;

// The catch-all "/{any}/{id}" comes first on purpose: a matcher that took the first fitting
// template would choose it for /pets/7. The server URL carries the base path /api, which has to be
// taken off before the templates are compared.
const char* kPets = R"({"openapi": "3.0.0", "info": {"title": "Pets", "version": "1"},
  "servers": [{"url": "https://host/api"}],
  "paths": {
    "/{any}/{id}": {"get": {"responses": {"200": {}}}},
    "/pets/{id}": {"get": {"operationId": "showPet", "responses": {
        "200": {"headers": {"X-Rate": {"required": true}, "X-Opt": {}},
                "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Pet"}}}},
        "4xx": {"content": {"application/problem+json": {"schema": {"type": "object", "required": ["title"]}}}}}},
      "delete": {"responses": {"204": {}}}},
    "/only-delete/{id}": {"delete": {"responses": {"200": {}, "default": {}}}},
    "/strict": {"get": {"responses": {"200": {"content": {"text/html": {"schema": {"type": "string"}}}}}}},
    "/empty": {"get": {"responses": {}}}
  },
  "components": {"schemas": {"Pet": {"type": "object", "required": ["id"],
    "properties": {"id": {"type": "integer"}, "name": {"type": "string"}}}}}})";

struct VerifyCase {
  const char* method;
  const char* url;
  std::uint16_t status;
  // Empty means that no Content-Type header is sent at all, because response_of then skips it.
  const char* content_type;
  const char* body;
  const char* operation;  // "GET /pets/{id}" or ""
  const char* response;   // "" for null
  // True when the body was held against a schema. An undeclared or absent content type does not
  // prevent that: the 404 row sends application/json where only application/problem+json is
  // declared, and its missing title is still found.
  bool body_checked;
  std::vector<std::string> messages;
};

TEST(VerifyResponse, Table) {
  auto spec = spec_of(kPets);
  // Responses are chosen from exact to general: on /pets/{id} a 404 falls to "4xx", a 500 fits
  // nothing and leaves the response null, while on /only-delete/{id} a 404 falls to "default". The
  // path is settled before the method: GET /only-delete/7 would also fit the catch-all, which does
  // have a GET, yet the answer is that GET is not declared for /only-delete/{id}.
  const VerifyCase cases[] = {
      {"GET", "https://host/api/pets/7", 200, "application/json; charset=utf-8", R"({"id": 7})", "GET /pets/{id}", "200", true,
       {"Required header X-Rate is missing"}},
      {"get", "https://host/api/pets/7", 200, "application/json", R"({"id": "7", "tag": 1})", "GET /pets/{id}", "200", true,
       {"Expected integer, got string", "Required header X-Rate is missing", "Field tag is not declared in the spec"}},
      {"GET", "https://host/api/pets/7", 404, "application/json", R"({"detail": "x"})", "GET /pets/{id}", "4xx", true,
       {"Required field title is missing", "Content type application/json is not declared (declared: application/problem+json)"}},
      {"GET", "https://host/api/pets/7", 500, "", "", "GET /pets/{id}", "", false,
       {"Status 500 is not declared (declared: 200, 4xx)"}},
      {"DELETE", "https://host/api/only-delete/7", 404, "", "", "DELETE /only-delete/{id}", "default", false, {}},
      {"GET", "https://host/api/only-delete/7", 200, "", "", "", "", false,
       {"GET is not declared for /only-delete/{id} (declared: DELETE)"}},
      {"get", "https://host/api", 200, "", "", "", "", false, {"No operation in the spec matches GET /api"}},
      {"GET", "https://host/api/empty", 404, "", "", "GET /empty", "", false, {"Status 404 is not declared"}},
      {"GET", "https://host/api/pets/7", 200, "", R"({"id": 1})", "GET /pets/{id}", "200", true,
       {"Required header X-Rate is missing", "Content type (none) is not declared (declared: application/json)"}},
      {"GET", "https://host/api/pets/7", 200, "application/json", "{broken", "GET /pets/{id}", "200", false,
       {"Body is not valid JSON: ", "Required header X-Rate is missing"}},
      {"GET", "https://host/api/strict", 200, "text/html", R"(["x"])", "GET /strict", "200", false, {}},
  };
  for (const auto& c : cases) {
    auto response = response_of(c.status, c.content_type, c.body);
    // No operation in kPets declares this header, and no row expects a message about it:
    // undeclared response headers are not issues.
    response.headers.emplace_back("x-other", "1");
    ContractReport report = verify_response(spec, c.method, c.url, response);
    // A null operation becomes "", so one string comparison covers both kinds of row. The method
    // comes from the report, which is why the row sending "get" still expects "GET".
    std::string op = report.operation ? report.operation->method + " " + report.operation->path : "";
    EXPECT_EQ(op, c.operation) << c.url;
    EXPECT_EQ(report.response.value_or(""), c.response) << c.url;
    EXPECT_EQ(report.bodyChecked, c.body_checked) << c.url;
    std::vector<std::string> messages;
    for (const Issue& i : report.issues) {
      std::string m = i.message;
      // The rest of this message is the parser's own text. Cutting it keeps the table independent
      // of how the JSON library words its errors.
      if (m.starts_with("Body is not valid JSON: ")) m = "Body is not valid JSON: ";
      messages.push_back(m);
    }
    EXPECT_EQ(messages, c.messages) << c.url << " " << c.status;
    // The label is title and version joined by a space, and it is filled in even for rows where no
    // operation matched.
    EXPECT_EQ(report.spec, "Pets 1");
  }
}

TEST(VerifyResponse, AnchoredLiteralsWinAndUnanchoredStillMatches) {
  auto spec = spec_of(kPets);
  // Both "/{any}/{id}" and "/pets/{id}" fit what remains after /api. The template with the literal
  // segment wins although it stands later in the document.
  auto report = verify_response(spec, "GET", "https://host/api/pets/7", response_of(200, "", ""));
  ASSERT_TRUE(report.operation);
  EXPECT_EQ(report.operation->path, "/pets/{id}");
  EXPECT_EQ(report.operation->operationId, "showPet");
  // This spec has no servers, so no base path is known. /shop/pets/7 is still matched by its last
  // segments, with "shop" left over in front.
  auto bare = spec_of(R"({"openapi": "3.0.0", "paths": {"/pets/{id}": {"get": {"responses": {"200": {}}}}}})");
  auto tail = verify_response(bare, "GET", "http://h/shop/pets/7", response_of(200, "", ""));
  ASSERT_TRUE(tail.operation);
  EXPECT_EQ(tail.operation->path, "/pets/{id}");
}

TEST(VerifyResponse, FinalUrlWinsOverTheRequestUrl) {
  auto spec = spec_of(kPets);
  auto response = response_of(204, "", "");
  // In kPets, 204 is declared only for DELETE /pets/{id}, so finding it proves that the operation
  // was looked up from finalUrl and not from the URL passed as argument.
  response.finalUrl = "https://host/api/pets/9";
  auto report = verify_response(spec, "DELETE", "https://host/api/elsewhere", response);
  EXPECT_EQ(report.response.value_or(""), "204");
}

TEST(VerifyResponse, SwaggerReadsJsonLookingBodiesWhateverTheirType) {
  // In Swagger 2.0 the schema sits directly on the response, with no media type beside it. The
  // HTML label therefore raises no issue, and the body is read because it looks like JSON. Under
  // OpenAPI 3 the /strict row of the table leaves a text/html body unchecked.
  auto spec = spec_of(R"({"swagger": "2.0", "paths": {"/p": {"get": {"responses": {"200": {"schema": {"type": "array"}}}}}}})");
  auto report = verify_response(spec, "GET", "/p", response_of(200, "text/html", R"({"a": 1})"));
  EXPECT_TRUE(report.bodyChecked);
  ASSERT_EQ(report.issues.size(), 1u);
  EXPECT_EQ(report.issues[0].message, "Expected array, got object");
}

TEST(VerifyResponse, Base64BodyIsNeverParsed) {
  auto spec = spec_of(kPets);
  auto response = response_of(200, "application/json", "eyJpZCI6ICJ4In0=");
  response.bodyIsBase64 = true;
  // With the required header present, the header check has nothing to add, so the empty issue list
  // below speaks for the body alone.
  response.headers.emplace_back("X-Rate", "1");
  auto report = verify_response(spec, "GET", "https://host/api/pets/7", response);
  EXPECT_FALSE(report.bodyChecked);
  EXPECT_TRUE(report.issues.empty());
}

TEST(VerifyResponse, MissingOperationReportsNullsAndLabel) {
  auto spec = spec_of(kPets);
  auto report = verify_response(spec, "GET", "https://host/api", response_of(200, "", ""));
  auto json = report_to_json(report);
  EXPECT_TRUE(json["operation"].is_null());
  EXPECT_TRUE(json["response"].is_null());
  EXPECT_EQ(json["spec"], "Pets 1");
  // An unmatched operation says that nothing could be compared, not that the response is wrong, so
  // it counts as a warning.
  EXPECT_EQ(report.errors, 0u);
  EXPECT_EQ(report.warnings, 1u);
  // A find result of 0 means the dump starts with exactly this text. That fixes the key order and
  // demands that nulls are written out, not dropped, while the wording after "an operation" stays
  // free.
  EXPECT_EQ(json.dump().find(R"({"spec":"Pets 1","operation":null,"response":null,"bodyChecked":false,"issues":[{"path":"","kind":"noOperation","severity":"warning","expected":"an operation")"), 0u);
}

// Operations, path items, response tables, responses and body schemas given as references into
// another file, which is never read: each response on them gets one warning that it was not checked, never an error; the
// operations defined here (also through a reference inside the document) are still checked.
TEST(VerifyResponse, PartsDefinedInAnotherFileAreNotChecked) {
  // The references differ in depth: GET is external as a whole, DELETE in its response table, HEAD
  // in one response, OPTIONS only in a schema that is reached through a local reference first.
  // PATCH points inside the document and must be resolved and checked like PUT, which is written
  // in place.
  auto spec = spec_of(R"({"openapi": "3.1.0", "info": {"title": "Split", "version": "2"},
    "paths": {
      "/pets/{id}": {"get": {"$ref": "operations/pets.yaml#/get"},
                     "put": {"responses": {"200": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Pet"}}}}}},
                     "patch": {"$ref": "#/components/operations/patch"},
                     "delete": {"responses": {"$ref": "responses.yaml"}},
                     "head": {"responses": {"200": {"$ref": "responses.yaml#/Ok"}}},
                     "options": {"responses": {"200": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Remote"}}}}}}},
      "/stores": {"$ref": "paths/stores.yaml"},
      "/stores/{id}": {"$ref": "paths/stores.yaml#/one"}
    },
    "components": {
      "operations": {"patch": {"responses": {"200": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Pet"}}}}}}},
      "schemas": {"Pet": {"type": "object", "properties": {"id": {"type": "integer"}}}, "Remote": {"$ref": "schemas.yaml#/Pet"}}}})");
  const struct Row {
    const char* method;
    const char* url;
    const char* body;
    // Empty where the whole path item is external: which methods exist there is unknown, so the
    // report names only the path.
    const char* operation;
    std::vector<std::string> messages;
  } rows[] = {
      {"GET", "http://h/pets/7", R"({"id": 7})", "GET /pets/{id}", {"not checked: GET /pets/{id} is defined in another file"}},
      {"GET", "http://h/pets/7", R"({"id": "x"})", "GET /pets/{id}", {"not checked: GET /pets/{id} is defined in another file"}},
      {"DELETE", "http://h/pets/7", "", "DELETE /pets/{id}", {"not checked: DELETE /pets/{id} is defined in another file"}},
      {"HEAD", "http://h/pets/7", "", "HEAD /pets/{id}", {"not checked: response 200 of HEAD /pets/{id} is defined in another file"}},
      {"OPTIONS", "http://h/pets/7", R"({"id": "x"})", "OPTIONS /pets/{id}",
       {"not checked: the schema of response 200 of OPTIONS /pets/{id} is defined in another file"}},
      {"POST", "http://h/stores", R"({"id": 1})", "", {"not checked: /stores is defined in another file"}},
      {"GET", "http://h/stores/3", "", "", {"not checked: /stores/{id} is defined in another file"}},
      {"PUT", "http://h/pets/7", R"({"id": 7})", "PUT /pets/{id}", {}},
      {"PUT", "http://h/pets/7", R"({"id": "x"})", "PUT /pets/{id}", {"Expected integer, got string"}},
      {"PATCH", "http://h/pets/7", R"({"id": 7})", "PATCH /pets/{id}", {}},
      {"PATCH", "http://h/pets/7", R"({"id": "x"})", "PATCH /pets/{id}", {"Expected integer, got string"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.method) + " " + r.url + " " + r.body);
    auto report = verify_response(spec, r.method, r.url, response_of(200, "application/json", r.body));
    EXPECT_EQ(report.operation ? report.operation->method + " " + report.operation->path : "", r.operation);
    std::vector<std::string> messages;
    for (const Issue& i : report.issues) messages.push_back(i.message);
    EXPECT_EQ(messages, r.messages);
    // A row expects either no message, one "not checked" warning or one type error, so the number
    // of errors follows from the first message.
    EXPECT_EQ(report.errors, r.messages.empty() || r.messages[0].starts_with("not checked") ? 0u : 1u);
    if (!r.messages.empty() && r.messages[0].starts_with("not checked")) {
      EXPECT_EQ(report.warnings, 1u);
      // The kind is shared with the case where no operation matches; only the message tells the
      // two apart.
      EXPECT_EQ(report.issues[0].kind, IssueKind::noOperation);
    } else if (!r.messages.empty()) {
      EXPECT_EQ(report.issues[0].path, "$.id");
    }
  }
  // The issue carries the unresolved reference as its actual value, so a reader can see where the
  // definition lives.
  EXPECT_EQ(verify_response(spec, "GET", "http://h/pets/7", response_of(200, "", "")).issues[0].actual, "operations/pets.yaml#/get");
}

TEST(FinishReport, MergesArrayIndicesAndCounts) {
  auto spec = spec_of(R"({"openapi": "3.0.0", "paths": {"/p": {"get": {"responses": {"200": {"content": {"application/json":
    {"schema": {"type": "array", "items": {"properties": {"id": {}}}}}}}}}}}})");
  std::string body = "[";
  // Each element has one undeclared field, giving 250 findings whose paths differ only in the
  // array index.
  for (int i = 0; i < 250; ++i) body += std::string(i ? "," : "") + R"({"id": 1, "extra": 2})";
  body += "]";
  auto report = verify_response(spec, "GET", "/p", response_of(200, "application/json", body));
  ASSERT_EQ(report.issues.size(), 1u);
  EXPECT_EQ(report.issues[0].path, "$[*].extra");
  // One merged row stands for 200 findings and not 250, so the limit takes effect before the
  // merge. The infos total adds up the counts of the rows, not the rows.
  EXPECT_EQ(report.issues[0].count, 200u);
  EXPECT_EQ(report.infos, 200u);
}

TEST(FinishReport, CutsAt200SortedBySeverity) {
  std::vector<Issue> issues;
  issues.push_back(new_issue("$.w", IssueKind::format, Severity::warning, "w", "", ""));
  // The number is part of the field name, not an array index, so these 300 errors stay separate
  // and really exceed the limit.
  for (int i = 0; i < 300; ++i) issues.push_back(new_issue("$.f" + std::to_string(i), IssueKind::type, Severity::error, "x", "", ""));
  issues.push_back(new_issue("$['a1'][2]", IssueKind::type, Severity::info, "x", "", ""));
  auto report = finish_report(ContractReport{}, issues);
  EXPECT_EQ(report.issues.size(), 200u);
  EXPECT_EQ(report.errors, 200u);
  // The warning went in first but sorts behind 300 errors and falls off the end. The totals
  // describe the 200 issues that are kept, so it is not counted either.
  EXPECT_EQ(report.warnings, 0u);
  // Only bracketed indices are replaced: [2] and [30] both become [*], while the digit inside the
  // quoted key 'a1' stays.
  auto kept = finish_report(ContractReport{}, {new_issue("$['a1'][2]", IssueKind::type, Severity::info, "x", "", ""),
                                               new_issue("$['a1'][30]", IssueKind::type, Severity::info, "x", "", "")});
  ASSERT_EQ(kept.issues.size(), 1u);
  EXPECT_EQ(kept.issues[0].path, "$['a1'][*]");
  EXPECT_EQ(kept.issues[0].count, 2u);
}

TEST(ContractReport, ReadsBackWhatItWrites) {
  auto spec = spec_of(kPets);
  // This response breaks the id type and lacks X-Rate, so the round trip covers a report with
  // issues in it, not just an empty list.
  auto report = verify_response(spec, "GET", "https://host/api/pets/7", response_of(200, "application/json", R"({"id": "x"})"));
  auto back = ContractReport::deserialize(report_to_json(report));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, report);
  auto bad = json::Value::parse(json::to_text(report));
  // A kind that is not known makes the whole report unreadable; it is not skipped or replaced by a
  // default.
  bad["issues"][0]["kind"] = "weird";
  EXPECT_FALSE(ContractReport::deserialize(bad));
  // Here operation and response are absent instead of null, and "more" is unknown. Both are
  // tolerated when reading.
  auto lean = json::Value::parse(R"({"spec": "x", "bodyChecked": false, "issues": [], "errors": 0, "warnings": 0, "infos": 0, "more": 1})");
  EXPECT_TRUE(ContractReport::deserialize(lean));
}

// Case and parameters are ignored, and wildcards and the +json suffix count as JSON. The subtype
// must otherwise match in full: jsonx and json-seq merely begin with "json" and are refused.
TEST(IsJsonMediaType, Table) {
  for (const char* yes : {"application/json", "TEXT/JSON; charset=x", "application/*", "*/*", "application/problem+json"})
    EXPECT_TRUE(is_json_media_type(yes)) << yes;
  for (const char* no : {"", "text/plain", "application/jsonx", "application/json-seq"}) EXPECT_FALSE(is_json_media_type(no)) << no;
}

}  // namespace
}  // namespace molvek::contract
