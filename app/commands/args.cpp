/*
 * Finds named arguments in a call's payload and turns failures into the texts the front end shows.
 * required_member and optional_member do the lookup, the templates in the header run a JSON reader
 * on what they find, and the typed functions here fix the type for those templates. Channels add a
 * second step, in which the decoded string is parsed into an id and the call is asked for that
 * channel.
 */
#include "app/commands/args.hpp"

#include <charconv>

#include "core/json/record.hpp"

namespace molvek_lib::commands {

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Copies the parts into a new string, so the views need to live only until it returns.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

Error wrapped(const Call& call, std::string_view key, std::string_view reason) {
  return invalid_args(call, key, reason);
}

// For a call without a JSON payload. The reason names the command and the key again, inside a
// wrapper that already names both.
Error bytes_payload(const Call& call, std::string_view key) {
  return wrapped(call, key,
                 concat({"command ", call.command(), " expected a value for key ", key,
                         " but the IPC call used a bytes payload"}));
}

}  // namespace

Error invalid_args(const Call& call, std::string_view key, std::string_view why) {
  return molvek::json::invalid_args(key, call.command(), why);
}

// A JSON null under the key counts as present; the reader then decides whether null fits the type.
// A payload that is no object is reported like a missing key. The pointer leads into the call's
// own payload and must not outlive it.
Result<const json*> required_member(const Call& call, std::string_view key) {
  const json* payload = call.payload_json();
  if (!payload) return bytes_payload(call, key);
  if (payload->is_object()) {
    auto it = payload->find(key);
    if (it != payload->end()) return &*it;
  }
  return wrapped(call, key, concat({"command ", call.command(), " missing required key ", key}));
}

// There are three outcomes: an error, a null pointer for no value, and a pointer to the value.
// Callers must test the Result first and the pointer second.
Result<const json*> optional_member(const Call& call, std::string_view key) {
  const json* payload = call.payload_json();
  if (!payload) return bytes_payload(call, key);
  if (!payload->is_object()) return static_cast<const json*>(nullptr);
  auto it = payload->find(key);
  if (it == payload->end() || it->is_null()) return static_cast<const json*>(nullptr);
  return &*it;
}

Result<std::string> text_arg(const Call& call, std::string_view key) {
  return arg<std::string>(call, key);
}
Result<std::optional<std::string>> optional_text_arg(const Call& call, std::string_view key) {
  return optional_arg<std::string>(call, key);
}
Result<bool> bool_arg(const Call& call, std::string_view key) {
  return arg<bool>(call, key);
}
Result<std::optional<bool>> optional_bool_arg(const Call& call, std::string_view key) {
  return optional_arg<bool>(call, key);
}
Result<std::vector<std::string>> text_list_arg(const Call& call, std::string_view key) {
  return arg<std::vector<std::string>>(call, key);
}
Result<std::uint16_t> u16_arg(const Call& call, std::string_view key) {
  return arg<std::uint16_t>(call, key);
}
Result<std::optional<std::uint16_t>> optional_u16_arg(const Call& call, std::string_view key) {
  return optional_arg<std::uint16_t>(call, key);
}
Result<std::uint64_t> u64_arg(const Call& call, std::string_view key) {
  return arg<std::uint64_t>(call, key);
}
Result<std::optional<std::uint64_t>> iterations_arg(const Call& call) {
  return optional_arg<std::uint64_t>(call, "iterations");
}
Result<json> value_arg(const Call& call, std::string_view key) {
  return arg<json>(call, key);
}

std::optional<std::uint32_t> parse_channel_id(std::string_view text) {
  // substr cuts short texts instead of throwing, so a text shorter than the prefix just compares
  // unequal, and the next substr is always within range.
  if (text.substr(0, kChannelPrefix.size()) != kChannelPrefix) return std::nullopt;
  std::string_view id = text.substr(kChannelPrefix.size());
  // One plus sign is dropped: "__CHANNEL__:+7" gives 7, but "__CHANNEL__:++7" fails at the second
  // plus in the digit loop, and a lone "+" leaves an empty id.
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
  // 4294967295 is the largest id that passes; 4294967296 makes from_chars report out of range.
  if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;  // beyond 32 bits
  return value;
}

// Two kinds of failure leave here: a missing key or a non-string comes wrapped from text_arg,
// while a string in the wrong format gets its own unwrapped message.
Result<Channel> channel_arg(const Call& call, std::string_view key) {
  auto text = text_arg(call, key);
  if (!text) return text.error();
  auto id = parse_channel_id(*text);
  if (!id) {
    return Error{Errc::invalid_input,
                 concat({"invalid channel value `", *text, "`, expected a string in the `", kChannelPrefix,
                         "ID` format"}),
                 {}};
  }
  return call.channel(*id);
}

// The kind is internal, not invalid_input, and the text is unwrapped: a state comes from the
// application, not from the page's arguments.
Error state_not_managed(const Call& call, std::string_view key) {
  return Error{Errc::internal,
               concat({"state not managed for field `", key, "` on command `", call.command(),
                       "`. You must call `.manage()` before using this command"}),
               {}};
}

}  // namespace molvek_lib::commands
