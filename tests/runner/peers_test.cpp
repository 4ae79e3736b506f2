// run_request and run_collection against real peers on 127.0.0.1: the Node HTTP peer (which
// records what it received) and the npm ws server; a run mixing HTTP and WebSocket.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/contract/spec.hpp"
#include "core/runner/grpc.hpp"
#include "core/runner/report.hpp"
#include "core/runner/runner.hpp"
#include "tests/runner/support.hpp"
#include "tests/secrets/echo_spellings.hpp"
#include "tests/support/node_peer.hpp"

using namespace molvek::runner;
using molvek::Variables;
using molvek::model::HttpRequest;
namespace asio = boost::asio;

namespace {

// Both child processes start at the first call of get() and are shared by the tests from then on.
// The HTTP peer's log is therefore shared too: a test that reads received() has to call reset()
// first, or it sees the requests of earlier tests.
struct Peers {
  molvek::test::ChildPeer http{{"node", molvek::test::source_dir() + "/tests/peers/http/server.js"}};
  molvek::test::ChildPeer ws{{"node", molvek::test::source_dir() + "/tests/peers/ws/server.js"}};
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http.port("plain")) + path; }
  std::string ws_url() const { return "ws://127.0.0.1:" + std::to_string(ws.port("ws")) + "/"; }
  // Reads the peer's log over HTTP as well. FailedTokenSendsNothing expects an empty list right
  // after a reset, so it relies on the peer leaving these control requests out of the log.
  nlohmann::json received() const { return nlohmann::json::parse(molvek::test::plain_get(url("/__log"))); }
  void reset() const { molvek::test::plain_get(url("/__reset")); }
  static Peers& get() {
    static Peers p;
    return p;
  }
};

// Throws because an ASSERT cannot be used in a function that returns a value. A bad fixture then
// fails its test through the exception, with the parser's message.
HttpRequest from_json(const std::string& text) {
  auto r = HttpRequest::from_json_str(text);
  if (!r) throw std::runtime_error(r.error().message);
  return *r;
}

// The id is copied from the name before the name is moved out; the other way round it would be
// taken from a moved-from string. The method stays at the model's default, which the tests below
// expect to be GET.
HttpRequest get(std::string name, std::string url) {
  HttpRequest r;
  r.id = name.empty() ? "anon" : name;
  r.name = std::move(name);
  r.url = std::move(url);
  return r;
}

// Proxy mode none makes the requests go straight to the peers on 127.0.0.1. The gRPC cases take
// these options and replace the time limit with their own.
molvek::transport::SendOptions quick() {
  molvek::transport::SendOptions o;
  o.timeoutMs = 5000;
  o.proxy.mode = molvek::transport::ProxyMode::none;
  return o;
}

// Runs the coroutine to its end and returns its result, so the lambda may capture the arguments by
// reference. The empty braces stand where the .proto test passes its collection folder. With keep
// left false, the result carries no response.
RequestResult one(HttpRequest request, Variables vars = {}, RunContext context = RunContext::fresh(), bool keep = false) {
  return test::run_sync([&](asio::any_io_executor ex) { return run_request(ex, request, vars, {}, quick(), context, keep); });
}

// The expected code is text although the status is a number, and the empty second field is the
// path, which a status has no use for. The last field is the enabled flag that
// StatusRuleAndAssertions switches off.
molvek::model::Assertion expect_status(std::string code) {
  return {molvek::model::ValueSource::status, "", molvek::model::AssertionOp::eq, std::move(code), true};
}

}  // namespace

// Sends the same 404 three times. Without assertions the status decides and the request fails;
// with one that expects 404 the assertion decides and it passes; with that one disabled the status
// decides again. A bad status is a failed request but not an error, so the error field stays
// empty.
TEST(RunRequestHttp, StatusRuleAndAssertions) {
  auto& peers = Peers::get();
  RequestResult missing = one(get("Missing", peers.url("/status/404")));
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.passed) << "a 404 without assertions does not pass";
  EXPECT_TRUE(missing.timeMs.has_value());
  EXPECT_FALSE(missing.error);
  EXPECT_FALSE(missing.response) << "not kept unless asked";

  HttpRequest expected = get("Expected", peers.url("/status/404"));
  expected.assertions = {expect_status("404")};
  RequestResult ok = one(expected, {}, RunContext::fresh(), true);
  EXPECT_TRUE(ok.passed);
  ASSERT_EQ(ok.assertions.size(), 1u);
  EXPECT_EQ(ok.assertions[0].message, "status == 404");
  ASSERT_TRUE(ok.response);
  EXPECT_EQ(ok.response->body, "status 404");

  // A disabled assertion leaves no entry in the result, so the request counts as one that has
  // none.
  expected.assertions[0].enabled = false;
  RequestResult disabled = one(expected);
  EXPECT_TRUE(disabled.assertions.empty());
  EXPECT_FALSE(disabled.passed) << "all assertions disabled: the status rule";
}

// The result reports what was sent, not what was saved: {{term}} becomes shoes, the parameter is
// joined to the URL, and an empty name is replaced by method and final URL.
TEST(RunRequestHttp, NameMethodAndUrlFromTheResolvedRequest) {
  auto& peers = Peers::get();
  HttpRequest r = get("", peers.url("/json"));
  r.params = {{"q", "{{term}}", true}};
  RequestResult result = one(r, {{"term", "shoes"}});
  EXPECT_EQ(result.url, peers.url("/json?q=shoes"));
  EXPECT_EQ(result.name, "GET " + peers.url("/json?q=shoes"));
  EXPECT_EQ(result.method, "GET");
  // A single space is not an empty name, so it is kept as it is and not replaced by method and
  // URL.
  r.name = " ";
  EXPECT_EQ(one(r).name, " ");
  r.method = "wss";  // not a WebSocket method: sent as HTTP, and refused there as no method
  RequestResult odd = one(r);
  EXPECT_EQ(odd.method, "WSS");
  EXPECT_FALSE(odd.passed);
}

TEST(RunRequestHttp, UnreachableHostIsTheResultsError) {
  // The test counts on nothing listening on port 1, so that the connection is refused at once.
  RequestResult r = one(get("Down", "http://127.0.0.1:1/x"));
  ASSERT_TRUE(r.error);
  EXPECT_FALSE(r.status);
  EXPECT_FALSE(r.timeMs);
  EXPECT_FALSE(r.passed);
  // The first letter is left out so that both "Connect" and "connect" match.
  EXPECT_NE(r.error->find("onnect"), std::string::npos) << *r.error;
}

// With an empty tokenUrl no token can be fetched, and the request must then not go out without its
// authorization. The result still shows the resolved URL and the method in upper case, so the
// reader can tell which request failed.
TEST(RunRequestHttp, FailedTokenSendsNothing) {
  auto& peers = Peers::get();
  // Needed for the last check: without it the log could still hold requests of earlier tests.
  peers.reset();
  HttpRequest r = from_json(R"({"id":"t","name":"","method":"get","url":")" + peers.url("/echo") +
                            R"(?k={{k}}","auth":{"type":"oauth2","grant":"clientCredentials","tokenUrl":"","clientId":"c"}})");
  RequestResult result = one(r, {{"k", "v"}});
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(result.error->starts_with("OAuth 2.0: ")) << *result.error;
  EXPECT_EQ(result.url, peers.url("/echo?k=v"));
  EXPECT_EQ(result.method, "GET");
  EXPECT_FALSE(result.status);
  EXPECT_TRUE(peers.received().empty()) << "no request reached the server";
}

// The peer's /json answers with its query as a JSON object, so id=seven comes back as a string
// where the schema wants an integer. The status assertion passes, and the contract alone has to
// fail the request.
TEST(RunRequestHttp, ContractErrorsFailAPassingRequest) {
  auto& peers = Peers::get();
  auto spec = molvek::contract::parse_spec(R"({"openapi":"3.0.0","info":{"title":"Shop","version":"1"},"paths":{"/json":{"get":{
      "responses":{"200":{"description":"ok","content":{"application/json":{"schema":{"type":"object","required":["id"],
      "properties":{"id":{"type":"integer"}}}}}}}}}}})");
  ASSERT_TRUE(spec) << spec.error().message;
  RunContext context = RunContext::fresh();
  context.contract = std::make_shared<const molvek::contract::ContractSpec>(*spec);
  HttpRequest r = get("Item", peers.url("/json?id=seven"));
  r.assertions = {expect_status("200")};
  RequestResult result = one(r, {}, context);
  ASSERT_TRUE(result.contract);
  EXPECT_GT(result.contract->errors, 0u);
  EXPECT_TRUE(result.assertions[0].passed);
  EXPECT_FALSE(result.passed);
  const std::string text = molvek::json::to_text(result);
  // The response was not kept, yet its key is still written as null, directly before the contract.
  // The check pins both the null and the order of the keys.
  EXPECT_NE(text.find(R"("response":null,"contract":{)"), std::string::npos) << "response null, contract present";

  // Nothing is expected to answer this call, and its outcome is not checked. It only has to end
  // without a contract report although the context holds a contract.
  HttpRequest grpc = get("Call", "grpc://127.0.0.1:1");
  grpc.method = "gRPC";
  RequestResult g = one(grpc, {}, context);
  EXPECT_FALSE(g.contract) << "a gRPC request is never checked against the contract";
}

// A WebSocket request passes when the handshake is answered with 101. An assertion on it is
// neither run nor dropped: it appears in the result as not evaluated, and the request does not
// pass.
TEST(RunRequestWebSocket, HandshakePassesAndAssertionsAreNotEvaluated) {
  auto& peers = Peers::get();
  for (const char* method : {"WS", "Ws", "ws"}) {
    SCOPED_TRACE(method);
    HttpRequest r = get("Socket", peers.ws_url());
    r.method = method;
    RequestResult ok = one(r);
    EXPECT_EQ(ok.status, 101);
    EXPECT_TRUE(ok.timeMs);
    EXPECT_TRUE(ok.passed);
    EXPECT_TRUE(ok.assertions.empty());
    EXPECT_FALSE(ok.response);
  }
  HttpRequest checked = get("Checked", peers.ws_url());
  checked.method = "WS";
  // The handshake gives 101, so this would fail if it were evaluated. The message check below
  // tells that apart from being marked as not evaluated.
  checked.assertions = {expect_status("500")};
  RequestResult marked = one(checked);
  EXPECT_EQ(marked.status, 101);
  EXPECT_FALSE(marked.passed) << "what was not checked is not reported as passed";
  ASSERT_EQ(marked.assertions.size(), 1u);
  EXPECT_NE(marked.assertions[0].message.find("not evaluated"), std::string::npos);

  // This address belongs to the plain HTTP peer, which does not complete the handshake. That is
  // reported as an error without a status, unlike an HTTP answer with a bad status.
  HttpRequest refused = get("Refused", peers.url("/echo"));
  refused.method = "WS";
  RequestResult failed = one(refused);
  ASSERT_TRUE(failed.error);
  EXPECT_FALSE(failed.status);
  EXPECT_FALSE(failed.passed);
}

// A gRPC request of a run against the grpc-js peer (schema by reflection): the outcome through
// the status table, assertions on it, the run's time limits and a failed set-up.
TEST(RunRequestGrpc, CallsThroughTheGrpcClient) {
  // Static, so the process starts when this test first runs and stays up for all of its cases.
  static molvek::test::ChildPeer peer({"node", molvek::test::source_dir() + "/tests/peers/grpc/server.js"});
  const std::string target = "grpc://127.0.0.1:" + std::to_string(peer.port("port"));
  // The method name serves twice: it is copied into the request's name first and moved into the
  // gRPC settings afterwards, so the order of these lines matters.
  auto call = [&](std::string method, std::string message) {
    HttpRequest r = get(method, target);
    r.method = "GRPC";
    molvek::model::GrpcSettings g;
    g.service = "molvek.test.TestService";
    g.method = std::move(method);
    g.message = std::move(message);
    r.grpc = g;
    return r;
  };
  // A status and an error exclude each other in this table. A call that reached an outcome has a
  // status, even a bad one, and no error; one that could not be set up has an error and no status.
  struct Case {
    const char* name;
    HttpRequest request;
    std::uint64_t timeoutMs;
    std::optional<std::uint16_t> status;
    bool passed;
    const char* error;  // a set-up failure's start, or nullptr
  };
  HttpRequest asserted = call("UnaryCall", R"({"responseSize": 3})");
  asserted.assertions = {expect_status("200")};
  // The expected statuses are the HTTP counterparts of the gRPC codes: OK 200, NOT_FOUND 404,
  // INVALID_ARGUMENT 400, DEADLINE_EXCEEDED 504. With a limit of 200 ms the unary call is given up
  // after 700 ms, well before the server's 3000, and the endless stream after 1200 ms.
  const Case cases[] = {
      {"unary OK", call("UnaryCall", R"({"responseSize": 3})"), 5000, 200, true, nullptr},
      {"with an assertion", asserted, 5000, 200, true, nullptr},
      {"NOT_FOUND from the server", call("UnaryCall", R"({"responseStatus": {"code": 5, "message": "gone"}})"), 5000, 404,
       false, nullptr},
      {"a message that does not encode is INVALID_ARGUMENT", call("UnaryCall", R"({"responseSize": "x"})"), 5000, 400,
       false, nullptr},
      {"unary past its limit waits 500 ms more, then DEADLINE_EXCEEDED", call("UnaryCall", R"({"sleepMs": 3000})"), 200,
       504, false, nullptr},
      {"a server stream that never ends is abandoned a second after the limit",
       call("StreamingOutputCall", R"({"responseParameters": [{"size": 1}], "waitCancel": true})"), 200, 504, false,
       nullptr},
      {"client streaming with the saved message", call("StreamingInputCall", R"({"payload": {"body": "AAA="}})"), 5000,
       200, true, nullptr},
      {"unknown method", call("NoSuchCall", ""), 5000, std::nullopt, false, "method NoSuchCall is not in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = quick();
    options.timeoutMs = c.timeoutMs;
    RequestResult r = test::run_sync([&](asio::any_io_executor ex) {
      return run_request(ex, c.request, {}, {}, options, RunContext::fresh(), true);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.passed, c.passed);
    // The text is searched for anywhere in the error, not only at its start.
    if (c.error) {
      ASSERT_TRUE(r.error);
      EXPECT_NE(r.error->find(c.error), std::string::npos) << *r.error;
    } else {
      EXPECT_FALSE(r.error) << r.error.value_or("");
      EXPECT_FALSE(r.contract) << "a gRPC request is never checked against a contract";
    }
  }
}

// The .proto files of a run's gRPC request come from its collection's folder, whatever else the
// run checks; the home folder stood in when the page left the folder out.
TEST(RunRequestGrpc, ProtoFilesComeFromTheCollectionFolder) {
  static molvek::test::ChildPeer peer({"node", molvek::test::source_dir() + "/tests/peers/grpc/server.js"});
  molvek::test::TempDir shop;
  std::filesystem::create_directories(shop.path + "/protos");
  const std::string source = molvek::test::source_dir() + "/tests/grpc/protos/test.proto";
  // The copy gives the relative path something to find inside the folder, while the original in
  // the source tree serves as the file outside it.
  std::filesystem::copy_file(source, shop.path + "/protos/test.proto");
  // Source proto makes the client take the schema from these files, so a file that is not found or
  // not allowed shows up as a set-up error and not as a gRPC status.
  auto with_files = [&](std::vector<std::string> files) {
    HttpRequest r = get("EmptyCall", "grpc://127.0.0.1:" + std::to_string(peer.port("port")));
    r.method = "GRPC";
    molvek::model::GrpcSettings g;
    g.service = "molvek.test.TestService";
    g.method = "EmptyCall";
    g.message = "{}";
    g.source = molvek::model::GrpcSource::proto;
    g.protoFiles = std::move(files);
    r.grpc = g;
    return r;
  };
  // The same outside path is used with the setting off and on, so the setting alone decides
  // between the two. The refusal names only the file, not its folder.
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool allowOutside;
    const char* error;  // the start of the failure, or nullptr
  } const cases[] = {
      {"relative to the folder", {"protos/test.proto"}, false, nullptr},
      {"outside the folder", {source}, false, "file 'test.proto': it is outside the collection folder"},
      {"outside, with the setting", {source}, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = quick();
    options.allowFilesOutsideCollection = c.allowOutside;
    RequestResult r = test::run_sync([&](asio::any_io_executor ex) {
      // The collection argument carries the temporary folder against which relative .proto paths
      // are resolved.
      return run_request(ex, with_files(c.files), {}, {"shop", shop.path}, options, RunContext::fresh(), false);
    });
    if (c.error) {
      ASSERT_TRUE(r.error);
      EXPECT_TRUE(r.error->starts_with(c.error)) << *r.error;
    } else {
      EXPECT_FALSE(r.error) << r.error.value_or("");
      EXPECT_EQ(r.status, 200);
    }
  }
}

// For a unary call the limit goes to the server as it is, the client waits 500 ms longer and gives
// up after 1000 ms more than the limit: 2000 gives 2500 and 3000. A limit of 0 is raised to 1
// first, hence 501 and 1001. Any kind of streaming has only the last of the three.
TEST(GrpcLimits, UnaryAndStreamingCalls) {
  struct Case {
    const char* name;
    std::uint64_t timeout;
    bool client, server;
    std::optional<std::uint64_t> sent, wait;
    std::uint64_t abandon;
  } const cases[] = {
      {"unary", 2000, false, false, 2000, 2500, 3000},
      {"zero counts as one", 0, false, false, 1, 501, 1001},
      {"server streaming: abandoned after the limit and a second", 2000, false, true, std::nullopt, std::nullopt, 3000},
      {"client streaming", 100, true, false, std::nullopt, std::nullopt, 1100},
      {"bidirectional", 100, true, true, std::nullopt, std::nullopt, 1100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrpcLimits l = grpc_limits(c.timeout, c.client, c.server);
    EXPECT_EQ(l.sentTimeoutMs, c.sent);
    EXPECT_EQ(l.waitMs, c.wait);
    EXPECT_EQ(l.abandonMs, c.abandon);
  }
  const GrpcLimits unary = grpc_limits(2000, false, false);
  // The two kinds of hit report time differently. When the wait runs out, the measured 2517 ms are
  // shown and the messages are kept; when a stream is abandoned, the limit of 2000 is shown in
  // place of the measured 3004 and the messages are dropped.
  GrpcDeadline waited = grpc_deadline(GrpcLimitHit::wait, unary, 2517);
  EXPECT_EQ(waited.code, 4u);
  EXPECT_EQ(waited.codeName, "DEADLINE_EXCEEDED");
  EXPECT_EQ(waited.message, "no answer before the timeout");
  EXPECT_EQ(waited.elapsedMs, 2517u);
  EXPECT_TRUE(waited.keepMessages);
  GrpcDeadline abandoned = grpc_deadline(GrpcLimitHit::abandon, grpc_limits(2000, false, true), 3004);
  EXPECT_EQ(abandoned.elapsedMs, 2000u);
  EXPECT_FALSE(abandoned.keepMessages);
  EXPECT_FALSE(calls_without_message(false));
  EXPECT_TRUE(calls_without_message(true));
}

// A token endpoint whose error echoes the client_secret_basic header it got: the run's HTML
// and JUnit reports hold neither the client secret nor that header's value.
TEST(RunCollectionPeers, ReportsHideTheClientSecretInItsBasicForm) {
  // The secret reaches the request only through the variable secret:cs, and with header
  // authentication it is sent Base64-encoded together with the client id. Hiding the plain value
  // alone would therefore let the echoed header through.
  auto& peers = Peers::get();
  peers.reset();
  HttpRequest machine = get("Machine", peers.url("/echo"));
  molvek::model::OAuth2 oauth;
  oauth.grant = molvek::model::OAuth2Grant::clientCredentials;
  oauth.tokenUrl = peers.url("/token-error");
  oauth.clientId = molvek::secrets::testing::kEchoClientId;
  oauth.clientSecret = "{{secret:cs}}";
  oauth.clientAuth = molvek::model::ClientAuth::header;
  machine.auth = oauth;
  RunOptions options;
  options.send = quick();
  RunReport report = test::run_sync([&](asio::any_io_executor ex) {
    return run_collection(ex, {machine}, {{"secret:cs", molvek::secrets::testing::kEchoClientSecret}}, {}, 1, options, nullptr);
  });
  ASSERT_EQ(report.results.size(), 1u);
  ASSERT_TRUE(report.results[0].error);
  EXPECT_NE(report.results[0].error->find("invalid_client"), std::string::npos) << *report.results[0].error;
  const auto rows = molvek::secrets::testing::echo_spellings();
  // Takes the first row of the table that describes a client secret; still_holds then looks for
  // the forms of that row in each report.
  const auto client = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.client; });
  ASSERT_NE(client, rows.end());
  // Read back as the page sends it to be rendered.
  const auto back = molvek::json::read_text<RunReport>(molvek::json::to_text(report));
  ASSERT_TRUE(back);
  for (const std::string& text : {html_report("Shop", *back), junit_report("Shop", *back)}) {
    // Shows that the endpoint's answer did get into the report. Without it the next check would
    // also hold for a report that left the error out.
    EXPECT_NE(text.find("invalid_client"), std::string::npos) << text;
    EXPECT_FALSE(molvek::secrets::testing::still_holds(*client, text)) << text;
  }
}

// Three requests over two data rows give six results, and an iteration count of 0 lets the rows
// set the number. A result stands at iteration * 3 + position, so index 5 is Use in the second
// iteration. Each Use must carry the token that the Login of its own iteration extracted.
TEST(RunCollectionPeers, HttpAndWebSocketInOneRunWithValuesCarriedForward) {
  auto& peers = Peers::get();
  peers.reset();
  HttpRequest login = get("Login", peers.url("/json?token=tk-{{user}}"));
  login.extract = {{"token", molvek::model::ValueSource::body, "$.token", true}};
  login.assertions = {expect_status("200")};
  HttpRequest socket = get("Socket", peers.ws_url());
  socket.method = "WS";
  HttpRequest use = get("Use", peers.url("/echo?auth={{token}}"));
  RunOptions options;
  options.send = quick();
  std::vector<std::string> streamed;
  RunReport report = test::run_sync([&](asio::any_io_executor ex) {
    return run_collection(ex, {login, socket, use}, {}, {{{"user", "ann"}}, {{"user", "bob"}}}, 0, options,
                          [&](const RequestResult& r) { streamed.push_back(molvek::json::to_text(r)); });
  });
  ASSERT_EQ(report.results.size(), 6u);
  EXPECT_EQ(report.passed, 6u) << molvek::json::to_text(report);
  // Only Login has an assertion, and it runs once per iteration.
  EXPECT_EQ(report.assertionsPassed, 2u);
  EXPECT_EQ(report.results[1].status, 101);
  EXPECT_EQ(report.results[2].url, peers.url("/echo?auth=tk-ann"));
  EXPECT_EQ(report.results[5].url, peers.url("/echo?auth=tk-bob"));
  // Extracted values outlive the run and the last one wins, while a column of the data rows, such
  // as user, is not added to the variables.
  EXPECT_EQ(report.variables.at("token"), "tk-bob");
  EXPECT_EQ(report.variables.count("user"), 0u);
  ASSERT_EQ(streamed.size(), 6u);
  EXPECT_TRUE(streamed[5].starts_with(R"({"iteration":1,"requestId":"Use")")) << streamed[5];
  std::vector<std::string> urls;
  for (const auto& hit : peers.received()) urls.push_back(hit["url"]);
  // Four requests and not six: the two sockets went to the other peer. The order also shows that
  // the requests ran one after another.
  EXPECT_EQ(urls, (std::vector<std::string>{"/json?token=tk-ann", "/echo?auth=tk-ann", "/json?token=tk-bob", "/echo?auth=tk-bob"}));
}

// What a run reads from the answer to a hop that carried a secret goes on as a saved secret: a
// redirect of a later request takes it to no other origin (another peer, another port), under
// whatever header name, while the same value read from an answer to a hop that carried no secret
// follows.
TEST(RunCollectionPeers, AValueReadFromASecretsAnswerGoesToNoOtherOrigin) {
  auto& peers = Peers::get();
  // A second process and not the shared peer: its other port makes it another origin, and its own
  // log shows whether the value arrived there.
  molvek::test::ChildPeer other({"node", molvek::test::source_dir() + "/tests/peers/http/server.js"});
  const std::string elsewhere = "http://127.0.0.1:" + std::to_string(other.port("plain"));
  auto other_log = [&] { return nlohmann::json::parse(molvek::test::plain_get(elsewhere + "/__log")); };
  const std::string read = "Tk4-from-home-51";  // what the answer holds
  // Both cases extract the same value and redirect it the same way. They differ only in whether
  // the body of the first request held a saved secret, so that alone decides the outcome.
  struct Case {
    const char* name;
    const char* body;  // what the first request sends
    Variables vars;
    bool refused;
  } cases[] = {
      {"read from the answer to a hop that carried a saved secret", "{{secret:key}}", {{"secret:key", "Zq8-Kp2.Vw9_Lr4Tx6N"}}, true},
      {"read from the answer to a hop that carried none", "{{note}}", {{"note", "hello there"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The other peer lives through both cases, so its log is emptied before each one.
    molvek::test::plain_get(elsewhere + "/__reset");
    HttpRequest login = get("Login", peers.url("/json?tok=" + read));
    login.method = "POST";
    login.body = molvek::model::BodyRaw{c.body, "text/plain"};
    login.extract = {{"t", molvek::model::ValueSource::body, "$.tok", true}};
    // The redirect points at the other origin, and a 307 has the client repeat the request there
    // with its method. The header X-Note has no telling name, so only the origin of its value can
    // stop it.
    HttpRequest hop = get("Hop", peers.url("/redirect/307?to=" + elsewhere + "/in"));
    hop.headers = {{"X-Note", "{{t}}", true}};
    RunOptions options;
    options.send = quick();
    RunReport report = test::run_sync([&](asio::any_io_executor ex) {
      return run_collection(ex, {login, hop}, c.vars, {}, 1, options, nullptr);
    });
    ASSERT_EQ(report.results.size(), 2u);
    // If the extraction had failed, the second request would carry no such value and the checks
    // below would say nothing, so the test stops here.
    ASSERT_EQ(report.results[0].extracted.at("t"), read);
    const auto& sent = report.results[1];
    if (c.refused) {
      ASSERT_TRUE(sent.error);
      EXPECT_TRUE(sent.error->starts_with("Redirect to " + elsewhere + " not followed: the request header X-Note holds a secret"))
          << *sent.error;
      // The refusal names the header and the target, but must not print the value it protects.
      EXPECT_EQ(sent.error->find(read), std::string::npos) << *sent.error;
      EXPECT_EQ(other_log(), nlohmann::json::array());
    } else {
      EXPECT_FALSE(sent.error) << *sent.error;
      EXPECT_NE(other_log().dump().find(read), std::string::npos);
    }
  }
}
