// Compact JSON-RPC texts, written straight into the reply.
#include "app/mcp/wire.hpp"

#include "app/mcp/tools.hpp"

namespace molvek_lib::mcp::server {

namespace {

/// About the bytes the compact text of `v` takes: its strings, keys and punctuation, before
/// escapes. The values here are our own answers, so their depth is bounded like the requests'.
std::size_t text_size_hint(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      return v.get_ref<const std::string&>().size() + 2;
    case json::value_t::object: {
      std::size_t n = 2;
      for (const auto& [key, value] : v.items()) n += key.size() + 4 + text_size_hint(value);
      return n;
    }
    case json::value_t::array: {
      std::size_t n = 2;
      for (const auto& value : v) n += 1 + text_size_hint(value);
      return n;
    }
    case json::value_t::binary:
      return v.get_binary().size();
    default:
      return 24;
  }
}

constexpr std::uint64_t kQuotedSubtype = 0x4a;

/// Writes `v` compactly: containers and strings here (a string a run at a time), scalars through
/// the library's serializer, so the text is the one the library writes.
void write_compact(std::string& out, const json& v) {
  switch (v.type()) {
    case json::value_t::object: {
      out += '{';
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it != v.begin()) out += ',';
        tools::append_json_string(out, it.key());
        out += ':';
        write_compact(out, it.value());
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      out += '[';
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it != v.begin()) out += ',';
        write_compact(out, *it);
      }
      out += ']';
      return;
    }
    case json::value_t::string:
      tools::append_json_string(out, v.get_ref<const std::string&>());
      return;
    case json::value_t::binary:
      if (v.get_binary().has_subtype() && v.get_binary().subtype() == kQuotedSubtype) {
        out.append(reinterpret_cast<const char*>(v.get_binary().data()), v.get_binary().size());
        return;
      }
      break;
    default:
      break;
  }
  nlohmann::detail::serializer<json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            json::error_handler_t::replace);
  writer.dump(v, false, false, 0);
}

}  // namespace

/// Appends the compact text of `v` to `out` with the room reserved once: a megabyte of tool text
/// goes straight into the reply, not through a string that grows by copies and is then copied.
void append_compact(std::string& out, const json& v) {
  const std::size_t hint = text_size_hint(v);
  out.reserve(out.size() + hint + hint / 8 + 64);
  write_compact(out, v);
}

std::string compact(const json& v) {
  std::string out;
  append_compact(out, v);
  return out;
}

json error_body(int code, std::string_view message, json id) {
  json e = json::object();
  e["jsonrpc"] = "2.0";
  e["id"] = std::move(id);
  e["error"] = json{{"code", code}, {"message", message}};
  return e;
}

json quoted_text(const std::string& literal) {
  return json::binary(json::binary_t::container_type(literal.begin(), literal.end()), kQuotedSubtype);
}

bool is_reply(const json& message) { return message.contains("result") || message.contains("error"); }

}  // namespace molvek_lib::mcp::server
