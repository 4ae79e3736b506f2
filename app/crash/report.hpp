#pragma once
// Crash reports on disk: one pretty JSON file per report in the crash directory, the
// "install-id" file beside them, at most 20 reports kept.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/secrets/secrets.hpp"
#include "core/util/result.hpp"

namespace molvek_lib::crash {

inline constexpr std::size_t kMessageBytes = 1000;
inline constexpr std::size_t kStackBytes = 8000;
inline constexpr std::size_t kKeptReports = 20;
/// Bound on one report file read back: a whole report with every character escaped fits.
inline constexpr std::size_t kMaxReportFile = 64 * 1024;

/// One crash or error; the keys of every JSON form in this order.
struct Report {
  std::string id;
  std::string installId;
  std::uint64_t time = 0;
  std::string app;
  std::string os;
  std::string arch;
  std::string bundle;
  std::string kind;
  bool fatal = false;
  std::string message;
  std::string stack;
  std::optional<std::string> view;

  bool operator==(const Report&) const = default;
};

/// Whether `id` may name a report file: 1 to 32 ASCII hex digits, either case. Pure.
bool is_report_id(std::string_view id);

/// `text` when at most `limit` bytes, else cut at the last character boundary at or before
/// `limit` with "…" appended. Pure.
std::string cut(std::string_view text, std::size_t limit);

/// A view name kept as given when 1 to 24 of a to z and "-"; otherwise none. Pure.
std::optional<std::string> valid_view(const std::optional<std::string>& view);

/// The fields of a report that the caller chooses.
struct ReportInput {
  std::string app;  // the program's version text
  std::string kind;
  bool fatal = false;
  std::string message;
  std::string stack;
  std::optional<std::string> view;
};

/// Builds a report: a fresh id, the install id of `dir` (made when missing or damaged; empty
/// when `dir` is none), the time, and message and stack scrubbed, then cut. Throws only when
/// the random source fails (core/util/random.hpp): no report is better than ids that repeat.
/// `saved`: the user's saved secrets, taken out in any form before the scrubber's steps.
Report build_report(const std::optional<std::filesystem::path>& dir, const ReportInput& input,
                    const molvek::secrets::SecretSet& saved = {});

/// The compact JSON of the command answers.
nlohmann::ordered_json to_json(const Report& report);
/// The file's form: pretty, two spaces, no line break after the closing brace.
std::string to_file_text(const Report& report);
/// Reads one report file's bytes; none when they do not hold a report.
std::optional<Report> parse_report(std::string_view bytes);

/// Stores the report as "{id}.json" (through a sibling and a rename, 0600) and prunes the
/// directory to the 20 newest reports. Errors: the directory or the file cannot be written,
/// with the system's words. Any thread.
molvek::Status write_report(const std::filesystem::path& dir, const Report& report);

/// Every readable report of `dir`, in listing order. Links, FIFOs, devices, oversized, torn or
/// foreign files are passed over; a directory that cannot be listed gives none. Any thread.
std::vector<Report> read_reports(const std::filesystem::path& dir);

/// Newest first by time; equal times keep their order.
void sort_newest_first(std::vector<Report>& reports);

/// The bytes of report `id`'s file, when `id` passes is_report_id and the file is a regular
/// file within the bound. Any thread.
std::optional<std::string> read_report_file(const std::filesystem::path& dir, std::string_view id);

/// Deletes report `id`'s file when `id` passes is_report_id; a missing file is no error.
void delete_report(const std::filesystem::path& dir, std::string_view id);

}  // namespace molvek_lib::crash
