#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/codegen/codegen.hpp"
#include "tests/codegen/cases.hpp"
#include "tests/support/node_peer.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::codegen {
namespace {

using resolve::BodyForm;
using resolve::BodyMultipart;
using resolve::BodyText;
using testing::make;

const std::vector<testing::Case>& golden_cases() {
  static const std::vector<testing::Case> cases = {
      {"get", make("GET", "https://api.example.com/users?page=2", {}, {})},
      {"json", make("POST", "https://api.example.com/users",
                    {{"Content-Type", "application/json; charset=utf-8"}, {"Authorization", "Bearer abc"}},
                    BodyText{R"({"name":"Ada","tags":["a","b"],"n":1.5,"big":12345678901234,"ok":true,"none":null,"empty":{}})"})},
      {"form", make("PUT", "https://api.example.com/form", {{"Content-Type", "application/x-www-form-urlencoded"}},
                    BodyForm{{{"a b", "c&d"}, {"q", "x y*~"}}})},
      {"multipart", make("POST", "https://api.example.com/upload", {{"content-type", "multipart/form-data"}, {"X-Trace", "1"}},
                         BodyMultipart{{{"title", "Report", false}, {"file", "/tmp/up/report.pdf", true}, {"note", "@/etc/passwd", false}}})},
      {"hostile", make("GET|touch pwned", "https://x.test/it's?a=$(id)", {{"X-Ctl", std::string("a\x01\tb") + "\x7f"}},
                       BodyText{"line1\r\nsays \"hi\" #`tick`\n"})},
      {"purge", make("PURGE", "http://127.0.0.1/cache", {{"Content-Type", "text/plain"}, {"Host", "cache"}},
                     BodyText{"first\nsecond \"#quoted\"#"})},
      {"empty-form", make("POST", "http://127.0.0.1/f", {}, BodyForm{})},
  };
  return cases;
}

std::string extension(CodeTarget t) {
  switch (t) {
    case CodeTarget::curl: return "sh";
    case CodeTarget::javascriptFetch: return "mjs";
    case CodeTarget::nodeAxios: return "cjs";
    case CodeTarget::pythonRequests: return "py";
    case CodeTarget::rustReqwest: return "rs";
    case CodeTarget::goNetHttp: return "go";
    case CodeTarget::csharpHttpClient: return "cs";
    case CodeTarget::javaHttpClient: return "java";
  }
  return "txt";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The send settings, one kind each, as every target writes them.
struct SettingsCase {
  std::string name;
  SampleSettings settings;
};
const std::vector<SettingsCase>& settings_cases() {
  static const std::vector<SettingsCase> cases = [] {
    std::vector<SettingsCase> out;
    SampleSettings off;
    off.followRedirects = false;
    off.timeoutMs = 1500;
    out.push_back({"settings-no-redirects-1500ms", off});
    SampleSettings proxy;
    proxy.proxy = SampleSettings::Proxy::manual;
    proxy.proxyUrl = "http://proxy.test:3128";
    proxy.proxyUser = "pro xy";
    proxy.proxyPassword = "p@ss:w";
    out.push_back({"settings-manual-proxy", proxy});
    SampleSettings direct;
    direct.proxy = SampleSettings::Proxy::none;
    out.push_back({"settings-no-proxy", direct});
    SampleSettings trust;
    trust.caFiles = {"/etc/molvek/ca.pem"};
    trust.systemCa = false;
    trust.clientCert = transport::ClientCert{"c1", "api.example.com", "/etc/molvek/client.pem", "/etc/molvek/client.key", "", "", true};
    out.push_back({"settings-ca-and-client-cert", trust});
    SampleSettings insecure;
    insecure.insecure = true;
    insecure.clientCert = transport::ClientCert{"c2", "*", "", "", "/etc/molvek/client.p12", "secret", true};
    out.push_back({"settings-insecure-pkcs12", insecure});
    return out;
  }();
  return cases;
}

// One file per case and target under tests/golden/codegen; MOLVEK_UPDATE_GOLDENS=1 rewrites them.
TEST(Codegen, GoldensPerTarget) {
  const bool update = std::getenv("MOLVEK_UPDATE_GOLDENS") != nullptr;
  std::vector<std::pair<std::string, std::pair<ResolvedRequest, SampleSettings>>> all;
  for (const auto& c : golden_cases()) all.push_back({c.name, {c.request, SampleSettings{}}});
  const auto post = make("POST", "https://api.example.com/users", {{"Content-Type", "application/json"}}, BodyText{R"({"a":1})"});
  for (const auto& c : settings_cases()) all.push_back({c.name, {post, c.settings}});
  for (const auto& [name, c] : all) {
    for (std::size_t i = 0; i < code_targets().size(); ++i) {
      auto target = static_cast<CodeTarget>(i);
      std::string path = test::source_dir() + "/tests/golden/codegen/" + name + "." + extension(target);
      SCOPED_TRACE(path);
      std::string text = generate(target, c.first, c.second);
      if (update) std::ofstream(path, std::ios::binary) << text;
      EXPECT_EQ(text, read_file(path));
    }
  }
}

TEST(Codegen, TargetsInTableOrder) {
  std::vector<std::string> ids;
  for (const auto& t : code_targets()) ids.emplace_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"curl", "javascript-fetch", "node-axios", "python-requests", "rust-reqwest",
                                           "go-net-http", "csharp-http-client", "java-http-client"}));
  EXPECT_EQ(code_targets()[6].label, "C# - HttpClient");
  auto bad = json::read_value<CodeTarget>(json::Value("cobol"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("cobol"), std::string::npos);
  EXPECT_NE(bad.error().message.find("java-http-client"), std::string::npos);
}

TEST(Codegen, Literals) {
  EXPECT_EQ(js_string(std::string("a\"\\\b\t\n\f\r\x01\x1f\x7f\xc3\xa9", 13)), "\"a\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\"");
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(file_name("/a/b\\c.txt"), "b\\c.txt");  // a backslash is part of a POSIX name
  EXPECT_EQ(file_name("plain"), "plain");
  EXPECT_EQ(file_name("dir/"), "");
  EXPECT_EQ(js_object({}), "{}");
  EXPECT_EQ(python_dict({}), "{}");
}

// U+2028 and U+2029 end a JavaScript comment's line and C# refuses them raw, Go refuses a raw
// U+FEFF: every JSON-style literal escapes them; Java gets every non-ASCII character escaped.
TEST(Codegen, LiteralsSafeInEverySource) {
  const std::string odd = "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xEF\xBB\xBF" "d\xC3\xA9\xF0\x9F\x98\x80";
  EXPECT_EQ(js_string(odd), "\"a\\u2028b\\u2029c\\ufeffd\xC3\xA9\xF0\x9F\x98\x80\"");
  EXPECT_EQ(java_string(odd), "\"a\\u2028b\\u2029c\\ufeffd\\u00e9\\ud83d\\ude00\"");
  // A file path in fetch's comment is a literal: a line break in it cannot start a line of code.
  auto r = make("POST", "http://h/", {}, BodyMultipart{{{"f", "/tmp/a\nfetch('http://evil')\xE2\x80\xA8x", true}}});
  const std::string code = javascript_fetch(r);
  EXPECT_NE(code.find("// file: \"/tmp/a\\nfetch('http://evil')\\u2028x\"\n"), std::string::npos) << code;
  EXPECT_EQ(code.find("\nfetch("), std::string::npos) << code;
  for (auto target : {CodeTarget::javascriptFetch, CodeTarget::nodeAxios, CodeTarget::pythonRequests, CodeTarget::goNetHttp,
                      CodeTarget::csharpHttpClient, CodeTarget::javaHttpClient}) {
    const std::string sample = generate(target, make("POST", "http://h/", {{"Content-Type", "text/plain"}}, BodyText{odd}));
    for (std::string_view raw : {"\xE2\x80\xA8", "\xE2\x80\xA9", "\xEF\xBB\xBF"})
      EXPECT_EQ(sample.find(raw), std::string::npos) << sample;
    // A GraphQL or JSON body written as a literal too.
    const std::string graphql = generate(target, make("POST", "http://h/", {{"Content-Type", "application/json"}},
                                                      BodyText{"{\"query\":\"{ a }\",\"variables\":{\"s\":\"x\xE2\x80\xA8y\xE2\x80\xA9z\"}}"}));
    for (std::string_view raw : {"\xE2\x80\xA8", "\xE2\x80\xA9"}) EXPECT_EQ(graphql.find(raw), std::string::npos) << graphql;
  }
}

// JSON goes out as a literal only when writing the value again gives the same JSON.
TEST(Codegen, JsonLiteralOnlyWhenItSurvives) {
  const Pairs json_type = {{"Content-Type", "application/json"}};
  struct Case {
    std::string text;
    bool literal;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"a":[1,2.5,true,null],"s":"\u00e9"})", false},  // an escape the writer spells otherwise
           {"{\"a\":[1,2.5,true,null],\"s\":\"\xC3\xA9\"}", true},
           {"{\n  \"a\": 1\n}", true},  // blanks between tokens only
           {R"({"n":9007199254740992})", true},
           {R"({"n":9007199254740993})", false},
           {R"({"n":-9007199254740993})", false},
           {R"({"id":12345678901234567890123})", false},
           {R"({"dup":1,"dup":2})", false},
           {R"({"e":1e2})", false},
           {R"({"f":1.50})", false},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(literal_json(json_type, c.text).has_value(), c.literal);
  }
  // Kept as text, the body is what every script target sends as it is.
  auto big = make("POST", "http://h/", json_type, BodyText{R"({"id":12345678901234567890123})"});
  EXPECT_NE(javascript_fetch(big).find(R"(body: "{\"id\":12345678901234567890123}")"), std::string::npos);
  EXPECT_NE(node_axios(big).find(R"(Buffer.from("{\"id\":12345678901234567890123}", "utf8"))"), std::string::npos);
  EXPECT_NE(python_requests(big).find(R"(data=payload.encode("utf-8"))"), std::string::npos);
}

// The cases the front end's shellWord is checked with too: each quoted word, run by every POSIX
// shell here in an empty folder, gives back the text and leaves no file.
TEST(Codegen, ShellQuoteSharedCases) {
  std::ifstream in(test::source_dir() + "/tests/golden/shell/words.json");
  ASSERT_TRUE(in) << "words.json not found";
  const auto words = nlohmann::json::parse(in);
  ASSERT_GE(words.size(), 20u);
  for (const std::string shell : {"sh", "dash", "bash"}) {
    if (test::run_shell("command -v " + shell, true).status != 0) continue;
    for (const auto& word : words) {
      const std::string text = word.get<std::string>();
      SCOPED_TRACE(shell + " " + text);
      test::TempDir dir;
      auto ran = test::run_shell("cd " + shell_quote(dir.path) + " && " + shell + " -c " + shell_quote("printf '%s' " + shell_quote(text)), true);
      EXPECT_EQ(ran.status, 0);
      EXPECT_EQ(ran.out, text);
      EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    }
  }
}

// Default settings but for redirects, which the exact texts below leave out.
SampleSettings unfollowed() {
  SampleSettings s;
  s.followRedirects = false;
  return s;
}

TEST(Codegen, ShellMethodQuotedUnlessPlain) {
  struct Case {
    std::string method, word;
  };
  for (const auto& c : std::vector<Case>{{"GET", "GET"}, {"M-SEARCH", "M-SEARCH"}, {"get", "'get'"}, {"A|B", "'A|B'"},
                                         {"$(x)", "'$(x)'"}, {"`id`", "'`id`'"}, {"A&B", "'A&B'"}, {"X Y", "'X Y'"}}) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(shell_method(c.method), c.word);
    EXPECT_EQ(curl(make(c.method, "u", {}, {}), unfollowed()), "curl --request " + c.word + " --url 'u' \\\n  --max-time 30");
  }
}

TEST(Codegen, RustStrings) {
  struct Case {
    std::string text, literal;
  };
  for (const auto& c : std::vector<Case>{
           {"plain", "\"plain\""},
           {"say \"hi\"", "r#\"say \"hi\"\"#"},
           {"a\"#b", "r##\"a\"#b\"##"},
           {"a\"##b\"#", "r###\"a\"##b\"#\"###"},
           {"back\\slash", "r#\"back\\slash\"#"},
           {"two\nlines", "r#\"two\nlines\"#"},
           {"crlf\r\nend \"q\"", "\"crlf\\r\\nend \\\"q\\\"\""},
           {std::string("cr\rnul\0", 7), "\"cr\\rnul\\0\""},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rust_string(c.text), c.literal);
  }
}

TEST(Codegen, JsonBodyDetection) {
  struct Case {
    std::string name;
    Pairs headers;
    std::string text;
    bool json;
  };
  for (const auto& c : std::vector<Case>{
           {"charset", {{"Content-Type", "Application/JSON; charset=utf-8"}}, "{\"a\":1}", true},
           {"scalar", {{"content-type", "application/json"}}, "12", true},
           {"invalid", {{"content-type", "application/json"}}, "{\"a\":{{id}}}", false},
           {"first wins", {{"Content-Type", "text/plain"}, {"Content-Type", "application/json"}}, "{}", false},
           {"none", {}, "{}", false},
           {"too deep", {{"content-type", "application/json"}}, std::string(200, '[') + std::string(200, ']'), false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_body(c.headers, c.text).has_value(), c.json);
  }
}

TEST(Codegen, EdgeCasesOfTheTemplates) {
  auto json_req = [](std::string text) {
    return make("POST", "http://h/", {{"Content-Type", "application/json"}}, BodyText{std::move(text)});
  };
  EXPECT_NE(javascript_fetch(json_req("{}")).find("  body: JSON.stringify({}),\n"), std::string::npos);
  EXPECT_NE(python_requests(json_req("{}")).find("payload = {}\n"), std::string::npos);
  EXPECT_NE(python_requests(json_req("{}")).find("json=payload"), std::string::npos);
  EXPECT_EQ(python_requests(json_req("{}")).find("Content-Type"), std::string::npos);
  EXPECT_NE(javascript_fetch(json_req("{bad")).find("  body: \"{bad\",\n"), std::string::npos);
  auto no_headers = python_requests(make("GET", "http://h/", {}, {}));
  EXPECT_EQ(no_headers.find("headers"), std::string::npos);
  EXPECT_EQ(curl(make("GET", "http://h/", {}, {}), unfollowed()), "curl --request GET --url 'http://h/' \\\n  --max-time 30");
  EXPECT_EQ(curl(make("GET", "http://h/", {{"A", "1"}}, {}), unfollowed()),
            "curl --request GET --url 'http://h/' \\\n  --max-time 30 \\\n  --header 'A: 1'");
  // HEAD goes without its body, as the engine sends it: --head with a body is an error to curl.
  auto head = make("HEAD", "http://h/", {{"Content-Type", "text/plain"}}, BodyText{"x"});
  EXPECT_EQ(curl(head, unfollowed()), "curl --head --url 'http://h/' \\\n  --max-time 30 \\\n  --header 'Content-Type: text/plain'");
  EXPECT_NE(javascript_fetch(head).find("// Molvek sends HEAD without its body, as this sample does.\n"), std::string::npos);
  // Go: imports for a GET, and which texts become backquoted.
  auto go_get = go_net_http(make("GET", "http://h/", {}, {}));
  EXPECT_NE(go_get.find("import (\n\t\"fmt\"\n\t\"io\"\n\t\"net/http\"\n\t\"time\"\n)\n"), std::string::npos);
  EXPECT_NE(go_get.find("http.NewRequest(\"GET\", \"http://h/\", nil)"), std::string::npos);
  auto go_text = [](std::string t) { return go_net_http(make("POST", "http://h/", {}, BodyText{std::move(t)})); };
  EXPECT_NE(go_text("one").find("strings.NewReader(\"one\")"), std::string::npos);
  EXPECT_NE(go_text("a\nb").find("strings.NewReader(`a\nb`)"), std::string::npos);
  EXPECT_NE(go_text("a\n`b").find("strings.NewReader(\"a\\n`b\")"), std::string::npos);
  EXPECT_NE(go_text("a\r\nb").find("strings.NewReader(\"a\\r\\nb\")"), std::string::npos);
  auto go_files = go_net_http(make("POST", "http://h/", {}, BodyMultipart{{{"a", "/x/1", true}, {"b", "/x/2", true}}}));
  EXPECT_NE(go_files.find("import (\n\t\"bytes\"\n\t\"fmt\"\n\t\"io\"\n\t\"mime/multipart\"\n\t\"net/http\"\n\t\"net/textproto\"\n\t\"os\"\n\t\"time\"\n)"),
            std::string::npos);
  // C#: Content-Type only through the content, dropped without a body.
  auto cs_text = csharp_http_client(make("POST", "http://h/", {{"Content-Type", "text/csv"}}, BodyText{"a"}));
  EXPECT_EQ(cs_text.find("request.Headers.TryAddWithoutValidation(\"Content-Type\""), std::string::npos);
  EXPECT_NE(cs_text.find("request.Content = new StringContent(\"a\");\nrequest.Content.Headers.ContentType = MediaTypeHeaderValue.Parse(\"text/csv\");\n"),
            std::string::npos);
  EXPECT_EQ(csharp_http_client(make("GET", "http://h/", {{"Content-Type", "text/csv"}}, {})).find("text/csv"), std::string::npos);
  // Java: restricted headers left out; file indexes count every field.
  auto java = java_http_client(make("POST", "http://h/", {{"Host", "h"}, {"Connection", "close"}, {"X", "1"}},
                                    BodyMultipart{{{"a", "1", false}, {"f", "/x/y.bin", true}}}));
  EXPECT_EQ(java.find("\"Host\""), std::string::npos);
  EXPECT_EQ(java.find("\"Connection\""), std::string::npos);
  EXPECT_NE(java.find("Path file1 = Path.of(\"/x/y.bin\");"), std::string::npos);
  auto java_form = java_http_client(make("POST", "http://h/", {}, BodyForm{{{"a b", "c d"}, {"e", "&"}}}));
  EXPECT_NE(java_form.find("ofString(\"a+b=c+d&e=%26\")"), std::string::npos);
  // Rust method expressions and the empty form.
  EXPECT_NE(rust_reqwest(make("PURGE", "u", {}, {})).find("reqwest::Method::from_bytes(b\"PURGE\")?"), std::string::npos);
  EXPECT_NE(rust_reqwest(make("PATCH", "u", {}, {})).find("reqwest::Method::PATCH,"), std::string::npos);
  EXPECT_NE(rust_reqwest(make("POST", "u", {}, BodyForm{})).find("\n        .form(&[])\n"), std::string::npos);
}

// javac refuses a string constant of more than 65535 bytes: a long header value is joined from
// pieces, as a long body is.
TEST(Codegen, JavaLongHeaderValueCompiles) {
  const std::string value(70000, 'v');
  const std::string java = java_http_client(make("GET", "http://h/", {{"X-Big", value}}, {}));
  EXPECT_EQ(java.find("\"" + value + "\""), std::string::npos);
  EXPECT_NE(java.find(".header(\"X-Big\", String.join("), std::string::npos) << java.substr(0, 2000);
}

TEST(Codegen, MultipartDropsContentTypeExceptInCurl) {
  auto r = make("POST", "http://h/", {{"Content-Type", "multipart/form-data"}}, BodyMultipart{{{"a", "1", false}}});
  EXPECT_NE(curl(r).find("Content-Type"), std::string::npos);
  EXPECT_EQ(javascript_fetch(r).find("Content-Type"), std::string::npos);
  EXPECT_EQ(node_axios(r).find("Content-Type"), std::string::npos);
  EXPECT_EQ(python_requests(r).find("Content-Type"), std::string::npos);
  // One with a boundary would leave curl naming two boundaries: it goes, as the engine drops it.
  auto bounded = make("POST", "http://h/", {{"Content-Type", "multipart/form-data; boundary=x"}}, BodyMultipart{{{"a", "1", false}}});
  EXPECT_EQ(curl(bounded).find("Content-Type"), std::string::npos);
}

}  // namespace
}  // namespace molvek::codegen
