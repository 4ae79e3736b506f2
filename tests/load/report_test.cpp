// The HTML report: the whole page against a golden file (hostile title and error keys), the
// empty report, and the number formats.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/load/report_html.hpp"
#include "tests/support/node_peer.hpp"

namespace {

namespace load = molvek::load;

std::string golden_path() { return molvek::test::source_dir() + "/tests/golden/load/report.html"; }

// The totals are set by hand, not computed, so keep them consistent when editing: 1200 requests in
// 2.5 s give 480 req/s, 120 failures of 1200 give 10 %, the statuses add up to 1200 and the errors
// to 120.
load::LoadReport hostile_report() {
  load::LoadReport r;
  r.config.virtualUsers = 25;
  r.config.durationSecs = 60;
  r.config.maxRequests = 500;
  r.config.rampUpSecs = 5;
  r.startedAtMs = 1772874300000;  // 2026-03-07 09:05 UTC
  r.durationMs = 2500;
  r.stopped = true;
  r.requests = 1200;
  r.failed = 120;
  r.iterations = 600;
  r.rps = 480.0;
  r.errorRate = 10.0;
  r.bytesReceived = 1048576;
  r.latency = {1.5, 12.34, 3.456, 40, 250.4, 412.3, 900};
  r.perRequest.push_back({"r1", "<script>alert(\"name\")</script> & 'friends'", "GET", 600, 0, {1, 2, 3, 4, 5, 6, 7}});
  // The method holds markup too, so that column has to be escaped just like the names and the
  // error keys.
  r.perRequest.push_back({"r2", "POST http://x/y", "<b>", 600, 120, {10, 20, 30, 40, 150, 160, 170}});
  r.statuses = {{"200", 1080}, {"500", 100}, {"error", 20}};
  r.errors = {{"HTTP 500", 100}, {"<img src=x onerror=alert(1)>\"", 20}};
  load::LoadTick a;
  a.elapsedSecs = 1.0;
  a.requests = 500;
  a.failed = 50;
  a.rps = 500;
  a.p50 = 3;
  a.p95 = 200;
  a.p99 = 400;
  // Tick b is an idle second in the middle of the run. Tick c copies a, not b, so it keeps 500
  // requests and 50 failures and changes only its time and rate.
  load::LoadTick b = a;
  b.elapsedSecs = 2.0;
  b.requests = 0;
  b.failed = 0;
  b.rps = 0;
  load::LoadTick c = a;
  c.elapsedSecs = 2.5;
  c.rps = 1400;
  r.timeline = {a, b, c};
  // Each row is name, limit, measured value, verdict. The verdicts are given here, not evaluated:
  // 412.3 is within 500, 480 reaches the minimum of 50, and 10 exceeds 1.
  r.thresholds = {{"p95", 500, 412.3, true}, {"rps", 50, 480, true}, {"error rate", 1, 10, false}};
  return r;
}

TEST(LoadReportHtml, GoldenPageWithHostileTexts) {
  const std::string page = load::report_html("Orders <API> & \"Co\" 's", hostile_report());
  // In update mode the file is rewritten before it is read back, so the comparison below passes by
  // construction. The temporary stream closes at the end of this statement, which flushes the page
  // before the reader opens it.
  if (std::getenv("MOLVEK_UPDATE_GOLDEN")) std::ofstream(golden_path(), std::ios::binary) << page;
  std::ifstream in(golden_path(), std::ios::binary);
  ASSERT_TRUE(in) << golden_path();
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(page, golden.str());
  // These searches do not depend on the golden file, so they still catch raw markup after the file
  // has been regenerated.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  // The apostrophe stays as it is, while <, >, & and the double quote become entities.
  EXPECT_NE(page.find("<title>Load test · Orders &lt;API&gt; &amp; &quot;Co&quot; 's</title>"), std::string::npos);
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;&quot;"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"pill bad\">Thresholds failed</span>"), std::string::npos);
  // Threshold figures keep two decimals, unlike format_ms, which would drop them for a value this
  // large.
  EXPECT_NE(page.find("<td>≤ 500.00 ms</td><td>412.30 ms</td><td class=\"ok\">pass</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>≥ 50.00 req/s</td>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"bad\">fail</td>"), std::string::npos);
  EXPECT_NE(page.find("Load test · 2026-03-07 09:05 UTC · 25 virtual users · 60s or 500 requests · ramp-up 5s · ran 2.5s (stopped) · 600 iterations · 1.0 MB received"),
            std::string::npos);
}

TEST(LoadReportHtml, EmptyReportRenders) {
  const std::string page = load::report_html("Empty", load::LoadReport{});
  // The 10 users and 30 s are the config's defaults. The axis labels fit a top of 1.1 cut into
  // quarters (0.275, 0.55, 0.825), so a chart without data still has a scale above zero.
  for (const char* part : {
           "<h1>Empty</h1>\n",
           "10 virtual users · 30s · ran 0.0s · 0 iterations · 0 B received</div>",
           "<div class=\"value\">0</div>",
           "<div class=\"value\">0.0 req/s</div>",
           "<div class=\"value\">0.00%</div>",
           "<div class=\"value\">0.00 ms</div>",
           "points=\"\"",
           ">0.0</text>", ">0.3</text>", ">0.6</text>", ">0.8</text>", ">1.1</text>",
           ">0s</text>", ">1s</text>",
           "<span class=\"muted\">No errors</span>",
           "<div class=\"card\"><table></table></div></div>",
           "</div>\n\n<h2>Requests</h2>",
       }) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(page.find("class=\"pill"), std::string::npos);
  EXPECT_EQ(page.find("<h2>Thresholds</h2>"), std::string::npos);
  // The three closing tags are 21 characters, so nothing may follow them, not even a newline.
  EXPECT_EQ(page.substr(page.size() - 21), "</main></body></html>");
}

TEST(LoadReportHtml, SingleTickAndLimits) {
  load::LoadReport r;
  load::LoadTick t;
  t.elapsedSecs = 0.8;
  t.rps = 10;
  r.timeline = {t};
  // A duration of 0 means no time limit, so the header must show the request count alone, without
  // an "or".
  r.config.durationSecs = 0;
  r.config.maxRequests = 500;
  const std::string page = load::report_html("x", r);
  EXPECT_NE(page.find("points=\"579.2,"), std::string::npos);
  EXPECT_NE(page.find("text-anchor=\"end\">1s</text>"), std::string::npos);
  EXPECT_NE(page.find(" · 500 requests · "), std::string::npos);
  // requests 0: the Failed/s series stays at 0 (the bottom line, y = 178).
  EXPECT_NE(page.find("<polyline class=\"s-err\" points=\"579.2,178.0\"/>"), std::string::npos);
}

TEST(LoadReportHtml, Formats) {
  // Decimals shrink as the value grows: none at 250, one at 12, two at 3.
  EXPECT_EQ(load::format_ms(250.4), "250 ms");
  EXPECT_EQ(load::format_ms(12.34), "12.3 ms");
  EXPECT_EQ(load::format_ms(3.456), "3.46 ms");
  EXPECT_EQ(load::format_bytes(1023), "1023 B");
  EXPECT_EQ(load::format_bytes(1024), "1.0 KB");
  EXPECT_EQ(load::format_bytes(1048576), "1.0 MB");
  EXPECT_EQ(load::format_bytes(1073741824), "1.0 GB");
  EXPECT_EQ(load::format_date(1772874300000), "2026-03-07 09:05 UTC");
  EXPECT_EQ(load::format_date(0), "1970-01-01 00:00 UTC");
  // 2000 is a leap year although it is a century, because 400 divides it.
  EXPECT_EQ(load::format_date(951782400000), "2000-02-29 00:00 UTC");
}

}  // namespace
