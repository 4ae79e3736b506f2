/*
 * Turns the bytes of a file into column names and rows of text. read_data_file opens, bounds and
 * checks the bytes, then parse_data_text picks the JSON or the delimited reader by extension, or
 * by the first character when the extension says nothing. Both readers charge a row to a RowBudget
 * before keeping it and ask go_on at intervals, so an oversized or unwanted read ends early. The
 * readers report the bare reason; read_data_file puts the path in front, except for a
 * cancellation, which passes through unchanged.
 */
#include "core/runner/data_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <set>

#include "core/util/files.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::runner {

namespace {

Error reason(std::string text) { return make_error(Errc::invalid_input, std::move(text)); }

// Asked once every this many rows: often enough to stop a large file at once, rarely enough to cost nothing.
constexpr std::size_t kAskEvery = 1024;

// An empty go_on means "never stop" and must be tested first, since calling an empty std::function
// throws.
bool stopped(const GoOn& go_on, std::size_t row) { return go_on && row % kAskEvery == 0 && !go_on(); }

Error cancelled() { return make_error(Errc::cancelled, "the read was cancelled"); }

// The text after the last "." of the last path component, lowered; empty when there is none.
std::string extension_of(std::string_view path) {
  // The last component is cut out first so that a dot in a folder name does not count: "v1.2/rows"
  // has no extension. ".csv" gives "csv", and "rows." gives nothing.
  const std::size_t slash = path.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == last.size()) return {};
  return util::lower_ascii(last.substr(dot + 1));
}

// Strings come out without quotes and null as empty text; other values become compact JSON, so [1,
// 2] reads "[1,2]". The replace handler keeps dump from throwing on bytes that are not UTF-8.
std::string cell_text(const json::Value& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// Judges by the first line alone. A comma beats both rivals: "a;b,c" splits at the comma, "a;b" at
// the semicolon, and a tab counts when there is no comma. A single-column header falls through to
// the comma.
char delimiter_of(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const bool tab = line.find('\t') != std::string_view::npos;
  const bool comma = line.find(',') != std::string_view::npos;
  if (tab && !comma) return '\t';
  if (comma) return ',';
  if (line.find(';') != std::string_view::npos) return ';';
  return ',';
}

// A line of delimiters such as ",," holds three fields, so it is not blank and becomes a row of
// empty values.
bool blank_record(const std::vector<std::string>& record) {
  return record.size() == 1 && util::trim_unicode(record[0]).empty();
}

}  // namespace

const json::RecordDef<DataFile>& DataFile::json_record() {
  static const auto def = json::RecordDef<DataFile>("DataFile")
                              .field("columns", &DataFile::columns)
                              .field("rows", &DataFile::rows);
  return def;
}

namespace {

// What the rows of one data file may hold; see kMaxDataRows and kMaxDataRowBytes.
class RowBudget {
 public:
  // The caller must drop the row when an error comes back. A row with the one value id=7 costs 2 +
  // 1 + 64 = 67 bytes.
  std::optional<Error> add(const DataRow& row) {
    if (++rows_ > kMaxDataRows) return reason("more than " + std::to_string(kMaxDataRows) + " data rows");
    for (const auto& [name, value] : row) bytes_ += name.size() + value.size() + kDataValueOverhead;
    if (bytes_ > kMaxDataRowBytes)
      return reason("the data rows would take more than " + std::to_string(kMaxDataRowBytes >> 20) + " MiB");
    return std::nullopt;
  }

 private:
  std::uint64_t rows_ = 0;
  std::uint64_t bytes_ = 0;
};

// Turns records into the answer as they are read, so a file is never held as records and rows
// at once: the first record that is not blank names the columns, every later one is a row.
class RowBuilder {
 public:
  // Moves the cells out of `record`, so the caller has to clear it before reuse. Once the header
  // has failed, later records are ignored and finish() gives the error.
  std::optional<Error> take(std::vector<std::string>& record) {
    if (blank_record(record) || failure_) return std::nullopt;
    if (!have_header_) {
      have_header_ = true;
      bool named = false;
      for (const std::string& name : record) {
        // Unnamed columns stay in header_ to keep its positions in step with the cells; they are
        // left out of the columns and the rows.
        header_.emplace_back(util::trim_unicode(name));
        named = named || !header_.back().empty();
      }
      // Reported at the end: an unterminated quote later in the text is the first fault.
      if (!named) failure_ = reason("the first line must name the columns");
      for (const std::string& name : header_)
        if (!name.empty()) out_.columns.push_back(name);
      return std::nullopt;
    }
    DataRow row;
    // The header sets the width: with columns a and b, the record "1" gives a=1 and an empty b,
    // and a third cell would be dropped.
    for (std::size_t c = 0; c < header_.size(); ++c) {
      if (header_[c].empty()) continue;
      row[header_[c]] = c < record.size() ? std::move(record[c]) : std::string();
    }
    if (auto over = budget_.add(row)) return over;
    out_.rows.push_back(std::move(row));
    return std::nullopt;
  }

  // Call it once, after the last record, because it moves the result out. Text without records
  // gives an empty DataFile, not an error.
  Result<DataFile> finish() {
    if (failure_) return *failure_;
    return std::move(out_);
  }

 private:
  bool have_header_ = false;
  std::vector<std::string> header_;
  std::optional<Error> failure_;
  DataFile out_;
  RowBudget budget_;
};

}  // namespace

Result<DataFile> parse_json_rows(std::string_view text, const GoOn& go_on) {
  auto doc = json::read_text<json::Value>(text);
  if (!doc) return reason("invalid JSON: " + doc.error().message);
  // These pointers reach into `doc`, which must stay alive and unchanged until the loop ends. A
  // lone object counts as a list of one.
  std::vector<const json::Value*> items;
  if (doc->is_array()) {
    for (const auto& item : *doc) items.push_back(&item);
  } else if (doc->is_object()) {
    items.push_back(&*doc);
  } else {
    return reason("expected a JSON array of objects");
  }
  // Checked before reserve, so the memory set aside is bounded by the row limit.
  if (items.size() > kMaxDataRows) return reason("more than " + std::to_string(kMaxDataRows) + " data rows");
  DataFile out;
  std::set<std::string, std::less<>> seen;
  RowBudget budget;
  out.rows.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (stopped(go_on, i)) return cancelled();
    if (!items[i]->is_object()) return reason("item " + std::to_string(i + 1) + " is not an object");
    DataRow row;
    for (const auto& [key, value] : items[i]->items()) {
      // Columns are listed in order of first appearance across the items. A row holds just the
      // keys its own object has; missing ones are not filled in.
      if (seen.insert(key).second) out.columns.push_back(key);
      row[key] = cell_text(value);
    }
    if (auto over = budget.add(row)) return *over;
    out.rows.push_back(std::move(row));
  }
  return out;
}

Result<DataFile> parse_delimited(std::string_view text, bool tabs_only, const GoOn& go_on) {
  const char delimiter = tabs_only ? '\t' : delimiter_of(text);
  RowBuilder rows;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  std::size_t records = 0;
  auto end_record = [&]() -> std::optional<Error> {
    // Header and blank records count too. Counting starts at 1, so go_on is first asked at record
    // 1024.
    if (stopped(go_on, ++records)) return cancelled();
    auto fault = rows.take(record);
    record.clear();
    return fault;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes delimiters and line breaks are plain text, and a doubled quote stands for
      // one: "x,""y""" reads as x,"y".
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;  // the next character is read outside quotes
      }
      continue;
    }
    // A quote opens a quoted field only at its start; in 5" it is an ordinary character.
    if (c == '"' && field.empty()) {
      quoted = true;
    } else if (c == delimiter) {
      record.push_back(std::move(field));
      // A moved-from string has an unspecified value, so it is cleared before the next field.
      field.clear();
    } else if (c == '\n') {
      record.push_back(std::move(field));
      field.clear();
      // Carriage returns outside quotes are dropped below, so CRLF and LF end a record alike.
      if (auto fault = end_record()) return *fault;
    } else if (c != '\r') {
      field += c;
    }
  }
  // Tested before finish(), which puts this fault ahead of a header without names.
  if (quoted) return reason("unterminated quoted field");
  // Picks up a last line without a line break; after a final line break both are empty and no
  // extra record is made.
  if (!field.empty() || !record.empty()) {
    record.push_back(std::move(field));
    if (auto fault = end_record()) return *fault;
  }
  return rows.finish();
}

Result<DataFile> parse_data_text(std::string_view text, std::string_view path, const GoOn& go_on) {
  // A known extension outranks the content: a .csv that starts with "[" is still read as delimited
  // text.
  const std::string ext = extension_of(path);
  if (ext == "json") return parse_json_rows(text, go_on);
  if (ext == "csv" || ext == "txt") return parse_delimited(text, false, go_on);
  if (ext == "tsv") return parse_delimited(text, true, go_on);
  const std::string_view start = util::trim_start_unicode(text);
  if (!start.empty() && (start.front() == '{' || start.front() == '[')) return parse_json_rows(text, go_on);
  return parse_delimited(text, false, go_on);
}

Result<DataFile> read_data_file(const std::string& path, const GoOn& go_on) {
  auto fail = [&](std::string why) { return reason(path + ": " + why); };
  // O_NONBLOCK: a FIFO never blocks the open; read_regular then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(util::os_error_text(errno));
  auto bytes = util::read_regular(fd, kMaxDataFileBytes);
  if (!bytes) {
    const Error& e = bytes.error();
    if (e.kind == util::kNotRegularFile) return fail("not a regular file (a device, FIFO or socket is never read)");
    if (e.kind == util::kFileTooLarge) return fail("the file is larger than 64 MiB");
    return fail(util::os_error_text(e.osError));
  }
  if (!util::is_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  std::string_view text = *bytes;
  // Left in place, the mark would make the first field non-empty, and a quote after it would no
  // longer open a quoted name.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (go_on && !go_on()) return cancelled();
  auto parsed = parse_data_text(text, path, go_on);
  // fail() would turn this into invalid_input, and callers could not tell a cancelled read from a
  // bad file.
  if (!parsed && parsed.error().code == Errc::cancelled) return parsed;
  if (!parsed) return fail(parsed.error().message);
  return parsed;
}

}  // namespace molvek::runner
