// The HTML page and the JUnit XML of a finished run.

#include "core/runner/report.hpp"

#include <algorithm>

#include "core/secrets/secrets.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::runner {

namespace {

// The same fixed text whatever it hides, so the length of a secret does not show.
constexpr std::string_view kMask = "••••";
constexpr std::string_view kFonts = R"("IBM Plex Sans", -apple-system, "Segoe UI", Roboto, sans-serif)";

// One rule per line; the palette first, light then dark.
std::string style_sheet() {
  // This text enters the page unescaped, so add nothing here that comes from a run.
  std::string css;
  css += ":root{--bg:#f3f5f8;--card:#ffffff;--text:#0f1724;--muted:#5f6b7f;--border:#dce1e8;--ok:#1b7d4a;--fail:#cc2f3a;--accent:#c2470a}\n";
  // Has to follow the light palette: both rules have equal specificity, so the later one wins when
  // the system is dark. The other rules use the variables and need no dark copy.
  css += "@media (prefers-color-scheme: dark){:root{--bg:#0b0f17;--card:#111724;--text:#e6ecf5;--muted:#8291a7;--border:#1f293a;--ok:#3fbf7f;--fail:#f0616a;--accent:#f2692a}}\n";
  css += "*{box-sizing:border-box}\n";
  css += "body{margin:0;padding:32px 16px;background:var(--bg);color:var(--text);font:14px/1.5 " + std::string(kFonts) + "}\n";
  css += "main{max-width:980px;margin:0 auto}\n";
  css += "h1{font:600 28px/1.2 " + std::string(kFonts) + ";margin:0 0 4px}\n";
  css += "h2{font-size:15px;margin:28px 0 8px;display:flex;gap:10px;align-items:baseline;flex-wrap:wrap}\n";
  css += ".muted{color:var(--muted)}\n";
  css += R"(.mono,code{font-family:"JetBrains Mono", ui-monospace, Menlo, Consolas, monospace;font-size:12.5px})" "\n";
  css += ".stats{display:flex;gap:12px;flex-wrap:wrap;margin:18px 0}\n";
  css += ".stat{background:var(--card);border:1px solid var(--border);border-radius:12px;padding:10px 16px;min-width:120px}\n";
  css += ".stat b{display:block;font-size:22px;font-weight:600}\n";
  css += ".ok{color:var(--ok)}.fail{color:var(--fail)}\n";
  css += ".data{display:flex;gap:6px;flex-wrap:wrap;font-weight:400}\n";
  css += ".data code{background:var(--card);border:1px solid var(--border);border-radius:6px;padding:0 6px}\n";
  // The hidden overflow clips the cells to the rounded corners.
  css += "table{width:100%;border-collapse:collapse;background:var(--card);border:1px solid var(--border);border-radius:12px;overflow:hidden}\n";
  css += "td{padding:8px 12px;border-top:1px solid var(--border);vertical-align:top}\n";
  css += "tr:first-child td{border-top:0}\n";
  css += "td.icon{width:24px}td.num{text-align:right;white-space:nowrap}\n";
  css += ".detail{margin-top:4px;display:grid;gap:2px}\n";
  css += ".url{word-break:break-all}";
  return css;
}

// A single iteration with a data row is still sectioned, because the row's values are printed in
// the section's head.
bool sectioned(const RunReport& report) { return report.iterations >= 2 || !report.data.empty(); }

// The sections the writers show: by iteration, or all results as one plain section.
std::vector<Section> sections_of(const RunReport& report) {
  // Without results there is no section at all, so the page shows just its totals and the XML has
  // no suite.
  if (report.results.empty()) return {};
  if (sectioned(report)) return group_by_iteration(report.results);
  Section all;
  // Sections hold pointers into report.results; the report must outlive them and stay unchanged.
  for (const RequestResult& r : report.results) all.results.push_back(&r);
  return {std::move(all)};
}

// Rows are matched by the zero-based iteration number. An iteration beyond the data gives null,
// and the writers then leave the values out.
const DataRow* row_of(const RunReport& report, const Section& section) {
  if (!sectioned(report) || section.iteration >= report.data.size()) return nullptr;
  return &report.data[section.iteration];
}

std::string status_text(const RequestResult& r) { return r.status ? std::to_string(*r.status) : std::string(); }

// Whole-number arithmetic with the fraction padded to three digits: 1234 gives "1.234", and 7
// gives "0.007" rather than "0.7".
std::string seconds(std::uint64_t ms) {
  std::string frac = std::to_string(ms % 1000);
  return std::to_string(ms / 1000) + "." + std::string(3 - frac.size(), '0') + frac;
}

// Only `value` is escaped; `label` and `cls` go in as they are and must be fixed text. A null
// `cls` leaves the attribute out.
std::string stat(std::string_view value, std::string_view label, const std::string* cls) {
  std::string out = "<div class=\"stat\"><b";
  if (cls) out += " class=\"" + *cls + "\"";
  out += ">" + util::escape_html(value) + "</b><span class=\"muted\">" + std::string(label) + "</span></div>";
  return out;
}

// The run's saved secrets, hidden in every spelling wherever a report prints a text that came
// from a request or a response (names, URLs, errors, check messages, data rows).
class Shown {
 public:
  // Built once per report and passed to the row writers, so one set of secrets covers the whole
  // output.
  explicit Shown(const RunReport& report) {
    for (const auto& [name, value] : report.variables) set_.add_named(name, value);
    for (const auto& value : report.authSecrets) set_.add(value);
  }
  std::string operator()(std::string_view text) const { return set_.empty() ? std::string(text) : set_.mask(text, kMask); }
  // Two passes: masked_url works from the URL alone, then the set hides the run's saved secrets
  // that remain in it.
  std::string url(std::string_view url) const { return (*this)(masked_url(url)); }
  // The name can decide here: a value judged secret as a whole is replaced entirely, while others
  // lose just the secret parts.
  std::string row_value(std::string_view name, std::string_view value) const {
    return secrets::is_secret_as_a_whole(name, value) ? std::string(kMask) : (*this)(secrets::mask_url(value, kMask));
  }

 private:
  secrets::SecretSet set_;
};

// Texts are masked first and escaped after. Escaping rewrites characters such as &, so a secret
// holding one might no longer match if the order were reversed.
void html_row(std::string& out, const RequestResult& r, const Shown& shown) {
  const bool ok = r.passed;
  out += std::string("<tr><td class=\"icon ") + (ok ? "ok\">✓" : "fail\">✗") + "</td><td><b>" + util::escape_html(shown(r.name)) +
         "</b><div class=\"muted mono url\">" + util::escape_html(r.method) + " " + util::escape_html(shown.url(r.url)) + "</div>";
  const std::vector<std::string> lines = failed_check_lines(r);
  if (r.error || !r.assertions.empty() || !lines.empty()) {
    out += "<div class=\"detail mono\">";
    if (r.error) out += "<span class=\"fail\">" + util::escape_html(shown(*r.error)) + "</span>";
    // Passed checks are listed along with failed ones, while the contract lines below hold errors
    // alone.
    for (const AssertionResult& a : r.assertions)
      out += std::string("<span class=\"") + (a.passed ? "ok\">✓ " : "fail\">✗ ") + util::escape_html(shown(a.message)) + "</span>";
    for (const std::string& line : lines) out += "<span class=\"fail\">✗ contract: " + util::escape_html(shown(line)) + "</span>";
    out += "</div>";
  }
  // A status outranks an error, so a request that got 200 and then failed shows 200; "ERR" means
  // there was an error and no status.
  const std::string status = r.status ? status_text(r) : r.error ? "ERR" : "-";
  const std::string time = r.timeMs ? std::to_string(*r.timeMs) + " ms" : "";
  out += "</td><td class=\"num mono\">" + status + "</td><td class=\"num mono muted\">" + time + "</td></tr>";
}

// JUnit text: XML 1.0 characters only, then escaped.
std::string xe(std::string_view text) { return util::escape_html(xml_text(text)); }

// The first match decides the result: passed, then a request error, then failed checks or contract
// errors, and last the bare status.
void junit_case(std::string& out, const RequestResult& r, const std::string& suite, const Shown& shown) {
  out += "    <testcase name=\"" + xe(shown(r.name)) + "\" classname=\"" + xe(suite) + "\" time=\"" + seconds(r.timeMs.value_or(0)) + "\"";
  if (r.passed) {
    out += "/>\n";
    return;
  }
  // Masked on its own because the URL rules need the URL alone; the finished body goes through the
  // secret set once more below.
  const std::string url = shown.url(r.url);
  std::string element = "failure", type = "AssertionError", message, body;
  const std::vector<std::string> lines = failed_check_lines(r);
  bool failed_assertion = false;
  for (const AssertionResult& a : r.assertions) failed_assertion = failed_assertion || !a.passed;
  // An error hides the checks: message and body then speak of the error, even if assertions failed
  // as well.
  if (r.error) {
    element = "error";
    type = "RequestError";
    message = *r.error;
    body = r.method + " " + url + "\n" + *r.error;
  } else if (failed_assertion || !lines.empty()) {
    // The message is a summary joined by "; ", with the contract errors reduced to a count: two
    // failed checks and three errors give "first; second; contract: 3 issues". The body below
    // spells them out.
    std::vector<std::string> parts;
    for (const AssertionResult& a : r.assertions)
      if (!a.passed) parts.push_back(a.message);
    if (!lines.empty()) parts.push_back("contract: " + std::to_string(lines.size()) + " issue" + (lines.size() == 1 ? "" : "s"));
    for (std::size_t i = 0; i < parts.size(); ++i) message += (i ? "; " : "") + parts[i];
    body = r.method + " " + url + " → " + status_text(r) + "\n";
    for (const AssertionResult& a : r.assertions) body += std::string(a.passed ? "✓ " : "✗ ") + a.message + "\n";
    for (const std::string& line : lines) body += "✗ contract: " + line + "\n";
  } else {
    // Reached when the request did not pass but has no error, failed check or contract error, so
    // the status is what is left to report: "HTTP 404", or "HTTP -" without one.
    const std::string status = r.status ? status_text(r) : "-";
    message = "HTTP " + status;
    body = r.method + " " + url + "\nstatus " + status;
  }
  // `element` and `type` are fixed words chosen above and need no escaping. The message and body
  // are masked before xe cleans and escapes them.
  out += ">\n      <" + element + " message=\"" + xe(shown(message)) + "\" type=\"" + type + "\">" + xe(shown(body)) + "</" + element + ">\n";
  out += "    </testcase>\n";
}

}  // namespace

// Joins neighbours only: iterations 0, 0, 1, 0 give three sections, so results must arrive in
// iteration order. The sections point into `results`, which must outlive them.
std::vector<Section> group_by_iteration(const std::vector<RequestResult>& results) {
  std::vector<Section> out;
  for (const RequestResult& r : results) {
    if (out.empty() || out.back().iteration != r.iteration) out.push_back(Section{r.iteration, {}});
    out.back().results.push_back(&r);
  }
  return out;
}

// Sorting makes the printed order independent of the order in which the row is walked, so equal
// rows print alike.
std::vector<std::pair<std::string, std::string>> sorted_row_variables(const DataRow& row) {
  std::vector<std::pair<std::string, std::string>> out(row.begin(), row.end());
  std::sort(out.begin(), out.end());
  return out;
}

// Issues of other severities are skipped, and no contract result gives no lines. An issue with a
// path reads "path: message".
std::vector<std::string> failed_check_lines(const RequestResult& result) {
  std::vector<std::string> out;
  if (!result.contract) return out;
  for (const auto& issue : result.contract->issues) {
    if (issue.severity != contract::Severity::error) continue;
    out.push_back(issue.path.empty() ? issue.message : issue.path + ": " + issue.message);
  }
  return out;
}

// XML 1.0 has no way to write most control characters, not even as a reference, so they are
// replaced rather than escaped: a, byte 0x01, b becomes a, the replacement character, b.
std::string xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool whole = false;
    const std::size_t n = util::utf8_step(text, i, whole);
    char32_t cp = 0;
    // `cp` is meaningful only after a whole character; a broken sequence skips decoding and is
    // replaced below.
    if (whole) util::decode_utf8_at(text, i, cp);
    const bool allowed = whole && (cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp != 0xFFFE && cp != 0xFFFF));
    if (allowed) out.append(text.substr(i, n));
    else out += util::kReplacementChar;
    // The loop relies on utf8_step giving at least 1, since a step of 0 would repeat forever.
    i += n;
  }
  return out;
}

// Knows nothing of the run's saved secrets; Shown::url adds those.
std::string masked_url(std::string_view url) { return secrets::mask_url(url, kMask); }

std::string html_report(std::string_view name, const RunReport& report) {
  const Shown shown(report);
  // Escaped once here for both the title and the heading.
  const std::string n = util::escape_html(name);
  std::string out = "<!doctype html>\n";
  out += "<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
         n + " · Molvek run</title><style>" + style_sheet() + "</style></head><body><main><h1>" + n +
         "</h1><div class=\"muted\">Molvek collection run</div><div class=\"stats\">";
  // `none` gives an empty class, so a count of zero failures is not coloured.
  const std::string ok = "ok", fail = "fail", none;
  out += stat(report.failed == 0 ? "Passed" : "Failed", "result", report.failed == 0 ? &ok : &fail);
  out += stat(std::to_string(report.iterations), "iterations", nullptr);
  out += stat(std::to_string(report.passed), "requests passed", &ok);
  out += stat(std::to_string(report.failed), "requests failed", report.failed == 0 ? &none : &fail);
  // Passed out of the checks that ran: 5 passed and 2 failed print "5/7".
  out += stat(std::to_string(report.assertionsPassed) + "/" + std::to_string(report.assertionsPassed + report.assertionsFailed),
              "checks passed", nullptr);
  out += stat(std::to_string(report.totalMs) + " ms", "total time", nullptr);
  out += "</div>";
  for (const Section& section : sections_of(report)) {
    if (sectioned(report)) {
      // Counted from the section's own results, because report.failed covers the whole run.
      std::size_t failed = 0;
      for (const RequestResult* r : section.results) failed += r->passed ? 0 : 1;
      out += "<h2><span>Iteration " + std::to_string(section.iteration + 1) + "</span><span class=\"" +
             (failed == 0 ? std::string("ok\">passed") : "fail\">" + std::to_string(failed) + " failed") + "</span>";
      if (const DataRow* row = row_of(report, section)) {
        out += "<span class=\"data\">";
        for (const auto& [k, v] : sorted_row_variables(*row))
          out += "<code>" + util::escape_html(k) + "=" + util::escape_html(shown.row_value(k, v)) + "</code>";
        out += "</span>";
      }
      out += "</h2>";
    } else {
      out += "<h2>Requests</h2>";
    }
    out += "<table>";
    for (const RequestResult* r : section.results) html_row(out, *r, shown);
    out += "</table>";
  }
  out += "</main></body></html>\n";
  return out;
}

std::string junit_report(std::string_view name, const RunReport& report) {
  const Shown shown(report);
  std::uint64_t errors = 0;
  // Errors are counted apart because JUnit keeps them separate from failures, while report.failed
  // includes both: 5 failed with 2 errors leaves 3 failures.
  for (const RequestResult& r : report.results) errors += r.error ? 1 : 0;
  // A report read back may hold fewer failures than errors; a run never makes one.
  const std::uint64_t failures = report.failed > errors ? report.failed - errors : 0;
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites name=\"" + xe(name) + "\" tests=\"" + std::to_string(report.results.size()) + "\" failures=\"" +
         std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" time=\"" + seconds(report.totalMs) + "\">\n";
  for (const Section& section : sections_of(report)) {
    const std::string suite =
        sectioned(report) ? std::string(name) + " · iteration " + std::to_string(section.iteration + 1) : std::string(name);
    std::uint64_t s_failures = 0, s_errors = 0, s_ms = 0;
    for (const RequestResult* r : section.results) {
      // Tests the error first, as junit_case does for a request that did not pass, so the counts
      // agree with the elements written.
      if (r->error) ++s_errors;
      else if (!r->passed) ++s_failures;
      // A suite's time is the sum of its requests, with a missing time as 0; the root element
      // carries report.totalMs, so the two need not add up.
      s_ms += r->timeMs.value_or(0);
    }
    // The id is the zero-based iteration while the suite's name counts from one: id 0 belongs to
    // "iteration 1".
    out += "  <testsuite name=\"" + xe(suite) + "\" id=\"" + std::to_string(section.iteration) + "\" tests=\"" +
           std::to_string(section.results.size()) + "\" failures=\"" + std::to_string(s_failures) + "\" errors=\"" +
           std::to_string(s_errors) + "\" skipped=\"0\" time=\"" + seconds(s_ms) + "\">\n";
    // The properties come before the test cases, the order common JUnit schemas expect.
    if (const DataRow* row = row_of(report, section)) {
      out += "    <properties>\n";
      for (const auto& [k, v] : sorted_row_variables(*row))
        out += "      <property name=\"" + xe(k) + "\" value=\"" + xe(shown.row_value(k, v)) + "\"/>\n";
      out += "    </properties>\n";
    }
    for (const RequestResult* r : section.results) junit_case(out, *r, suite, shown);
    out += "  </testsuite>\n";
  }
  out += "</testsuites>\n";
  return out;
}

// The format must match exactly, in lower case; anything else, the empty text included, gives
// invalid_input.
Result<std::string> render_report(std::string_view name, const RunReport& report, std::string_view format) {
  if (format == "html") return html_report(name, report);
  if (format == "junit") return junit_report(name, report);
  return make_error(Errc::invalid_input, "unknown report format " + std::string(format));
}

}  // namespace molvek::runner
