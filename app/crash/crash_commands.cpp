// The four crash commands: record a page error, list, discard and send the stored reports.

#include <boost/asio/this_coro.hpp>

#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/crash/crash_commands.hpp"
#include "app/crash/crash_dir.hpp"
#include "app/crash/report.hpp"
#include "app/startup/context.hpp"
#include "app/feedback/service.hpp"
#include "core/http/send.hpp"
#include "core/util/files.hpp"

namespace molvek_lib::crash {

namespace {

Answer not_set_up() { return Answer::error_text("Crash reports are not set up"); }

json report_list(std::vector<Report> reports) {
  sort_newest_first(reports);
  json out = json::array();
  for (const auto& r : reports) out.push_back(to_json(r));
  return out;
}

// One POST of a report file's bytes, unchanged. Redirects are not followed: a report goes to
// the service and nowhere else. The answer's body is never read.
boost::asio::awaitable<molvek::Result<std::uint16_t>> post_report(std::string url, std::string bytes, std::uint64_t timeout_ms) {
  molvek::http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"content-type", "application/json"}};
  request.body = molvek::resolve::BodyText{std::move(bytes)};
  molvek::transport::SendOptions options;
  options.timeoutMs = timeout_ms;
  options.followRedirects = false;
  options.trace = false;
  options.cookies = false;
  auto ex = co_await boost::asio::this_coro::executor;
  auto outcome = co_await molvek::http::execute_http(ex, std::move(request), std::move(options), nullptr);
  if (auto* failure = std::get_if<molvek::http::SendError>(&outcome)) co_return failure->error;
  co_return std::get<0>(outcome)->status();
}

}  // namespace

molvek::Result<Report> save_record(const RecordInput& in) {
  ReportInput input;
  input.app = std::string(startup::kVersion);
  input.kind = in.kind == "error" || in.kind == "rejection" || in.kind == "render" ? in.kind : "error";
  input.fatal = in.fatal;
  input.message = in.message;
  input.stack = in.stack;
  input.view = in.view;
  auto dir = crash_dir();
  Report report = build_report(dir, input);
  if (!dir) return molvek::make_error(molvek::Errc::unsupported, "Crash reports are not set up");
  if (auto written = write_report(*dir, report); !written) {
    return molvek::make_error(molvek::Errc::io, "Could not save the crash report: " + written.error().message);
  }
  return report;
}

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
  auto saved = save_record({std::move(*kind), *fatal, std::move(*message), std::move(*stack), std::move(*view)});
  if (!saved) return saved.error();
  return to_json(*saved);
}

Answer crash_list(Call&) {
  auto dir = crash_dir();
  if (!dir) return not_set_up();
  return report_list(read_reports(*dir));
}

Answer crash_discard(Call& call) {
  auto ids = commands::text_list_arg(call, "ids");
  if (!ids) return ids.error();
  auto dir = crash_dir();
  if (!dir) return not_set_up();
  for (const auto& id : *ids) delete_report(*dir, id);
  return nullptr;
}

AsyncAnswer crash_send(Call& call) {
  auto ids = commands::text_list_arg(call, "ids");
  if (!ids) co_return ids.error();
  auto dir = crash_dir();
  if (!dir) co_return not_set_up();
  co_return co_await send_reports(*dir, *ids, feedback::service_base() + "/api/crash");
}

boost::asio::awaitable<Answer> send_reports(std::filesystem::path dir, std::vector<std::string> ids, std::string url,
                                           std::uint64_t timeout_ms) {
  std::uint64_t sent = 0;
  std::optional<std::string> failure;
  for (const auto& id : ids) {
    auto bytes = read_report_file(dir, id);
    if (!bytes) continue;
    auto status = co_await post_report(url, std::move(*bytes), timeout_ms);
    if (!status) {
      failure = status.error().message;
    } else if (*status == 409 || (*status >= 200 && *status <= 299)) {
      delete_report(dir, id);
      ++sent;
    } else {
      failure = "the server answered " + std::to_string(*status);
    }
  }
  if (sent > 0 || !failure) co_return json(sent);
  co_return Answer::error_text("Could not send the crash report: " + *failure);
}

}  // namespace molvek_lib::crash
