#pragma once
// Run data files: a JSON array of objects or delimited text with a header line, read into
// columns and rows whose values are all texts. One row feeds one iteration of a run.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/runner/runner.hpp"
#include "core/util/result.hpp"

namespace molvek::runner {

/// The most a data file may hold.
inline constexpr std::uint64_t kMaxDataFileBytes = std::uint64_t{64} << 20;
/// The most rows a data file may give (a run takes one iteration per row).
inline constexpr std::uint64_t kMaxDataRows = 100'000;
/// The most its rows may take, counted as every value's column name and text plus
/// kDataValueOverhead bytes: a header of long names over short values repeats each name in every
/// row, so the rows can outgrow the file many times over.
inline constexpr std::uint64_t kMaxDataRowBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kDataValueOverhead = 64;

struct DataFile {
  std::vector<std::string> columns;
  std::vector<DataRow> rows;
  static const json::RecordDef<DataFile>& json_record();
};

/// Reads the file at `path` as given (no "~" expansion): regular files only, at most
/// kMaxDataFileBytes, UTF-8 only, one leading byte-order mark dropped; the format by the
/// extension, else by the first character; delimited text is turned into rows record by record.
/// At most kMaxDataRows rows and kMaxDataRowBytes. Errors: "{path}: {reason}". Any thread.
/// `go_on`, asked between rows, ends the read with Errc::cancelled once it says no.
using GoOn = std::function<bool()>;
Result<DataFile> read_data_file(const std::string& path, const GoOn& go_on = {});

/// The text of a data file (already UTF-8, no mark) read as the format its file name and first
/// character call for. Errors carry the reason alone. Pure.
Result<DataFile> parse_data_text(std::string_view text, std::string_view path, const GoOn& go_on = {});

/// The two readers on their own. Pure.
Result<DataFile> parse_json_rows(std::string_view text, const GoOn& go_on = {});
Result<DataFile> parse_delimited(std::string_view text, bool tabs_only, const GoOn& go_on = {});

}  // namespace molvek::runner
