#pragma once
// Argument decoders: each takes one named argument from a call's payload and yields its value or
// the command's error, with the texts the front end shows:
//   "invalid args `{key}` for command `{command}`: {reason}"
//   reason "command {command} missing required key {key}" when the key is absent,
//   reason "command {command} expected a value for key {key} but the IPC call used a bytes payload",
//   otherwise the JSON reader's own reason ("invalid type: string \"7\", expected u64" ...).
// A body decodes its arguments (and looks up its states) one by one in the order of the command
// table and returns the first failure: later arguments are then not looked at.
//
//   auto tray = commands::state_arg<tray::Tray>(call, "tray");
//   if (!tray) return tray.error();
//   auto enabled = commands::bool_arg(call, "enabled");
//   if (!enabled) return enabled.error();
//
// All decoders are pure: they read the payload only, hold no state and may run on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/call.hpp"
#include "core/json/record.hpp"

namespace molvek_lib::commands {

/// The wrapped argument error: "invalid args `{key}` for command `{command}`: {reason}".
Error invalid_args(const Call& call, std::string_view key, std::string_view reason);

/// The member named exactly `key` (case-sensitive); the wrapped missing-key or bytes error otherwise.
Result<const json*> required_member(const Call& call, std::string_view key);
/// As `required_member`, but an absent key, a JSON null and a payload that is no object give
/// nullptr (none); a bytes payload still fails.
Result<const json*> optional_member(const Call& call, std::string_view key);

/// Decodes a required argument with `reader`, a callable `(const json&) -> Result<T>` whose error
/// message is the reason (the JSON kit's readers are of this shape); failures come back wrapped.
template <class T, class Reader>
Result<T> decode_arg(const Call& call, std::string_view key, Reader&& reader) {
  auto member = required_member(call, key);
  if (!member) return member.error();
  Result<T> value = reader(**member);
  if (!value) return invalid_args(call, key, value.error().message);
  return value;
}

/// Decodes an optional argument: none when absent or null, else as `decode_arg`.
template <class T, class Reader>
Result<std::optional<T>> decode_optional_arg(const Call& call, std::string_view key, Reader&& reader) {
  auto member = optional_member(call, key);
  if (!member) return member.error();
  if (*member == nullptr) return std::optional<T>{};
  Result<T> value = reader(**member);
  if (!value) return invalid_args(call, key, value.error().message);
  return std::optional<T>(std::move(*value));
}

/// Decodes a required argument with the JSON kit's reader for T (records with `json_record()`,
/// strings, booleans, unsigned integers, lists, maps of strings...).
template <class T>
Result<T> arg(const Call& call, std::string_view key) {
  return decode_arg<T>(call, key, [](const json& v) { return molvek::json::read_value<T>(v); });
}
/// Decodes an optional argument with the JSON kit's reader for T.
template <class T>
Result<std::optional<T>> optional_arg(const Call& call, std::string_view key) {
  return decode_optional_arg<T>(call, key, [](const json& v) { return molvek::json::read_value<T>(v); });
}

// Plain values. Integers: only a JSON integer that is zero or more and fits the width; a negative
// number or a 16-bit value above 65535 is an invalid value, a fraction, an exponent, an integer
// beyond 64 bits and anything that is not a number (also a string of digits) an invalid type.
Result<std::string> text_arg(const Call& call, std::string_view key);
Result<std::optional<std::string>> optional_text_arg(const Call& call, std::string_view key);
Result<bool> bool_arg(const Call& call, std::string_view key);
Result<std::optional<bool>> optional_bool_arg(const Call& call, std::string_view key);
Result<std::vector<std::string>> text_list_arg(const Call& call, std::string_view key);
Result<std::uint16_t> u16_arg(const Call& call, std::string_view key);
Result<std::optional<std::uint16_t>> optional_u16_arg(const Call& call, std::string_view key);
Result<std::uint64_t> u64_arg(const Call& call, std::string_view key);
/// iterations of `run_collection`: an optional unsigned 64-bit integer.
Result<std::optional<std::uint64_t>> iterations_arg(const Call& call);
/// Any JSON value under a required key, unchanged (the front end's workspace).
Result<json> value_arg(const Call& call, std::string_view key);

/// A channel argument: a JSON string "__CHANNEL__:" + optional "+" + decimal digits fitting 32 bits.
/// A missing key or a value that is not a string gives the wrapped "invalid args" error; a malformed
/// string gives, unwrapped, "invalid channel value `{}`, expected a string in the `__CHANNEL__:ID` format".
Result<Channel> channel_arg(const Call& call, std::string_view key);
inline Result<Channel> event_channel_arg(const Call& call) { return channel_arg(call, "onEvent"); }
inline Result<Channel> result_channel_arg(const Call& call) { return channel_arg(call, "onResult"); }
inline Result<Channel> tick_channel_arg(const Call& call) { return channel_arg(call, "onTick"); }

/// Parses the id of a channel string; nullopt when the text is not in the "__CHANNEL__:ID" format.
std::optional<std::uint32_t> parse_channel_id(std::string_view text);

/// "state not managed for field `{key}` on command `{command}`. You must call `.manage()` before
/// using this command".
Error state_not_managed(const Call& call, std::string_view key);

/// The application state of type T, named `key` in the error text. The pointer stays valid for the
/// life of the process.
template <class T>
Result<T*> state_arg(const Call& call, std::string_view key) {
  T* state = call.find_state<T>();
  if (!state) return state_not_managed(call, key);
  return state;
}

}  // namespace molvek_lib::commands
