// The Messages API call on the HTTP engine's own pipeline, with a client of its own.

#include <cstdlib>

#include "core/ai/ai.hpp"
#include "core/http/send.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::ai {

namespace {
std::string trimmed(std::string_view text) { return std::string(util::trim_unicode(text)); }
}  // namespace

// Built on the first call and shared by all later ones. The quoted names are the JSON keys, so
// renaming one changes the stored form.
const json::RecordDef<AiSettings>& AiSettings::json_record() {
  static const auto def = json::RecordDef<AiSettings>("AiSettings")
                              .field("apiKey", &AiSettings::apiKey)
                              .field("model", &AiSettings::model);
  return def;
}

// The stored key wins over the environment. One of blanks only counts as not set, and so does an
// environment value that is blank or not UTF-8. With nullopt, complete stops before it sends
// anything.
std::optional<std::string> api_key(const AiSettings& settings) {
  if (std::string stored = trimmed(settings.apiKey); !stored.empty()) return stored;
  if (const char* env = std::getenv("ANTHROPIC_API_KEY")) {
    if (util::is_utf8(env) && !trimmed(env).empty()) return std::string(env);
  }
  return std::nullopt;
}

// Only Api, Network and BadAnswer use detail, and only Api uses status. Without a default case the
// compiler can warn when a new Kind has no text; the return after the switch covers a value that
// matches no case.
std::string AiError::text() const {
  switch (kind) {
    case Kind::MissingKey:
      return "Add your Anthropic API key in the AI assistant settings (or set ANTHROPIC_API_KEY).";
    case Kind::Api:
      return "Claude API error (" + std::to_string(status) + "): " + detail;
    case Kind::Declined:
      return "Claude declined this request.";
    case Kind::Network:
      return "could not reach the Claude API: " + detail;
    case Kind::BadAnswer:
      return "could not read Claude's answer: " + detail;
  }
  return detail;
}

std::string model_of(const AiSettings& settings) {
  std::string model = trimmed(settings.model);
  return model.empty() ? std::string(kDefaultModel) : model;
}

std::string request_body(const AiSettings& settings, std::string_view system, std::string_view user,
                         std::uint32_t max_tokens) {
  json::Value body = json::Value::object();
  body["model"] = model_of(settings);
  body["max_tokens"] = max_tokens;
  body["system"] = std::string(system);
  // The nested braces make an object, {"effort": "low"}, because the inner list is a pair that
  // starts with a string.
  body["output_config"] = json::Value{{"effort", "low"}};
  body["fallbacks"] = "default";
  json::Value message = json::Value::object();
  message["role"] = "user";
  message["content"] = std::string(user);
  body["messages"] = json::Value::array({std::move(message)});
  // Texts from a response may hold bytes that are not UTF-8: they go as U+FFFD, never as a throw.
  return body.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// complete appends "/v1/messages", so trailing slashes go first: "host//" becomes "host". A value
// that is blank or only slashes falls back to kApiBase.
std::string api_base() {
  if (const char* env = std::getenv("ANTHROPIC_BASE_URL")) {
    std::string base = trimmed(env);
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (!base.empty()) return base;
  }
  return kApiBase;
}

// Joins the text blocks in order with nothing between them: text "a", a block of another type,
// then text "b" gives "ab". A part of an unexpected shape is skipped rather than thrown on, so an
// answer with no usable text comes back empty, which read_answer reports as a bad answer.
std::string answer_text(const json::Value& answer) {
  std::string text;
  if (!answer.is_object()) return text;
  auto content = answer.find("content");
  if (content == answer.end() || !content->is_array()) return text;
  for (const auto& block : *content) {
    if (!block.is_object()) continue;
    auto type = block.find("type");
    auto part = block.find("text");
    if (type == block.end() || !type->is_string() || *type != "text") continue;
    if (part == block.end() || !part->is_string()) continue;
    text += part->get_ref<const std::string&>();
  }
  return text;
}

// The order of the checks decides the error. The body is parsed first, so an HTML page sent with
// status 502 is a Network error, not an Api one. Then come the error statuses, the refusal, and
// last the empty text.
AiResult<std::string> read_answer(std::uint16_t status, std::string_view body) {
  auto parsed = json::read_text<json::Value>(body);
  if (!parsed) return AiError::network("error decoding response body: " + parsed.error().message);
  const json::Value& answer = *parsed;
  if (status >= 400) {
    const json::Value::json_pointer pointer("/error/message");
    // contains is false when a step of the path is missing, so at is reached only for a path that
    // exists.
    if (answer.contains(pointer) && answer.at(pointer).is_string()) {
      return AiError::api(status, answer.at(pointer).get<std::string>());
    }
    return AiError::api(status, "unknown error");
  }
  if (answer.is_object()) {
    auto stop = answer.find("stop_reason");
    // Checked before the text is read, so a refusal that came with some text is still reported as
    // declined.
    if (stop != answer.end() && stop->is_string() && *stop == "refusal") return AiError::declined();
  }
  std::string text = answer_text(answer);
  // Trimmed for the test only: the caller gets the text with its outer blanks.
  if (util::trim_unicode(text).empty()) return AiError::bad_answer("empty answer");
  return text;
}

// The parameters are taken by value because the coroutine is suspended while the request runs; the
// frame's own copies stay valid even if the caller's strings are gone by then.
boost::asio::awaitable<AiResult<std::string>> complete(boost::asio::any_io_executor ex, AiSettings settings,
                                                       std::string system, std::string user,
                                                       std::uint32_t max_tokens, CompleteLimits limits) {
  auto key = api_key(settings);
  if (!key) co_return AiError::missing_key();

  http::Request request;
  request.method = "POST";
  request.url = api_base() + "/v1/messages";
  request.headers = {{"x-api-key", *key},
                     {"anthropic-version", kAnthropicVersion},
                     {"anthropic-beta", kAnthropicBeta},
                     {"content-type", "application/json"}};
  request.body = resolve::BodyText{request_body(settings, system, user, max_tokens)};

  // None of the workspace's send options: the platform's defaults, one deadline for the whole
  // exchange, no cookies, no trace headers, no redirects.
  transport::SendOptions options;
  // count() drops the unit, so limits.total has to be in milliseconds to match timeoutMs.
  options.timeoutMs = static_cast<std::uint64_t>(limits.total.count());
  // A redirect is not followed, so the key in x-api-key goes to no address other than the one
  // built above.
  options.followRedirects = false;
  options.trace = false;
  options.cookies = false;
  http::SendParams params;
  params.maxBodyBytes = limits.maxAnswerBytes;
  params.userAgent = nullptr;
  params.clientHeaders = false;

  auto sent = co_await http::send_http(ex, std::move(request), std::move(options), nullptr, params);
  // A failure to get any response ends here; an HTTP error status is still a response and is
  // sorted out by read_answer.
  if (auto* failed = std::get_if<http::SendError>(&sent)) co_return AiError::network(failed->error.message);
  const auto& response = std::get<http::HttpResponse>(sent);
  // The body is then base64 text rather than the answer itself, so it must not reach the JSON
  // parser.
  if (response.bodyIsBase64) co_return AiError::network("error decoding response body: the answer is not valid UTF-8");
  co_return read_answer(response.status, response.body);
}

}  // namespace molvek::ai
