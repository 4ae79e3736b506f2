// Collection folder figures: a generated collection of 5,000 requests in 200 nested folders with a
// ".env", loaded, saved with one request changed, and fingerprinted; each against reading the same
// files' bytes in this process. Prints figures and ratios; goals: load <= 4x, fingerprint <= 1.5x.
// Then hostile folders, each to end within a second: links to /dev/zero, a FIFO, a 1 MB file of
// big integers, a link to "/" (load, fingerprint and the watcher's walk).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/store/fingerprint.hpp"
#include "core/store/store.hpp"
#include "bench/support/quick.hpp"
#include "bench/support/timing.hpp"
#include "core/store/watch.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace molvek;

namespace {

// Builds one collection in memory, writes it to a temporary folder, and times everything else
// against that folder on disk. The order in main matters: the first save creates the files that
// the byte count, plain read and loads work on, the edited save needs a loaded copy to change, and
// the unchanged saves need that edit already written. Each hostile case then gets a folder of its
// own. Timings and ratios are only printed; the exit status rests on how many requests were loaded
// and how many files the edited save wrote.
const int kRequests = bench::sized(5000, 300);

// Builds the same collection on each call, as every id, name and value comes from a loop counter,
// so figures from two runs describe equal work.
model::Collection generate() {
  model::Collection c;
  c.id = "bench";
  c.name = "Bench";
  c.variables = {{"baseUrl", "https://bench.test", true}, {"team", "core", true}};
  // 20 top folders with 9 children each make 20 + 20 * 9 = 200, the folder count that main prints
  // as fixed text.
  for (int top = 0; top < 20; ++top) {
    model::Folder f;
    f.id = "f" + std::to_string(top);
    f.name = "Area " + std::to_string(top);
    c.folders.push_back(f);
    for (int child = 0; child < 9; ++child) {
      model::Folder g;
      g.id = f.id + "-" + std::to_string(child);
      g.name = "Part " + std::to_string(child);
      g.parentId = f.id;
      c.folders.push_back(g);
    }
  }
  for (int i = 0; i < kRequests; ++i) {
    model::HttpRequest r;
    r.id = "r" + std::to_string(i);
    r.name = "Request " + std::to_string(i);
    // Multiples of 3 are POST and get the JSON body below by the same test: request 0 is a POST
    // with a body, 1 and 2 are GETs without.
    r.method = i % 3 ? "GET" : "POST";
    r.url = "{{baseUrl}}/items/" + std::to_string(i) + "?page=1";
    // Deals requests out in turn over parents and children alike: request 11 lands in "f1-0",
    // request 200 in "f0" again. The full size puts 25 in each folder, the quick size one or two.
    r.folderId = c.folders[static_cast<std::size_t>(i) % c.folders.size()].id;
    r.params = {{"page", "1", true}};
    r.headers = {{"Accept", "application/json", true}, {"Authorization", "Bearer token-" + std::to_string(i), true}};
    if (i % 3 == 0) r.body = model::BodyJson{"{\n  \"n\": " + std::to_string(i) + "\n}"};
    r.assertions = {model::Assertion{model::ValueSource::status, "", model::AssertionOp::eq, "200", true}};
    c.requests.push_back(std::move(r));
  }
  return c;
}

double best_ms(int runs, const std::function<void()>& fn) { return bench::best_secs(runs, fn) * 1000; }

// Reads every file below DIR the plain way: the floor that a load or a fingerprint stands on.
std::size_t read_all(const fs::path& dir) {
  std::size_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Directories come up in the walk too and hold no bytes to read. Symlinked directories are not
    // entered, the iterator's default.
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), {});
    bytes += s.size();
  }
  return bytes;
}

// Times one hostile folder: its load, fingerprint and the watcher's first walk of it.
void hostile(const char* what, const std::function<void(const fs::path&)>& make) {
  const molvek::test::TempDir folder;
  const fs::path dir = folder.path;
  { std::ofstream(dir / "collection.toml") << ""; }
  { std::ofstream(dir / "ok.toml") << "method = \"GET\"\nurl = \"u\"\n"; }
  // Runs after the two ordinary files are written and closed, so the hostile entry sits beside a
  // plain request.
  make(dir);
  std::vector<Error> refused;
  bool ok = false;
  // One run, so that the refused count is that of a single load.
  const double load_ms = best_ms(1, [&] { ok = bool(store::load_collection(dir, dir.string(), &refused)); });
  const double fp_ms = best_ms(1, [&] { (void)store::fingerprint(dir); });
  store::FingerprintRegistry registry;
  std::size_t watched = 0;
  // The time covers the watcher's construction and destruction too; the directory count is taken
  // inside because the watcher ends with the lambda.
  const double watch_ms = best_ms(1, [&] {
    store::FolderWatcher watcher(registry, [](const std::string&, const std::string&) {});
    (void)watcher.watch({dir.string()});
    watched = watcher.watched_directories();
  });
  std::printf("hostile: %-34s load %7.1f ms (%s, %zu refused)  fingerprint %7.1f ms  watch %7.1f ms (%zu dirs)\n", what,
              load_ms, ok ? "loaded" : "failed", refused.size(), fp_ms, watch_ms, watched);
}

}  // namespace

int main() {
  const molvek::test::TempDir folder;
  const fs::path dir = folder.path;
  model::Collection c = generate();

  // Timed once, since only the first save meets an empty folder.
  double first_save = best_ms(1, [&] { (void)store::save_collection(c, dir); });
  std::size_t files = 0, bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) ++files;
  }
  double read_ms = best_ms(5, [&] { bytes = read_all(dir); });

  std::size_t loaded_requests = 0;
  double load_ms = best_ms(5, [&] {
    auto loaded = store::load_collection(dir);
    // A failed load counts as 0 requests, which makes the exit status 1.
    loaded_requests = loaded ? loaded->requests.size() : 0;
  });

  auto loaded = store::load_collection(dir);
  if (!loaded) {
    std::fprintf(stderr, "load failed: %s\n", loaded.error().message.c_str());
    return 1;
  }
  // The generated URL already has a query, so "?page=1" becomes "?page=1&changed=1".
  loaded->requests[kRequests / 4].url += "&changed=1";
  std::size_t written = 0;
  // One run only: a second would save what is already on disk, and the count would no longer be
  // that of the edit.
  double save_ms = best_ms(1, [&] {
    auto saved = store::save_collection(*loaded, dir);
    written = saved ? saved->written.size() : 0;
  });
  // Can repeat, as each run saves the state the edited save left.
  double unchanged_save_ms = best_ms(3, [&] { (void)store::save_collection(*loaded, dir); });

  std::uint64_t fp = 0;
  double fingerprint_ms = best_ms(5, [&] { fp = store::fingerprint(dir); });

  std::printf("collection: %zu files, %zu bytes, %zu requests loaded, 200 folders\n", files, bytes, loaded_requests);
  std::printf("first save:              %8.1f ms\n", first_save);
  std::printf("read all bytes:          %8.1f ms\n", read_ms);
  std::printf("load:                    %8.1f ms  ratio %.2fx (goal <= 4x)\n", load_ms, load_ms / read_ms);
  std::printf("save, one request edited:%8.1f ms  files written: %zu (expected 1)\n", save_ms, written);
  std::printf("save, nothing changed:   %8.1f ms\n", unchanged_save_ms);
  std::printf("fingerprint:             %8.1f ms  ratio %.2fx (goal <= 1.5x)  [%016llx]\n", fingerprint_ms,
              fingerprint_ms / read_ms, static_cast<unsigned long long>(fp));

  hostile("request and .env linked to /dev/zero", [](const fs::path& d) {
    // Reading /dev/zero never reaches an end, so a reader without a limit would not stop.
    fs::create_symlink("/dev/zero", d / "zero.toml");
    fs::create_symlink("/dev/zero", d / ".env");
  });
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
  hostile("request file that is a FIFO", [](const fs::path& d) { ::mkfifo((d / "pipe.toml").c_str(), 0600); });
  hostile("1 MB of big integers", [](const fs::path& d) {
    std::string text = "method = \"GET\"\nurl = \"u\"\n";
    // Adds whole entries until the text reaches 1,048,576 bytes, so it ends slightly above. Each
    // delayMs is larger than a signed 64-bit integer can hold.
    for (int i = 0; text.size() < (1u << 20); ++i) {
      text += "[[examples]]\nid = \"e" + std::to_string(i) +
              "\"\nname = \"n\"\nstatus = 200\nbody = \"\"\ndelayMs = 18446744073709551615\n";
    }
    std::ofstream(d / "big.toml") << text;
  });
  // Following this link would walk the whole file system and come back to this very folder.
  hostile("folder linked to /", [](const fs::path& d) { fs::create_symlink("/", d / "root"); });
  return written == 1 && loaded_requests == static_cast<std::size_t>(kRequests) ? 0 : 1;
}
