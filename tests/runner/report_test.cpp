// Run reports: the JUnit text against a golden written from the templates, the page's parts,
// escaping with hostile names, XML 1.0 characters, masked URLs; the JUnit output validated by
// xmllint against a JUnit schema and read back by xml2js (npm), the page checked well-formed
// and inert by xmllint.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/resolve/auth_secrets.hpp"
#include "core/runner/report.hpp"
#include "tests/secrets/echo_spellings.hpp"
#include "tests/support/node_peer.hpp"
#include "tests/support/process.hpp"

using namespace molvek::runner;
using molvek::model::Assertion;
using molvek::model::AssertionOp;
using molvek::model::ValueSource;

namespace {

// The assertion inside is the same filler each time. Tests tell the results apart by the passed
// flag and the message, which is the text the reports print.
AssertionResult assertion(bool passed, std::string message) {
  AssertionResult a;
  a.assertion = Assertion{ValueSource::status, "", AssertionOp::eq, "200", true};
  a.passed = passed;
  a.message = std::move(message);
  return a;
}

// The name is copied into requestId before it is moved into name. Status, time and error stay
// unset, and tests add what they need: the reports print a result without a status or time in
// their own way.
RequestResult result(std::uint64_t iteration, std::string name, std::string method, std::string url, bool passed) {
  RequestResult r;
  r.iteration = iteration;
  r.requestId = name;
  r.name = std::move(name);
  r.method = std::move(method);
  r.url = std::move(url);
  r.passed = passed;
  return r;
}

// Errors and warnings are counted while the issues are added, so the counts agree with the list.
// The reports show the errors and leave the warnings out.
molvek::contract::ContractReport contract_with(std::vector<std::tuple<molvek::contract::Severity, std::string, std::string>> issues) {
  molvek::contract::ContractReport c;
  c.spec = "Shop 1.0";
  for (auto& [severity, path, message] : issues) {
    molvek::contract::Issue i;
    i.severity = severity;
    i.path = path;
    i.message = message;
    (severity == molvek::contract::Severity::error ? c.errors : c.warnings)++;
    c.issues.push_back(std::move(i));
  }
  return c;
}

// Two iterations over two data rows: a pass, a failure by assertions and contract, an error, a pass.
RunReport two_iterations() {
  // The totals at the end are set by hand and not computed from the results, so a change to a
  // result needs a matching change there. Several tests start from this report and alter single
  // fields, and the golden text depends on every value in it.
  RunReport report;
  auto list = result(0, "List", "GET", "http://h/items?a=1&b=2", true);
  list.status = 200;
  list.timeMs = 12;
  list.assertions = {assertion(true, "status == 200")};
  auto create = result(0, "Create", "POST", "http://h/items", false);
  create.status = 201;
  create.timeMs = 1234;
  create.assertions = {assertion(false, "status == 200: got 201"), assertion(true, "$.id exists"),
                       assertion(false, "$.name == Ann: got Bob")};
  create.contract = contract_with({{molvek::contract::Severity::error, "$.id", "expected integer"},
                                   {molvek::contract::Severity::warning, "", "undocumented header"}});
  // Neither status nor time, as for a request that got no answer. The reports print this as an
  // error and not as a failed check.
  auto down = result(1, "List", "GET", "http://h/items?a=1&b=2", false);
  down.error = "Couldn't connect to server";
  auto again = result(1, "Create", "POST", "http://h/items", true);
  again.status = 201;
  again.timeMs = 7;
  report.results = {list, create, down, again};
  report.iterations = 2;
  report.data = {{{"user", "ann"}, {"id", "1"}}, {{"user", "bob"}, {"id", "2"}}};
  report.passed = 2;
  report.failed = 2;
  report.assertionsPassed = 2;
  report.assertionsFailed = 2;
  // Larger than the sum of the request times, which is 12 + 1234 + 7 = 1253, so a report that
  // summed them would show a different total.
  report.totalMs = 2050;
  return report;
}

// Suite times are sums of their requests, 12 + 1234 ms giving 1.246, while the outermost time is
// the run's own 2050 ms. A missing time counts as 0.000. The two failed requests are split into
// one failure and one error, since JUnit keeps them apart. The id counts from 0, the iteration in
// the name from 1.
const char* const kJunitGolden = R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="Shop &amp; Co" tests="4" failures="1" errors="1" time="2.050">
  <testsuite name="Shop &amp; Co · iteration 1" id="0" tests="2" failures="1" errors="0" skipped="0" time="1.246">
    <properties>
      <property name="id" value="1"/>
      <property name="user" value="ann"/>
    </properties>
    <testcase name="List" classname="Shop &amp; Co · iteration 1" time="0.012"/>
    <testcase name="Create" classname="Shop &amp; Co · iteration 1" time="1.234">
      <failure message="status == 200: got 201; $.name == Ann: got Bob; contract: 1 issue" type="AssertionError">POST http://h/items → 201
✗ status == 200: got 201
✓ $.id exists
✗ $.name == Ann: got Bob
✗ contract: $.id: expected integer
</failure>
    </testcase>
  </testsuite>
  <testsuite name="Shop &amp; Co · iteration 2" id="1" tests="2" failures="0" errors="1" skipped="0" time="0.007">
    <properties>
      <property name="id" value="2"/>
      <property name="user" value="bob"/>
    </properties>
    <testcase name="List" classname="Shop &amp; Co · iteration 2" time="0.000">
      <error message="Couldn&#39;t connect to server" type="RequestError">GET http://h/items?a=1&amp;b=2
Couldn&#39;t connect to server</error>
    </testcase>
    <testcase name="Create" classname="Shop &amp; Co · iteration 2" time="0.007"/>
  </testsuite>
</testsuites>
)";

using molvek::test::Ran;
// As popen(command + " 2>&1"): the redirection applies to the last command of a pipeline only.
Ran run(const std::string& command) { return molvek::test::run_shell(command + " 2>&1"); }

// Returns the path so that the call can stand inside a shell command. The stream is a temporary
// and is closed by the end of its statement, so the file is complete when the command reads it.
std::string write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Built from the source folder, so the tests do not depend on the folder they are started in.
std::string fixture(const std::string& name) { return molvek::test::source_dir() + "/tests/runner/fixtures/" + name; }

}  // namespace

TEST(JunitReport, GoldenFromTheTemplates) { EXPECT_EQ(junit_report("Shop & Co", two_iterations()), kJunitGolden); }

// A run of one iteration without data rows gives a suite named after the collection alone, with no
// iteration number and no properties. A failed request without assertions has no check message to
// show, so its status becomes the failure text.
TEST(JunitReport, OnePlainSuiteAndTheFailureForms) {
  RunReport report;
  auto down = result(0, "Health", "GET", "http://h/health", false);
  down.status = 503;
  down.timeMs = 5;
  report.results = {down};
  report.iterations = 1;
  report.failed = 1;
  // Unlike the request's 5 ms, so the check on 1.234 shows which of the two the outermost time is
  // taken from.
  report.totalMs = 1234;
  const std::string xml = junit_report("Plain", report);
  EXPECT_NE(xml.find(R"(<testsuites name="Plain" tests="1" failures="1" errors="0" time="1.234">)"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<testsuite name="Plain" id="0" tests="1")"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<failure message="HTTP 503" type="AssertionError">GET http://h/health
status 503</failure>)"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<properties>"), std::string::npos);

  // A run without results still gives a complete document: the outer element with zero counts and
  // no suite inside.
  RunReport empty;
  EXPECT_EQ(junit_report("E", empty),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"E\" tests=\"0\" failures=\"0\" errors=\"0\" time=\"0.000\">\n</testsuites>\n");
}

TEST(JunitReport, ControlCharactersFromResponsesNeverBreakTheDocument) {
  RunReport report = two_iterations();
  // The literal is split after \x01 because the letter b is a hexadecimal digit and would be read
  // as part of the escape. The last two pieces are U+FFFF, well-formed UTF-8 but not allowed in
  // XML, and a byte that is not UTF-8 at all.
  report.results[1].assertions[0].message = std::string("body == ok: got a\x01" "b\x1b[31m\x7f") + "\xEF\xBF\xBF" + "\xff";
  report.results[2].error = std::string("reset\x00by peer", 13);
  const std::string xml = junit_report("Ctl\x02", report);
  for (char c : xml) {
    // Plain char may be signed, and the bytes of the replacement characters would then be negative
    // and count as below 0x20.
    const auto u = static_cast<unsigned char>(c);
    EXPECT_FALSE(u < 0x20 && c != '\n' && c != '\t' && c != '\r') << "control byte " << int(u);
  }
  // Each character that XML 1.0 does not allow is replaced by U+FFFD, one for one, and the text
  // around it stays. The byte 7F is allowed there and is kept.
  EXPECT_NE(xml.find("got a\xEF\xBF\xBD" "b\xEF\xBF\xBD[31m\x7f\xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos);
  molvek::test::TempDir dir;
  // The byte checks above cover single characters; the schema check shows that the document as a
  // whole still parses and has the right structure.
  const Ran lint = run("xmllint --noout --schema " + fixture("junit.xsd") + " " + write(dir.path + "/ctl.xml", xml));
  EXPECT_EQ(lint.status, 0) << lint.out;
}

// Checks the report in two ways: against the schema, and through an independent parser, whose
// values must equal the raw names again. Escaping too little would break the parse, and escaping
// twice would leave entities in the names.
TEST(JunitReport, ValidAgainstTheSchemaAndReadBackByXml2js) {
  molvek::test::TempDir dir;
  RunReport hostile = two_iterations();
  hostile.results[0].name = "<x> & \"quoted\" 'single'";
  const std::string file = write(dir.path + "/run.xml", junit_report("Shop <&> \"CI\"", hostile));
  const Ran lint = run("xmllint --noout --schema " + fixture("junit.xsd") + " " + file);
  ASSERT_EQ(lint.status, 0) << lint.out;

  const std::string reader = molvek::test::source_dir() + "/tests/tools/junit";
  // Stands after the schema check, so that part still runs where the npm package is not installed.
  if (!std::filesystem::exists(reader + "/node_modules/xml2js")) GTEST_SKIP() << "xml2js is not installed (scripts/npm-deps.sh installs it)";
  const Ran read = run("node " + reader + "/read.js " + file);
  ASSERT_EQ(read.status, 0) << read.out;
  const auto got = nlohmann::json::parse(read.out);
  EXPECT_EQ(got["name"], "Shop <&> \"CI\"");
  EXPECT_EQ(got["tests"], 4);
  EXPECT_EQ(got["failures"], 1);
  EXPECT_EQ(got["errors"], 1);
  // The suites are indexed below, so the test stops here if their number is wrong.
  ASSERT_EQ(got["suites"].size(), 2u);
  EXPECT_EQ(got["suites"][0]["cases"][0]["name"], "<x> & \"quoted\" 'single'");
  EXPECT_EQ(got["suites"][0]["cases"][1]["failure"], "status == 200: got 201; $.name == Ann: got Bob; contract: 1 issue");
  EXPECT_EQ(got["suites"][1]["cases"][0]["error"], "Couldn't connect to server");
  // Compared as a list of pairs, so the order counts too: the row's variables are sorted by name.
  EXPECT_EQ(got["suites"][1]["properties"], nlohmann::json::parse(R"([["id","2"],["user","bob"]])"));
}

// The page is compared in long unbroken pieces, so a change to the markup, even to a space between
// two elements, has to be made here as well.
TEST(HtmlReport, HeadStatsSectionsAndRows) {
  const std::string page = html_report("Shop & Co", two_iterations());
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                               "content=\"width=device-width, initial-scale=1\"><title>Shop &amp; Co · Molvek run</title><style>:root{"));
  EXPECT_TRUE(page.ends_with("</table></main></body></html>\n"));
  // The checks are assertions only, 2 passed out of 2 + 2; the contract issue is not among them.
  // Unlike the JUnit counts, the 2 failed requests include the one that ended in an error.
  EXPECT_NE(page.find("</style></head><body><main><h1>Shop &amp; Co</h1><div class=\"muted\">Molvek collection run</div><div class=\"stats\">"
                      "<div class=\"stat\"><b class=\"fail\">Failed</b><span class=\"muted\">result</span></div>"
                      "<div class=\"stat\"><b>2</b><span class=\"muted\">iterations</span></div>"
                      "<div class=\"stat\"><b class=\"ok\">2</b><span class=\"muted\">requests passed</span></div>"
                      "<div class=\"stat\"><b class=\"fail\">2</b><span class=\"muted\">requests failed</span></div>"
                      "<div class=\"stat\"><b>2/4</b><span class=\"muted\">checks passed</span></div>"
                      "<div class=\"stat\"><b>2050 ms</b><span class=\"muted\">total time</span></div></div>"
                      "<h2><span>Iteration 1</span><span class=\"fail\">1 failed</span><span class=\"data\"><code>id=1</code><code>user=ann</code></span></h2><table>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><td class=\"icon ok\">✓</td><td><b>List</b><div class=\"muted mono url\">GET http://h/items?a=1&amp;b=2</div>"
                      "<div class=\"detail mono\"><span class=\"ok\">✓ status == 200</span></div></td>"
                      "<td class=\"num mono\">200</td><td class=\"num mono muted\">12 ms</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<span class=\"fail\">✗ contract: $.id: expected integer</span></div>"), std::string::npos);
  EXPECT_EQ(page.find("undocumented header"), std::string::npos) << "warnings give no line";
  // A request with an error shows ERR in place of a status, and its time cell stays empty instead
  // of showing zero.
  EXPECT_NE(page.find("<span class=\"fail\">Couldn&#39;t connect to server</span></div></td><td class=\"num mono\">ERR</td>"
                      "<td class=\"num mono muted\"></td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<h2><span>Iteration 2</span><span class=\"fail\">1 failed</span>"), std::string::npos);
  // One rule per line, the palette twice.
  EXPECT_NE(page.find("}\n@media (prefers-color-scheme: dark){:root{--bg:#0b0f17;"), std::string::npos);
  EXPECT_NE(page.find("\n.ok{color:var(--ok)}.fail{color:var(--fail)}\n"), std::string::npos);
}

// Covers the defaults. A single iteration without data gets the plain heading, a result with
// neither status nor error shows a dash, and a run with no results counts as passed. A count of
// zero failures loses the colour class.
TEST(HtmlReport, PlainSectionAndStatusColumn) {
  RunReport report;
  auto nothing = result(0, "Odd", "GET", "http://h/", false);
  report.results = {nothing};
  report.iterations = 1;
  report.failed = 1;
  const std::string page = html_report("P", report);
  EXPECT_NE(page.find("<h2>Requests</h2><table><tr>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"num mono\">-</td><td class=\"num mono muted\"></td>"), std::string::npos);

  RunReport passed;
  const std::string empty = html_report("E", passed);
  EXPECT_NE(empty.find("<b class=\"ok\">Passed</b>"), std::string::npos);
  EXPECT_NE(empty.find("<div class=\"stat\"><b class=\"\">0</b><span class=\"muted\">requests failed</span></div>"), std::string::npos);
  EXPECT_TRUE(empty.ends_with("</div></main></body></html>\n")) << "no section without results";
}

TEST(HtmlReport, HostileNamesAreInertAndThePageWellFormed) {
  RunReport report = two_iterations();
  // Starts by closing the title, because the name is also placed inside that element, where an
  // unescaped end tag would let the rest become live markup.
  const std::string evil = "</title><script>alert(1)</script><img src=x onerror=alert(2)>'\"&";
  report.results[0].name = evil;
  report.results[0].url = "http://h/?q=<script>";
  report.results[1].assertions[0].message = "<svg onload=alert(3)>";
  report.results[2].error = "</td></tr></table><script>x()</script>";
  // Both the name and the value of a data row are printed, so both have to be escaped.
  report.data[0]["<k>"] = "<v onclick=1>";
  const std::string page = html_report(evil, report);
  // The page itself uses no script, image or svg element, so one such opening tag could only have
  // come from a value.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<svg"), std::string::npos);

  // Every element is closed but the two meta tags: with those closed the page is XML, so a
  // stray tag from a value would show as a parse error or an extra element.
  std::string xml = page.substr(std::string("<!doctype html>\n").size());
  // Puts a slash before the first closing bracket after each meta tag. The insertion lies behind
  // the found position, so searching on from at + 1 finds the next tag and not the same one again.
  for (std::size_t at = xml.find("<meta"); at != std::string::npos; at = xml.find("<meta", at + 1)) xml.insert(xml.find('>', at), "/");
  molvek::test::TempDir dir;
  const std::string file = write(dir.path + "/page.xml", xml);
  const Ran lint = run("xmllint --noout " + file);
  ASSERT_EQ(lint.status, 0) << lint.out;
  // Asks the parsed tree, so it also finds an event attribute that got onto an element of the page
  // itself, which the text searches above would miss.
  EXPECT_EQ(run("xmllint --xpath 'count(//script|//img|//svg|//@onerror|//@onload|//@onclick)' " + file).out, "0\n");
  // After parsing, the title must be the hostile name unchanged, which shows that it was escaped
  // and not cut or filtered.
  EXPECT_EQ(run("xmllint --xpath 'string(/html/head/title)' " + file).out, evil + " · Molvek run\n");
  // One table row per result. A value that closed the table or opened a row would change the
  // number.
  EXPECT_EQ(run("xmllint --xpath 'count(//tr)' " + file).out, "4\n");
  const Ran html = run("xmllint --html --noout " + write(dir.path + "/page.html", page) + " | grep -v 'Tag main invalid' | grep -c 'error'");
  EXPECT_EQ(html.out, "0\n") << "the HTML parser sees no error but HTML5's main";
}

// The format name is matched with its case, so "HTML" is refused like an unknown one, and the
// error repeats the name as it was given.
TEST(RunReportFormat, OnlyExactNames) {
  const RunReport report = two_iterations();
  EXPECT_TRUE(render_report("n", report, "html"));
  EXPECT_TRUE(render_report("n", report, "junit"));
  for (const char* bad : {"HTML", "JUnit", "xml", ""}) {
    auto r = render_report("n", report, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, std::string("unknown report format ") + bad);
  }
}

// Only neighbouring results are joined: the iterations 0, 0, 1, 0 give three sections of 2, 1 and
// 1. Row variables are sorted by byte value, so the capital B comes before a.
TEST(RunReportParts, SectionsRowsAndLines) {
  std::vector<RequestResult> results = {result(0, "a", "GET", "u", true), result(0, "b", "GET", "u", true),
                                        result(1, "c", "GET", "u", true), result(0, "d", "GET", "u", true)};
  auto sections = group_by_iteration(results);
  ASSERT_EQ(sections.size(), 3u) << "a return to an earlier iteration starts a new section";
  EXPECT_EQ(sections[0].results.size(), 2u);
  EXPECT_EQ(sections[2].iteration, 0u);
  EXPECT_EQ(sorted_row_variables({{"b", "1"}, {"B", "2"}, {"a", "3"}}),
            (std::vector<std::pair<std::string, std::string>>{{"B", "2"}, {"a", "3"}, {"b", "1"}}));
}

// A run's saved secret echoed back in another spelling (percent-encoded in a URL, JSON-escaped
// in an error, in a check message, as a data row's value) is in neither report.
TEST(RunReportSecrets, NoSavedSecretInAnySpelling) {
  RunReport report = two_iterations();
  // The signs +, / and = in the value are the ones that the spellings below write differently, so
  // a search for the plain text alone would find none of them.
  const std::string secret = "Zq8+Pg6/Im8=Jl0Hb0I";
  // The prefix secret: is what marks a variable as saved secret; baseUrl is an ordinary one beside
  // it.
  report.variables = {{"secret:key", secret}, {"baseUrl", "http://h"}};
  report.results[0].url = "http://h/items?k=Zq8%2BKp2/Vw9%3DLr4Tx6N";
  report.results[1].assertions[2].message = "$.echo == x: got Zq8+Kp2\\/Vw9=Lr4Tx6N";
  report.results[1].error = std::nullopt;
  report.results[2].error = "no route for /k=Zq8%2bKp2%2fVw9%3dLr4Tx6N";
  // Here apiToken is hidden because of its name, as its value is in no variable. The note holds
  // the secret with two characters written as HTML references.
  report.data[0] = {{"user", "ann"}, {"apiToken", "plain-looking-77"}, {"note", "Zq8&#43;Kp2/Vw9&#61;Lr4Tx6N"}};
  for (const std::string& text : {html_report("n", report), junit_report("n", report)}) {
    SCOPED_TRACE(text);
    // These pieces hold no sign that an encoding would change, so they would show up in any of the
    // spellings, and also when only the middle of the value was masked.
    for (const char* piece : {"Zq8", "Lr4Tx6N", "plain-looking-77"}) EXPECT_EQ(text.find(piece), std::string::npos) << piece;
    // The data row must still be printed. A report that dropped the whole row would pass the
    // checks above.
    EXPECT_NE(text.find("user"), std::string::npos);
  }
}

// The one table of echo spellings in an error, a check message and a data row: neither report
// holds any form of the saved value (or of the auth's client secret).
TEST(RunReportSecrets, EchoSpellingsTable) {
  for (const auto& row : molvek::secrets::testing::echo_spellings()) {
    SCOPED_TRACE(row.name);
    RunReport report = two_iterations();
    // The two kinds of row reach the report by different ways: a client secret through
    // authSecrets, with its variables holding no secret, and the others through a saved variable.
    // Each way has to be enough to hide the echo.
    if (row.client) {
      report.variables = {{"baseUrl", "http://h"}};
      report.authSecrets = molvek::resolve::auth_secret_values(
          molvek::model::OAuth2{.grant = molvek::model::OAuth2Grant::clientCredentials,
                                .clientId = molvek::secrets::testing::kEchoClientId,
                                .clientSecret = row.secret},
          {});
    } else {
      report.variables = {{"secret:key", row.secret}, {"baseUrl", "http://h"}};
    }
    report.results[2].error = "token endpoint answered: " + row.echo;
    report.results[1].assertions[2].message = "body contains x: got " + row.echo;
    report.data[0] = {{"user", "ann"}, {"note", row.echo}};
    for (const std::string& text : {html_report("n", report), junit_report("n", report)}) {
      EXPECT_FALSE(molvek::secrets::testing::still_holds(row, text)) << text;
      // The text around the echo has to survive, which shows that the value was masked and the
      // error not simply left out.
      EXPECT_NE(text.find("token endpoint answered"), std::string::npos);
    }
  }
}

// Covers both places where a URL can hold a secret. Parameter names match without regard to case,
// as Token shows; an empty value or a name without an equals sign has nothing to hide and stays.
// An @ in the path is no login, but the password of a URL inside a query value is masked.
TEST(MaskedUrl, SecretQueryValuesAndPasswords) {
  struct Case {
    const char* url;
    const char* shown;
  } const cases[] = {
      {"https://h/x?api_key=abc123&page=2", "https://h/x?api_key=••••&page=2"},
      {"https://h/x?access_token=t&Token=u#frag", "https://h/x?access_token=••••&Token=••••#frag"},
      {"https://user:hunter2@h:8443/p?q=1", "https://user:••••@h:8443/p?q=1"},
      {"https://user@h/p", "https://user@h/p"},
      {"https://h/p?password=", "https://h/p?password="},
      {"https://h/p?secret", "https://h/p?secret"},
      {"https://h/p?next=http://a:b@c", "https://h/p?next=http://a:••••@c"},
      {"https://h/a@b", "https://h/a@b"},
      {"http://h/", "http://h/"},
      {"plain text", "plain text"},
      {"https://h/?a=1&&session_id=s1", "https://h/?a=1&&session_id=••••"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(masked_url(c.url), c.shown);
  }
  RunReport report = two_iterations();
  report.results[0].url = "https://bot:pw@h/x?apikey=SECRETVALUE";
  EXPECT_EQ(html_report("n", report).find("SECRETVALUE"), std::string::npos);
  EXPECT_EQ(junit_report("n", report).find(":pw@"), std::string::npos);
  // A passing request is written to JUnit without its URL, so the result is turned into an error
  // here. Only then does the masked URL appear, and the mask can be checked in the text.
  report.results[0].passed = false;
  report.results[0].error = "boom";
  const std::string xml = junit_report("n", report);
  EXPECT_EQ(xml.find("SECRETVALUE"), std::string::npos);
  EXPECT_NE(xml.find("https://bot:••••@h/x?apikey=••••"), std::string::npos);
}
