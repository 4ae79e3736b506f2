/*
 * Builds one in-memory collection by filling plain model structs, and returns it by value, so a
 * caller can change its copy without touching another's. Folders, requests and examples refer to
 * each other by id string, so an id and the fields that name it must change together. Tests
 * compare the saved form with a golden folder and with literal strings, so a new value here must
 * be carried into those too.
 */
#pragma once
// A small collection that touches every record of the folder format, for golden and round-trip tests.

#include "core/model/collection.hpp"

namespace molvek::store::testing {

inline model::Collection sample_collection() {
  using namespace model;
  Collection c;
  c.id = "col-1";
  c.name = "Shop API";
  c.auth = AuthBearer{"s3cr3t-collection-token"};
  c.headers = {{"X-Client", "molvek", true}};
  c.variables = {{"baseUrl", "https://shop.test", true}, {"greeting", "hello world", true}, {"off", "1", false}};
  c.description = "Orders and users.";
  c.contract = "openapi.yaml";

  Folder users;
  users.id = "f-users";
  users.name = "Users";
  // Disabled, yet still a literal credential: a save must take it out of the folder's file as it
  // would an enabled one.
  users.headers = {{"X-Api-Key", "k-123", false}};
  Folder admin;
  admin.id = "f-admin";
  admin.name = "Admin";
  admin.parentId = "f-users";
  admin.auth = AuthNone{};
  // Parent before child: the load test compares the folder vectors in order.
  c.folders = {users, admin};

  HttpRequest login;
  login.id = "r-login";
  login.name = "Login";
  login.method = "POST";
  login.url = "{{baseUrl}}/login";
  login.headers = {{"Content-Type", "application/json", true}, {"Authorization", "Bearer abc.def", true}};
  login.body = BodyJson{"{\n  \"user\": \"ann\"\n}"};
  login.extract = {Extraction{"token", ValueSource::body, "$.token", true}};
  login.assertions = {Assertion{ValueSource::status, "", AssertionOp::eq, "200", true},
                      Assertion{ValueSource::header, "content-type", AssertionOp::contains, "json", false}};

  HttpRequest list;
  list.id = "r-list";
  list.name = "List users";
  list.url = "{{baseUrl}}/users";
  list.params = {{"page", "1", true}, {"q", "it's", false}};
  list.folderId = "f-users";
  list.auth = AuthInherit{};
  Example ok;
  ok.id = "ex1";
  ok.name = "OK";
  ok.status = 200;
  ok.headers = {{"Content-Type", "application/json", true}};
  ok.body = "[]";
  ok.delayMs = 25;
  ok.requestBody = "";
  list.examples = {ok, Example{"ex2", "Empty", 204, {}, "", 0, std::nullopt, "No content"}};
  list.mockExample = "ex1";

  HttpRequest form;
  form.id = "r-form";
  form.name = "Upload";
  form.method = "PUT";
  form.url = "{{baseUrl}}/files";
  form.folderId = "f-admin";
  form.body = BodyMultipart{{FormField{"file", "/tmp/a.png", true, true}, FormField{"note", "C:\\x", false, true}}};
  form.auth = AuthBasic{"ann", "pa ss"};
  form.description = "Multi\nline";

  HttpRequest sock;
  sock.id = "r-ws";
  sock.name = "Live";
  sock.method = "WS";
  sock.url = "wss://shop.test/live";
  sock.ws = WsSettings{"ping", MessageFormat::json, {WsSavedMessage{"m1", "Hello", "{}", MessageFormat::json}}};

  HttpRequest rpc;
  rpc.id = "r-grpc";
  rpc.name = "Get order";
  rpc.method = "GRPC";
  rpc.url = "grpc://shop.test:50051";
  GrpcSettings g;
  g.service = "shop.Orders";
  g.method = "Get";
  g.message = "{\"id\": 1}";
  g.source = GrpcSource::proto;
  g.protoFiles = {"protos/orders.proto"};
  g.importPaths = {"protos", "vendor"};
  rpc.grpc = g;
  // A GraphQL body on a gRPC request: the two are independent fields, and loading must bring both
  // back.
  rpc.body = BodyGraphQl{"{ a }", "", std::nullopt};
  OAuth2 o;
  o.grant = OAuth2Grant::clientCredentials;
  o.tokenUrl = "https://auth.test/token";
  o.clientId = "cid";
  // Already a reference, unlike the literal bearer token and password above.
  o.clientSecret = "{{secret:shared}}";
  rpc.auth = o;

  // Foldered requests stand between top-level ones here. Loading groups them by folder, so this
  // order does not come back: r-ws and r-grpc move ahead of r-list.
  c.requests = {login, list, form, sock, rpc};
  return c;
}

}  // namespace molvek::store::testing
