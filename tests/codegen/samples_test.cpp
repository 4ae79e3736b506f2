// Every sample that can run here runs: each target's program is sent to a local echo peer
// (tests/peers/http) and what the peer received is compared with what the HTTP engine sends
// for the same resolved request. Rust (its crate cannot be fetched) and C# (no compiler for
// top-level programs in Debian) are checked by their goldens only. A target whose toolchain is
// missing skips with the reason.

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "core/codegen/codegen.hpp"
#include "core/http/send.hpp"
#include "core/util/text.hpp"
#include "tests/codegen/cases.hpp"
#include "tests/support/node_peer.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::codegen {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using resolve::BodyForm;
using resolve::BodyMultipart;
using resolve::BodyText;
using testing::make;

// ---- the peer and its log ----------------------------------------------------------------------

struct Received {
  std::string method, url, body;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, wire order
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return "<absent>";
  }
};

struct Echo {
  test::ChildPeer peer{{"node", test::source_dir() + "/tests/peers/http/server.js"}};
  std::string base() const { return "http://127.0.0.1:" + std::to_string(peer.port("plain")); }
  // The requests carrying "x-sample: <tag>", in arrival order.
  std::vector<Received> received(const std::string& tag) const {
    std::vector<Received> out;
    auto log = nlohmann::json::parse(test::plain_get(base() + "/__log"));
    for (const auto& e : log) {
      Received r{e["method"], e["url"], e["body"], {}};
      for (const auto& h : e["headers"]) r.headers.emplace_back(h[0], h[1]);
      if (r.header("x-sample") == tag) out.push_back(std::move(r));
    }
    return out;
  }
};

Echo& echo() {
  static Echo e;
  return e;
}

// ---- the cases ---------------------------------------------------------------------------------

struct Sample {
  std::string name;
  resolve::ResolvedRequest request;
};

std::string upload_file() {
  static const std::string path = [] {
    static const test::TempDir dir;
    dir.write("report.txt", "file\r\ncontent \"quoted\"\n");
    return (dir / "report.txt").string();
  }();
  return path;
}

std::vector<Sample> samples() {
  const std::string base = echo().base();
  return {
      {"get", make("GET", base + "/echo/items?q=a%20b&x=1", {{"Accept", "application/json"}, {"X-Token", "abc 'quoted' $HOME"}}, {})},
      {"json", make("POST", base + "/echo/users", {{"Content-Type", "application/json"}},
                    BodyText{R"({"name":"Ada \"the first\"","tags":["a","b"],"n":1.5,"ok":true,"none":null})"})},
      {"odd-method-crlf", make("PURGE", base + "/echo/text", {{"Content-Type", "text/plain"}},
                               BodyText{"line1\r\nsays \"hi\" `tick` $x\n\ttab"})},
      {"form", make("POST", base + "/echo/form", {{"Content-Type", "application/x-www-form-urlencoded"}},
                    BodyForm{{{"name", "Ada Lovelace"}, {"q", "c&d=e"}, {"plus", "1+1"}}})},
      {"multipart", make("POST", base + "/echo/upload", {}, BodyMultipart{{{"title", "Report"}, {"file", upload_file(), true}, {"n", "2"},
                                          // issue 35: a text value that curl's --form would read as part options
                                          {"note", "a;type=text/html;filename=evil.html"}}})},
  };
}

// ---- comparison --------------------------------------------------------------------------------

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size()) out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)), i += 2;
    else out += s[i];
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t start = 0; start <= body.size() && !body.empty();) {
    std::size_t amp = body.find('&', start);
    std::string_view pair = body.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    std::size_t eq = pair.find('=');
    out.emplace_back(percent_decode(pair.substr(0, eq)), eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

// Each part as "name|filename|content"; boundaries differ between clients.
std::vector<std::string> multipart_parts(const Received& r) {
  std::string ct = r.header("content-type");
  std::size_t at = ct.find("boundary=");
  if (at == std::string::npos) return {"<no boundary in " + ct + ">"};
  std::string boundary = ct.substr(at + 9);
  if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  const std::string delim = "--" + boundary;
  std::vector<std::string> out;
  std::size_t pos = r.body.find(delim);
  while (pos != std::string::npos) {
    std::size_t start = pos + delim.size();
    if (r.body.compare(start, 2, "--") == 0) break;
    start += 2;  // CRLF
    std::size_t next = r.body.find("\r\n" + delim, start);
    if (next == std::string::npos) break;
    std::string part = r.body.substr(start, next - start);
    std::size_t head_end = part.find("\r\n\r\n");
    std::string head = util::lower_ascii(part.substr(0, head_end));
    std::string content = head_end == std::string::npos ? "" : part.substr(head_end + 4);
    auto param = [&](std::string key) {
      std::size_t k = head.find("; " + key + "=\"");
      if (k == std::string::npos) return std::string();
      k += key.size() + 4;
      return head.substr(k, head.find('"', k) - k);
    };
    out.push_back(param("name") + "|" + param("filename") + "|" + content);
    pos = next + 2;
  }
  return out;
}

std::string normalized_body(const resolve::ResolvedRequest& sent, const Received& r, bool sort_form, bool sort_parts) {
  if (std::holds_alternative<BodyForm>(sent.body)) {
    auto pairs = form_pairs(r.body);
    if (sort_form) std::stable_sort(pairs.begin(), pairs.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [k, v] : pairs) out += k + "=" + v + "\n";
    return out;
  }
  if (std::holds_alternative<BodyMultipart>(sent.body)) {
    std::string out;
    auto parts = multipart_parts(r);
    if (sort_parts) std::sort(parts.begin(), parts.end());
    for (const auto& p : parts) out += p + "\n";
    return out;
  }
  if (auto parsed = json_body(sent.headers, r.body)) return parsed->dump();  // clients may re-space JSON
  return r.body;
}

// ---- running ------------------------------------------------------------------------------------

struct Target {
  std::string name;
  CodeTarget target;
  std::string file;     // the program's file name
  std::string command;  // run in the case's folder; FILE stands for the file
  std::string probe;    // exit status 0 when the toolchain exists
  std::string skip;     // why a missing toolchain skips
};

// Debian's own Python, where python3-requests lives, before whatever else is on PATH.
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

std::string node_modules() { return test::source_dir() + "/tests/peers/codegen/node_modules"; }

const std::vector<Target>& targets() {
  static const std::vector<Target> t = {
      {"curl", CodeTarget::curl, "sample.sh", "sh sample.sh", "command -v curl", "curl is not installed"},
      {"fetch", CodeTarget::javascriptFetch, "sample.mjs", "node sample.mjs", "command -v node", "node is not installed"},
      {"axios", CodeTarget::nodeAxios, "sample.cjs", "NODE_PATH=" + node_modules() + " node sample.cjs",
       "test -d " + node_modules() + "/axios", "axios is not installed (scripts/npm-deps.sh)"},
      {"python", CodeTarget::pythonRequests, "sample.py", python() + " sample.py", python() + " -c 'import requests'",
       "python3 with requests is not installed (Debian python3-requests)"},
      {"go", CodeTarget::goNetHttp, "main.go", "go run main.go", "command -v go", "go is not installed (Debian golang-go)"},
      {"java", CodeTarget::javaHttpClient, "Main.java", "java Main.java", "command -v java && java -version 2>&1 | grep -q '\"1[1-9]\\|\"[2-9][0-9]'",
       "java 11 or later is not installed (Debian default-jdk-headless)"},
  };
  return t;
}

bool shell_ok(const std::string& command) { return molvek::test::run_shell(command, true).status == 0; }

resolve::ResolvedRequest tagged(resolve::ResolvedRequest r, const std::string& tag) {
  r.headers.emplace_back("X-Sample", tag);
  return r;
}

// What the HTTP engine sends for each case, sent once for all targets.
const std::map<std::string, Received>& engine_received() {
  static const std::map<std::string, Received> sent = [] {
    std::map<std::string, Received> out;
    asio::thread_pool pool(2);
    for (const auto& s : samples()) {
      transport::SendOptions o;
      o.timeoutMs = 10000;
      o.proxy.mode = transport::ProxyMode::none;
      auto f = asio::co_spawn(pool, http::send_http(pool.get_executor(), tagged(s.request, "engine-" + s.name), o, nullptr),
                              asio::use_future);
      auto result = f.get();
      if (auto* e = std::get_if<http::SendError>(&result)) ADD_FAILURE() << s.name << ": " << e->error.message;
      auto got = echo().received("engine-" + s.name);
      if (!got.empty()) out.emplace(s.name, got.back());
    }
    pool.join();
    return out;
  }();
  return sent;
}

struct TargetRun {
  std::vector<std::string> folders;
  std::shared_future<std::vector<int>> statuses;
};

// Every target starts on first use, side by side; a target runs its samples one after another,
// so Go and Java build from a warm cache instead of competing for it. Each run is bounded: a
// sample that hangs fails after 120 s instead of holding the suite.
std::map<std::string, TargetRun>& runs() {
  static test::TempDir dir;
  static std::map<std::string, TargetRun> all = [] {
    std::map<std::string, TargetRun> out;
    for (const auto& t : targets()) {
      if (!shell_ok(t.probe)) continue;
      TargetRun run;
      std::vector<std::string> commands;
      for (const auto& s : samples()) {
        std::string folder = dir.path + "/" + t.name + "/" + s.name;
        fs::create_directories(folder);
        std::ofstream(folder + "/" + t.file, std::ios::binary) << generate(t.target, tagged(s.request, t.name + "-" + s.name));
        run.folders.push_back(folder);
        commands.push_back("cd '" + folder + "' && timeout 120 env " + t.command + " > out.txt 2>&1");
      }
      run.statuses = std::async(std::launch::async, [commands] {
                       std::vector<int> statuses;
                       for (const auto& c : commands) statuses.push_back(std::system(c.c_str()));
                       return statuses;
                     }).share();
      out.emplace(t.name, std::move(run));
    }
    return out;
  }();
  return all;
}

class Samples : public ::testing::TestWithParam<Target> {};

TEST_P(Samples, ReachTheEchoPeerAsTheEngineSends) {
  const Target& t = GetParam();
  if (!shell_ok(t.probe)) GTEST_SKIP() << t.skip;
  const auto& engine = engine_received();
  const TargetRun& mine = runs().at(t.name);
  std::vector<Sample> cases = samples();
  const std::vector<int>& statuses = mine.statuses.get();
  ASSERT_EQ(statuses.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& s = cases[i];
    SCOPED_TRACE(t.name + " " + s.name);
    int status = statuses[i];
    std::ifstream out_file(mine.folders[i] + "/out.txt");
    std::string output((std::istreambuf_iterator<char>(out_file)), {});
    if (t.target == CodeTarget::javascriptFetch && s.name == "multipart") continue;  // reads a browser file input
    EXPECT_EQ(status, 0) << output;
    auto got = echo().received(t.name + "-" + s.name);
    ASSERT_EQ(got.size(), 1u) << output;
    ASSERT_TRUE(engine.count(s.name));
    const Received& want = engine.at(s.name);
    const Received& r = got[0];
    EXPECT_EQ(r.method, want.method);
    EXPECT_EQ(r.url, want.url);
    for (const auto& [name, value] : s.request.headers) {
      std::string lower = util::lower_ascii(name);
      // A client sets its own multipart boundary.
      if (lower == "content-type" && std::holds_alternative<BodyMultipart>(s.request.body)) continue;
      EXPECT_EQ(r.header(lower), want.header(lower)) << name;
    }
    // Go's url.Values.Encode writes the pairs sorted by name, and requests writes the data
    // fields before the files: the same form in another order.
    bool sort_form = t.target == CodeTarget::goNetHttp;
    bool sort_parts = t.target == CodeTarget::pythonRequests;
    EXPECT_EQ(normalized_body(s.request, r, sort_form, sort_parts), normalized_body(s.request, want, sort_form, sort_parts));
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, Samples, ::testing::ValuesIn(targets()),
                         [](const ::testing::TestParamInfo<Target>& i) { return i.param.name; });

}  // namespace
}  // namespace molvek::codegen
