// Code views in the real web view, under the page's content security policy: the fold view
// of a 5 MB pretty-printed JSON text against JSON.parse plus JSON.stringify of it in the same
// page, the longest stall while scrolling it to the end, and line diffs. The page is built
// from bench/ui/page with the front end's own modules. Runs itself under xvfb-run and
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
const AssetTable& bench_ui_assets();
}

using namespace molvek::shell;
using nlohmann::ordered_json;

namespace {

// Counted from before app.run. A page that never sends "report" would otherwise keep the run going
// without end.
constexpr unsigned kPageTimeoutSeconds = 240;

// A missing median or entries prints as 0, since value() falls back to its default. The name is
// padded to 52 columns so the medians line up.
void print_diff(const char* name, const ordered_json& r) {
  std::printf("  %-52s median %8.1f ms  (%d entries)\n", name, r.value("median", 0.0), r.value("entries", 0));
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the Application is built, so that the window has a display to open on.
  if (!molvek::bench::run_with_display(argv, "bench_ui")) return 1;
  // The process id keeps two runs at once from sharing an application id: process 4242 gets
  // "dev.molvek.UiBench.p4242".
  const std::string id = "dev.molvek.UiBench.p" + std::to_string(getpid());
  Application app({.id = id, .scheme = "molvek", .assets = &bench_ui_assets(),
                   .windows = {{.label = "main", .title = "Code view bench", .width = 1280, .height = 820}}});
  // Written by the command handler through its reference capture and read again after app.run, so
  // it has to live in main's scope.
  int status = 0;
  // GLib takes a plain C function pointer, so the lambda captures nothing and gets the app through
  // the data pointer.
  g_timeout_add_seconds(kPageTimeoutSeconds, +[](gpointer data) -> gboolean {
    std::cout << "bench_ui: the page did not report within " << kPageTimeoutSeconds << " s\n";
    static_cast<Application*>(data)->exit(1);
    return G_SOURCE_REMOVE;
  }, &app);
  // Returns true for the two commands it answers and false for any other name. The page asks for
  // "sizes" first and ends with one "report", which closes the app on both its paths.
  app.on_command([&](Invocation& call) {
    if (call.command == "sizes") {
      // The page asks for its sizes first: small ones in the quick mode.
      call.reply.ok(ordered_json{{"quick", molvek::bench::quick()}});
      return true;
    }
    if (call.command != "report") return false;
    const ordered_json& p = call.payload;
    call.reply.ok(nullptr);
    // Has to return before the figures are read: operator[] on a const JSON object needs its key
    // to be there, and a failed page may send none of them.
    if (p.contains("error")) {
      std::cout << "bench_ui: the page failed: " << p["error"].get<std::string>() << "\n";
      status = 1;
      app.exit(1);
      return true;
    }
    const ordered_json& f = p["fold"];
    const double reference = f.value("reference", 0.0);
    const double first = f.value("firstPaint", 0.0);
    double load[1] = {0};
    // getloadavg returns how many samples it filled in; without one the line is left out.
    if (getloadavg(load, 1) == 1)
      std::printf("machine load average %.1f on %ld cores (the figures scale with it)\n", load[0], sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("fold view of pretty-printed JSON: %.2f MB, %d lines\n", f.value("bytes", 0) / 1e6, f.value("lines", 0));
    std::printf("  JSON.parse + JSON.stringify(v, null, 2)   %8.1f ms  (reference, median of 3)\n", reference);
    std::printf("  warm-up: a 12-line body first             %8.1f ms  (font, number format, code)\n", f.value("warmUp", 0.0));
    // 240 ms against a reference of 100 ms prints 2.40x. A reference of 0 prints 0.00x instead of
    // dividing by it. The goals are printed only: missing one does not change the exit status.
    std::printf("  first paint                               %8.1f ms  = %.2fx the reference   goal <= 3x\n", first,
                reference > 0 ? first / reference : 0.0);
    std::printf("  fold ranges in place (code worker)        %8.1f ms\n", f.value("rangesReady", 0.0));
    std::printf("  longest 10 ms timer gap, scroll to end    %8.1f ms  (%d steps in %.0f ms)   goal <= 100 ms\n",
                f.value("maxGap", 0.0), f.value("steps", 0), f.value("scrollMs", 0.0));
    std::printf("  one scroll step to its painted frame      median %.1f ms, p95 %.1f ms\n", f.value("stepMedian", 0.0),
                f.value("stepP95", 0.0));
    std::printf("  the same rows repainted, no script        median %.1f ms\n", f.value("repaintMedian", 0.0));
    std::printf("  at the end: last line shown %s, %d rows in the page, %d of them coloured\n",
                f.value("endShown", false) ? "yes" : "NO", f.value("rowsInDom", 0), f.value("colouredRows", 0));
    std::printf("  collapse all, to the next paint           %8.1f ms\n", f.value("collapseAll", 0.0));
    const ordered_json& w = p["workers"];
    std::printf("  code workers started %d, failed to load %d\n", w.value("started", 0), w.value("failed", 0));
    const ordered_json& d = p["diff"];
    std::printf("diffLines\n");
    print_diff("3,000 lines, 10 changes spread (past the cell cap)", d["spread"]);
    print_diff("3,000 lines, 10 changes within 1,710 lines", d["near"]);
    print_diff("2,000 x 2,000 different lines (4,000,000 cells)", d["cap"]);
    print_diff("3,000 x 3,000 different lines (over the cap)", d["over"]);
    std::fflush(stdout);
    // Fails the run on broken behaviour, not on slow figures: the last line never shown, a worker
    // that failed to load, or none started. The defaults make a report without endShown or started
    // fail too.
    if (!f.value("endShown", false) || w.value("failed", 0) > 0 || w.value("started", 0) == 0) status = 1;
    app.exit(status);
    return true;
  });
  const int rc = app.run(argc, argv);
  // A failure noted by the handler wins. The timeout leaves status at 0, so there the result is
  // what run returns.
  return status != 0 ? status : rc;
}
