#pragma once
// Application state of the MCP server: its settings ("mcp.json"), sessions, trust, approvals,
// the activity log and status subscribers; the workspace agents see is the Workspace state's.
//
//   agent ─POST /mcp─▶ server (gates) ─▶ dispatch_rpc ─▶ tools::call_tool ─▶ await_user_approval
//                          │                                   │                 │ (pending, grants)
//                          └── activity log, sessions ◀────────┴── apply_agent_edit ─▶ "mcp-change"
//   page ─mcp_subscribe─▶ subscribers ◀── notify_subscribers (whole McpStatus after every change)
//
// One mutex guards the record but for the session table, whose lock is taken under it and never
// the other way round, and the call table, whose lock is taken alone; the places of a server
// start's connections are that server start's own (admission.hpp). The mutex is held only for
// short work that never waits: a network peer, the user's answer or a timer is always awaited
// after releasing it. The workspace is published as immutable versions, so a call takes the
// current one by pointer and reads it outside any lock; an edit is handed to the workspace's
// writer through a narrow port (app/workspace/port.hpp), which publishes it and writes it. The window takes the same lock, so a call's activity notice only copies the status
// under it (copy_status) and puts it together and sends it after (send_status); the statuses
// still go out in the order they were copied.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/commands/call.hpp"
#include "app/workspace/port.hpp"
#include "app/mcp/call_table.hpp"
#include "app/mcp/session_table.hpp"
#include "core/json/json.hpp"
#include "core/model/collection.hpp"
#include "core/util/result.hpp"
#include "core/util/version.hpp"  // the version the MCP server names (server.hpp)
#include "core/workspace/current.hpp"

namespace molvek_lib::mcp {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

inline constexpr std::uint16_t kDefaultPort = 7791;

// Bounds that keep the server standing against agents that misbehave.
inline constexpr std::size_t kActivityLimit = 200;  // entries in the log, oldest dropped
inline constexpr std::size_t kPendingLimit = 32;    // approvals waiting for the user

/// The agents' access level.
enum class Access { read, ask, write };
molvek::json::Names json_enum_names(Access);

/// Exactly the content of "mcp.json".
struct Settings {
  bool enabled = false;
  std::uint16_t port = kDefaultPort;
  std::string token;
  Access access = Access::read;
  bool revealSecrets = false;
  bool operator==(const Settings&) const = default;
  static const molvek::json::RecordDef<Settings>& json_record();
};

/// What an environment an approval names looks like to the user.
struct EnvSummary {
  std::string name;
  std::optional<std::string> color;
  bool isProtected = false;
};

/// What an approval's dialog drew, which its Allow covers and nothing beyond (never sent to the
/// page).
struct Shown {
  /// The request, or a run's rounds, with the dynamic values drawn: a call that goes ahead on
  /// this approval sends exactly this.
  json drawn;
  /// The hosts the dialog names as taking saved credentials: the only ones its Allow records.
  std::set<std::string> hosts;
  /// What an identical call must draw to share the dialog or take its Allow: a digest of the
  /// request before its dynamic values are drawn and of what resolves it. Empty: the title,
  /// detail and environment the dialog shows (the gate fills it in).
  std::string same;
};

/// One call waiting for the user's decision.
struct PendingApproval {
  std::uint64_t id = 0;
  std::string client;
  std::string tool;
  std::string title;
  std::string detail;
  std::optional<EnvSummary> env;
  bool destructive = false;
  /// The call came with a session the server issued, so the user may trust that session.
  bool canTrust = false;
  Shown shown;
};

/// One tools/call in the log.
struct ActivityEntry {
  std::uint64_t id = 0;
  std::uint64_t at = 0;
  std::string client;
  std::string tool;
  std::string summary;
  std::string outcome;
  std::optional<std::string> error;
  bool write = false;
};

/// The single-value cell a pending approval is answered through. Guarded by the Mcp mutex;
/// waiters are woken by cancelling their timers on their own executors.
struct AnswerCell {
  std::optional<bool> answer;
  bool closed = false;
  std::size_t watchers = 0;
  std::map<std::uint64_t, std::function<void()>> wake;  // one per watching call
  std::uint64_t nextWaiter = 0;
  Shown shown;  // the approval's, for every call it answers
  void settle();  // wakes every watcher
};

/// The end of an agent's connection, as the calls of its request see it: set once the transport
/// reads the end of the agent's input. A hang-up and a half-close look alike there, so a call
/// that has not acted yet goes no further (its approval is withdrawn), and one that acted is
/// answered. Any thread.
class ConnectionEnd {
 public:
  /// The agent's input ended: every waker runs, once.
  void end() {
    std::map<std::uint64_t, std::function<void()>> wakers;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
      wakers.swap(wakers_);
    }
    for (auto& [id, wake] : wakers) wake();
  }
  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  /// Runs `wake` when the end comes (at once when it came already); its id, for forget().
  std::uint64_t on_end(std::function<void()> wake) {
    std::unique_lock lock(mutex_);
    if (ended_) {
      lock.unlock();
      wake();
      return 0;
    }
    wakers_.emplace(++next_, std::move(wake));
    return next_;
  }
  void forget(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    wakers_.erase(id);
  }

 private:
  mutable std::mutex mutex_;
  bool ended_ = false;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::function<void()>> wakers_;
};

struct PendingEntry {
  PendingApproval approval;
  std::string key;
  std::string session;  // the session id the call came with; empty: none
  Clock::time_point queuedAt;
  std::shared_ptr<AnswerCell> cell;
};

struct Grant {
  std::string key;
  Clock::time_point grantedAt;
  Shown shown;  // the approval's: the grant lets through only a call that draws the same
};

/// The running server's listeners; closing it stops accepting and ends its connections.
class ServerHandle {
 public:
  virtual ~ServerHandle() = default;
  virtual void stop() = 0;
  /// Waits, at most `limit`, until no request is being answered; any thread but the server's.
  virtual void drain(std::chrono::milliseconds limit) = 0;
  /// The bytes of the answers being written to the connections. Any thread.
  virtual std::size_t answer_bytes() const = 0;
};

// The workspace as agents read it: the Workspace state's versions (core/workspace), through
// its port.
using molvek_lib::workspace::WorkspacePort;
using molvek::workspace::Environment;
using molvek::workspace::HistoryEntry;
using molvek::workspace::kHistoryRead;
using molvek::workspace::WorkspaceView;

/// What agents wrote that the user has not: the hosts saved credentials may go to come from
/// the user's own values. A mark holds while the item still holds the agent's value; a change
/// by the user ends it. Kept in "mcp-marks.json" in the data folder (marks.cpp), so a restart
/// keeps them.
struct AgentWrites {
  struct Value {
    std::string written;
    std::optional<std::string> before;  // the user's value; none for what an agent added
  };
  /// Collection id + "\n" + request id -> the request's URL with its query.
  std::map<std::string, Value> requests;
  /// Environment id + "\n" + variable name -> its value.
  std::map<std::string, Value> variables;
  /// Collection id + "\n" + request id -> the token endpoint of the request's own auth
  /// (`token_endpoint`): where its client secret and password go.
  std::map<std::string, Value> endpoints;
  /// Collection id -> hosts the user allowed its saved credentials to go to.
  std::map<std::string, std::set<std::string>> approvedHosts;
  /// The file was read (or there is none).
  bool loaded = false;
  /// The file did not read: what agents wrote is unknown, so no environment value and no saved
  /// request counts as the user's until the user allows a host. Kept in the file once set.
  bool lost = false;
};

struct Mcp;
/// Lets a timer's late handler see that its state is gone: the state's destructor clears
/// `state` under `mutex`, and a handler holds `mutex` while it uses the state.
struct McpLiveness {
  std::mutex mutex;
  Mcp* state = nullptr;
};

struct Mcp {
  /// Reads and edits WORKSPACE (the Workspace state in the program), which outlives it; without
  /// it (the bridge, a test) versions of its own, in memory alone.
  explicit Mcp(WorkspacePort* workspace = nullptr);
  ~Mcp();
  Mcp(const Mcp&) = delete;
  Mcp& operator=(const Mcp&) = delete;

  std::shared_ptr<McpLiveness> liveness;
  std::mutex mutex;
  Settings settings;
  bool loaded = false;
  std::shared_ptr<ServerHandle> server;
  std::optional<std::string> error;
  /// The sessions issued and those ended, under a lock of their own (taken under `mutex`, never
  /// the other way round).
  SessionTable sessions;
  /// The tools/call being answered, counted per session ("" for none) for the per-session
  /// bound, and those their agent may cancel, by session id, a line break and the request id as
  /// compact JSON; under a lock of its own.
  CallTable calls;
  /// Activity changes reach the page at most once per short gap, however many calls arrive.
  Clock::time_point activityNoticeAt{};
  bool activityNoticeDue = false;
  /// Trusted sessions: session id -> client name (trust binds to the server-issued id).
  std::map<std::string, std::string> trusted;
  std::vector<Grant> grants;
  std::vector<PendingEntry> pending;
  std::deque<ActivityEntry> activity;
  std::uint64_t last_activity_id = 0;
  std::vector<commands::Channel> subscribers;
  /// The number of the last status copy taken (copy_status).
  std::uint64_t statusCopied = 0;
  /// Orders the sending of statuses, so that an older one never goes out after a newer one;
  /// may be taken under `mutex`, which is never taken under it.
  std::mutex status_sends;
  std::uint64_t statusSent = 0;  // guarded by status_sends
  Clock::duration approval_wait = std::chrono::seconds(45);
  /// The versions of its own, when it was built without a workspace (the bridge, a test).
  std::shared_ptr<molvek_lib::workspace::AgentVersions> ownVersions;
  /// The workspace agents see: not a copy of its own, the one the page's loads and saves publish.
  /// Its writer's locks are taken before `mutex`, never under it (an agent's edit is made, and
  /// its mark written, under them).
  WorkspacePort* workspace;
  AgentWrites agentWrites;
  /// Orders the writers of "mcp-marks.json"; taken after the workspace's writer's locks (an
  /// agent's edit writes its mark before it is published) and before `mutex`, never under it.
  std::mutex marks_writes;

  // Seams: tests replace the monotonic clock and the settings directory.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::optional<std::filesystem::path> dir_override;
  /// Where the server listens for the bridge (a Unix socket); empty: the default place.
  std::optional<std::filesystem::path> socket_override;
};

// --- Settings (settings.cpp) ---

/// The application data directory, or its error text ("unknown path").
molvek::Result<std::filesystem::path> settings_dir(const Mcp& state);
/// Reads "mcp.json" in `dir`; anything wrong gives the defaults. Any thread.
Settings load_settings(const std::filesystem::path& dir);
/// The strict reader behind load_settings: an error for anything but the five typed keys.
molvek::Result<Settings> parse_settings(std::string_view text);
/// Writes "mcp.json" (0600, through "mcp.json.tmp" and a rename); "Saving MCP settings: {}".
molvek::Status save_settings(const std::filesystem::path& dir, const Settings& settings);
/// Writes `name` in `dir` (created when missing) owner-only through a sibling and a rename;
/// errors read "{what}: {reason}".
molvek::Status save_private_file(const std::filesystem::path& dir, std::string_view name, std::string_view text,
                                 std::string_view what);
/// The settings file's text: two-space indented, five keys in order, no final line break.
std::string settings_text(const Settings& settings);
/// Loads once per process and makes sure a token exists. Caller holds the lock.
molvek::Status ensure_settings_loaded(Mcp& state);
/// A copy of the settings, under the lock.
Settings settings_snapshot(Mcp& state);
bool reveal_secrets_enabled(Mcp& state);
/// The random bytes of a token: 64 lower-case hex digits (molvek::util::random_hex).
inline constexpr std::size_t kTokenBytes = 32;
/// A version-4 UUID in lower-case 8-4-4-4-12 form.
std::string new_id();

// --- What agents wrote, kept (marks.cpp) ---

/// The marks, read from "mcp-marks.json" on first use; caller holds the lock. A file that does
/// not read sets `lost`.
AgentWrites& agent_writes(Mcp& state);
/// The bounds of the marks: items marked, the bytes of an item's key and of each value, and of
/// the file (each agent write rewrites it whole).
inline constexpr std::size_t kMarksLimit = 10000;
inline constexpr std::size_t kMarkValueLimit = 64u << 10;
inline constexpr std::size_t kMarksTextLimit = 8u << 20;
/// Applies `change` to a copy of the marks and writes the copy, then applies `change` to the
/// marks held (`change` gives the same result on both; it runs under the lock). When the file
/// cannot be written, a new mark would pass `kMarksLimit` or the file `kMarksTextLimit`, the
/// marks stay as they were and the error ends "…, so nothing was changed.". Takes
/// `marks_writes`; any thread.
molvek::Status record_agent_writes(Mcp& state, const std::function<molvek::Status(AgentWrites&)>& change);
/// An error when a mark's key or values pass `kMarkValueLimit`.
molvek::Status check_mark_size(std::string_view key, std::string_view written, const std::optional<std::string>& before);
/// Writes the marks as they are now. Takes `marks_writes`, then the lock briefly; any thread.
/// Error: "Saving what agents wrote: {reason}".
molvek::Status save_agent_writes(Mcp& state);
/// Drops the marks of items the workspace holds with a third value, neither the agent's nor the
/// user's earlier one: the user changed them. Caller holds the lock; true when any was dropped.
bool drop_user_edited_marks(AgentWrites& marks, const json& workspace);
/// The token URL of the request's own OAuth 2.0 auth, where its client secret and password go
/// (to get a token and to refresh it); empty for any other auth.
std::string token_endpoint(const molvek::model::HttpRequest& request);
/// The file's text, and its reader (an error for anything this program did not write).
std::string agent_writes_text(const AgentWrites& marks);
molvek::Result<AgentWrites> parse_agent_writes(std::string_view text);

// --- State, sessions, status (state.cpp) ---

/// Opens a session of `client`; the least recently used ones past the table's bounds are
/// forgotten with their trust.
std::string open_session(Mcp& state, const std::string& client, bool batchless = false);
/// Whether the id names a live session of a protocol without batches.
bool session_batchless(Mcp& state, const std::string& session);
/// The client of a session; "Agent" for none or an unknown id.
std::string session_client(Mcp& state, const std::optional<std::string>& session);
/// Whether the id names a live session; one that does counts as used now.
bool session_known(Mcp& state, const std::string& session);
/// Ends a session: it is forgotten with its trust, and its id is remembered as ended.
void end_session(Mcp& state, const std::string& session);
/// Whether the id names a session ended with end_session.
bool session_ended(Mcp& state, const std::string& session);
/// The McpStatus value; caller holds the lock.
json status_snapshot(const Mcp& state);
/// Sends the status to every subscriber, dropping those that fail; caller holds the lock.
void notify_subscribers(Mcp& state);
/// What the status is made of, copied under the lock for a status put together and sent after
/// it: a flood's activity notices would otherwise hold the lock a millisecond or more each.
struct StatusCopy {
  std::uint64_t seq = 0;  // the order the copies were taken in
  Settings settings;
  bool running = false;
  std::optional<std::string> error;
  std::vector<std::string> trusted;  // sorted, each client once
  std::deque<ActivityEntry> activity;
  json pending;
  std::vector<commands::Channel> subscribers;
};
/// The copy of the status as it stands, numbered after the last one; caller holds the lock.
StatusCopy copy_status(Mcp& state);
/// Puts the copy together and sends it to its subscribers, unless a later status went out
/// first; drops the subscribers that fail. Without the lock; the state must outlive the call.
void send_status(Mcp& state, StatusCopy copy);
/// Publishes a copy of WORKSPACE as the page would hand it over, in the versions of its own (the
/// bridge and tests; the program's loads and saves publish through the Workspace state).
void set_workspace_snapshot(Mcp& state, const json& workspace);
/// The current workspace version, shared, or "Molvek has not loaded its workspace yet. Try
/// again in a moment." Takes no lock but the version's.
molvek::Result<std::shared_ptr<const WorkspaceView>> workspace_snapshot(Mcp& state);
/// An agent's edit as the workspace took it: the element as changed, and whether the disk holds
/// it (an error "Saved in Molvek, but not written to disk: {reason}" when neither its folder nor
/// the journal nor "workspace.json" took it).
struct AgentEdit {
  json changed;
  molvek::Status written;
};
/// Each edit below is made by the workspace's writer from the version current then, laid over it
/// by the one rule of core/workspace/agent_edit.hpp, announced with "mcp-change" {edit, seq} and
/// written, before the answer.
/// The item laid over `list` (the element with its id replaced, or the item added).
boost::asio::awaitable<molvek::Result<AgentEdit>> apply_agent_edit(Mcp& state, commands::Host& host, std::string list, json item);
/// Changes the element of `list` whose "id" is `id`: `change` edits it in place and answers an
/// error to leave it alone. Error: the element is gone, or `change`'s.
boost::asio::awaitable<molvek::Result<AgentEdit>> edit_agent_item(Mcp& state, commands::Host& host, std::string list, json id,
                                                                  std::function<molvek::Status(json& item)> change);
/// Changes the request REQUEST_ID of collection COLLECTION_ID (or adds it): `change` edits the
/// collection in place (that request, and folders it adds) and answers an error to leave it
/// alone. What is published and announced is that request's edit alone, with the request as the
/// workspace held it as its base (workspace::request_edit), never the collection: laid over a
/// save made meanwhile it changes nothing else. The changed collection is the answer's. Error:
/// the collection is gone, or `change`'s.
boost::asio::awaitable<molvek::Result<AgentEdit>> edit_agent_request(Mcp& state, commands::Host& host,
                                                                     std::string collection_id, std::string request_id,
                                                                     std::function<molvek::Status(json& collection)> change);
/// Changes the row KEY of the environment ENVIRONMENT_ID (or adds it): `change` edits the
/// environment in place. What is published and announced is that row's edit alone, with the row
/// as the workspace held it as its base (workspace::variable_edit): laid over a save made
/// meanwhile it changes no other row. The changed environment is the answer's. Error: the
/// environment is gone, or `change`'s.
boost::asio::awaitable<molvek::Result<AgentEdit>> edit_agent_variable(Mcp& state, commands::Host& host, json environment_id,
                                                                      std::string key,
                                                                      std::function<molvek::Status(json& environment)> change);
/// Appends an activity entry with the next id, bounded to kActivityLimit; caller holds the lock.
void append_activity(Mcp& state, ActivityEntry entry);
/// Unix milliseconds of the wall clock, 0 before 1970.
std::uint64_t unix_ms();

json to_json(const PendingApproval& approval);
json to_json(const ActivityEntry& entry);

}  // namespace molvek_lib::mcp
