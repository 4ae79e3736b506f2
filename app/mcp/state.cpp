// Sessions, the status pushed to the page, the workspace copy and agent edits.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/mcp/mcp.hpp"
#include "core/util/utf8.hpp"

namespace molvek_lib::mcp {

namespace {

std::string stdio_command() {
  if (const char* image = std::getenv("APPIMAGE"); image && *image) return molvek::util::lossy_utf8(image);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "molvek";
  return molvek::util::lossy_utf8(exe.string());
}

}  // namespace

std::string open_session(Mcp& state, const std::string& client) {
  std::string id = random_hex().substr(0, 32);
  std::lock_guard lock(state.mutex);
  if (state.sessions.insert_or_assign(id, client).second) state.sessionOrder.push_back(id);
  while (state.sessionOrder.size() > kSessionLimit) {
    state.sessions.erase(state.sessionOrder.front());
    state.trusted.erase(state.sessionOrder.front());
    state.sessionOrder.pop_front();
  }
  return id;
}

std::string session_client(Mcp& state, const std::optional<std::string>& session) {
  if (!session) return "Agent";
  std::lock_guard lock(state.mutex);
  auto it = state.sessions.find(*session);
  return it == state.sessions.end() ? "Agent" : it->second;
}

bool session_known(Mcp& state, const std::string& session) {
  std::lock_guard lock(state.mutex);
  return state.sessions.count(session) != 0;
}

json to_json(const PendingApproval& a) {
  json env = nullptr;
  if (a.env) {
    env = json::object();
    env["name"] = a.env->name;
    env["color"] = a.env->color ? json(*a.env->color) : json(nullptr);
    env["protected"] = a.env->isProtected;
  }
  return json{{"id", a.id},         {"client", a.client}, {"tool", a.tool},
              {"title", a.title},   {"detail", a.detail}, {"env", env},
              {"destructive", a.destructive}, {"canTrust", a.canTrust}};
}

json to_json(const ActivityEntry& e) {
  return json{{"id", e.id},           {"at", e.at},
              {"client", e.client},   {"tool", e.tool},
              {"summary", e.summary}, {"outcome", e.outcome},
              {"error", e.error ? json(*e.error) : json(nullptr)}, {"write", e.write}};
}

json status_snapshot(const Mcp& state) {
  std::vector<std::string> trusted;
  for (const auto& [session, client] : state.trusted) trusted.push_back(client);
  std::sort(trusted.begin(), trusted.end());
  trusted.erase(std::unique(trusted.begin(), trusted.end()), trusted.end());
  json activity = json::array();
  for (auto it = state.activity.rbegin(); it != state.activity.rend(); ++it) activity.push_back(to_json(*it));
  json pending = json::array();
  for (const auto& p : state.pending) pending.push_back(to_json(p.approval));
  json status;
  status["settings"] = molvek::json::to_value(state.settings);
  status["running"] = state.server != nullptr;
  status["url"] = "http://127.0.0.1:" + std::to_string(state.settings.port) + "/mcp";
  status["error"] = state.error ? json(*state.error) : json(nullptr);
  status["stdioCommand"] = stdio_command();
  status["trusted"] = trusted;
  status["activity"] = std::move(activity);
  status["pending"] = std::move(pending);
  return status;
}

void notify_subscribers(Mcp& state) {
  if (state.subscribers.empty()) return;
  json status = status_snapshot(state);
  std::vector<commands::Channel> kept;
  for (auto& channel : state.subscribers) {
    if (channel.send(status)) kept.push_back(channel);
  }
  state.subscribers = std::move(kept);
}

void set_workspace_snapshot(Mcp& state, const json& workspace) {
  json copy = workspace;
  std::lock_guard lock(state.mutex);
  state.workspace = std::move(copy);
}

molvek::Result<json> workspace_snapshot(Mcp& state) {
  std::lock_guard lock(state.mutex);
  if (!state.workspace) {
    return molvek::make_error(molvek::Errc::not_found, "Molvek has not loaded its workspace yet. Try again in a moment.");
  }
  return *state.workspace;
}

namespace {

const json& id_of(const json& v) {
  static const json null = nullptr;
  if (!v.is_object()) return null;
  auto it = v.find("id");
  return it == v.end() ? null : *it;
}

void emit_change(commands::Host& host, const std::string& list, const json& item) {
  json payload;
  payload["list"] = list;
  payload["item"] = item;
  try {
    host.emit("mcp-change", payload);
  } catch (...) {
    // A page that cannot be reached misses the event; the workspace copy already holds it.
  }
}

}  // namespace

void apply_agent_edit(Mcp& state, commands::Host& host, const std::string& list, const json& item) {
  {
    std::lock_guard lock(state.mutex);
    if (state.workspace && state.workspace->is_object()) {
      auto it = state.workspace->find(list);
      if (it != state.workspace->end() && it->is_array()) {
        const json& id = id_of(item);
        auto match = std::find_if(it->begin(), it->end(), [&](const json& e) { return id_of(e) == id; });
        if (match != it->end()) *match = item;
        else if (list == "history") it->insert(it->begin(), item);
        else it->push_back(item);
      }
    }
  }
  emit_change(host, list, item);
}

molvek::Result<json> edit_agent_item(Mcp& state, commands::Host& host, const std::string& list, const json& id,
                                     const std::function<molvek::Status(json& item)>& change) {
  json changed;
  {
    std::lock_guard lock(state.mutex);
    json* element = nullptr;
    if (state.workspace && state.workspace->is_object()) {
      auto it = state.workspace->find(list);
      if (it != state.workspace->end() && it->is_array()) {
        for (auto& e : *it) {
          if (id_of(e) == id) {
            element = &e;
            break;
          }
        }
      }
    }
    if (!element) {
      return molvek::make_error(molvek::Errc::not_found,
                                "It was removed in Molvek while the user decided, so nothing was changed.");
    }
    json copy = *element;
    if (auto st = change(copy); !st) return st.error();
    *element = copy;
    changed = std::move(copy);
  }
  emit_change(host, list, changed);
  return changed;
}

void append_activity(Mcp& state, ActivityEntry entry) {
  entry.id = ++state.last_activity_id;
  state.activity.push_back(std::move(entry));
  while (state.activity.size() > kActivityLimit) state.activity.pop_front();
}

std::uint64_t unix_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void AnswerCell::settle() {
  for (auto& [token, hook] : wake) hook();
  wake.clear();
}

}  // namespace molvek_lib::mcp
