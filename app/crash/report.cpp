/*
 * Builds crash reports from raw texts and keeps them as JSON files in one directory, each named
 * after its report id. build_report adds the ids, the time and the system facts, and scrubs and
 * shortens message and stack; write_report stores the result and then removes the oldest reports
 * beyond the limit. Reading goes through read_entry and parse_report, which pass over a file that
 * is not a complete report, so one damaged file does not hide the others. No list is held in
 * memory: the directory is read anew for each call.
 */
#include "app/crash/report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "app/crash/scrub.hpp"
#include "app/service/system_info.hpp"
#include "core/util/files.hpp"
#include "core/util/random.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek_lib::crash {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kInstallIdFile = "install-id";
// 16 bytes in hex are 32 characters, the length install_id demands when it reads the file back.
// Change both together, or a stored id would be refused and replaced on every call.
constexpr std::size_t kInstallIdBytes = 16;
// 24 hex characters, within the 32 that is_report_id allows; a longer id could be written but not
// read back or deleted by id.
constexpr std::size_t kReportIdBytes = 12;

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned time and
  // sort as the newest.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

constexpr bool is_hex(char c) { return molvek::util::hex_digit(c) >= 0; }

// Reads NAME inside DIR when it is a regular file of at most MAX bytes; a link is never followed
// and a FIFO never blocks the open.
std::optional<std::string> read_entry(const fs::path& dir, const std::string& name, std::size_t max) {
  int fd = ::open((dir / name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto bytes = molvek::util::read_regular(fd, max);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

molvek::Status write_private(const fs::path& path, std::string_view bytes) {
  molvek::util::ReplaceOptions options;
  options.tmpExtension = "tmp";
  options.mode = 0600;
  return molvek::util::replace_file(path, bytes, options);
}

std::string install_id(const fs::path& dir) {
  if (auto text = read_entry(dir, std::string(kInstallIdFile), 4096); text && molvek::util::is_utf8(*text)) {
    std::string_view id = molvek::util::trim_unicode(*text);
    if (id.size() == 32 && std::all_of(id.begin(), id.end(), is_hex)) return std::string(id);
  }
  // Reached when the file is missing, unreadable or malformed. A failed write is ignored: this
  // report still carries the new id, but a later call may have to make another.
  std::string id = molvek::util::random_hex(kInstallIdBytes);
  (void)write_private(dir / kInstallIdFile, id);
  return id;
}

bool has_json_extension(const std::string& name) {
  auto dot = name.rfind('.');
  // Only the last extension counts: "ab.json" passes, "ab.json.tmp" does not, and neither does a
  // bare ".json", whose dot is at position 0.
  return dot != std::string::npos && dot > 0 && name.compare(dot + 1, std::string::npos, "json") == 0;
}

}  // namespace


// Guards each path made from a caller's id: with hex digits only, no slash or dot gets through, so
// "../x" cannot leave the directory.
bool is_report_id(std::string_view id) {
  return !id.empty() && id.size() <= 32 && std::all_of(id.begin(), id.end(), is_hex);
}

// The limit covers the kept text, not the ellipsis, which adds three bytes. With limit 5, four
// ASCII letters followed by a three-byte character become the four letters plus the ellipsis, 7
// bytes.
std::string cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::string out(text.substr(0, molvek::util::utf8_prefix_length(text, limit)));
  out += "\u2026";
  return out;
}

namespace {

// Scrubbing costs time in the length of the text, and only its head can be stored: a 10 MB page
// error is cut to a few times the stored size first, at a blank so no secret is cut in two.
std::string scrubbed_head(std::string_view text, std::size_t limit, const molvek::secrets::SecretSet& saved) {
  const std::size_t read = limit * 4;
  if (text.size() <= read) return cut(scrub(text, saved), limit);
  std::string_view head = text.substr(0, molvek::util::utf8_prefix_length(text, read));
  constexpr std::size_t kBackOff = 256;
  // Backs off only to a blank near the end, so one long unbroken run does not cost most of the
  // head. In a head of 4000 bytes, a blank at 3800 moves the cut there; one at 3700 leaves the
  // head whole.
  if (auto blank = head.find_last_of(" \t\r\n"); blank != std::string_view::npos && blank + kBackOff >= head.size()) {
    head = head.substr(0, blank);
  }
  std::string out = scrub(head, saved);
  if (out.size() > limit) return cut(out, limit);
  // Scrubbing can shrink the head below the limit; the ellipsis still marks that the input went
  // on.
  return out + "\u2026";
}

}  // namespace

// Accepts 1 to 24 characters of a-z and hyphen. Anything else is dropped, not repaired: "Home"
// gives none.
std::optional<std::string> valid_view(const std::optional<std::string>& view) {
  if (!view || view->empty() || view->size() > 24) return std::nullopt;
  bool ok = std::all_of(view->begin(), view->end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
  return ok ? view : std::nullopt;
}

Report build_report(const std::optional<fs::path>& dir, const ReportInput& input, const molvek::secrets::SecretSet& saved) {
  Report r;
  r.id = molvek::util::random_hex(kReportIdBytes);
  // With a directory this can write the install-id file, so building a report is not free of disk
  // access.
  r.installId = dir ? install_id(*dir) : std::string();
  r.time = now_ms();
  auto system = service::system_info();
  r.app = input.app;
  r.os = system.os;
  r.arch = system.arch;
  r.bundle = system.bundle;
  r.kind = input.kind;
  r.fatal = input.fatal;
  r.message = scrubbed_head(input.message, kMessageBytes, saved);
  r.stack = scrubbed_head(input.stack, kStackBytes, saved);
  r.view = valid_view(input.view);
  return r;
}

json to_json(const Report& r) {
  json j;
  j["id"] = r.id;
  j["installId"] = r.installId;
  j["time"] = r.time;
  j["app"] = r.app;
  j["os"] = r.os;
  j["arch"] = r.arch;
  j["bundle"] = r.bundle;
  j["kind"] = r.kind;
  j["fatal"] = r.fatal;
  j["message"] = r.message;
  j["stack"] = r.stack;
  // The key is written even without a view, as null; parse_report reads null and a missing key
  // alike.
  j["view"] = r.view ? json(*r.view) : json(nullptr);
  return j;
}

std::string to_file_text(const Report& report) {
  // Texts are valid UTF-8 by construction (scrub decodes lossily); replace rather than throw anyway.
  return to_json(report).dump(2, ' ', false, json::error_handler_t::replace);
}

std::optional<Report> parse_report(std::string_view bytes) {
  // With exceptions switched off, broken JSON comes back as a discarded value instead of a throw.
  json j = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Report r;
  auto text = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text("id", r.id) || !text("installId", r.installId) || !text("app", r.app) || !text("os", r.os) ||
      !text("arch", r.arch) || !text("bundle", r.bundle) || !text("kind", r.kind) || !text("message", r.message) ||
      !text("stack", r.stack)) {
    return std::nullopt;
  }
  auto time = j.find("time");
  if (time == j.end() || !time->is_number_integer()) return std::nullopt;
  // The parser holds 1700 as unsigned and -5 as signed, so -5 is refused below; 1.5 already failed
  // the integer check.
  if (time->is_number_unsigned()) {
    r.time = time->get<std::uint64_t>();
  } else if (auto t = time->get<std::int64_t>(); t >= 0) {
    r.time = static_cast<std::uint64_t>(t);
  } else {
    return std::nullopt;
  }
  auto fatal = j.find("fatal");
  if (fatal == j.end() || !fatal->is_boolean()) return std::nullopt;
  r.fatal = fatal->get<bool>();
  if (auto view = j.find("view"); view != j.end() && !view->is_null()) {
    if (!view->is_string()) return std::nullopt;
    r.view = view->get<std::string>();
  }
  return r;
}

molvek::Status write_report(const fs::path& dir, const Report& report) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return molvek::make_error(molvek::Errc::io, dir.string() + ": " + molvek::util::os_error_text(ec.value()));
  }
  if (auto written = write_private(dir / (report.id + ".json"), to_file_text(report)); !written) return written;
  // Read after the write, so the new report counts too. Age goes by the report's own time: one
  // made from an old signal dump can be the one removed.
  auto reports = read_reports(dir);
  if (reports.size() > kKeptReports) {
    sort_newest_first(reports);
    for (std::size_t i = kKeptReports; i < reports.size(); ++i) delete_report(dir, reports[i].id);
  }
  return {};
}

std::vector<Report> read_reports(const fs::path& dir) {
  std::vector<Report> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Leaves out the other files kept here, such as the install id, the consent and raw signal
    // dumps.
    if (!has_json_extension(name)) continue;
    auto bytes = read_entry(dir, name, kMaxReportFile);
    if (!bytes) continue;
    if (auto report = parse_report(*bytes)) out.push_back(std::move(*report));
  }
  return out;
}

void sort_newest_first(std::vector<Report>& reports) {
  // Equal times keep the order they were read in. The comparison must stay strict, as the sort
  // requires.
  std::stable_sort(reports.begin(), reports.end(), [](const Report& a, const Report& b) { return a.time > b.time; });
}

// Hands back the raw bytes without parsing them, so send_reports can post the file exactly as
// stored.
std::optional<std::string> read_report_file(const fs::path& dir, std::string_view id) {
  if (!is_report_id(id)) return std::nullopt;
  return read_entry(dir, std::string(id) + ".json", kMaxReportFile);
}

void delete_report(const fs::path& dir, std::string_view id) {
  if (!is_report_id(id)) return;
  ::unlink((dir / (std::string(id) + ".json")).c_str());
}

}  // namespace molvek_lib::crash
