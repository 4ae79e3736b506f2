// Sessions, the status pushed to the page, the workspace copy and agent edits.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/mcp/mcp.hpp"
#include "core/workspace/agent_edit.hpp"
#include "core/util/random.hpp"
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

std::string open_session(Mcp& state, const std::string& client, bool batchless) {
  std::string id = molvek::util::random_hex(16);
  auto forgotten = state.sessions.add(id, client, batchless);
  if (!forgotten.empty()) {
    std::lock_guard lock(state.mutex);
    for (const auto& gone : forgotten) state.trusted.erase(gone);
  }
  return id;
}

bool session_batchless(Mcp& state, const std::string& session) { return state.sessions.batchless(session); }

std::string session_client(Mcp& state, const std::optional<std::string>& session) {
  if (!session) return "Agent";
  return state.sessions.client(*session).value_or("Agent");
}

bool session_known(Mcp& state, const std::string& session) { return state.sessions.use(session); }

void end_session(Mcp& state, const std::string& session) {
  if (!state.sessions.end(session)) return;
  std::lock_guard lock(state.mutex);
  state.trusted.erase(session);
  notify_subscribers(state);
}

bool session_ended(Mcp& state, const std::string& session) { return state.sessions.ended(session); }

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

namespace {

/// The status's parts, without a number or the subscribers.
StatusCopy status_parts(const Mcp& state) {
  StatusCopy copy;
  copy.settings = state.settings;
  copy.running = state.server != nullptr;
  copy.error = state.error;
  for (const auto& [session, client] : state.trusted) copy.trusted.push_back(client);
  std::sort(copy.trusted.begin(), copy.trusted.end());
  copy.trusted.erase(std::unique(copy.trusted.begin(), copy.trusted.end()), copy.trusted.end());
  copy.activity = state.activity;
  copy.pending = json::array();
  for (const auto& p : state.pending) copy.pending.push_back(to_json(p.approval));
  return copy;
}

json status_value(StatusCopy copy) {
  json activity = json::array();
  for (auto it = copy.activity.rbegin(); it != copy.activity.rend(); ++it) activity.push_back(to_json(*it));
  json status;
  status["settings"] = molvek::json::to_value(copy.settings);
  status["running"] = copy.running;
  status["url"] = "http://127.0.0.1:" + std::to_string(copy.settings.port) + "/mcp";
  status["error"] = copy.error ? json(*copy.error) : json(nullptr);
  status["stdioCommand"] = stdio_command();
  status["trusted"] = std::move(copy.trusted);
  status["activity"] = std::move(activity);
  status["pending"] = std::move(copy.pending);
  return status;
}

/// Sends `status`, numbered `seq`, unless a later one went out first; the channels that failed.
/// The caller holds `status_sends`.
std::vector<commands::Channel> send_in_order(Mcp& state, std::uint64_t seq, const json& status,
                                             const std::vector<commands::Channel>& subscribers) {
  std::vector<commands::Channel> failed;
  if (seq <= state.statusSent) return failed;
  state.statusSent = seq;
  for (const auto& channel : subscribers) {
    if (!channel.send(status)) failed.push_back(channel);
  }
  return failed;
}

/// Caller holds the lock.
void drop_subscribers(Mcp& state, const std::vector<commands::Channel>& failed) {
  std::erase_if(state.subscribers, [&](const commands::Channel& c) {
    return std::find(failed.begin(), failed.end(), c) != failed.end();
  });
}

}  // namespace

json status_snapshot(const Mcp& state) { return status_value(status_parts(state)); }

StatusCopy copy_status(Mcp& state) {
  StatusCopy copy = status_parts(state);
  copy.seq = ++state.statusCopied;
  copy.subscribers = state.subscribers;
  return copy;
}

void notify_subscribers(Mcp& state) {
  if (state.subscribers.empty()) return;
  StatusCopy copy = copy_status(state);
  const std::uint64_t seq = copy.seq;
  json status = status_value(std::move(copy));
  std::lock_guard sends(state.status_sends);
  drop_subscribers(state, send_in_order(state, seq, status, state.subscribers));
}

void send_status(Mcp& state, StatusCopy copy) {
  if (copy.subscribers.empty()) return;
  const std::uint64_t seq = copy.seq;
  auto subscribers = std::move(copy.subscribers);
  json status = status_value(std::move(copy));
  std::vector<commands::Channel> failed;
  {
    std::lock_guard sends(state.status_sends);
    failed = send_in_order(state, seq, status, subscribers);
  }
  if (failed.empty()) return;
  std::lock_guard lock(state.mutex);
  drop_subscribers(state, failed);
}

namespace {

std::shared_ptr<const WorkspaceView> current_workspace(Mcp& state) { return state.workspace->get(); }

/// `current` with its LIST as ITEMS becomes the current version; the caller holds the
/// workspace's writes(). The version it replaces is let go of after the lock, since freeing a
/// large workspace takes a while. An edit of a list other than the collections shares
/// `current`'s collections and what was read and written of them.
std::shared_ptr<const WorkspaceView> publish_list(Mcp& state, const WorkspaceView& current, const std::string& list, json items) {
  return state.workspace->publish(WorkspaceView::with_list(current, list, std::move(items)));
}

const json& id_of(const json& v) {
  static const json null = nullptr;
  if (!v.is_object()) return null;
  auto it = v.find("id");
  return it == v.end() ? null : *it;
}

/// The position of the element of ITEMS whose id is `id`; none when ITEMS is none or holds no
/// such element.
std::optional<std::size_t> find_item(const json* items, const json& id) {
  if (!items) return std::nullopt;
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (id_of((*items)[i]) == id) return i;
  }
  return std::nullopt;
}

void emit_change(commands::Host& host, json edit, std::uint64_t seq) {
  edit["seq"] = seq;
  try {
    host.emit("mcp-change", edit);
  } catch (...) {
    // A page that cannot be reached misses the event; the workspace copy already holds it.
  }
}

json list_edit(const std::string& list, const json& item) {
  json edit = json::object();
  edit["list"] = list;
  edit["item"] = item;
  return edit;
}

/// EDIT laid over `current` by the one rule becomes the current version, numbered and announced;
/// the caller holds the workspace's writes(), so the page receives the edits in the order of
/// their numbers. The version replaced is the answer, freed after the lock.
std::shared_ptr<const WorkspaceView> publish_edit(Mcp& state, commands::Host& host, const std::shared_ptr<const WorkspaceView>& current,
                                                  json edit) {
  std::shared_ptr<const WorkspaceView> replaced;
  const std::string list = molvek::workspace::list_of(edit);
  const json* items = current && !list.empty() ? current->list(list) : nullptr;
  const json& item = edit["item"];
  if (items && list == "history" && !current->history_holds(id_of(item))) {
    // A new entry goes first in a version that shares everything else with this one; the
    // entries past the history's bound are not read (kHistoryRead) and go with the page's save.
    replaced = state.workspace->publish(WorkspaceView::with_history(*current, item));
  } else if (items) {
    json next = *items;
    if (molvek::workspace::lay_over_list(next, edit)) replaced = publish_list(state, *current, list, std::move(next));
  }
  const std::uint64_t seq = state.workspace->note_agent_edit(edit);
  emit_change(host, std::move(edit), seq);
  return replaced;
}

}  // namespace

Mcp::Mcp(std::shared_ptr<CurrentWorkspace> shared)
    : liveness(std::make_shared<McpLiveness>()), workspace(shared ? std::move(shared) : std::make_shared<CurrentWorkspace>()) {
  liveness->state = this;
  // Told under the workspace's writes(), which orders it with the agents' edits and their marks
  // (an agent's mark is written before its edit is published).
  workspace->on_handed([this](const json& handed) {
    bool dropped = false;
    {
      // What the user changed since an agent wrote it is the user's again.
      std::lock_guard lock(mutex);
      AgentWrites& marks = agent_writes(*this);
      if (!marks.requests.empty() || !marks.variables.empty()) dropped = drop_user_edited_marks(marks, handed);
    }
    if (dropped) (void)save_agent_writes(*this);
  });
}

Mcp::~Mcp() {
  workspace->on_handed(nullptr);
  std::lock_guard lock(liveness->mutex);
  liveness->state = nullptr;
}

void set_workspace_snapshot(Mcp& state, const json& workspace) {
  (void)state.workspace->hand(workspace);
  state.workspace->tell();
}

molvek::Result<std::shared_ptr<const WorkspaceView>> workspace_snapshot(Mcp& state) {
  auto current = current_workspace(state);
  if (!current) {
    return molvek::make_error(molvek::Errc::not_found, "Molvek has not loaded its workspace yet. Try again in a moment.");
  }
  return current;
}

void apply_agent_edit(Mcp& state, commands::Host& host, const std::string& list, const json& item) {
  std::shared_ptr<const WorkspaceView> replaced;  // freed after the lock
  std::lock_guard writes(state.workspace->writes());
  replaced = publish_edit(state, host, current_workspace(state), list_edit(list, item));
}

namespace {

/// The element of `list` with id ID as the current version holds it, changed by CHANGE under the
/// workspace's writes(); MAKE turns the element before and after into the edit published.
molvek::Result<json> edit_element(Mcp& state, commands::Host& host, const std::string& list, const json& id,
                                  const std::function<molvek::Status(json& item)>& change,
                                  const std::function<json(const json& before, const json& after)>& make) {
  std::shared_ptr<const WorkspaceView> replaced;  // freed after the lock
  std::lock_guard writes(state.workspace->writes());
  auto current = current_workspace(state);
  const json* items = current ? current->list(list) : nullptr;
  auto at = find_item(items, id);
  if (!at) {
    return molvek::make_error(molvek::Errc::not_found, "It was removed in Molvek while the user decided, so nothing was changed.");
  }
  json changed = (*items)[*at];
  if (auto st = change(changed); !st) return st.error();
  replaced = publish_edit(state, host, current, make((*items)[*at], changed));
  return changed;
}

}  // namespace

molvek::Result<json> edit_agent_item(Mcp& state, commands::Host& host, const std::string& list, const json& id,
                                     const std::function<molvek::Status(json& item)>& change) {
  return edit_element(state, host, list, id, change, [&list](const json&, const json& after) { return list_edit(list, after); });
}

molvek::Result<json> edit_agent_request(Mcp& state, commands::Host& host, const std::string& collection_id, const std::string& request_id,
                                        const std::function<molvek::Status(json& collection)>& change) {
  return edit_element(state, host, "collections", json(collection_id), change, [&request_id](const json& before, const json& after) {
    json request;
    for (const auto& r : after.value("requests", json::array())) {
      if (r.is_object() && r.value("id", json()) == request_id) request = r;
    }
    return molvek::workspace::request_edit(before, request, after.value("folders", json::array()));
  });
}

molvek::Result<json> edit_agent_variable(Mcp& state, commands::Host& host, const json& environment_id, const std::string& key,
                                         const std::function<molvek::Status(json& environment)>& change) {
  return edit_element(state, host, "environments", environment_id, change, [&key](const json& before, const json& after) {
    json row;
    for (const auto& r : after.value("variables", json::array())) {
      if (r.is_object() && r.value("key", json()) == key) {
        row = r;
        break;
      }
    }
    return molvek::workspace::variable_edit(before, row);
  });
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
