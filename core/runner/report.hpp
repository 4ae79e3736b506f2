#pragma once
// Run reports: a finished run as one self-contained HTML page for people, or as JUnit XML for
// continuous-integration tools. Both share the escaping, the sections by iteration and the
// data-row variables of a section. Pure; any thread; never fail.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runner/runner.hpp"

namespace molvek::runner {

/// A run of consecutive results with the same iteration.
struct Section {
  std::uint64_t iteration = 0;
  std::vector<const RequestResult*> results;
};

/// The results cut into runs of equal `iteration`, in order; a return to an earlier number
/// starts a new section.
std::vector<Section> group_by_iteration(const std::vector<RequestResult>& results);

/// A data row's entries sorted by name in byte order, ties by value.
std::vector<std::pair<std::string, std::string>> sorted_row_variables(const DataRow& row);

/// The error-severity contract issues of a result as "{path}: {message}", or the message alone.
std::vector<std::string> failed_check_lines(const RequestResult& result);

/// Text for an XML 1.0 document: characters XML 1.0 does not allow (control characters other
/// than tab, line feed and return; U+FFFE and U+FFFF; ill-formed UTF-8) become U+FFFD, so that
/// a value from a response never makes a CI system reject the whole file.
std::string xml_text(std::string_view text);

/// A URL as a report prints it: secrets::mask_url with "••••".
std::string masked_url(std::string_view url);

/// Both reports hide the run's saved secrets (its variables, by secrets::SecretSet::add_named,
/// and what the auths sent, `RunReport::authSecrets`)
/// in every spelling wherever they print a text from a request or a response: names, URLs,
/// errors, check messages, data rows.
/// The HTML page of a run named `name`.
std::string html_report(std::string_view name, const RunReport& report);
/// The JUnit XML document of a run named `name`.
std::string junit_report(std::string_view name, const RunReport& report);

/// "html" or "junit" (exactly) render the report; anything else is "unknown report format {}".
Result<std::string> render_report(std::string_view name, const RunReport& report, std::string_view format);

}  // namespace molvek::runner
