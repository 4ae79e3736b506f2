// The response table in the real web view, under the page's content security policy: a
// 50,000-row array in the Table view, and the time from a change of the search, a column
// filter or the sort to the next painted frame. Runs itself under xvfb-run and
// dbus-run-session when there is no display.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <glib.h>

#include "bench/support/display.hpp"
#include "bench/support/quick.hpp"
#include "shell/app.hpp"

namespace molvek::shell {
const AssetTable& bench_table_assets();
}

using namespace molvek::shell;
using nlohmann::ordered_json;

namespace {

constexpr unsigned kPageTimeoutSeconds = 240;
constexpr double kGoalMs = 150;

/// Prints one change's median and worst time; false when the worst is over the goal.
bool print_change(const char* name, const ordered_json& r) {
  const double worst = r.value("worst", 0.0);
  std::printf("  %-44s median %7.1f ms, worst %7.1f ms   goal <= %.0f ms %s\n", name, r.value("median", 0.0), worst, kGoalMs,
              worst <= kGoalMs ? "ok" : "OVER GOAL");
  return worst <= kGoalMs;
}

}  // namespace

int main(int argc, char** argv) {
  if (!molvek::bench::run_with_display(argv, "bench_table")) return 1;
  const std::string id = "dev.molvek.TableBench.p" + std::to_string(getpid());
  Application app({.id = id, .scheme = "molvek", .assets = &bench_table_assets(),
                   .windows = {{.label = "main", .title = "Response table bench", .width = 1280, .height = 820}}});
  int status = 0;
  g_timeout_add_seconds(kPageTimeoutSeconds, +[](gpointer data) -> gboolean {
    std::cout << "bench_table: the page did not report within " << kPageTimeoutSeconds << " s\n";
    static_cast<Application*>(data)->exit(1);
    return G_SOURCE_REMOVE;
  }, &app);
  app.on_command([&](Invocation& call) {
    if (call.command == "sizes") {
      // The page asks for its sizes first: small ones in the quick mode.
      call.reply.ok(ordered_json{{"quick", molvek::bench::quick()}});
      return true;
    }
    if (call.command != "report") return false;
    const ordered_json& p = call.payload;
    call.reply.ok(nullptr);
    if (p.contains("error")) {
      std::cout << "bench_table: the page failed: " << p["error"].get<std::string>() << "\n";
      app.exit(1);
      status = 1;
      return true;
    }
    const ordered_json& t = p["table"];
    double load[1] = {0};
    if (getloadavg(load, 1) == 1)
      std::printf("machine load average %.1f on %ld cores (the figures scale with it)\n", load[0], sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("Table view of a %d-row array (9 members, 2 nested; %d rows in the page)\n", t.value("rows", 0),
                t.value("shownRows", 0));
    std::printf("  first paint of the table                     %7.1f ms\n", t.value("firstPaint", 0.0));
    bool ok = print_change("search text changed, to the next paint", t["searchChange"]);
    ok = print_change("column filter changed (>n on a number)", t["filterChange"]) && ok;
    ok = print_change("sort by a number column (asc, desc, none)", t["sortNumber"]) && ok;
    ok = print_change("sort by a text column, natural order", t["sortText"]) && ok;
    std::printf("  the same rows repainted, no script            median %7.1f ms\n", t["repaint"].value("median", 0.0));
    const ordered_json& c = t["compute"];
    std::printf("  the rows alone, first time (no view): filter %.1f ms, search %.1f ms, sort by number %.1f ms, by text %.1f ms\n",
                c.value("filter", 0.0), c.value("search", 0.0), c.value("sortNumber", 0.0), c.value("sortText", 0.0));
    std::fflush(stdout);
    // Over the goal is reported, not failed: the figures scale with the machine's load.
    (void)ok;
    app.exit(status);
    return true;
  });
  const int rc = app.run(argc, argv);
  return status != 0 ? status : rc;
}
