// Run data files: the formats, the quote rules, the blank records and every refusal text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/runner/data_file.hpp"
#include "tests/support/node_peer.hpp"

using namespace molvek::runner;

namespace {

// One row serves two tests: parse_data_text gets the text directly, and read_data_file gets the
// same bytes from a file of that name. On a refusal only the error is compared, so those rows
// leave columns and rows empty.
struct Case {
  const char* name;
  const char* file;  // the name decides the format
  std::string text;
  std::vector<std::string> columns;
  std::vector<DataRow> rows;
  std::string error;  // the reason, empty when the read succeeds
};

// Two rules are easy to miss here. A short delimited record is filled up with empty values, while
// a JSON object that lacks a key gets no entry for it: in "json array" the first row holds only a,
// though b is a column. JSON columns come in the order in which their keys are first seen, and a
// null becomes an empty value.
const Case kCases[] = {
    {"csv", "people.csv", "name,age\nAnn,31\nBob,27\n", {"name", "age"}, {{{"name", "Ann"}, {"age", "31"}}, {{"name", "Bob"}, {"age", "27"}}}, ""},
    {"semicolons", "people.csv", "name;age\nAnn;31\n", {"name", "age"}, {{{"name", "Ann"}, {"age", "31"}}}, ""},
    {"tabs and commas: the comma", "x.csv", "a\tb,c\n1\t2,3\n", {"a\tb", "c"}, {{{"a\tb", "1\t2"}, {"c", "3"}}}, ""},
    {"tabs alone", "x.txt", "a\tb\n1\t2\n", {"a", "b"}, {{{"a", "1"}, {"b", "2"}}}, ""},
    {"tsv fixes the tab", "x.tsv", "a,b\tc\n1,2\t3\n", {"a,b", "c"}, {{{"a,b", "1,2"}, {"c", "3"}}}, ""},
    {"doubled quotes", "q.csv", "v\n\"say \"\"hi\"\"\"\n", {"v"}, {{{"v", "say \"hi\""}}}, ""},
    {"quote inside a field", "q.csv", "v\nab\"c\n", {"v"}, {{{"v", "ab\"c"}}}, ""},
    {"delimiter and line break quoted", "q.csv", "a,b\n\"1,\n2\",3\n", {"a", "b"}, {{{"a", "1,\n2"}, {"b", "3"}}}, ""},
    {"text after a closing quote", "q.csv", "a\n\"x\"y\n", {"a"}, {{{"a", "xy"}}}, ""},
    {"unterminated", "q.csv", "a\n\"open\n", {}, {}, "unterminated quoted field"},
    {"last record without line feed", "x.csv", "h1,h2\na,b", {"h1", "h2"}, {{{"h1", "a"}, {"h2", "b"}}}, ""},
    {"trailing empty line", "x.csv", "h\na\n\n", {"h"}, {{{"h", "a"}}}, ""},
    {"carriage returns", "x.csv", "h,i\r\na,b\r\n", {"h", "i"}, {{{"h", "a"}, {"i", "b"}}}, ""},
    {"short record", "x.csv", "a,b,c\n1\n", {"a", "b", "c"}, {{{"a", "1"}, {"b", ""}, {"c", ""}}}, ""},
    {"spaces-only line skipped", "x.csv", "a\n   \n1\n", {"a"}, {{{"a", "1"}}}, ""},
    {"several empty fields stay", "x.csv", "a,b\n,\n", {"a", "b"}, {{{"a", ""}, {"b", ""}}}, ""},
    {"longer record cut", "x.csv", "a\n1,2,3\n", {"a"}, {{{"a", "1"}}}, ""},
    {"unnamed header", "x.csv", ",,\n1,2,3\n", {}, {}, "the first line must name the columns"},
    {"trimmed names, empty ones dropped", "x.csv", " id , ,name\n1,x,Ann\n", {"id", "name"}, {{{"id", "1"}, {"name", "Ann"}}}, ""},
    {"repeated column: later wins, listed twice", "x.csv", "a,a\n1,2\n", {"a", "a"}, {{{"a", "2"}}}, ""},
    {"values not trimmed", "x.csv", "a\n  x  \n", {"a"}, {{{"a", "  x  "}}}, ""},
    {"empty text", "x.csv", "", {}, {}, ""},
    {"json array", "d.json", R"([{"a":1},{"b":null,"a":"x"}])", {"a", "b"}, {{{"a", "1"}}, {{"a", "x"}, {"b", ""}}}, ""},
    {"json values as compact text", "d.json", R"([{"t":true,"o":{"k":[1, 2]},"f":2.5}])", {"t", "o", "f"},
     {{{"t", "true"}, {"o", R"({"k":[1,2]})"}, {"f", "2.5"}}}, ""},
    {"json object: one row", "d.json", R"({"a":"1"})", {"a"}, {{{"a", "1"}}}, ""},
    {"json empty array", "d.json", "[]", {}, {}, ""},
    {"json item not an object", "d.json", "[1]", {}, {}, "item 1 is not an object"},
    {"json second item", "d.json", R"([{}, "x"])", {}, {}, "item 2 is not an object"},
    {"json number", "d.json", "5", {}, {}, "expected a JSON array of objects"},
    {"unknown extension, json by the bracket", "d.dat", "  [{\"a\":\"1\"}]", {"a"}, {{{"a", "1"}}}, ""},
    {"no extension, delimited", "data", "a\n1\n", {"a"}, {{{"a", "1"}}}, ""},
    {"extension in upper case", "D.JSON", "[]", {}, {}, ""},
    {"a dot at the end is no extension", "d.", "a\n1\n", {"a"}, {{{"a", "1"}}}, ""},
};

// The prefix is what the caller expects in front of the reason: nothing for parsed text, the path
// and ": " for a file. A failed ASSERT returns from this helper only, so the calling loop still
// goes on to its next case.
void check_case(const Case& c, const molvek::Result<DataFile>& got, const std::string& prefix) {
  if (!c.error.empty()) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, prefix + c.error);
    return;
  }
  // This has to stop the helper on a refusal, because the lines below dereference the result.
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->columns, c.columns);
  EXPECT_EQ(got->rows, c.rows);
}

}  // namespace

TEST(DataFile, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    check_case(c, parse_data_text(c.text, c.file), "");
  }
}

// An 18 MB CSV took the window 12 s and a 60 MB one 7.9 GB. Rows are made as records
// are read, up to a row bound and a bound on what the rows hold; each bound from both sides.
TEST(DataFile, RowAndSizeBounds) {
  // Each line ends in a line feed, the last one too: csv(2, "a", "1") gives "a\n1\n1\n", a header
  // and two rows.
  auto csv = [](std::size_t rows, const std::string& header, const std::string& line) {
    std::string text = header + "\n";
    for (std::size_t i = 0; i < rows; ++i) text += line + "\n";
    return text;
  };
  // The comma goes before every object but the first, so json_rows(2) gives [{"a":1},{"a":1}].
  auto json_rows = [](std::size_t rows) {
    std::string text = "[";
    for (std::size_t i = 0; i < rows; ++i) text += i ? ",{\"a\":1}" : "{\"a\":1}";
    return text + "]";
  };
  // A header of long names over one-letter values: every row repeats every name.
  const std::string long_name(1000, 'n');
  // The column number at the end of each name keeps the 100 names distinct. Equal names would fall
  // together into one entry per row, and the rows would be far smaller than per_row says.
  std::string wide_header, wide_line;
  for (int c = 0; c < 100; ++c) {
    wide_header += (c ? "," : "") + long_name + std::to_string(c);
    wide_line += c ? ",x" : "x";
  }
  // Counts every name as 1002 bytes, plus one byte of value and the fixed overhead. Columns 0 to 9
  // have a one-digit suffix and so names of 1001 bytes, hence the 10 taken off again.
  const std::uint64_t per_row = 100 * (1000 + 2 + 1 + kDataValueOverhead) - 10 * 1;  // names of 1001 or 1002 bytes
  // The division rounds down. The two cases that use it stand ten rows below and ten above, so
  // they do not pin the exact row at which the bound trips.
  const std::size_t rows_that_fit = kMaxDataRowBytes / per_row;
  // The limits are written out in these two texts while the cases count with the constants, so a
  // changed constant may need a changed text here.
  const std::string too_many = "more than 100000 data rows";
  const std::string too_large = "the data rows would take more than 256 MiB";
  // Only the number of rows is compared, not what they hold. Refused cases put 0 there, which is
  // not looked at.
  struct Bound {
    const char* name;
    std::string file, text;
    std::size_t rows;
    std::string error;
  } cases[] = {
      {"csv at the row bound", "a.csv", csv(kMaxDataRows, "a", "1"), kMaxDataRows, ""},
      {"csv one row past it", "a.csv", csv(kMaxDataRows + 1, "a", "1"), 0, too_many},
      {"blank lines are no rows", "a.csv", csv(kMaxDataRows, "a", "1") + std::string(1000, '\n'), kMaxDataRows, ""},
      {"json at the row bound", "a.json", json_rows(kMaxDataRows), kMaxDataRows, ""},
      {"json one row past it", "a.json", json_rows(kMaxDataRows + 1), 0, too_many},
      {"long names that fit", "w.csv", csv(rows_that_fit - 10, wide_header, wide_line), rows_that_fit - 10, ""},
      {"long names past the size bound", "w.csv", csv(rows_that_fit + 10, wide_header, wide_line), 0, too_large},
      // A fault found on the first line still gives way to the one the whole text has.
      {"unnamed header before an open quote", "a.csv", ",\n1\n\"open\n", 0, "unterminated quoted field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_data_text(c.text, c.file);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->rows.size(), c.rows);
  }
}

// Runs the same table through the file system, so that both entry points are held to the same
// results and differ only in the path before the reason.
TEST(DataFile, FromDiskWithThePathInEveryError) {
  molvek::test::TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path + "/" + c.file;
    // Many cases share a name such as x.csv; opening the stream truncates what the case before
    // left. The temporary stream is closed at the end of this statement, so the bytes are on file
    // before the read. Binary mode keeps the carriage returns as written.
    std::ofstream(path, std::ios::binary) << c.text;
    check_case(c, read_data_file(path), path + ": ");
  }
}

TEST(DataFile, InvalidJsonNamesLineAndColumn) {
  auto got = parse_data_text("[{\"a\":1},\n  {]", "d.json");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message.starts_with("invalid JSON: ")) << got.error().message;
  EXPECT_NE(got.error().message.find("line 2 column"), std::string::npos) << got.error().message;
}

// The .dat name leaves the format to be found from the text, so the mark has to be gone before the
// first character is examined for a bracket.
TEST(DataFile, ByteOrderMarkDroppedOnce) {
  molvek::test::TempDir dir;
  const std::string path = dir.path + "/rows.dat";
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF[{\"a\":\"1\"}]";
  auto got = read_data_file(path);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->columns, std::vector<std::string>{"a"});

  std::ofstream(dir.path + "/m.csv", std::ios::binary) << "\xEF\xBB\xBF" "name\nAnn\n";
  auto csv = read_data_file(dir.path + "/m.csv");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->columns, std::vector<std::string>{"name"}) << "the mark is not part of the first name";
}

TEST(DataFile, RefusesWhatIsNotATextFile) {
  molvek::test::TempDir dir;
  const std::string latin1 = dir.path + "/l.csv";
  // The byte E9 opens a three-byte sequence in UTF-8, but a line feed follows it, so the text
  // cannot be decoded.
  std::ofstream(latin1, std::ios::binary) << "name\nJos\xE9\n";
  auto bad = read_data_file(latin1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, latin1 + ": stream did not contain valid UTF-8");

  // Only the start is compared, which leaves room for more after the system's own text.
  auto missing = read_data_file(dir.path + "/none.csv");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with(dir.path + "/none.csv: No such file or directory")) << missing.error().message;

  // Opening a FIFO for reading normally blocks until a writer opens it, and there is none here. A
  // reader that opened it that way would hang the test instead of failing it.
  const std::string fifo = dir.path + "/pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto piped = read_data_file(fifo);  // never waits for a writer
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().message, fifo + ": not a regular file (a device, FIFO or socket is never read)");

  // A folder must be refused with its path in front; the reason after it is not pinned.
  auto folder = read_data_file(dir.path);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().message.starts_with(dir.path + ": ")) << folder.error().message;
}
