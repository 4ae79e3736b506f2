#pragma once
// The ten MCP tools: catalogue, argument readers, workspace lookups, masking, result texts,
// the approval gate and the executor.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/mcp/mcp.hpp"
#include "core/model/collection.hpp"
#include "core/model/request.hpp"
#include "core/model/tree.hpp"
#include "core/resolve/request.hpp"
#include "core/runner/runner.hpp"

namespace molvek_lib::mcp {

/// What one tool answers: a text and whether the call failed.
struct ToolOutcome {
  bool isError = false;
  std::string text;
  static ToolOutcome ok(std::string t) { return {false, std::move(t)}; }
  static ToolOutcome fail(std::string t) { return {true, std::move(t)}; }
};

/// One tools/call as the executor sees it.
struct ToolCall {
  commands::Host& host;
  Mcp& state;
  std::string client;
  std::optional<std::string> session;  // a session the server issued; none otherwise
  std::string tool;
  json args;
  std::string summary;  // the tool may set the activity summary
  /// Told how long the call has waited for the user (seconds waited, seconds it may wait), when
  /// the agent asked for progress; empty otherwise.
  std::function<void(double waited, double limit)> progress;
};

// Texts the gate answers with.
inline constexpr std::string_view kReadOnlyText =
    "Molvek only allows agents to read. The user can allow more in Molvek's Settings › AI agents.";
inline constexpr std::string_view kDeclinedText = "The user declined this in Molvek.";
inline constexpr std::string_view kWithdrawnText =
    "The request was withdrawn in Molvek (the server was stopped or its settings changed), so nothing was sent.";
inline constexpr std::string_view kStillWaitingText =
    "Still waiting for the user to allow this in Molvek. Call this tool again with exactly the same arguments to "
    "keep waiting. If the user allows it while you are not waiting, the next identical call goes ahead at once.";
inline constexpr std::string_view kTooManyPendingText =
    "Too many calls are waiting for the user's answer in Molvek. Wait for the user to answer them, then call again.";

/// The gate's verdict: allowed, or refused with the text for the agent.
struct GateResult {
  bool allowed = false;
  std::string text;
};

/// Asks the access level, trust, grants and, when needed, the user. `force` asks the user even
/// where the level or trust would let the call through (saved credentials to a foreign host).
/// Suspends at most `approval_wait`; a cancelled wait answers refused with an empty text.
boost::asio::awaitable<GateResult> await_user_approval(PendingApproval approval, bool force, ToolCall& call);
/// The approval key: tool and compact arguments (not the session).
std::string approval_key(const std::string& tool, const json& args);
/// mcp_answer: settles the pending entry `id`; nothing for an unknown id. Takes the lock.
void answer_approval(Mcp& state, std::uint64_t id, bool allow, bool trust);
/// Removes every pending entry, waking its waiters with the withdrawn text. Caller holds the lock.
void withdraw_pending(Mcp& state);

namespace tools {

// --- Catalogue ---
struct ToolDef {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  json (*schema)();
  bool write;
  bool destructive;
};
const std::vector<ToolDef>& tool_table();
const ToolDef* find_tool(std::string_view name);
json tool_descriptor(const ToolDef& def);
json tool_list(bool include_write);

// --- Argument readers ---
/// The trimmed text of a string argument that is not blank; none otherwise.
std::optional<std::string> text_arg(const json& args, std::string_view name);
/// A non-negative JSON integer; none otherwise.
std::optional<std::uint64_t> count_arg(const json& args, std::string_view name);
molvek::Result<std::string> required_str(const json& args, std::string_view name);
molvek::Status apply_request_args(molvek::model::HttpRequest& request, const json& args);
molvek::Result<molvek::Variables> variables_arg(const molvek::model::Collection* collection, const json* environment,
                                                const json& args);
std::optional<std::string> name_arg(const json& args);
molvek::Result<molvek::model::Auth> auth_arg(const json& value);
json fill_check_defaults(json value);

// --- Lookups ---
// Pointers returned here point into the snapshot and live as long as it does.
std::string names_or_none(const std::vector<molvek::model::Collection>& collections);
molvek::Result<const molvek::model::Collection*> find_collection(const WorkspaceView& snapshot,
                                                               const std::optional<std::string>& text);
struct FoundRequest {
  const molvek::model::Collection* collection;
  const molvek::model::HttpRequest* request;
};
molvek::Result<FoundRequest> find_request(const WorkspaceView& snapshot, const std::optional<std::string>& collection,
                                          const std::string& text);
molvek::Result<std::string> find_folder(const molvek::model::Collection& collection, const std::string& text);
std::vector<std::string> split_folder_path(std::string_view text);
std::string folder_path_of(const std::vector<molvek::model::Folder>& folders, const std::optional<std::string>& id);
/// The same path through an index, for many requests of one collection.
std::string folder_path_of(const molvek::model::TreeIndex& index, const std::optional<std::string>& id);
std::string request_display_name(const molvek::model::HttpRequest& request);
std::optional<std::string> ensure_folder_path(molvek::model::Collection& collection, std::string_view path);
molvek::Result<json> find_environment(const json& snapshot, const std::string& text);
/// None: no environment; a JSON object otherwise.
molvek::Result<std::optional<json>> select_environment(const json& snapshot, const std::optional<std::string>& text);
EnvSummary environment_summary(const json& environment);

// --- Masking ---
bool is_secret_name(std::string_view name);
std::string mask_value(std::string_view value);
void mask_auth(molvek::model::Auth& auth);
void mask_request_secrets(molvek::model::HttpRequest& request);
/// The URL with its password and the values of secret-named query parameters hidden.
std::string mask_url(std::string_view url);
json variables_object(const std::vector<molvek::model::KeyValue>& rows, bool reveal);
json inherited_header_rows(const std::vector<molvek::model::KeyValue>& shown,
                           const std::vector<molvek::model::KeyValue>& own, bool reveal);
/// One row of list_requests.
struct RequestRow {
  std::string id;
  std::string name;
  std::string method;
  std::string url;
  std::string folder;
};
std::vector<RequestRow> requests_in_folder(const molvek::model::Collection& collection,
                                           const std::vector<const molvek::model::HttpRequest*>& requests,
                                           const std::optional<std::string>& folder, bool reveal);
std::string mask_pair(Mcp& state, std::string_view name, std::string_view value);

// --- Texts ---
std::string request_summary_text(const molvek::resolve::ResolvedRequest& request);
std::string approval_detail(const molvek::model::HttpRequest& request);
std::vector<std::string> resolved_request_lines(const std::vector<molvek::model::HttpRequest>& requests,
                                                const molvek::Variables& variables);
bool is_delete(std::string_view method);
bool any_delete(const std::vector<molvek::model::HttpRequest>& requests);
std::string format_send_result(const std::string& label, const molvek::runner::RequestResult& result,
                               std::size_t body_limit, const std::optional<json>& environment);
std::string pretty_json(const json& value);
/// list_requests' answer, written as pretty_json writes {"collection": …, "requests": [rows]}
/// but straight into one string, without building the document.
std::string requests_text(std::string_view collection, const std::vector<RequestRow>& rows);
/// Appends `text` as a JSON string, escaped exactly as pretty_json escapes it.
void append_json_string(std::string& out, std::string_view text);
/// Cuts at `limit` bytes on a character boundary and notes what was left out.
std::string cut_text(std::string_view text, std::size_t limit);

// --- Executor ---
/// Runs one tool (names matched exactly); every failure is an error outcome.
boost::asio::awaitable<ToolOutcome> call_tool(const ToolDef& def, ToolCall& call);

}  // namespace tools
}  // namespace molvek_lib::mcp
