// Sessions, the status pushed to the page, and agents' edits handed to the workspace.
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

// Turns the server's state into the status JSON sent to subscribed channels, and carries agents'
// edits to the workspace. A status is made in two steps: the fields are copied and numbered, then
// the JSON is built from that copy and sent under status_sends, where an outdated number is
// discarded. Edits travel as a callback that the workspace runs, and the answer pairs the changed
// element with what happened on disk. Session calls go to the session table, while trust is kept
// beside it in the state and erased when a session is ended or pushed out.
std::string stdio_command() {
  // Inside an AppImage the running executable lies in a temporary mount, so the path of the image
  // itself is the one that can be started again later.
  if (const char* image = std::getenv("APPIMAGE"); image && *image) return molvek::util::lossy_utf8(image);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "molvek";
  return molvek::util::lossy_utf8(exe.string());
}

}  // namespace

std::string open_session(Mcp& state, const std::string& client, bool batchless) {
  std::string id = molvek::util::random_hex(16);
  // The table's lock is released again before state.mutex is taken. Sessions pushed out by this
  // one lose their trust too, so trusted keeps no entry for them.
  auto forgotten = state.sessions.add(id, client, batchless);
  if (!forgotten.empty()) {
    std::lock_guard lock(state.mutex);
    for (const auto& gone : forgotten) state.trusted.erase(gone);
  }
  return id;
}

bool session_batchless(Mcp& state, const std::string& session) { return state.sessions.batchless(session); }

std::string session_client(Mcp& state, const std::optional<std::string>& session) {
  // A request without a session and one whose session is no longer held both go by the name
  // "Agent".
  if (!session) return "Agent";
  return state.sessions.client(*session).value_or("Agent");
}

bool session_known(Mcp& state, const std::string& session) { return state.sessions.use(session); }

void end_session(Mcp& state, const std::string& session) {
  // An id that is not held changes nothing, so subscribers are told only of a real end. They are
  // notified with state.mutex still held, as notify_subscribers needs.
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
  // Trust is kept per session but shown per client, so names can repeat: B, A, B becomes A, B. The
  // sort must come first because unique drops only neighbouring duplicates.
  std::sort(copy.trusted.begin(), copy.trusted.end());
  copy.trusted.erase(std::unique(copy.trusted.begin(), copy.trusted.end()), copy.trusted.end());
  copy.activity = state.activity;
  copy.pending = json::array();
  for (const auto& p : state.pending) copy.pending.push_back(to_json(p.approval));
  return copy;
}

// Works only from the copy, so it can run without state.mutex. Activity is stored oldest first and
// is turned round here to show the newest first.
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
  // If copies 4 and 5 are taken and 5 is sent first, statusSent is 5 and copy 4 is skipped, so an
  // older status never overwrites a newer one on the page. A skipped status reports no failed
  // channels.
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

// Builds the status directly, without drawing a number, so it has no effect on the order of those
// being sent. It takes no lock itself.
json status_snapshot(const Mcp& state) { return status_value(status_parts(state)); }

// The number is drawn together with the fields, so a higher one means a later state. Takes no
// lock; the caller must keep the state still for the whole copy.
StatusCopy copy_status(Mcp& state) {
  StatusCopy copy = status_parts(state);
  copy.seq = ++state.statusCopied;
  copy.subscribers = state.subscribers;
  return copy;
}

// For callers that already hold state.mutex, as end_session does; it is held through the sends,
// which is why state.subscribers can be used and trimmed directly. With no subscribers, no number
// is drawn.
void notify_subscribers(Mcp& state) {
  if (state.subscribers.empty()) return;
  StatusCopy copy = copy_status(state);
  const std::uint64_t seq = copy.seq;
  json status = status_value(std::move(copy));
  // Taken after state.mutex, which fixes the lock order: code holding status_sends must not go on
  // to wait for state.mutex.
  std::lock_guard sends(state.status_sends);
  drop_subscribers(state, send_in_order(state, seq, status, state.subscribers));
}

// For callers that do not hold state.mutex: the status is built and sent from the copy alone, so a
// slow channel does not block the state. The mutex is taken only at the end, and only if a channel
// failed.
void send_status(Mcp& state, StatusCopy copy) {
  if (copy.subscribers.empty()) return;
  // Read before the copy is moved away below.
  const std::uint64_t seq = copy.seq;
  auto subscribers = std::move(copy.subscribers);
  json status = status_value(std::move(copy));
  std::vector<commands::Channel> failed;
  {
    // This scope ends before state.mutex is taken. Holding both in this order could deadlock with
    // notify_subscribers, which takes them the other way round.
    std::lock_guard sends(state.status_sends);
    failed = send_in_order(state, seq, status, subscribers);
  }
  if (failed.empty()) return;
  std::lock_guard lock(state.mutex);
  // Failed channels are removed by comparison with the current list, so a subscriber added during
  // the sends stays.
  drop_subscribers(state, failed);
}

namespace {

const json& id_of(const json& v) {
  // Static so that a reference can be returned even when the value is no object or has no id.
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
    // Ids are compared as JSON values, so the number 1 does not match the string "1". With
    // duplicates the first element wins.
    if (id_of((*items)[i]) == id) return i;
  }
  return std::nullopt;
}

json list_edit(const std::string& list, const json& item) {
  json edit = json::object();
  edit["list"] = list;
  edit["item"] = item;
  return edit;
}

/// What the disk made of an agent's edit of COLLECTION ("" for none). A folder that did not take
/// it keeps it in the journal, offered again at a start; only an edit that is nowhere but in
/// memory is the agent's to hear of.
molvek::Status disk_status(const molvek::Result<json>& written, const std::string& collection) {
  if (!written) return molvek::make_error(written.error().code, "Saved in Molvek, but not written to disk: " + written.error().message);
  const json failed = written->is_object() ? written->value("failed", json::array()) : json::array();
  for (const auto& f : failed) {
    // Failures of other collections are passed over, and a missing "kept" counts as true. For
    // collection "c1", an entry with id "c1" and kept false is an error, while the same entry with
    // kept true, or with id "c2", is not.
    if (f.value("id", std::string()) == collection && !f.value("kept", true)) {
      return molvek::make_error(molvek::Errc::io, "Saved in Molvek, but not written to disk: " + f.value("error", std::string()));
    }
  }
  return {};
}

/// What the agent hears of EDITED, an edit of COLLECTION, the element as CHANGED.
molvek::Result<AgentEdit> agent_edit_of(const molvek::Result<molvek_lib::workspace::AgentEdited>& edited, const std::string& collection,
                                        const json* changed) {
  if (!edited) return edited.error();
  // A disk failure does not turn the whole result into an error: the edit was made, so the element
  // is returned with the disk status beside it.
  return AgentEdit{changed ? *changed : json(), disk_status(edited->written, collection)};
}

/// MAKE's edit handed to the workspace's writer, COLLECTION written; CHANGED is what the answer
/// carries as the element changed.
boost::asio::awaitable<molvek::Result<AgentEdit>> hand_edit(Mcp& state, commands::Host& host, std::string collection,
                                                            molvek::workspace::CurrentWorkspace::MakeEdit make, const json* changed) {
  molvek_lib::workspace::AgentChange change;
  // Copied rather than moved, because the name is needed again after the await to pick out its
  // disk failures.
  change.collection = collection;
  change.make = std::move(make);
  const auto edited = co_await state.workspace->agent_edit(std::move(change), host);
  // The make callback runs during this await, so what `changed` points at is read only afterwards,
  // once it has been filled in.
  co_return agent_edit_of(edited, collection, changed);
}

/// The collection an edit of LIST's element ID writes: that collection, or none.
std::string collection_written(const std::string& list, const json& id) {
  // For example, list "collections" with id "c1" gives "c1"; list "environments", or an id that is
  // not a string, gives an empty name.
  return list == "collections" && id.is_string() ? id.get<std::string>() : std::string();
}

/// The element of `list` with id ID as the current version holds it, changed by CHANGE under the
/// workspace's writer; MAKE turns the element before and after into the edit published.
boost::asio::awaitable<molvek::Result<AgentEdit>> edit_element(Mcp& state, commands::Host& host, std::string list, json id,
                                                               std::string collection,
                                                               std::function<molvek::Status(json& item)> change,
                                                               std::function<json(const json& before, const json& after)> make) {
  // Lives in the coroutine's frame, as do the parameters the callback captures by reference; the
  // frame stays alive while hand_edit is awaited.
  json changed;
  molvek::workspace::CurrentWorkspace::MakeEdit made = [&](const WorkspaceView* current) -> molvek::Result<json> {
    const json* items = current ? current->list(list) : nullptr;
    // Looked up in the version passed to the callback, not in one read earlier, so changes made in
    // the meantime are kept. No version, no such list and no such element all end as not found.
    auto at = find_item(items, id);
    if (!at) {
      return molvek::make_error(molvek::Errc::not_found, "It was removed in Molvek while the user decided, so nothing was changed.");
    }
    // The change works on a copy: the published version must stay untouched, and make needs both
    // the old and the new element. If the change fails, its error is returned and no edit is made.
    changed = (*items)[*at];
    if (auto st = change(changed); !st) return st.error();
    return make((*items)[*at], changed);
  };
  auto edited = co_await hand_edit(state, host, std::move(collection), std::move(made), &changed);
  co_return edited;
}

}  // namespace

// With no shared workspace the state creates a version store of its own and points workspace at
// it; ownVersions stays null otherwise, which is how set_workspace_snapshot tells the two cases
// apart.
Mcp::Mcp(WorkspacePort* shared)
    : liveness(std::make_shared<McpLiveness>()),
      ownVersions(shared ? nullptr : std::make_shared<molvek_lib::workspace::AgentVersions>()),
      workspace(shared ? shared : ownVersions.get()) {
  liveness->state = this;
  // Told under the workspace's writer, which orders it with the agents' edits and their marks
  // (an agent's mark is written before its edit is published).
  workspace->on_handed([this](const json& handed) {
    bool dropped = false;
    {
      // What the user changed since an agent wrote it is the user's again.
      std::lock_guard lock(mutex);
      AgentWrites& marks = agent_writes(*this);
      // With no marks there is nothing to compare, so the handed workspace is not examined.
      if (!marks.requests.empty() || !marks.variables.empty()) dropped = drop_user_edited_marks(marks, handed);
    }
    // Saved after the mutex is released, and only when a mark was dropped. The result is ignored,
    // as this callback has nobody to report it to.
    if (dropped) (void)save_agent_writes(*this);
  });
}

Mcp::~Mcp() {
  // The callback captures this, so it is removed before anything else. Clearing the pointer under
  // liveness's own mutex then lets others who share that object find null instead of a destroyed
  // state.
  workspace->on_handed(nullptr);
  std::lock_guard lock(liveness->mutex);
  liveness->state = nullptr;
}

void set_workspace_snapshot(Mcp& state, const json& workspace) {
  // Does nothing when the workspace is shared, since its versions then do not come from here.
  if (!state.ownVersions) return;
  (void)state.ownVersions->versions().hand(workspace);
  state.ownVersions->versions().tell();
}

molvek::Result<std::shared_ptr<const WorkspaceView>> workspace_snapshot(Mcp& state) {
  auto current = state.workspace->current();
  if (!current) {
    return molvek::make_error(molvek::Errc::not_found, "Molvek has not loaded its workspace yet. Try again in a moment.");
  }
  return current;
}

// Publishes the given item whole, without looking at the current version, so it also serves for an
// element that is not in the list yet. edit_agent_item is the one that requires an existing
// element.
boost::asio::awaitable<molvek::Result<AgentEdit>> apply_agent_edit(Mcp& state, commands::Host& host, std::string list, json item) {
  std::string collection = collection_written(list, id_of(item));
  const json edit = list_edit(list, item);
  // Captures edit by reference, which holds because this coroutine's frame outlives the awaited
  // call.
  molvek::workspace::CurrentWorkspace::MakeEdit made = [&edit](const WorkspaceView*) -> molvek::Result<json> { return edit; };
  auto edited = co_await hand_edit(state, host, std::move(collection), std::move(made), &item);
  co_return edited;
}

boost::asio::awaitable<molvek::Result<AgentEdit>> edit_agent_item(Mcp& state, commands::Host& host, std::string list, json id,
                                                                  std::function<molvek::Status(json& item)> change) {
  std::string collection = collection_written(list, id);
  // The list name is copied into the lambda because list itself is moved into the call below.
  std::function<json(const json&, const json&)> make = [named = list](const json&, const json& after) { return list_edit(named, after); };
  auto edited = co_await edit_element(state, host, std::move(list), std::move(id), std::move(collection), std::move(change), std::move(make));
  co_return edited;
}

boost::asio::awaitable<molvek::Result<AgentEdit>> edit_agent_request(Mcp& state, commands::Host& host, std::string collection_id,
                                                                     std::string request_id,
                                                                     std::function<molvek::Status(json& collection)> change) {
  // Narrows the edit to one request and the folders, though change sees the whole collection. The
  // request stays null if the changed collection holds none with that id.
  std::function<json(const json&, const json&)> make = [request_id](const json& before, const json& after) {
    json request;
    for (const auto& r : after.value("requests", json::array())) {
      if (r.is_object() && r.value("id", json()) == request_id) request = r;
    }
    return molvek::workspace::request_edit(before, request, after.value("folders", json::array()));
  };
  // The id is copied out first, as collection_id is moved into the same call as the name of the
  // collection written.
  json id = collection_id;
  std::string list = "collections";
  auto edited = co_await edit_element(state, host, std::move(list), std::move(id), std::move(collection_id), std::move(change), std::move(make));
  co_return edited;
}

boost::asio::awaitable<molvek::Result<AgentEdit>> edit_agent_variable(Mcp& state, commands::Host& host, json environment_id,
                                                                      std::string key,
                                                                      std::function<molvek::Status(json& environment)> change) {
  std::function<json(const json&, const json&)> make = [key](const json& before, const json& after) {
    json row;
    for (const auto& r : after.value("variables", json::array())) {
      if (r.is_object() && r.value("key", json()) == key) {
        row = r;
        // Where several rows share the key, the first is the one published; with no such row, null
        // is passed on.
        break;
      }
    }
    return molvek::workspace::variable_edit(before, row);
  };
  std::string list = "environments";
  // An environment belongs to no collection, so the disk check gets an empty name.
  std::string no_collection;
  auto edited = co_await edit_element(state, host, std::move(list), std::move(environment_id), std::move(no_collection), std::move(change),
                                      std::move(make));
  co_return edited;
}

void append_activity(Mcp& state, ActivityEntry entry) {
  // Ids come from a counter, not from the queue's length, so they keep rising after old entries
  // are trimmed.
  entry.id = ++state.last_activity_id;
  state.activity.push_back(std::move(entry));
  while (state.activity.size() > kActivityLimit) state.activity.pop_front();
}

std::uint64_t unix_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives 0; the plain cast would wrap to a huge number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Clearing the hooks makes a second call do nothing. They run while wake is being walked, so a
// hook must not remove its own entry.
void AnswerCell::settle() {
  for (auto& [token, hook] : wake) hook();
  wake.clear();
}

}  // namespace molvek_lib::mcp
