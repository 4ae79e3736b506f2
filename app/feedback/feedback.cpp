/*
 * Turns a user's feedback into a JSON post, sends it to the service and words a refusal for the
 * user. Sending first builds the post, so a blank or overlong message is turned down before the
 * address is looked up or a request made. Platform details and the view name go in only when the
 * user agreed to system details. The answer's body is read only when the status is outside 200 to
 * 299.
 */
#include "app/feedback/feedback.hpp"

#include "app/service/service.hpp"
#include "core/util/text.hpp"

namespace molvek_lib::feedback {

namespace {

using molvek::Errc;
using molvek::make_error;

constexpr long kTimeoutMs = 15000;
constexpr std::uint64_t kMaxErrorBody = 64 * 1024;

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 only continue a character:
// "é" is C3 A9, two bytes, and counts as 1.
std::size_t scalar_count(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// 1 to 24 characters, each a to z or "-".
bool is_view_name(std::string_view view) {
  if (view.empty() || view.size() > 24) return false;
  for (char c : view) {
    if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  }
  return true;
}

}  // namespace

molvek::Result<nlohmann::ordered_json> feedback_post(const Feedback& feedback, const service::SystemInfo& info) {
  const std::string_view message = molvek::util::trim_unicode(feedback.message);
  if (message.empty()) return make_error(Errc::invalid_input, "Write a message first.");
  // Measured after trimming and in characters, so surrounding blanks and multi-byte letters do not
  // use up the limit.
  if (scalar_count(message) > kMaxMessage) {
    return make_error(Errc::invalid_input, "The message is longer than " + std::to_string(kMaxMessage) + " characters.");
  }
  nlohmann::ordered_json post;
  const bool known = feedback.kind == "bug" || feedback.kind == "idea" || feedback.kind == "praise";
  post["kind"] = known ? feedback.kind : "other";
  post["message"] = std::string(message);
  if (feedback.email) {
    const std::string_view email = molvek::util::trim_unicode(*feedback.email);
    if (!email.empty()) post["email"] = std::string(email);
  }
  if (feedback.system) {
    post["app"] = info.app;
    post["os"] = info.os;
    post["arch"] = info.arch;
    post["bundle"] = info.bundle;
    // An ill-formed view name is left out without an error; the rest of the post still goes.
    if (feedback.view && is_view_name(*feedback.view)) post["view"] = *feedback.view;
  }
  return post;
}

std::string feedback_refusal(long status, std::string_view body) {
  std::optional<std::string> error;
  // With exceptions off, a body that is not JSON comes back discarded, and the refusal then rests
  // on the status alone.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    if (auto it = parsed.find("error"); it != parsed.end() && it->is_string()) error = it->get<std::string>();
  }
  if (status == 400 && error == "bad email") return "That email address does not look right.";
  if (status == 429) return "Too many messages right now. Try again in a minute.";
  if (error) return "The server answered " + service::status_text(status) + ": " + *error;
  return "The server answered " + service::status_text(status);
}

molvek::Status send_feedback(const Feedback& feedback) {
  auto post = feedback_post(feedback, service::system_info());
  if (!post) return post.error();
  service::ServiceRequest request;
  request.url = service::service_address("/api/feedback");
  if (request.url.empty()) return make_error(Errc::unsupported, "Feedback cannot be sent: " + std::string(service::kNoService) + ".");
  request.jsonBody = post->dump();
  request.totalTimeoutMs = kTimeoutMs;
  request.maxBody = kMaxErrorBody;
  auto answer = service::service_fetch(request);
  if (!answer) return make_error(Errc::network, "Could not reach " + service::service_host() + ": " + answer.error().message);
  if (answer->status >= 200 && answer->status < 300) return {};
  // Any status outside 2xx ends here as a conflict, while a failed fetch is a network error.
  return make_error(Errc::conflict, feedback_refusal(answer->status, answer->body));
}

}  // namespace molvek_lib::feedback
