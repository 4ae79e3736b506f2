// "mcp.json": the strict reader, the writer, the once-per-process load and the token.
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app/mcp/mcp.hpp"
#include "core/resolve/uuid.hpp"
#include "core/util/files.hpp"
#include "core/util/paths.hpp"
#include "core/util/random.hpp"
#include "core/util/text.hpp"

namespace molvek_lib::mcp {

namespace mj = molvek::json;
using molvek::Errc;
using molvek::make_error;

// Reads and writes the MCP settings as a small JSON file, and makes sure a token exists before the
// settings count as loaded. Reading is forgiving at the file level: a missing, oversized or
// unparsable file gives default settings instead of an error. Writing builds the text by hand and
// replaces the file with owner-only permissions. The first successful load sets a flag that later
// loads return on at once; other code takes a copy of the settings under the state's mutex.
mj::Names json_enum_names(Access) {
  static constexpr std::string_view names[] = {"read", "ask", "write"};
  return names;
}

const mj::RecordDef<Settings>& Settings::json_record() {
  static const auto def = mj::RecordDef<Settings>("Settings")
                              .field("enabled", &Settings::enabled)
                              .field("port", &Settings::port)
                              .field("token", &Settings::token)
                              .field("access", &Settings::access)
                              .field("revealSecrets", &Settings::revealSecrets);
  return def;
}

molvek::Result<std::filesystem::path> settings_dir(const Mcp& state) {
  // The override is returned as it stands; the absolute-path check covers only the default
  // directory, where a relative path would depend on the process's working directory.
  if (state.dir_override) return *state.dir_override;
  auto dir = molvek::util::data_dir();
  if (!dir.is_absolute()) return make_error(Errc::not_found, "unknown path");
  return dir;
}

molvek::Result<Settings> parse_settings(std::string_view text) {
  // The kit also reads a record from an array of its fields; the file must be an object.
  auto body = molvek::util::trim_ascii(text);
  if (body.empty() || body.front() != '{') return make_error(Errc::invalid_input, "not a JSON object");
  return mj::read_text<Settings>(text);
}

Settings load_settings(const std::filesystem::path& dir) {
  // Bounded: a settings file is a few hundred bytes; a huge or odd file counts as broken.
  int fd = ::open((dir / "mcp.json").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  auto text = molvek::util::read_regular(fd, 64 * 1024);
  if (!text) return {};
  auto parsed = parse_settings(*text);
  return parsed ? *parsed : Settings{};
}

std::string settings_text(const Settings& s) {
  // The enum value is used as an index, so the name table must keep the order of Access's values.
  json access = std::string(json_enum_names(Access{})[static_cast<int>(s.access)]);
  std::string out = "{\n";
  out += "  \"enabled\": " + std::string(s.enabled ? "true" : "false") + ",\n";
  out += "  \"port\": " + std::to_string(s.port) + ",\n";
  // Dumping through the JSON library escapes quotes and control characters; the replace handler
  // substitutes invalid UTF-8, where the default one would throw.
  out += "  \"token\": " + json(s.token).dump(-1, ' ', false, json::error_handler_t::replace) + ",\n";
  out += "  \"access\": " + access.dump() + ",\n";
  out += "  \"revealSecrets\": " + std::string(s.revealSecrets ? "true" : "false") + "\n";
  out += "}";
  return out;
}

molvek::Status save_private_file(const std::filesystem::path& dir, std::string_view name, std::string_view text,
                                 std::string_view what) {
  // A directory that already exists is no error here, so ec is set only when it could not be made.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return make_error(Errc::io, std::string(what) + ": " + ec.message());
  molvek::util::ReplaceOptions opts;
  opts.mode = 0600;
  auto st = molvek::util::replace_file(dir / name, text, opts);
  if (!st) {
    // The system's own message is preferred when an OS error number was recorded; zero falls back
    // to the helper's text.
    std::string why = st.error().osError ? std::error_code(st.error().osError, std::system_category()).message()
                                         : st.error().message;
    return make_error(Errc::io, std::string(what) + ": " + why);
  }
  return {};
}

molvek::Status save_settings(const std::filesystem::path& dir, const Settings& settings) {
  return save_private_file(dir, "mcp.json", settings_text(settings), "Saving MCP settings");
}

// Sets loaded only once a token is present and, if newly made, saved. After a failed save the next
// call therefore reads the disk again and draws another token. Takes no lock itself.
molvek::Status ensure_settings_loaded(Mcp& state) {
  if (state.loaded) return {};
  auto dir = settings_dir(state);
  if (!dir) return dir.error();
  state.settings = load_settings(*dir);
  if (!state.settings.token.empty()) {
    state.loaded = true;
    return {};
  }
  state.settings.token = molvek::util::random_hex(kTokenBytes);
  if (auto st = save_settings(*dir, state.settings); !st) return st;
  state.loaded = true;
  return {};
}

Settings settings_snapshot(Mcp& state) {
  std::lock_guard lock(state.mutex);
  return state.settings;
}

bool reveal_secrets_enabled(Mcp& state) { return settings_snapshot(state).revealSecrets; }


std::string new_id() { return molvek::resolve::uuid_text(molvek::resolve::random_uuid()); }

}  // namespace molvek_lib::mcp
