// Bruno: the .bru reader, the conversion, a collection folder on disk (with a link loop, dot
// entries and node_modules added at run time) and the JSON export, against golden results.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/import/bruno.hpp"
#include "core/import/document.hpp"
#include "core/import/formats.hpp"
#include "tests/import/support.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::import::bruno {
namespace {

namespace fs = std::filesystem;
using model::KeyValue;

// Falls back to the working directory when MOLVEK_SOURCE_DIR is unset, which finds the fixtures
// when the test is started from the source root.
fs::path fixture_dir(const std::string& rel) {
  const char* root = std::getenv("MOLVEK_SOURCE_DIR");
  return fs::path(root ? root : ".") / "tests/import/fixtures" / rel;
}

std::vector<BruEntry> entries(std::string_view text, std::string_view block) { return block_entries(parse_blocks(text), block); }

TEST(BruBlocks, ReaderRules) {
  struct Case {
    const char* text;
    const char* block;
    std::vector<BruEntry> want;
  };
  // A header needs column 0 and a space before the brace, so the first two rows find no block. A
  // leading ~ disables an entry, and "url" with or without its colon reads as an empty value. The
  // colon must be followed by a space or the line end: "a:b" is all key. Inside ''' up to four
  // leading blanks are dropped, so six spaces leave two and a single tab leaves none. Of two
  // blocks with the same name, the first one answers.
  const Case cases[] = {
      {"meta{\n  name: x\n}\n", "meta", {}},
      {"  meta {\n  name: x\n}\n", "meta", {}},
      {"get {\n  ~auth: bearer\n  url:\n  url\n}", "get", {{"auth", "bearer", false}, {"url", "", true}, {"url", "", true}}},
      {"headers {\n  \"x-id\": 5\n  a:b\n\n  : v\n}", "headers", {{"x-id", "5", true}, {"a:b", "", true}, {"", "v", true}}},
      {"vars {\n  doc: '''\n      line one\n    line two\n\tthree\n  '''\n  next: 1\n}", "vars",
       {{"doc", "  line one\nline two\nthree", true}, {"next", "1", true}}},
      {"vars {\n  open: '''\n  a\n", "vars", {{"open", "a", true}}},
      {"assert {\n  res.status: eq 200\n}\nassert {\n  other: 1\n}", "assert", {{"res.status", "eq 200", true}}},
      {"body:json {\n  {}\n}", "body:json", {}},  // a text block: no entries
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(entries(c.text, c.block), c.want);
  }
}

TEST(BruBlocks, TextsListsAndEnds) {
  // Text blocks lose up to two leading blanks per line: in docs a single tab goes, and six spaces
  // become four. The indented "}" of the last block does not close it and stays in the text as its
  // second line.
  const auto blocks = parse_blocks(
      "body:json {\n  {\n    \"a\": {\n      \"b\": 1\n    }\n  }\n}\n"
      "docs {\n\tTabbed\n      four\n}\n"
      "vars:secret [\n  token,\n  ~apiKey\n\n]\n"
      "script:post-response {\n  last line\n  }");
  EXPECT_EQ(block_text(blocks, "body:json"), "{\n  \"a\": {\n    \"b\": 1\n  }\n}");
  EXPECT_EQ(block_text(blocks, "docs"), "Tabbed\n    four");
  // Checked with ASSERT because the next line indexes the third block.
  ASSERT_EQ(blocks.size(), 4u);
  // A bracketed list is held as plain strings: commas and blank lines are dropped, but the ~ of a
  // disabled name is kept for the caller to interpret.
  EXPECT_EQ(std::get<std::vector<std::string>>(blocks[2].content), (std::vector<std::string>{"token", "~apiKey"}));
  EXPECT_EQ(block_text(blocks, "script:post-response"), "last line\n}");  // unterminated: runs to the end
  EXPECT_EQ(block_text(blocks, "nothing"), "");
  EXPECT_EQ(parse_blocks("meta {").size(), 1u);  // a header on the last line: an empty body
}

TEST(BruRequestFile, Fields) {
  // With no method block the method is GET and the URL empty, and a name that is present but blank
  // counts as missing, so the fallback is used.
  const BruRequest none = parse_request_file("meta {\n  name: \n}\n", "fallback");
  EXPECT_EQ(none.method, "GET");
  EXPECT_EQ(none.url, "");
  EXPECT_EQ(none.name, "fallback");
  EXPECT_EQ(none.seq, kNoSeq);
  // The ~ mark is treated differently by place: the auth mode and the token are taken although
  // disabled, while the multipart field c keeps its disabled state. A plain "query" block fills
  // r.query here.
  const BruRequest r = parse_request_file(
      "meta {\n  name: Up\n  seq: 2.5\n}\npost {\n  url: u\n  body: multipartForm\n  ~auth: bearer\n}\n"
      "auth:bearer {\n  ~token: t\n}\n"
      "body:multipart-form {\n  a: @file(a.png|b.png)\n  b: @file(\n  ~c: plain\n}\n"
      "query {\n  q: 1\n}\n",
      "x");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.authMode, "bearer");
  EXPECT_EQ(r.authFields, (Pairs{{"token", "t"}}));
  EXPECT_EQ(r.seq, 2.5);
  EXPECT_EQ(r.query, (std::vector<BruEntry>{{"q", "1", true}}));
  // Of several files joined by "|" the first is kept, so "a.png|b.png" gives a.png. "@file("
  // without its closing bracket is no file reference and stays literal text.
  EXPECT_EQ(r.multipartFields, (std::vector<model::FormField>{{"a", "a.png", true, true}, {"b", "@file(", false, true},
                                                              {"c", "plain", false, false}}));
}

TEST(BruRequestFile, SeqReadsNaNAsAbsent) {
  struct Case {
    const char* seq;
    double want;
  };
  // The whole text must be a number: "1 2" reads as absent, while a sign, an exponent and the
  // infinities are accepted (-1.5e1 is -15). NaN must never come out of read_seq, because it
  // compares unequal even to itself and would break any sort by seq.
  const Case cases[] = {{"2", 2}, {"-1.5e1", -15}, {"+3", 3}, {"abc", kNoSeq}, {"", kNoSeq}, {"nan", kNoSeq},
                        {"NaN", kNoSeq}, {"-nan", kNoSeq}, {"inf", HUGE_VAL}, {"-Infinity", -HUGE_VAL}, {"1 2", kNoSeq}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seq);
    EXPECT_EQ(read_seq(c.seq), c.want);
  }
  // Blank lines and // lines do not count as code, with CRLF ends too. Anything else does, even a
  // lone brace, so the test is made on text and not on syntax.
  EXPECT_FALSE(script_has_code("// a\n\n   // b\r\n"));
  EXPECT_TRUE(script_has_code("}"));
  EXPECT_FALSE(script_has_code(""));
}

TEST(BruConvert, AssertTargets) {
  using model::ValueSource;
  struct Case {
    const char* expr;
    std::optional<ValueSource> source;
    const char* path;
  };
  // Blanks around the expression are ignored. What follows res.body becomes a JSON path with "$"
  // in front, so "res.body[0].id" gives "$[0].id", while the bare body has an empty path. A header
  // needs a name, so "res.headers" alone has no target, and "res.bodyx" shows that a mere prefix
  // is not enough.
  const Case cases[] = {
      {" res.status ", ValueSource::status, ""},        {"res.getResponseTime()", ValueSource::time, ""},
      {"res(\"data.id\")", ValueSource::body, "$.data.id"}, {"res.body", ValueSource::body, ""},
      {"res.body[0].id", ValueSource::body, "$[0].id"}, {"res.body.data.id", ValueSource::body, "$.data.id"},
      {"res.headers['content-type']", ValueSource::header, "content-type"},
      {"res.headers.etag", ValueSource::header, "etag"}, {"res.headers", std::nullopt, ""},
      {"res.bodyx", std::nullopt, ""},                  {"req.url", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    const auto t = assert_target(c.expr);
    // ASSERT leaves the test on a mismatch, so c.source is known to hold a value when it is
    // dereferenced below.
    ASSERT_EQ(t.has_value(), c.source.has_value());
    if (t) {
      EXPECT_EQ(t->source, *c.source);
      EXPECT_EQ(t->path, c.path);
    }
  }
}

TEST(BruConvert, AuthModes) {
  // One list is shared by the calls below, so the final check also proves which of them add
  // nothing: inherit, none and the API key.
  std::vector<std::string> reasons;
  // An empty mode and "none" differ: the first takes the auth of the parent, the second switches
  // auth off.
  EXPECT_TRUE(convert_auth("", {}, reasons).is_inherit());
  EXPECT_TRUE(convert_auth("none", {}, reasons).is_none());
  // The "process.env." prefix is dropped from the reference, so the value becomes the ordinary
  // variable {{V}}.
  EXPECT_EQ(convert_auth("apikey", {{"key", "k"}, {"value", "{{process.env.V}}"}, {"placement", "queryparams"}}, reasons),
            model::Auth(model::AuthApiKey{"k", "{{V}}", model::ApiKeyLocation::query}));
  EXPECT_TRUE(convert_auth("ntlm", {}, reasons).is_none());
  EXPECT_TRUE(convert_auth("oauth1", {}, reasons).is_none());
  // Unlike NTLM and oauth1, which end up as no auth, the implicit grant keeps an OAuth 2.0 setup
  // with PKCE switched off, and a reason tells the user that the grant was changed.
  const model::Auth o = convert_auth("oauth2", {{"grant_type", "implicit"}}, reasons);
  model::OAuth2 want;
  want.usePkce = false;
  EXPECT_EQ(o, model::Auth(want));
  EXPECT_EQ(reasons, (std::vector<std::string>{"NTLM auth", "oauth1 auth",
                                               "OAuth 2.0 implicit grant (imported as authorization code)"}));
}

TEST(BruConvert, RequestUrlVarsAndReasons) {
  BruRequest r;
  // One URL covers three steps: the process.env prefix goes, :id is filled in and the query moves
  // into params. The path entries hold an empty id and a disabled one of 7, and the URL still
  // receives 7.
  r.url = "{{process.env.HOST}}/users/:id?x=1";
  r.pathParams = {{"id", "", true}, {"id", "7", false}};
  r.preRequestVars = {{"base", "a", true}};
  r.postResponseVars = {{"token", "res.body.access_token", true}, {"f", "bru.getVar('x')", true}};
  // Of the two asserts on the same target, "eq" can be carried over and loses the quotes around
  // 200, while "in" ends as a reason in the notes.
  r.asserts = {{"res.status", "eq \"200\"", true}, {"res.status", "in [200, 201]", true}};
  r.bodyMode = "file";
  r.authMode = "wsse";
  r.testsHaveCode = true;
  std::vector<ImportNote> notes;
  // This list is both read and changed: "base" already exists, so its value is replaced in place
  // rather than a second entry being added.
  std::vector<KeyValue> vars{{"base", "old", true}};
  const model::HttpRequest out = convert_request(r, "F / R", notes, vars);
  EXPECT_EQ(out.url, "{{HOST}}/users/7");
  EXPECT_EQ(out.params, (std::vector<KeyValue>{{"x", "1", true}}));
  EXPECT_EQ(vars, (std::vector<KeyValue>{{"base", "a", true}}));
  ASSERT_EQ(out.extract.size(), 1u);
  // The "res.body" prefix turns into "$", as it does for assert targets. The bru.getVar expression
  // has no such form, so it is reported instead of extracted.
  EXPECT_EQ(out.extract[0].path, "$.access_token");
  ASSERT_EQ(out.assertions.size(), 1u);
  EXPECT_EQ(out.assertions[0].expected, "200");
  std::vector<std::string> reasons;
  for (const auto& n : notes) reasons.push_back(n.reason);
  // The order is part of the contract: body, auth, variables, asserts, then scripts. The
  // description built from the same reasons lists them in that order too.
  EXPECT_EQ(reasons, (std::vector<std::string>{"binary file body", "WSSE auth", "post-response var f (bru.getVar('x'))",
                                               "assert res.status: in [200, 201]", "tests script"}));
  EXPECT_EQ(notes[0].item, "F / R");
  // Comparing rfind(..., 0) with 0 is a prefix test, so the text after the first two reasons is
  // left open here.
  EXPECT_EQ(out.description.rfind("**Not carried over by the import**\n\n- binary file body\n- WSSE auth", 0), 0u);

  BruRequest g;
  // The type decides before the body mode does: a graphql request gets an empty GraphQL body even
  // though its mode says "none".
  g.type = "graphql";
  g.bodyMode = "none";
  const auto gql = convert_request(g, "g", notes, vars);
  EXPECT_EQ(gql.body, model::Body(model::BodyGraphQl{"", "", std::nullopt}));
  EXPECT_EQ(gql.method, "GET");
  // Entries of the query block replace what the URL carries: r.url still ends in ?x=1, yet the
  // result holds y alone, so a parameter written in both places is not doubled.
  r.query = {{"y", "2", true}};
  EXPECT_EQ(convert_request(r, "x", notes, vars).params, (std::vector<KeyValue>{{"y", "2", true}}));
}

// The shop fixture copied, with what git cannot hold added: node_modules and a link loop.
struct ShopFolder {
  // Must stay declared before root, whose initialiser uses it: members are initialised in
  // declaration order, and the constructor body then fills the folder.
  test::TempDir dir;
  fs::path root = dir / "shop";
  ShopFolder() {
    fs::copy(fixture_dir("bruno/shop"), root, fs::copy_options::recursive);
    // A valid request on purpose: if node_modules were walked, it would turn up as one more
    // request in the results.
    dir.write("shop/node_modules/x.bru", "get {\n  url: ignored\n}\n");
    // A relative link target is resolved from the folder that holds the link, so ".." in users
    // leads back to the shop root, and a walk that followed it would not end by itself.
    fs::create_directory_symlink("..", root / "users" / "loop");
    // This link leaves the collection altogether; following it would read the whole file system.
    fs::create_directory_symlink("/", root / "outside");
  }
};

TEST(BrunoFolder, GoldenResult) {
  ShopFolder shop;
  auto r = import_bruno_folder(shop.root);
  // ASSERT rather than EXPECT, as the result is dereferenced right after.
  ASSERT_TRUE(r.ok()) << r.error().message;
  const std::string actual = testing::golden_text(*r);
  EXPECT_EQ(actual, testing::golden("bruno/shop.result.json", actual));
}

TEST(BrunoFolder, OrderVariablesAndNotes) {
  ShopFolder shop;
  auto r = import_bruno_folder(shop.root);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& c = r->collection;
  EXPECT_EQ(c.name, "Shop API");
  std::vector<std::string> folders, requests;
  for (const auto& f : c.folders) folders.push_back(f.name);
  for (const auto& q : c.requests) requests.push_back(q.name);
  // Folders with a seq first, then the others by name; the link back is not walked.
  EXPECT_EQ(folders, (std::vector<std::string>{"Misc", "Users", "admin", "grpc", "orders"}));
  // Requests of subfolders before their parent's; ties by name; "nan" as no seq.
  EXPECT_EQ(requests, (std::vector<std::string>{"Binary", "Graph", "Delete user", "Get user", "Upload avatar",
                                                "Create user", "10-b", "2-a", "Health"}));
  EXPECT_EQ(c.auth, model::Auth(model::AuthBearer{"{{token}}"}));
  EXPECT_EQ(c.variables, (std::vector<KeyValue>{{"base", "https://shop.test/v2", true}, {"region", "us", true},
                                                {"API_KEY", "k-123", true}}));
  ASSERT_EQ(r->environments.size(), 2u);
  EXPECT_EQ(r->environments[0].name, "Dev");
  // The variable arrives empty and disabled, so its name is kept for the user to fill in although
  // no value came with it.
  EXPECT_EQ(r->environments[0].variables.back(), (KeyValue{"apiKey", "", false}));
  bool loop_noted = false, outside_noted = false, file_noted = false;
  for (const auto& n : r->notes) {
    // Skipped links are reported under their folder path, "Users / loop", using the folder's
    // display name. The flags are gathered over all notes, so their order is not fixed by this
    // test.
    loop_noted = loop_noted || (n.item == "Users / loop" && !n.imported);
    outside_noted = outside_noted || (n.item == "outside" && !n.imported);
    file_noted = file_noted || n.reason == "form field \"avatar\" sends the local file /home/ada/avatar.png";
  }
  EXPECT_TRUE(loop_noted);
  EXPECT_TRUE(outside_noted);
  EXPECT_TRUE(file_noted);
  EXPECT_EQ(r->source, ImportSource::bruno);
}

TEST(BrunoFolder, Failures) {
  test::TempDir dir;
  // A broken bruno.json does not stop the import. The collection fails because collection.bru and
  // folder.bru are settings, not requests, which leaves nothing to import.
  dir.write("only/bruno.json", "{not json");
  dir.write("only/collection.bru", "meta {\n  name: c\n}\n");
  dir.write("only/sub/folder.bru", "meta {\n  name: s\n}\n");
  auto none = import_bruno_folder(dir / "only");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, (dir / "only").string() + ": no .bru requests found");

  dir.write("named/bruno.json", "{not json");
  dir.write("named/a.bru", "get {\n  url: x\n}\n");
  // With the trailing slash the last path component is empty, and the collection must still be
  // named after the folder, since the unreadable bruno.json gives no name.
  auto named = import_bruno_folder(dir / "named/");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->collection.name, "named");

  std::string deep = "deep";
  // The request sits 120 folders down, past the depth the importer accepts. The import is then
  // refused as a whole instead of dropping the deep part.
  for (int i = 0; i < 120; ++i) deep += "/d";
  dir.write(deep + "/a.bru", "get {\n  url: x\n}\n");
  dir.write("deep/bruno.json", "{}");
  auto too_deep = import_bruno_folder(dir / "deep");
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().message, "the Bruno collection is nested too deeply");

  auto missing = import_bruno_folder(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, (dir / "missing").string() + ": No such file or directory (os error 2)");
}

// Passes no file name, so the format has to be recognised from the text alone. A failure is
// recorded with its message and an empty result is returned.
ImportResult imported_json(const std::string& text) {
  auto r = import_any(text, std::nullopt);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : ImportResult{};
}

TEST(BrunoJson, GoldenResult) {
  const ImportResult r = imported_json(testing::fixture("bruno/export.json"));
  const std::string actual = testing::golden_text(r);
  EXPECT_EQ(actual, testing::golden("bruno/export.result.json", actual));
}

TEST(BrunoJson, OrderAndEdges) {
  const ImportResult r = imported_json(testing::fixture("bruno/export.json"));
  std::vector<std::string> names;
  for (const auto& q : r.collection.requests) names.push_back(q.name);
  // Requests are in seq order here, with the one that has no seq at the end.
  EXPECT_EQ(names, (std::vector<std::string>{"Query", "Upload", "Login", "Json object body", "No seq"}));
  EXPECT_EQ(r.collection.requests[0].method, "POST");
  EXPECT_EQ(r.collection.requests[3].body, model::Body(model::BodyJson{"{\"a\":1}"}));
  EXPECT_EQ(r.collection.auth, model::Auth(model::AuthApiKey{"X-Key", "{{KEY}}", model::ApiKeyLocation::query}));
  ASSERT_EQ(r.environments.size(), 2u);
  EXPECT_TRUE(r.environments[1].variables.empty());

  // NaN is no JSON, but YAML reads ".nan" as a number: it sorts as no seq, and the sort stays sound.
  std::string yaml = "name: y\nversion: \"1\"\nitems:\n";
  // Every third item gets a number: i = 0, 3, ... 39 makes 14 of them, with seq 40 down to 1, so
  // r39 comes first. The other 26 have .nan and must keep their written order, r1 and then r2,
  // which holds if they compare as equal in a stable sort.
  for (int i = 0; i < 40; ++i)
    yaml += "  - {type: http-request, name: r" + std::to_string(i) + ", seq: " + (i % 3 ? ".nan" : std::to_string(40 - i)) + "}\n";
  const ImportResult y = imported_json(yaml);
  ASSERT_EQ(y.collection.requests.size(), 40u);
  EXPECT_EQ(y.collection.requests[0].name, "r39");
  EXPECT_EQ(y.collection.requests[14].name, "r1");  // the first without a number after the 14 numbered ones
  EXPECT_EQ(y.collection.requests[15].name, "r2");

  // A folder is not enough: the check counts requests, so a tree of empty folders is an error as
  // well.
  auto none = import_any(R"({"name":"x","version":"1","items":[{"type":"folder","name":"f","items":[]}]})", std::nullopt);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "the Bruno collection has no requests");

  std::string deep = R"({"name":"d","version":"1","items":[)";
  for (int i = 0; i < 110; ++i) deep += R"({"type":"folder","name":"f","items":[)";
  deep += R"({"type":"http-request","name":"r"})";
  // Closes exactly as many folders as were opened, so the text stays valid JSON and the failure
  // can come from the depth alone.
  for (int i = 0; i < 110; ++i) deep += "]}";
  deep += "]}";
  auto too_deep = import_any(deep, std::nullopt);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().message, "the Bruno collection is nested too deeply");
}

TEST(BruFile, ImportAny) {
  auto r = import_any("meta {\n  name: One\n}\nget {\n  url: https://a.test/x\n}\nvars:pre-request {\n  k: v\n}\n", std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->source, ImportSource::bruno);
  EXPECT_EQ(r->collection.name, "Imported");
  EXPECT_EQ(r->collection.requests[0].name, "One");
  // Variables of a single request file have no collection file to live in, so they become
  // variables of the new collection.
  EXPECT_EQ(r->collection.variables, (std::vector<KeyValue>{{"k", "v", true}}));
  // There is no meta block here, so the file's stem names both the collection and its request.
  auto named = import_any("get {\n  url: x\n}\n", std::string("ping.bru"));
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->collection.name, "ping");
  EXPECT_EQ(named->collection.requests[0].name, "ping");
  // The extension is matched by case, and a bare "get" block is not recognised by content, so
  // nothing accepts this text.
  auto upper = import_any("get {\n  url: x\n}\n", std::string("PING.BRU"));
  EXPECT_FALSE(upper.ok());
}

}  // namespace
}  // namespace molvek::import::bruno
