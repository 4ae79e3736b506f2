// One edit and save of a large workspace, the core's side of it as `save_workspace` runs it: the
// handed-over text parsed, the unchanged parts taken from the last save, the MCP version, the
// folders compared and written, their copies and "workspace.json" written, the next save's base.
// Two workspaces: 10,000 requests in one folder with 50 MB of examples, and ten folders of 1,000
// requests each. Each save is set against
// a plain parse of the text handed over plus the write of the edited file, and against a plain
// parse of the whole workspace's text (what the page handed over before it sent only changes).
// Goal: the core's time at most 1.5x the reference; the process's memory across 20 saves flat
// (the last within 1.1x the first).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/folders/workspace.hpp"
#include "bench/support/quick.hpp"
#include "bench/support/rounds.hpp"
#include "core/store/store.hpp"
#include "core/store/watch.hpp"
#include "core/util/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace model = molvek::model;
namespace store = molvek::store;
namespace util = molvek::util;
namespace bench = molvek::bench;
namespace test = molvek::test;
using json = molvek_lib::folders::json;

namespace {

const int kRequests = bench::sized(10000, 200);
const std::size_t kExampleBytes = 5000;  // 50 MB over 10,000 requests
const int kSaves = bench::sized(20, 3);

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double rss_mb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

model::Collection collection(const std::string& id, int first, int count) {
  model::Collection c;
  c.id = id;
  c.name = "Collection " + id;
  const std::string body(kExampleBytes, 'x');
  for (int i = first; i < first + count; ++i) {
    model::HttpRequest r;
    r.id = "r" + std::to_string(i);
    r.name = "Request " + std::to_string(i);
    r.url = "http://127.0.0.1:9/items/" + std::to_string(i);
    r.headers = {{"Accept", "application/json", true}};
    model::Example ex;
    ex.id = "ok";
    ex.name = "OK";
    ex.status = 200;
    ex.body = body;
    r.examples.push_back(std::move(ex));
    c.requests.push_back(std::move(r));
  }
  return c;
}

// The payload the page hands over after one request of collection COL changed: that request
// whole, every other request and collection as its id.
json delta_payload(const json& workspace, std::size_t col, std::size_t req, const std::string& url) {
  json out = json::object();
  for (const auto& [k, v] : workspace.items()) {
    if (k != "collections") out[k] = v;
  }
  out["collections"] = json::array();
  const auto& cols = workspace["collections"];
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i != col) {
      out["collections"].push_back({{"id", cols[i]["id"]}, {"unchanged", true}});
      continue;
    }
    json c = json::object();
    for (const auto& [k, v] : cols[i].items()) {
      if (k != "requests") c[k] = v;
    }
    c["requests"] = json::array();
    for (std::size_t r = 0; r < cols[i]["requests"].size(); ++r) {
      const auto& request = cols[i]["requests"][r];
      if (r != req) {
        c["requests"].push_back({{"id", request["id"]}, {"unchanged", true}});
        continue;
      }
      json edited = request;
      edited["url"] = url;
      c["requests"].push_back(std::move(edited));
    }
    out["collections"].push_back(std::move(c));
  }
  return out;
}

struct Figures {
  double core = 0, handed_parse = 0, whole_parse = 0, file_write = 0;
  // The core's phases: parse, take the unchanged parts, the MCP version, the folders, their copies
  // and "workspace.json", the next save's base.
  double phases[6] = {};
};

// The MCP server's side as save_workspace drives it: the version handed over is the saved
// workspace itself, and the one it replaced, once nothing reads it, becomes the next save's base.
struct Versions {
  std::shared_ptr<json> published;
  molvek_lib::folders::WorkspaceFileStamp file;  // "workspace.json" as this process left it
};

// The core's side of one `save_workspace`, as the command runs it.
double core_save(const std::string& text, json& held, molvek_lib::folders::RequestOrder& order, Versions& mcp, const fs::path& data, store::FingerprintRegistry& registry,
                 const store::Journal& journal, molvek_lib::folders::FolderCopies& copies, std::jthread& freeing, bool& ok,
                 double* phases = nullptr) {
  const auto t0 = std::chrono::steady_clock::now();
  auto lap = t0;
  auto mark = [&](int i) {
    if (phases) phases[i] = ms_since(lap);
    lap = std::chrono::steady_clock::now();
  };
  json workspace = json::parse(text);
  mark(0);
  std::set<std::string> unchanged;
  molvek_lib::folders::HandedRequests handed;
  std::vector<json> spent;  // freed on another thread once the files are written, as the command does
  ok = molvek_lib::folders::take_unchanged(workspace, held, unchanged, &handed, &order, &spent);
  mark(1);
  auto version = std::make_shared<json>(std::move(workspace));
  std::shared_ptr<json> replaced = std::exchange(mcp.published, version);
  const bool ours = replaced != nullptr;
  const json& saved = *version;
  mark(2);
  auto outcome =
      molvek_lib::folders::save_workspace_folders(saved, registry, [](const std::string&) {}, &journal, &unchanged, &handed);
  mark(3);
  const std::set<std::string> kept_elsewhere = copies.update(saved, registry, outcome);
  auto written = molvek_lib::folders::write_workspace_file(saved, data / "workspace.json", &mcp.file, &kept_elsewhere);
  mark(4);
  if (!outcome.failed.empty()) std::fprintf(stderr, "not written: %s\n", outcome.failed[0].error.c_str());
  if (!outcome.changed.empty()) std::fprintf(stderr, "left alone: %s\n", outcome.changed[0].c_str());
  if (!written) std::fprintf(stderr, "workspace.json: %s\n", written.error().message.c_str());
  ok = ok && outcome.failed.empty() && outcome.changed.empty() && written;
  if (ours && replaced.use_count() == 1) {
    held = molvek_lib::folders::layered_copy(std::move(*replaced), saved, unchanged, handed);
  } else {
    held = saved;
  }
  freeing = std::jthread([gone = std::move(spent)]() mutable { gone.clear(); });
  mark(5);
  return ms_since(t0);
}

// WATCHED: the folders watched as the running program watches them (its FolderWatcher on the
// same registry, reporting to no one); without, each save walks the folders' stamps.
bool run(const char* label, const std::vector<model::Collection>& collections, std::size_t edited_col, bool watched) {
  test::TempDir home;
  const fs::path data = fs::path(home.path) / "data";
  if (!molvek_lib::folders::workspace_file(data)) return false;
  json stored = {{"version", 1}, {"collections", json::array()}, {"history", json::array()}};
  for (const auto& c : collections) {
    const fs::path folder = fs::path(home.path) / c.id;
    if (auto st = store::save_collection(c, folder); !st) {
      std::fprintf(stderr, "%s: save failed: %s\n", label, st.error().message.c_str());
      return false;
    }
    stored["collections"].push_back({{"id", c.id}, {"name", c.name}, {"path", folder.string()}, {"requests", json::array()}});
  }
  if (!molvek_lib::folders::write_workspace_file(stored, data / "workspace.json")) {
    std::fprintf(stderr, "%s: the workspace file could not be written\n", label);
    return false;
  }
  store::FingerprintRegistry registry;
  std::optional<store::FolderWatcher> watcher;
  if (watched) {
    watcher.emplace(registry, [](const std::string&, const std::string&) {});
    std::vector<std::string> paths;
    for (const auto& c : collections) paths.push_back((fs::path(home.path) / c.id).string());
    if (auto st = watcher->watch(paths); !st) {
      std::fprintf(stderr, "%s: the folders could not be watched: %s\n", label, st.error().message.c_str());
      return false;
    }
  }
  const store::Journal journal = molvek_lib::folders::pending_journal(data);
  Versions mcp;
  mcp.file.note(data / "workspace.json");
  auto loaded = molvek_lib::folders::load_workspace_file(data / "workspace.json", registry);
  if (!loaded) {
    std::fprintf(stderr, "%s: load failed: %s\n", label, loaded.error().message.c_str());
    return false;
  }
  json held = nullptr;
  molvek_lib::folders::RequestOrder order;  // of HELD's requests, as the command keeps it
  molvek_lib::folders::FolderCopies copies(data);
  bool ok = true;
  // The first save after the load: the whole workspace.
  const std::string whole_text = loaded->dump();
  std::jthread freeing;  // the last save's spent entries, joined before the next save
  core_save(whole_text, held, order, mcp, data, registry, journal, copies, freeing, ok);
  if (!ok) {
    std::fprintf(stderr, "%s: the first save failed\n", label);
    return false;
  }

  std::vector<Figures> runs;
  std::vector<double> memory;
  const fs::path edited_file = fs::path(home.path) / collections[edited_col].id;
  for (int i = 0; i < kSaves; ++i) {
    const std::size_t req = static_cast<std::size_t>(i * 37) % collections[edited_col].requests.size();
    if (freeing.joinable()) freeing.join();
    const std::string url = "http://127.0.0.1:9/edited/" + std::to_string(i);
    const std::string handed = delta_payload(held, edited_col, req, url).dump();
    Figures f;
    // The references: the texts parsed plainly, and the edited request's file written.
    auto t0 = std::chrono::steady_clock::now();
    json plain = json::parse(handed);
    f.handed_parse = ms_since(t0);
    plain = nullptr;
    const std::string whole = held.dump();
    t0 = std::chrono::steady_clock::now();
    plain = json::parse(whole);
    f.whole_parse = ms_since(t0);
    plain = nullptr;
    const std::string id = held["collections"][edited_col]["requests"][req]["id"].get<std::string>();
    const fs::path probe = data / "probe.toml";
    t0 = std::chrono::steady_clock::now();
    {
      util::ReplaceOptions opts;
      opts.tmpExtension = "tmp~";
      if (!util::replace_file(probe, std::string(kExampleBytes + 300, 'y'), opts)) return false;
    }
    f.file_write = ms_since(t0);
    f.core = core_save(handed, held, order, mcp, data, registry, journal, copies, freeing, ok, f.phases);
    if (!ok) {
      std::fprintf(stderr, "%s: save %d failed\n", label, i);
      return false;
    }
    auto on_disk = store::load_collection(edited_file);
    bool found = false;
    if (on_disk) {
      for (const auto& r : on_disk->requests) found = found || (r.id == id && r.url == url);
    }
    if (!found) {
      std::fprintf(stderr, "%s: the edit of save %d is not on disk\n", label, i);
      return false;
    }
    runs.push_back(f);
    memory.push_back(rss_mb());
  }
  auto median = [&](double Figures::*field) {
    std::vector<double> v;
    for (const auto& f : runs) v.push_back(f.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double core = median(&Figures::core), handed = median(&Figures::handed_parse),
               whole = median(&Figures::whole_parse), write = median(&Figures::file_write);
  // Each save against the reference taken just before it: a busy stretch of the machine weighs
  // on both sides of one save's ratio, where medians taken apart may come from different ones.
  std::vector<double> ratios;
  for (const auto& f : runs) ratios.push_back(f.core / (f.handed_parse + f.file_write));
  std::sort(ratios.begin(), ratios.end());
  const double ratio = ratios[ratios.size() / 2];
  const double mem_ratio = memory.back() / memory.front();
  std::printf("%s, %s: %zu KB handed over of a %zu KB workspace\n", label, watched ? "watched" : "no watcher",
              delta_payload(held, edited_col, 0, "u").dump().size() / 1024, held.dump().size() / 1024);
  std::printf("  core save (median of %d): %8.1f ms\n", kSaves, core);
  const Figures& mid = runs[runs.size() / 2];
  std::printf("    (one save: parse %.1f, unchanged parts %.1f, MCP version %.1f, folders %.1f, copies and workspace.json %.1f, "
              "next base %.1f ms)\n",
              mid.phases[0], mid.phases[1], mid.phases[2], mid.phases[3], mid.phases[4], mid.phases[5]);
  std::printf("  handed text parse + file write: %8.1f ms  ratio %.2fx (goal <= 1.5x)%s\n", handed + write, ratio,
              ratio <= 1.5 ? "" : "  OVER GOAL");
  std::printf("    (median of the saves' own ratios:");
  for (const double r : ratios) std::printf(" %.2f", r);
  std::printf("; load average %.1f)\n", bench::load_average());
  std::printf("  whole text parse + file write:  %8.1f ms  ratio %.2fx\n", whole + write, core / (whole + write));
  std::printf("  memory: first save %.0f MB, last %.0f MB, ratio %.2fx (goal <= 1.1x)\n", memory.front(), memory.back(), mem_ratio);
  return true;
}

}  // namespace

// "watched" or "unwatched": those two rows alone.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  bool ok = true;
  std::vector<model::Collection> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(collection("part" + std::to_string(i), i * (kRequests / 10), kRequests / 10));
  for (const bool watched : {true, false}) {
    if (only == (watched ? "unwatched" : "watched")) continue;
    ok = run("one folder of 10,000 requests", {collection("big", 0, kRequests)}, 0, watched) && ok;
    ok = run("ten folders of 1,000 requests", ten, 3, watched) && ok;
  }
  return ok ? 0 : 1;
}
