/*
 * Builds the page by appending to one string, from the document head down to the closing tags. The
 * timeline is first split into parallel value lists, one per line of a chart, which are then
 * scaled into two SVG drawings; the tables are written row by row from the report's own lists.
 * Text from the run or the caller goes through escape_html, while labels, class names and units
 * are literals of this code and are inserted raw. Durations, sizes and dates have formatters of
 * their own, which other code can call too.
 */
#include "core/load/report_html.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/util/text.hpp"

namespace molvek::load {

namespace {

// The page's bytes are fixed (a golden file) and every attribute is double-quoted: the
// apostrophe stays as it is.
std::string escape_html(std::string_view text) { return util::escape_html(text, util::Apostrophe::kept); }

// printf rounds from the exact binary value, which is the rounding the page asks for.
std::string fixed(double v, int places) {
  // snprintf cuts at 63 characters and still terminates, so an enormous value is shortened and
  // never overruns the buffer.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  return buf;
}

// Colours are custom properties: the dark scheme redefines only these, and the rules below follow
// without a second copy. Each s- class sets both stroke and background, because the same class
// colours a polyline in the chart and the small bar beside its legend label.
constexpr std::string_view kStyle =
    ":root{color-scheme:light dark;--bg:#faf9f5;--fg:#1f1e1d;--muted:#73716b;--line:#e6e3da;--card:#fff;"
    "--accent:#c96442;--ok:#2f7d4f;--bad:#b3261e;--p95:#7a5af8;--p99:#d97706}\n"
    "@media (prefers-color-scheme:dark){:root{--bg:#1f1e1d;--fg:#ece9e1;--muted:#a19e95;--line:#3a3935;"
    "--card:#262624;--accent:#c96442;--ok:#5cb87f;--bad:#f2766b;--p95:#a48bfa;--p99:#f0a43a}}\n"
    "body{margin:0;background:var(--bg);color:var(--fg);font:14px/1.5 system-ui,-apple-system,\"Segoe UI\",sans-serif}"
    "main{max-width:960px;margin:0 auto;padding:32px 20px}"
    "h1{font:600 26px/1.2 Georgia,serif;margin:0}"
    "h2{font:600 17px Georgia,serif;margin:28px 0 10px}"
    ".muted{color:var(--muted)}\n"
    ".tiles{display:grid;grid-template-columns:repeat(auto-fit,minmax(130px,1fr));gap:10px;margin-top:18px}"
    ".tile,.card{background:var(--card);border:1px solid var(--line);border-radius:10px}"
    ".tile{padding:10px 14px}.card{padding:12px 14px}"
    ".tile .label{font-size:12px;color:var(--muted)}"
    ".tile .value{font-size:20px;font-weight:600;font-variant-numeric:tabular-nums}\n"
    "table{width:100%;border-collapse:collapse;font-variant-numeric:tabular-nums}"
    "th,td{text-align:left;padding:6px 8px;border-bottom:1px solid var(--line)}"
    "th{color:var(--muted);font-weight:500;font-size:12px}"
    ".m{font-size:11px;color:var(--accent)}.ok{color:var(--ok)}.bad{color:var(--bad)}\n"
    ".pill{display:inline-block;border-radius:99px;padding:2px 10px;font-size:12px;font-weight:600;"
    "margin-left:8px;vertical-align:middle}"
    ".pill.ok{background:color-mix(in srgb,var(--ok) 15%,transparent)}"
    ".pill.bad{background:color-mix(in srgb,var(--bad) 15%,transparent)}\n"
    ".chart{width:100%;height:auto}.chart .grid{stroke:var(--line)}"
    ".chart .axis{fill:var(--muted);font-size:10px}"
    ".chart polyline{fill:none;stroke-width:2;stroke-linejoin:round}"
    ".s-rps{stroke:var(--accent);background:var(--accent)}.s-err{stroke:var(--bad);background:var(--bad)}"
    ".s-p50{stroke:var(--ok);background:var(--ok)}.s-p95{stroke:var(--p95);background:var(--p95)}"
    ".s-p99{stroke:var(--p99);background:var(--p99)}\n"
    ".legend{display:flex;gap:14px;font-size:12px;color:var(--muted)}"
    ".legend i{display:inline-block;width:10px;height:3px;border-radius:2px;margin-right:5px;vertical-align:middle}\n"
    ".cols{display:grid;grid-template-columns:1fr 1fr;gap:14px}"
    "@media (max-width:700px){.cols{grid-template-columns:1fr}}";

// One line of a chart. values[i] belongs to the tick at the same position; label and cls are views
// written without escaping, so they have to be plain literals that outlive the chart.
struct Series {
  std::string_view label;
  std::string_view cls;
  std::vector<double> values;
};

// Draws in a fixed 720 by 200 box: the plot takes x from 48 to 712 and y from 10 to 178, and the
// margins hold the axis texts. The series share one vertical scale, so they must be in the same
// unit.
std::string chart(const std::vector<LoadTick>& ticks, const std::vector<Series>& series, std::string_view unit) {
  // The time axis ends at the last tick, which relies on ticks being in ascending time. The floor
  // of one second keeps the division below away from zero for an empty or very short run.
  const double d = std::max(ticks.empty() ? 1.0 : ticks.back().elapsedSecs, 1.0);
  double top = 0;
  for (const auto& s : series)
    for (double v : s.values) top = std::max(top, v);
  // A tenth of headroom keeps the peak off the upper edge: a peak of 200 gives a scale up to 220.
  // When every value is zero the scale ends at 1.1, so y_of never divides by zero.
  const double ymax = std::max(top, 1.0) * 1.1;
  // SVG's y grows downwards, hence the 1 minus. With ymax 220, a value of 0 lands at 178, 110 at
  // 94 and 220 at 10.
  auto y_of = [&](double v) { return 10.0 + 168.0 * (1.0 - v / ymax); };
  std::string out = "<svg viewBox=\"0 0 720 200\" class=\"chart\" role=\"img\">";
  // Grid lines at quarters of the scale. For ymax 220 the labels read 0.0, 55.0, 110, 165 and 220,
  // as the decimal is dropped from 100 up.
  for (double f : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    const double g = ymax * f;
    const std::string y = fixed(y_of(g), 1);
    // An SVG text's y is its baseline; the extra 3 units lower the 10px label so that it sits
    // about centred on its line.
    out += "<line class=\"grid\" x1=\"48\" x2=\"712\" y1=\"" + y + "\" y2=\"" + y + "\"/><text class=\"axis\" x=\"42\" y=\"" +
           fixed(y_of(g) + 3, 1) + "\" text-anchor=\"end\">" + fixed(g, g >= 100 ? 0 : 1) + "</text>";
  }
  out += "<text class=\"axis\" x=\"48\" y=\"194\">0s</text><text class=\"axis\" x=\"712\" y=\"194\" text-anchor=\"end\">" +
         fixed(d, 0) + "s</text><text class=\"axis\" x=\"42\" y=\"9\" text-anchor=\"end\">" + std::string(unit) + "</text>";
  for (const auto& s : series) {
    out += "<polyline class=\"" + std::string(s.cls) + "\" points=\"";
    // The shorter length wins, so a series that does not match the ticks is cut and not read past
    // its end. With no ticks the polyline has no points, and the axes and legend are still drawn.
    const std::size_t n = std::min(s.values.size(), ticks.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ' ';
      // With d = 10, a tick at 5 seconds gets x = 48 + 332 = 380.0.
      out += fixed(48.0 + 664.0 * ticks[i].elapsedSecs / d, 1) + "," + fixed(y_of(s.values[i]), 1);
    }
    out += "\"/>";
  }
  out += "</svg><div class=\"legend\">";
  for (const auto& s : series) out += "<span><i class=\"" + std::string(s.cls) + "\"></i>" + std::string(s.label) + "</span>";
  out += "</div>";
  return out;
}

// The value is inserted as it is, so callers must pass only text they formatted themselves, never
// text from the run.
std::string tile(std::string_view label, const std::string& value) {
  return "<div class=\"tile\"><div class=\"label\">" + std::string(label) + "</div><div class=\"value\">" + value +
         "</div></div>";
}

// Rows keep the order of the list, so sorting is up to whoever filled it. An empty list gives an
// empty string.
std::string count_rows(const std::vector<Count>& counts) {
  std::string out;
  for (const auto& c : counts) out += "<tr><td>" + escape_html(c.key) + "</td><td>" + std::to_string(c.count) + "</td></tr>";
  return out;
}

}  // namespace

std::string format_ms(double ms) {
  // The precision is chosen from the unrounded value: 9.996 is still below 10 and prints as "10.00
  // ms", and 99.96 prints as "100.0 ms".
  if (ms >= 100) return fixed(ms, 0) + " ms";
  if (ms >= 10) return fixed(ms, 1) + " ms";
  return fixed(ms, 2) + " ms";
}

std::string format_bytes(std::uint64_t b) {
  // Units are powers of 1024, so 1536 gives "1.5 KB". The unit is picked on the exact integer
  // before rounding, so 1048575 prints as "1024.0 KB".
  const double v = static_cast<double>(b);
  if (b >= (std::uint64_t{1} << 30)) return fixed(v / static_cast<double>(std::uint64_t{1} << 30), 1) + " GB";
  if (b >= (std::uint64_t{1} << 20)) return fixed(v / static_cast<double>(std::uint64_t{1} << 20), 1) + " MB";
  if (b >= 1024) return fixed(v / 1024.0, 1) + " KB";
  return std::to_string(b) + " B";
}

std::string format_date(std::uint64_t ms) {
  // Days to a proleptic Gregorian date (H. Hinnant's civil_from_days).
  const std::int64_t secs = static_cast<std::int64_t>(ms / 1000);
  // The input is unsigned, so secs is not negative here and plain truncating division is enough.
  // The example followed below is 2026-03-07 09:05, which is day 20519 with a rest of 32700
  // seconds.
  const std::int64_t days = secs / 86400, rest = secs % 86400;
  // Moves day zero to 1 March of year 0, so that a leap day is the last day of a counted year and
  // shifts no month after it. The example gives 739987.
  const std::int64_t z = days + 719468;
  // An era is 400 years, or 146097 days, after which the calendar repeats. The example is in era
  // 5, and doe, its day within the era, is 9502.
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  // The leap days passed so far are taken out before dividing by 365: (9502 - 6) / 365 gives year
  // 26 of the era.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // Day of the year counted from 1 March: 9502 - (9490 + 6) = 6, which is 7 March.
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Five months from March on hold 153 days (31, 30, 31, 30, 31),
  // and the integer formula follows that pattern without a table; the next line inverts it to find
  // the day of the month.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[64];
  // std::int64_t may be long or long long depending on the platform, and %lld needs exactly long
  // long, hence the casts.
  std::snprintf(buf, sizeof buf, "%lld-%02lld-%02lld %02lld:%02lld UTC", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest % 3600 / 60));
  return buf;
}

std::string report_html(std::string_view name, const LoadReport& r) {
  // Escaped once here, since the same text goes into both the title element and the heading.
  const std::string title = escape_html(name);
  const LoadConfig& c = r.config;
  std::string out;
  out += "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width,initial-scale=1\">\n<title>Load test · " +
         title + "</title><style>\n" + std::string(kStyle) + "\n</style></head><body><main>\n";

  // Stays empty when no limit was set: all_of over an empty list is true and would announce a pass
  // nobody asked for.
  std::string pill;
  if (!r.thresholds.empty()) {
    bool all = std::all_of(r.thresholds.begin(), r.thresholds.end(), [](const auto& t) { return t.passed; });
    pill = all ? "<span class=\"pill ok\">Thresholds passed</span>" : "<span class=\"pill bad\">Thresholds failed</span>";
  }
  out += "<h1>" + title + pill + "</h1>\n";

  std::string limit;
  // A zero means that this limit is not in use. With 30 seconds and 1000 requests the text is "30s
  // or 1000 requests".
  if (c.durationSecs == 0) limit = std::to_string(c.maxRequests) + " requests";
  else if (c.maxRequests == 0) limit = std::to_string(c.durationSecs) + "s";
  else limit = std::to_string(c.durationSecs) + "s or " + std::to_string(c.maxRequests) + " requests";
  // Shows the configured limit beside the time the run really took, which can differ; 12345 ms
  // prints as "ran 12.3s".
  out += "<div class=\"muted\">Load test · " + format_date(r.startedAtMs) + " · " + std::to_string(c.virtualUsers) +
         " virtual users · " + limit + (c.rampUpSecs > 0 ? " · ramp-up " + std::to_string(c.rampUpSecs) + "s" : "") +
         " · ran " + fixed(static_cast<double>(r.durationMs) / 1000.0, 1) + "s" + (r.stopped ? " (stopped)" : "") +
         " · " + std::to_string(r.iterations) + " iterations · " + format_bytes(r.bytesReceived) + " received</div>\n";
  // The shift gives whole MiB and drops any remainder, so the text is exact only while the
  // constant is a multiple of 1 MiB.
  if (r.bodiesCut > 0) {
    const std::string kept = std::to_string(kKeptBodyBytes >> 20) + " MiB";
    out += "<div class=\"muted\">" + std::to_string(r.bodiesCut) +
           (r.bodiesCut == 1 ? " response body was" : " response bodies were") + " longer than " + kept +
           ": the checks read the first " + kept + ", the rest was counted and dropped</div>\n";
  }

  out += "<div class=\"tiles\">" + tile("Requests", std::to_string(r.requests)) +
         tile("Throughput", fixed(r.rps, 1) + " req/s") + tile("Errors", fixed(r.errorRate, 2) + "%") +
         tile("p50", format_ms(r.latency.p50)) + tile("p95", format_ms(r.latency.p95)) +
         tile("p99", format_ms(r.latency.p99)) + "</div>\n";

  // Filled in step with the timeline, one value per tick, as chart pairs them by position.
  Series rps{"Requests/s", "s-rps", {}}, err{"Failed/s", "s-err", {}};
  Series p50{"p50", "s-p50", {}}, p95{"p95", "s-p95", {}}, p99{"p99", "s-p99", {}};
  for (const auto& t : r.timeline) {
    rps.values.push_back(t.rps);
    // The failed share of the tick times its rate: 5 failures in 50 requests at 100 req/s plot as
    // 10 failed per second. The floor of 1 keeps a tick without requests from dividing by zero.
    err.values.push_back(static_cast<double>(t.failed) / static_cast<double>(std::max<std::uint64_t>(t.requests, 1)) * t.rps);
    p50.values.push_back(t.p50);
    p95.values.push_back(t.p95);
    p99.values.push_back(t.p99);
  }
  // Rates and latencies get separate charts because each chart has a single scale and unit.
  out += "<h2>Throughput</h2><div class=\"card\">" + chart(r.timeline, {rps, err}, "req/s") + "</div>\n";
  out += "<h2>Latency</h2><div class=\"card\">" + chart(r.timeline, {p50, p95, p99}, "ms") + "</div>\n";

  if (!r.thresholds.empty()) {
    out += "<h2>Thresholds</h2><div class=\"card\"><table><tr><th>Metric</th><th>Limit</th><th>Actual</th><th></th></tr>";
    for (const auto& t : r.thresholds) {
      // Matches the literal names that evaluate_thresholds writes; other names are taken as
      // latencies in ms. Renaming one there without changing it here would show the wrong unit,
      // and for rps the wrong sign too.
      const bool rps_limit = t.name == "rps";
      const std::string unit = rps_limit ? " req/s" : (t.name == "error rate" ? "%" : " ms");
      // The verdict was reached on unrounded numbers: a p95 of 250.004 against a limit of 250
      // prints 250.00 twice and still says fail.
      out += "<tr><td>" + escape_html(t.name) + "</td><td>" + (rps_limit ? "≥" : "≤") + " " + fixed(t.limit, 2) + unit +
             "</td><td>" + fixed(t.actual, 2) + unit + "</td><td class=\"" + (t.passed ? "ok" : "bad") + "\">" +
             (t.passed ? "pass" : "fail") + "</td></tr>";
    }
    out += "</table></div>";
  }
  // Written with or without the threshold table; the page's bytes are compared, so it has to stay
  // outside the condition.
  out += "\n";

  out += "<h2>Requests</h2><div class=\"card\"><table><tr><th>Request</th><th>Count</th><th>Failed</th><th>Avg</th>"
         "<th>p50</th><th>p95</th><th>p99</th><th>Max</th></tr>";
  for (const auto& q : r.perRequest) {
    // The class is left empty when nothing failed, so a zero is not coloured as an error.
    out += "<tr><td><b class=\"m\">" + escape_html(q.method) + "</b> " + escape_html(q.name) + "</td><td>" +
           std::to_string(q.requests) + "</td><td class=\"" + (q.failed > 0 ? "bad" : "") + "\">" +
           std::to_string(q.failed) + "</td><td>" + format_ms(q.latency.avg) + "</td><td>" + format_ms(q.latency.p50) +
           "</td><td>" + format_ms(q.latency.p95) + "</td><td>" + format_ms(q.latency.p99) + "</td><td>" +
           format_ms(q.latency.max) + "</td></tr>";
  }
  out += "</table></div>\n";

  out += "<div class=\"cols\"><div><h2>Status codes</h2><div class=\"card\"><table>" + count_rows(r.statuses) +
         "</table></div></div>\n";
  // An empty list gets a sentence instead of an empty table, so that a run without errors is
  // stated outright.
  out += "<div><h2>Errors</h2><div class=\"card\">" +
         (r.errors.empty() ? std::string("<span class=\"muted\">No errors</span>")
                           : "<table>" + count_rows(r.errors) + "</table>") +
         "</div></div></div>\n";
  out += "<p class=\"muted\" style=\"margin-top:28px\">Generated by Molvek</p>\n</main></body></html>";
  return out;
}

}  // namespace molvek::load
