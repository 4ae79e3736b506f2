// The four crash commands: record a page error, list, discard and send the stored reports.

#include <fcntl.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/crash/crash_commands.hpp"
#include "app/crash/crash_dir.hpp"
#include "app/crash/report.hpp"
#include "app/commands/runtime.hpp"
#include "app/service/service.hpp"
#include "app/workspace/workspace_state.hpp"
#include "core/util/files.hpp"
#include "core/util/version.hpp"

namespace molvek_lib::crash {

namespace {

Answer not_set_up() { return Answer::error_text("Crash reports are not set up"); }

// The saved secrets of the workspace the page last handed over: the variables of every
// collection and environment that hold a secret (secrets::saved_secret_values). None before the
// first load.
molvek::secrets::SecretSet saved_secrets(const Call& call) {
  molvek::secrets::SecretSet set;
  const auto* saves = call.find_state<workspace::Workspace>();
  // No workspace in the call's state and no current view both end in the empty set, not in an
  // error, so a page failure before the first load can still be recorded.
  const auto view = saves ? saves->current() : nullptr;
  if (!view) return set;
  for (const char* list : {"collections", "environments"}) {
    const json* items = view->list(list);
    if (!items) continue;
    for (const auto& item : *items) {
      if (!item.is_object()) continue;
      const auto vars = item.find("variables");
      if (vars == item.end() || !vars->is_array()) continue;
      // One map per collection or environment: the same variable name in two of them gives two
      // values, and neither overwrites the other.
      std::map<std::string, std::string> values;
      for (const auto& v : *vars) {
        if (!v.is_object()) continue;
        const auto key = v.find("key"), value = v.find("value"), enabled = v.find("enabled");
        if (key == v.end() || value == v.end() || !key->is_string() || !value->is_string()) continue;
        // A variable counts as enabled unless the field is the boolean false; a missing field or
        // one of another type keeps it in.
        if (enabled != v.end() && enabled->is_boolean() && !enabled->get<bool>()) continue;
        values[key->get<std::string>()] = value->get<std::string>();
      }
      for (const auto& value : molvek::secrets::saved_secret_values(values)) set.add(value);
    }
  }
  return set;
}

// Takes the vector by value because it sorts in place. No reports give an empty JSON array, not
// null.
json report_list(std::vector<Report> reports) {
  sort_newest_first(reports);
  json out = json::array();
  for (const auto& r : reports) out.push_back(to_json(r));
  return out;
}

// One POST of a report file's bytes, unchanged, through the service's one client: a POST
// follows no redirect, so a report goes to the service and nowhere else. Blocking.
molvek::Result<long> post_report(const std::string& url, std::string bytes, std::uint64_t timeout_ms) {
  service::ServiceRequest request;
  request.url = url;
  request.jsonBody = std::move(bytes);
  request.totalTimeoutMs = static_cast<long>(timeout_ms);
  request.maxBody = 64 * 1024;  // the answer only says whether the report arrived
  auto answer = service::service_fetch(request);
  if (!answer) return std::move(answer).error();
  // The status is handed on as a plain value, a refusal included; send_reports decides which ones
  // count as delivered.
  return answer->status;
}

}  // namespace

// Writes the text as given, without checking it: crash_consent lets only "yes" and "no" through,
// and read_consent takes any other content as no choice.
molvek::Status write_consent(const std::filesystem::path& dir, std::string_view consent) {
  molvek::util::ReplaceOptions options;
  options.tmpExtension = "tmp";
  options.mode = 0600;
  return molvek::util::replace_file(dir / kConsentFile, consent, options);
}

std::optional<std::string> read_consent(const std::filesystem::path& dir) {
  // O_NOFOLLOW makes the open fail when the last path part is a link, and O_NONBLOCK keeps a FIFO
  // of that name from holding the caller up.
  const int fd = ::open((dir / kConsentFile).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto text = molvek::util::read_regular(fd, 16);
  // The comparison is exact: a text of "yes" followed by a line feed is no choice.
  if (!text || (*text != "yes" && *text != "no")) return std::nullopt;
  return *text;
}

molvek::Result<Report> save_record(const RecordInput& in, const molvek::secrets::SecretSet& saved) {
  ReportInput input;
  input.app = std::string(molvek::util::kVersion);
  // A page that sends "panic", the kind the native hook stores, gets "error", so a page error
  // cannot pass for a native crash.
  input.kind = in.kind == "error" || in.kind == "rejection" || in.kind == "render" ? in.kind : "error";
  input.fatal = in.fatal;
  input.message = in.message;
  input.stack = in.stack;
  input.view = in.view;
  auto dir = crash_dir();
  Report report = build_report(dir, input, saved);
  // build_report accepts a missing directory and leaves the install id empty, but without one
  // there is nowhere to write, so the built report is dropped here.
  if (!dir) return molvek::make_error(molvek::Errc::unsupported, "Crash reports are not set up");
  if (auto written = write_report(*dir, report); !written) {
    return molvek::make_error(molvek::Errc::io, "Could not save the crash report: " + written.error().message);
  }
  // The caller gets the report as stored, with message and stack already scrubbed and cut, not the
  // texts it passed in.
  return report;
}

// The arguments are checked one by one and the first bad one ends the command, so nothing is
// written from a half-valid call. `view` alone may be missing.
Answer crash_record(Call& call) {
  auto kind = commands::text_arg(call, "kind");
  if (!kind) return kind.error();
  auto fatal = commands::bool_arg(call, "fatal");
  if (!fatal) return fatal.error();
  auto message = commands::text_arg(call, "message");
  if (!message) return message.error();
  auto stack = commands::text_arg(call, "stack");
  if (!stack) return stack.error();
  auto view = commands::optional_text_arg(call, "view");
  if (!view) return view.error();
  auto saved = save_record({std::move(*kind), *fatal, std::move(*message), std::move(*stack), std::move(*view)}, saved_secrets(call));
  if (!saved) return saved.error();
  return to_json(*saved);
}

Answer crash_list(Call&) {
  auto dir = crash_dir();
  if (!dir) return not_set_up();
  // A directory that does not exist yet reads as no reports, so a first run lists an empty array.
  return report_list(read_reports(*dir));
}

Answer crash_discard(Call& call) {
  auto ids = commands::text_list_arg(call, "ids");
  if (!ids) return ids.error();
  auto dir = crash_dir();
  if (!dir) return not_set_up();
  // delete_report passes over a malformed id and a file already gone, so discarding the same id
  // twice still answers null.
  for (const auto& id : *ids) delete_report(*dir, id);
  return nullptr;
}

// Sets or reads the choice, depending on the argument: with `consent` it stores the text and
// echoes it, without it the command answers the stored choice, or null when there is none.
Answer crash_consent(Call& call) {
  auto given = commands::optional_text_arg(call, "consent");
  if (!given) return given.error();
  auto dir = crash_dir();
  if (!dir) return not_set_up();
  if (*given) {
    if (**given != "yes" && **given != "no") return Answer::error_text("The consent is \"yes\" or \"no\"");
    if (auto written = write_consent(*dir, **given); !written) {
      return Answer::error_text("Could not save the crash-report choice: " + written.error().message);
    }
    return json(**given);
  }
  if (auto kept = read_consent(*dir)) return json(*kept);
  return nullptr;
}

AsyncAnswer crash_send(Call& call) {
  auto ids = commands::text_list_arg(call, "ids");
  if (!ids) co_return ids.error();
  auto dir = crash_dir();
  if (!dir) co_return not_set_up();
  const std::string url = service::service_address("/api/crash");
  // Answered before any report file is read, so the stored reports stay as they are.
  if (url.empty()) co_return Answer::error_text("Could not send the crash report: " + std::string(service::kNoService));
  co_return co_await send_reports(*dir, *ids, url);
}

boost::asio::awaitable<Answer> send_reports(std::filesystem::path dir, std::vector<std::string> ids, std::string url,
                                           std::uint64_t timeout_ms) {
  co_await boost::asio::post(commands::blocking_pool(), boost::asio::use_awaitable);
  std::uint64_t sent = 0;
  std::optional<std::string> failure;
  for (const auto& id : ids) {
    auto bytes = read_report_file(dir, id);
    // A malformed id or a report that can no longer be read is passed over without counting as a
    // failure; a list of only such ids answers 0.
    if (!bytes) continue;
    auto status = post_report(url, std::move(*bytes), timeout_ms);
    if (!status) {
      failure = status.error().message;
    } else if (*status == 409 || (*status >= 200 && *status <= 299)) {
      delete_report(dir, id);
      ++sent;
    } else {
      // The file stays, so a later send can try it again. The loop goes on, and a later failure
      // replaces this text.
      failure = "the server answered " + std::to_string(*status);
    }
  }
  // One delivery is enough for a count: answers 200 and 500 give 1, and the 500 goes unmentioned.
  // Two answers of 500 give the error text, and an empty list gives 0.
  if (sent > 0 || !failure) co_return json(sent);
  co_return Answer::error_text("Could not send the crash report: " + *failure);
}

}  // namespace molvek_lib::crash
