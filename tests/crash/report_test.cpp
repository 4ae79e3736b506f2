// Report files: the pretty form, reading back hostile files, the cuts, the install id, the prune.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "app/crash/report.hpp"
#include "tests/crash/crash_env.hpp"

namespace molvek_lib::testing {
namespace {

namespace fs = std::filesystem;
using crash::Report;
using json = nlohmann::ordered_json;

Report sample(std::string id, std::uint64_t time) {
  Report r;
  r.id = std::move(id);
  r.installId = "0123456789abcdef0123456789abcdef";
  r.time = time;
  r.app = "1.0.9";
  r.os = "linux";
  r.arch = "x86_64";
  r.bundle = "dev";
  r.kind = "error";
  r.fatal = false;
  // Quotes, a dash and an umlaut here, and a line break and a tab in the stack, make the expected
  // file text cover escaping and non-ASCII characters.
  r.message = "TypeError: x is \"undefined\" — ü";
  r.stack = "at a\n\tat b";
  return r;
}

// Creates the folder first, because emptying the crash folder removes the folder itself. The
// stream is closed at the end of its statement, so the bytes can be read back as soon as this
// returns.
void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string get(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReportFile, GoldenPrettyForm) {
  Report r = sample("a1b2c3d4e5f6a1b2c3d4e5f6", 1700000000123);
  // Fixes the key order, the two-space indent, the missing final line break and a null for an
  // absent view. Non-ASCII characters stay as they are.
  EXPECT_EQ(crash::to_file_text(r),
            "{\n"
            "  \"id\": \"a1b2c3d4e5f6a1b2c3d4e5f6\",\n"
            "  \"installId\": \"0123456789abcdef0123456789abcdef\",\n"
            "  \"time\": 1700000000123,\n"
            "  \"app\": \"1.0.9\",\n"
            "  \"os\": \"linux\",\n"
            "  \"arch\": \"x86_64\",\n"
            "  \"bundle\": \"dev\",\n"
            "  \"kind\": \"error\",\n"
            "  \"fatal\": false,\n"
            "  \"message\": \"TypeError: x is \\\"undefined\\\" — ü\",\n"
            "  \"stack\": \"at a\\n\\tat b\",\n"
            "  \"view\": null\n"
            "}");
  r.view = "loadtest";
  EXPECT_EQ(crash::to_json(r).dump().substr(0, 8), "{\"id\":\"a");
  EXPECT_NE(crash::to_file_text(r).find("\"view\": \"loadtest\"\n}"), std::string::npos);
  EXPECT_EQ(crash::parse_report(crash::to_file_text(r)), r);
}

TEST(ReportFile, WrongShapesAreNotReports) {
  std::string good = crash::to_json(sample("ab", 5)).dump();
  // Changes one key of a valid report. A discarded value means that the key is removed, since null
  // is itself a value to test.
  auto with = [&](const std::string& key, const json& value) {
    auto j = json::parse(good);
    if (value.is_discarded()) j.erase(key); else j[key] = value;
    return j.dump();
  };
  const json gone(json::value_t::discarded);
  // Outer white space, unknown keys and a missing view are accepted. The other fields tried must
  // be present with the right type, and the time must be a whole number that is not negative.
  // Bytes that are not valid UTF-8 are refused.
  const std::pair<std::string, bool> cases[] = {
      {good, true},
      {" \n" + good + "\n ", true},
      {with("view", gone), true},
      {with("extra", 1), true},
      {with("view", "x"), true},
      {good + "x", false},
      {good.substr(0, good.size() - 3), false},
      {"[]", false},
      {"", false},
      {with("time", -1), false},
      {with("time", 1.5), false},
      {with("time", "5"), false},
      {with("fatal", "false"), false},
      {with("view", 3), false},
      {with("stack", gone), false},
      {with("installId", nullptr), false},
      {"{\"id\":\"\xff\"}", false},
  };
  for (const auto& [bytes, ok] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(crash::parse_report(bytes).has_value(), ok);
  }
}

TEST(ReportFile, Cuts) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string text;
    std::size_t limit;
    std::string want;
  };
  // The limit counts bytes and leaves out the ellipsis. With 999 letters and the three-byte sign
  // the text has 1002 bytes; cutting at 1000 would split the sign, so the cut moves back to 999.
  // With 997 letters the sum is exactly 1000 and nothing is cut.
  const Case cases[] = {
      {std::string(1000, 'a'), 1000, std::string(1000, 'a')},
      {std::string(1001, 'a'), 1000, std::string(1000, 'a') + "\u2026"},
      {std::string(999, 'a') + euro, 1000, std::string(999, 'a') + "\u2026"},
      {std::string(998, 'a') + euro, 1000, std::string(998, 'a') + "\u2026"},
      {std::string(997, 'a') + euro, 1000, std::string(997, 'a') + euro},
      {"", 1000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(crash::cut(c.text, c.limit), c.want);
  }
}

TEST(ReportFile, ViewsAndIds) {
  // Lower-case letters and hyphens pass, up to 24 characters. Capitals, digits, underscores and an
  // empty name give no view.
  const std::pair<std::optional<std::string>, bool> views[] = {
      {"loadtest", true}, {"main", true}, {"a-b", true}, {std::string(24, 'x'), true},
      {std::string(25, 'x'), false}, {"Settings", false}, {"load_test", false}, {"v2", false},
      {"", false}, {std::nullopt, false},
  };
  for (const auto& [view, kept] : views) {
    SCOPED_TRACE(view.value_or("<none>"));
    EXPECT_EQ(crash::valid_view(view).has_value(), kept);
  }
  // Hex digits of either case pass, from 1 to 32 of them. Refusing dots and slashes matters
  // because an id becomes part of a file name.
  const std::pair<std::string, bool> ids[] = {
      {"a", true}, {"ABCdef0123", true}, {std::string(32, 'f'), true}, {std::string(33, 'f'), false},
      {"", false}, {"ab.cd", false}, {"../x", false}, {"ab/cd", false}, {"xyz", false}, {"ab cd", false},
  };
  for (const auto& [id, ok] : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(crash::is_report_id(id), ok);
  }
  // A report's id is one the names above take: 12 random bytes in hex (core/util/random.hpp).
  const auto report = crash::build_report(std::nullopt, crash::ReportInput{});
  EXPECT_EQ(report.id.size(), 24u);
  EXPECT_TRUE(crash::is_report_id(report.id));
  EXPECT_NE(report.id, crash::build_report(std::nullopt, crash::ReportInput{}).id);
}

TEST(ReportFile, BuildScrubsThenCuts) {
  const auto& dir = fresh_crash_dir();
  // Filler of at least 9000 bytes, which goes past both the message limit of 1000 and the stack
  // limit of 8000.
  std::string words;
  while (words.size() < 9000) words += "word ";
  crash::ReportInput in{"1.0.9", "error", true, "failed for ann@example.com " + words,
                        "at /home/ann/notes/file.txt\n" + words, std::string("Settings")};
  Report r = crash::build_report(dir, in);
  EXPECT_EQ(r.id.size(), 24u);
  EXPECT_EQ(r.installId.size(), 32u);
  EXPECT_TRUE(r.message.starts_with("failed for <email> word word"));
  // 1000 bytes and the three of the ellipsis. Scrubbing has to come first: the address shrinks
  // from 15 characters to 7, so cutting before it would leave 995.
  EXPECT_EQ(r.message.size(), 1003u);
  EXPECT_TRUE(r.stack.starts_with("at ~/notes/file.txt\n")) << r.stack.substr(0, 60);
  EXPECT_EQ(r.stack.size(), 8003u);
  // "Settings" has a capital, so the view is dropped while the report is still built.
  EXPECT_FALSE(r.view.has_value());
  // Without a folder there is nowhere to keep an install id, so it stays empty.
  EXPECT_EQ(crash::build_report(std::nullopt, in).installId, "");
}

// The largest report there can be (every character escaped) still reads back.
TEST(ReportFile, LargestReportReadsBack) {
  const auto& dir = fresh_crash_dir();
  crash::ReportInput in{"1.0.9", "error", false, std::string(5000, '\x01'), std::string(20000, '\x02'), std::nullopt};
  Report r = crash::build_report(dir, in);
  ASSERT_TRUE(crash::write_report(dir, r));
  auto size = fs::file_size(dir / (r.id + ".json"));
  EXPECT_LE(size, crash::kMaxReportFile);
  auto back = crash::read_reports(dir);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], r);
}

TEST(ReportFile, WrittenPrivateThroughASibling) {
  const auto& dir = fresh_crash_dir();
  Report r = sample("abc123", 1);
  ASSERT_TRUE(crash::write_report(dir, r));
  struct stat st{};
  ASSERT_EQ(::stat((dir / "abc123.json").c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The report is the only name in the folder, so no temporary file is left behind.
  EXPECT_EQ(file_names(dir), std::vector<std::string>{"abc123.json"});
  EXPECT_EQ(get(dir / "abc123.json"), crash::to_file_text(r));
}

TEST(InstallId, KeptRewrittenOrMade) {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  struct Case {
    std::optional<std::string> file;
    bool kept;
  };
  // An id is kept when 32 hex digits remain after trimming, and the wide space U+2003 is trimmed
  // too. With 31 or 33 digits, a letter outside hex, a stray byte or no file, a new id is made.
  const Case cases[] = {
      {upper + "\n", true},
      {"  " + upper + "\u2003", true},
      {upper.substr(1), false},
      {upper + "0", false},
      {"g123456789abcdef0123456789abcdef", false},
      {"\xff" + upper, false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("<missing>"));
    const auto& dir = fresh_crash_dir();
    if (c.file) put(dir / "install-id", *c.file);
    Report r = crash::build_report(dir, {"1.0.9", "error", false, "m", "s", std::nullopt});
    if (c.kept) {
      EXPECT_EQ(r.installId, upper);
      // A kept id leaves the file untouched, surrounding white space included.
      EXPECT_EQ(get(dir / "install-id"), *c.file);
    } else {
      EXPECT_EQ(r.installId.size(), 32u);
      EXPECT_NE(r.installId, upper);
      EXPECT_EQ(get(dir / "install-id"), r.installId);
      // The next report reads the same id back.
      EXPECT_EQ(crash::build_report(dir, {"1.0.9", "error", false, "m", "s", std::nullopt}).installId, r.installId);
    }
  }
}

TEST(Prune, KeepsTheTwentyNewest) {
  const auto& dir = fresh_crash_dir();
  // Writing does the pruning. The times run from 10 to 210, so the 21st write pushes out a1, the
  // oldest.
  for (std::uint64_t i = 1; i <= 21; ++i) ASSERT_TRUE(crash::write_report(dir, sample("a" + std::to_string(i), i * 10)));
  auto names = file_names(dir);
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "a1.json"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "a21.json"), 1);
}

// A crash at every start: each start adds one report, and the folder never grows past twenty.
TEST(Prune, HoldsAgainstACrashLoop) {
  const auto& dir = fresh_crash_dir();
  for (int start = 0; start < 60; ++start) {
    Report r = crash::build_report(dir, {"1.0.9", "error", true, "boom", "s", std::nullopt});
    // The time is set by hand because sixty quick starts could share a clock value, and then it
    // would be unclear which reports are the newest.
    r.time = 1000 + static_cast<std::uint64_t>(start);
    ASSERT_TRUE(crash::write_report(dir, r));
    ASSERT_LE(crash::read_reports(dir).size(), 20u);
  }
  auto reports = crash::read_reports(dir);
  crash::sort_newest_first(reports);
  ASSERT_EQ(reports.size(), 20u);
  // The times run from 1000 to 1059, so the twenty kept are 1040 to 1059.
  EXPECT_EQ(reports.front().time, 1059u);
  EXPECT_EQ(reports.back().time, 1040u);
}

TEST(ReadReports, SkipsWhatIsNotAReport) {
  const auto& dir = fresh_crash_dir();
  ASSERT_TRUE(crash::write_report(dir, sample("aa", 1)));
  put(dir / "torn.json", crash::to_file_text(sample("bb", 2)).substr(0, 50));
  put(dir / "foreign.json", "{\"hello\": 1}");
  // One byte over the limit, so the size alone rules it out.
  put(dir / "huge.json", std::string(crash::kMaxReportFile + 1, ' '));
  // This and the next file hold complete reports, so they can only be skipped for their names: one
  // has nothing before the suffix, the other has the suffix in capitals.
  put(dir / ".json", crash::to_file_text(sample("cc", 3)));
  put(dir / "upper.JSON", crash::to_file_text(sample("dd", 4)));
  put(dir / "notes.txt", "x");
  fs::create_directories(dir / "folder.json");
  // Opening a pipe for reading normally blocks until something writes to it, so a reader that did
  // not skip it could hang here.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  put(dir.parent_path() / "outside.json", crash::to_file_text(sample("ee", 5)));
  // The target is a complete report, so the link is skipped for being a link.
  fs::create_symlink(dir.parent_path() / "outside.json", dir / "link.json");
  auto reports = crash::read_reports(dir);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].id, "aa");
  // Writing still prunes fine, and leaves what is not a report alone.
  ASSERT_TRUE(crash::write_report(dir, sample("ff", 6)));
  EXPECT_TRUE(fs::exists(dir / "torn.json"));
  // A folder that does not exist reads as no reports.
  EXPECT_EQ(crash::read_reports(fs::path(dir) / "missing").size(), 0u);
}

TEST(ReadReports, TenThousandFiles) {
  const auto& dir = fresh_crash_dir();
  fs::create_directories(dir);
  // Half of the files have the right suffix but hold only an open brace, so they must be skipped
  // for their content and the rest for their name.
  for (int i = 0; i < 10000; ++i) put(dir / ("junk" + std::to_string(i) + (i % 2 ? ".json" : ".txt")), "{");
  ASSERT_TRUE(crash::write_report(dir, sample("abc", 7)));
  auto reports = crash::read_reports(dir);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].id, "abc");
}

TEST(ReadReports, NewestFirstIsStable) {
  std::vector<Report> list = {sample("a", 5), sample("b", 9), sample("c", 5), sample("d", 9)};
  crash::sort_newest_first(list);
  std::string order;
  for (const auto& r : list) order += r.id;
  // b and d share time 9, a and c share time 5. Reports with equal times keep the order they had
  // in the list.
  EXPECT_EQ(order, "bdac");
}

}  // namespace
}  // namespace molvek_lib::testing
