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

constexpr std::uint64_t kSplicedSubtype = 0x4a;

/// Where the marker of spliced_text() goes: the literal written in its place, or (with `at`) its
/// place noted and nothing written, for the transport to send the shared literal there.
struct Splice {
  const std::string* literal = nullptr;
  std::size_t* at = nullptr;
};

/// Writes `v` compactly: containers and strings here (a string a run at a time), scalars through
/// the library's serializer, so the text is the one the library writes.
void write_compact(std::string& out, const json& v, const Splice& splice) {
  switch (v.type()) {
    case json::value_t::object: {
      out += '{';
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it != v.begin()) out += ',';
        tools::append_json_string(out, it.key());
        out += ':';
        write_compact(out, it.value(), splice);
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      out += '[';
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it != v.begin()) out += ',';
        write_compact(out, *it, splice);
      }
      out += ']';
      return;
    }
    case json::value_t::string:
      tools::append_json_string(out, v.get_ref<const std::string&>());
      return;
    case json::value_t::binary:
      if (v.get_binary().has_subtype() && v.get_binary().subtype() == kSplicedSubtype) {
        if (splice.at) {
          *splice.at = out.size();
        } else if (splice.literal) {
          out += *splice.literal;
        }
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
void append_compact(std::string& out, const json& v, const std::string* spliced) {
  std::size_t hint = text_size_hint(v) + (spliced ? spliced->size() : 0);
  out.reserve(out.size() + hint + hint / 8 + 64);
  write_compact(out, v, Splice{spliced, nullptr});
}

SplicedText compact_spliced(const json& v, std::shared_ptr<const std::string> spliced) {
  SplicedText out;
  out.text.reserve(text_size_hint(v) + 64);
  std::size_t at = 0;
  write_compact(out.text, v, Splice{nullptr, &at});
  if (spliced) {
    out.spliced = std::move(spliced);
    out.at = at;
  }
  return out;
}

std::string whole_text(const SplicedText& t) {
  if (!t.spliced) return t.text;
  std::string out;
  out.reserve(t.text.size() + t.spliced->size());
  out.append(t.text, 0, t.at);
  out += *t.spliced;
  out.append(t.text, t.at);
  return out;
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

json spliced_text() { return json::binary(json::binary_t::container_type{}, kSplicedSubtype); }

bool is_reply(const json& message) { return message.contains("result") || message.contains("error"); }

}  // namespace molvek_lib::mcp::server
