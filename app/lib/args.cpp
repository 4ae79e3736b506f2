/*
 * Turns the JSON payload of a command call into typed C++ values, or into an error whose text the
 * caller can answer with. Small readers look at one JSON value and know neither its key nor its
 * command, so they fail with a bare reason. The argument functions pair such a reader with a key
 * and hand both to the shared decoding helpers. Looking up a member is a separate step, with one
 * variant where absence is an error and one where it is a normal result. Channel ids arrive as
 * prefixed text and are parsed by hand before the call is asked for the channel.
 */
#include "app/lib/args.hpp"

#include <charconv>
#include <limits>

#include "app/lib/json_reasons.hpp"

namespace molvek_lib::commands {

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The views are only read during the call, so temporaries in the argument list are fine.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

Error wrapped(const Call& call, std::string_view key, std::string_view reason) {
  return invalid_args(call, key, reason);
}

// Kept apart from the missing-key error: with a bytes payload there is no JSON to search, so even
// an optional key fails this way.
Error bytes_payload(const Call& call, std::string_view key) {
  return wrapped(call, key,
                 concat({"command ", call.command(), " expected a value for key ", key,
                         " but the IPC call used a bytes payload"}));
}

template <class T>
Result<T> reason(std::string text) {
  return Error{Errc::invalid_input, std::move(text), {}};
}

Result<std::string> read_text(const json& v) {
  if (!v.is_string()) return reason<std::string>(reasons::invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> read_bool(const json& v) {
  if (!v.is_boolean()) return reason<bool>(reasons::invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::vector<std::string>> read_text_list(const json& v) {
  if (!v.is_array()) return reason<std::vector<std::string>>(reasons::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // The reason describes the offending item, not the list: ["a", 5] fails with "invalid type:
    // integer `5`, expected a string". One bad item rejects the whole list, while an empty array
    // is a valid empty list.
    if (!item.is_string()) return reason<std::vector<std::string>>(reasons::invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Unsigned integers of a fixed width: no rounding, no conversion from text.
template <class U>
Result<U> read_unsigned(const json& v, std::string_view expected) {
  // Must be tested before is_number_integer, which is also true for unsigned numbers.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // The value is read at 64 bits first so that the range check sees it before narrowing: for
    // u16, 65535 passes and 65536 is an invalid value instead of wrapping to 0.
    if (n > std::numeric_limits<U>::max()) return reason<U>(reasons::invalid_value(v, expected));
    return static_cast<U>(n);
  }
  if (v.is_number_integer()) return reason<U>(reasons::invalid_value(v, expected));  // negative
  // Floats land here even when whole, so 7.0 is an invalid type, as is the string "7".
  return reason<U>(reasons::invalid_type(v, expected));
}

}  // namespace

Error invalid_args(const Call& call, std::string_view key, std::string_view why) {
  return Error{Errc::invalid_input,
               concat({"invalid args `", key, "` for command `", call.command(), "`: ", why}),
               {}};
}

// The pointer refers into the call's own payload and is good only as long as that payload is. A
// member that is null counts as present here; a payload that is not an object is reported as a
// missing key.
Result<const json*> required_member(const Call& call, std::string_view key) {
  const json* payload = call.payload_json();
  if (!payload) return bytes_payload(call, key);
  if (payload->is_object()) {
    auto it = payload->find(key);
    if (it != payload->end()) return &*it;
  }
  return wrapped(call, key, concat({"command ", call.command(), " missing required key ", key}));
}

Result<const json*> optional_member(const Call& call, std::string_view key) {
  const json* payload = call.payload_json();
  if (!payload) return bytes_payload(call, key);
  // A null pointer inside a successful result means "not given", which callers must tell apart
  // from an error.
  if (!payload->is_object()) return static_cast<const json*>(nullptr);
  auto it = payload->find(key);
  // An explicit null is treated like an absent key.
  if (it == payload->end() || it->is_null()) return static_cast<const json*>(nullptr);
  return &*it;
}

Result<std::string> text_arg(const Call& call, std::string_view key) {
  return decode_arg<std::string>(call, key, read_text);
}
Result<std::optional<std::string>> optional_text_arg(const Call& call, std::string_view key) {
  return decode_optional_arg<std::string>(call, key, read_text);
}
Result<bool> bool_arg(const Call& call, std::string_view key) {
  return decode_arg<bool>(call, key, read_bool);
}
Result<std::optional<bool>> optional_bool_arg(const Call& call, std::string_view key) {
  return decode_optional_arg<bool>(call, key, read_bool);
}
Result<std::vector<std::string>> text_list_arg(const Call& call, std::string_view key) {
  return decode_arg<std::vector<std::string>>(call, key, read_text_list);
}
Result<std::uint16_t> u16_arg(const Call& call, std::string_view key) {
  return decode_arg<std::uint16_t>(call, key, [](const json& v) { return read_unsigned<std::uint16_t>(v, "u16"); });
}
Result<std::optional<std::uint16_t>> optional_u16_arg(const Call& call, std::string_view key) {
  return decode_optional_arg<std::uint16_t>(call, key,
                                            [](const json& v) { return read_unsigned<std::uint16_t>(v, "u16"); });
}
Result<std::uint64_t> u64_arg(const Call& call, std::string_view key) {
  return decode_arg<std::uint64_t>(call, key, [](const json& v) { return read_unsigned<std::uint64_t>(v, "u64"); });
}
Result<std::optional<std::uint64_t>> iterations_arg(const Call& call) {
  return decode_optional_arg<std::uint64_t>(call, "iterations",
                                            [](const json& v) { return read_unsigned<std::uint64_t>(v, "u64"); });
}
Result<json> value_arg(const Call& call, std::string_view key) {
  // The return type is spelled out because a plain lambda would return json, not a Result; this
  // reader accepts any value unchanged.
  return decode_arg<json>(call, key, [](const json& v) -> Result<json> { return v; });
}

std::optional<std::uint32_t> parse_channel_id(std::string_view text) {
  // substr clamps its length, so text shorter than the prefix just compares unequal. Once this
  // passes, the substr below cannot start past the end.
  if (text.substr(0, kChannelPrefix.size()) != kChannelPrefix) return std::nullopt;
  std::string_view id = text.substr(kChannelPrefix.size());
  // from_chars takes no plus sign, so one is removed here: "+7" reads as 7, "+" is left empty and
  // "++7" fails the digit check.
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  // With only digits left, overflow is the remaining way to fail: 4294967295 is read, 4294967296
  // is not.
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
  if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;  // beyond 32 bits
  return value;
}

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

Error state_not_managed(const Call& call, std::string_view key) {
  // Internal rather than invalid_input, since no change to the arguments would help.
  return Error{Errc::internal,
               concat({"state not managed for field `", key, "` on command `", call.command(),
                       "`. You must call `.manage()` before using this command"}),
               {}};
}

}  // namespace molvek_lib::commands
