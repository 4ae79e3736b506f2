// Readers of tool arguments: request fields, variables, names, auth and checks.
#include "app/mcp/tools.hpp"
#include "core/model/key_value.hpp"
#include "core/util/text.hpp"

namespace molvek_lib::mcp::tools {

namespace model = molvek::model;
using molvek::Errc;
using molvek::make_error;

namespace {

// Turns the JSON arguments of a tool call into typed values and request edits. Lookups share one
// helper, for which a null member, or arguments that are no object, count as absent. The readers
// returning an optional give nothing for a wrong type, while those returning a Result or Status
// answer invalid_input with the argument's name.
const json* member(const json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

// A string is taken without quotes, other values as compact JSON: 5 gives "5", true gives "true".
// Invalid UTF-8 is replaced, where the default handler would throw.
std::string text_of(const json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// Text that is blank after trimming counts as missing, so required_str refuses it too.
std::optional<std::string> text_arg(const json& args, std::string_view name) {
  const json* v = member(args, name);
  if (!v || !v->is_string()) return std::nullopt;
  auto t = molvek::util::trim_unicode(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// 7 is read; -1, 7.5 and the string "7" give nothing.
std::optional<std::uint64_t> count_arg(const json& args, std::string_view name) {
  const json* v = member(args, name);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

molvek::Result<std::string> required_str(const json& args, std::string_view name) {
  if (auto t = text_arg(args, name)) return *t;
  return make_error(Errc::invalid_input, "`" + std::string(name) + "` is required");
}

// Edits the request in place, field by field; absent arguments leave their field alone. An error
// in `headers` returns after method and url were already written.
molvek::Status apply_request_args(model::HttpRequest& request, const json& args) {
  if (auto method = text_arg(args, "method")) request.method = molvek::util::upper_ascii(*method);
  if (auto url = text_arg(args, "url")) {
    // The query parameters are replaced along with the URL, not merged with the old ones.
    auto split = model::split_url(*url);
    request.url = split.base;
    request.params = split.params;
  }
  if (const json* headers = member(args, "headers")) {
    if (!headers->is_object()) return make_error(Errc::invalid_input, "`headers` must be an object of names and values");
    for (const auto& [name, value] : headers->items()) {
      // Drops every header of that name in any case first, so "accept" replaces an existing
      // "Accept" instead of joining it.
      std::erase_if(request.headers, [&](const model::KeyValue& h) { return molvek::util::iequals_ascii(h.key, name); });
      request.headers.push_back(model::KeyValue{name, text_of(value), true});
    }
  }
  if (const json* body = member(args, "json")) {
    std::string content;
    // A string that already is JSON text is kept as written: "[1, 2]" becomes an array body. Other
    // text, such as hello, is dumped as a quoted JSON string.
    if (body->is_string() && json::accept(body->get_ref<const std::string&>())) {
      content = body->get<std::string>();
    } else {
      content = body->dump(2, ' ', false, json::error_handler_t::replace);
    }
    request.body = model::BodyJson{std::move(content)};
    // Returning here makes `json` win when `body` is given as well.
    return {};
  }
  if (const json* body = member(args, "body"); body && body->is_string()) {
    // Checked after the headers above were merged, so a Content-Type from this call counts; a
    // disabled one does not.
    bool has_type = false;
    for (const auto& h : request.headers) has_type = has_type || (h.enabled && molvek::util::iequals_ascii(h.key, "Content-Type"));
    model::BodyRaw raw;
    raw.content = body->get<std::string>();
    raw.content_type = has_type ? std::string() : std::string("text/plain");
    request.body = std::move(raw);
  }
  return {};
}

// Later layers overwrite earlier ones: a name set to a in the collection, b in the environment and
// c in the arguments ends as c. Either pointer may be null.
molvek::Result<molvek::Variables> variables_arg(const model::Collection* collection, const Environment* environment,
                                                const json& args) {
  molvek::Variables vars;
  if (collection) {
    for (auto& [k, v] : model::enabled_map(collection->variables)) vars[k] = v;
  }
  if (environment) {
    for (auto& [k, v] : model::enabled_map(environment->variables)) vars[k] = v;
  }
  if (const json* given = member(args, "variables")) {
    if (!given->is_object()) return make_error(Errc::invalid_input, "`variables` must be an object of names and values");
    for (const auto& [k, v] : given->items()) vars[k] = text_of(v);
  }
  return vars;
}

std::optional<std::string> name_arg(const json& args) { return text_arg(args, "name"); }

molvek::Result<model::Auth> auth_arg(const json& value) {
  auto auth = model::Auth::from_value(value);
  if (!auth) return make_error(Errc::invalid_input, "`auth`: " + auth.error().message);
  return std::move(*auth);
}

// Only absent keys are filled; one present as null stays null. Entries that are not objects pass
// through untouched.
json fill_check_defaults(json value) {
  if (!value.is_array()) return value;
  for (auto& e : value) {
    if (!e.is_object()) continue;
    if (!e.contains("enabled")) e["enabled"] = true;
    if (!e.contains("path")) e["path"] = "";
  }
  return value;
}

}  // namespace molvek_lib::mcp::tools
