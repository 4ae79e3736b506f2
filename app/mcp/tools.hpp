#pragma once
// The ten MCP tools: catalogue, argument readers, workspace lookups, masking, result texts,
// the approval gate and the executor.

#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <set>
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
#include "core/secrets/gate.hpp"
#include "core/secrets/secrets.hpp"

namespace molvek_lib::mcp {

/// How a call ended, for the activity log to name it: never read back out of the text.
enum class OutcomeKind {
  ok,
  failed,    // any error the agent reads
  declined,  // the user said no
  waiting,   // the user has not answered yet; the identical call keeps waiting
  abandoned, // its agent cancelled it or went away before it acted: nothing to answer or log
};

/// What one tool answers: a text and how the call ended.
struct ToolOutcome {
  OutcomeKind kind = OutcomeKind::ok;
  std::string text;
  /// The text as a JSON string literal, when it was written ahead of time (a cached listing):
  /// the answer takes it as it is. `text` may then be left empty.
  std::shared_ptr<const std::string> quoted = {};
  bool isError() const { return kind != OutcomeKind::ok; }
  static ToolOutcome ok(std::string t) { return {OutcomeKind::ok, std::move(t)}; }
  static ToolOutcome fail(std::string t) { return {OutcomeKind::failed, std::move(t)}; }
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
  /// Set when the agent cancelled this call (notifications/cancelled): its approval is withdrawn
  /// with it. Empty for a call nobody can cancel.
  std::shared_ptr<const std::atomic<bool>> withdrawn = {};
  /// The end of the agent's connection: a call whose agent went away before the gate let it
  /// through goes no further. Empty for a call with no connection to watch.
  std::shared_ptr<ConnectionEnd> connectionEnd = {};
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
  /// What the dialog the user allowed drew (nothing when no dialog was shown): the call sends
  /// what the user saw, also when it joined an earlier call's approval or used its grant, and
  /// records no other host than the dialog named.
  Shown shown;
  /// Why it was refused (declined, waiting, or failed for every other refusal); ok when allowed.
  OutcomeKind kind = OutcomeKind::ok;
  /// The tool's answer for a refused call: the gate's text, classified by its kind.
  ToolOutcome refusal() const { return {kind, text}; }
};

/// Asks the access level, trust, grants and, when needed, the user. `force` asks the user even
/// where the level or trust would let the call through (saved credentials to a foreign host).
/// Suspends at most `approval_wait`. A cancelled wait, or a call whose connection ended before or
/// while it waits, is refused as abandoned with an empty text, and its dialog is withdrawn
/// unless another identical call still watches it.
boost::asio::awaitable<GateResult> await_user_approval(PendingApproval approval, bool force, ToolCall& call);
/// The approval key: tool and compact arguments (not the session).
std::string approval_key(const std::string& tool, const json& args);
/// mcp_answer: settles the pending entry `id`; nothing for an unknown id. Takes the lock.
void answer_approval(Mcp& state, std::uint64_t id, bool allow, bool trust);
/// Removes every pending entry, waking its waiters with the withdrawn text. Caller holds the lock.
void withdraw_pending(Mcp& state);

namespace tools {

// --- The ten tools (tools.cpp): each answers every failure as an error outcome ---
boost::asio::awaitable<ToolOutcome> list_collections(ToolCall& call);
boost::asio::awaitable<ToolOutcome> list_requests(ToolCall& call);
boost::asio::awaitable<ToolOutcome> get_request(ToolCall& call);
boost::asio::awaitable<ToolOutcome> list_environments(ToolCall& call);
boost::asio::awaitable<ToolOutcome> get_history(ToolCall& call);
boost::asio::awaitable<ToolOutcome> send_request(ToolCall& call);
boost::asio::awaitable<ToolOutcome> run_collection(ToolCall& call);
boost::asio::awaitable<ToolOutcome> save_request(ToolCall& call);
boost::asio::awaitable<ToolOutcome> create_collection(ToolCall& call);
boost::asio::awaitable<ToolOutcome> set_variable(ToolCall& call);

// --- Catalogue ---
using ToolBody = boost::asio::awaitable<ToolOutcome> (*)(ToolCall&);
/// A tool's body. It has no default and takes no null, so a catalogue entry without a body
/// does not compile.
struct ToolHandler {
  consteval ToolHandler(ToolBody b) : body(b) {}  // NOLINT: implicit on purpose, for the table
  ToolHandler(std::nullptr_t) = delete;
  ToolBody body;
};
/// One entry of the catalogue: what tools/list shows of a tool, and its body.
struct ToolDef {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  json (*schema)();
  bool write;
  bool destructive;
  bool openWorld;  // reaches hosts beyond the workspace (sends)
  ToolHandler handler;
};
/// The catalogue, in the order tools/list shows it: the one place a tool is named.
std::span<const ToolDef> tool_table();
const ToolDef* find_tool(std::string_view name);
json tool_descriptor(const ToolDef& def);
json tool_list(bool include_write);
/// The arguments (an object) against the tool's input schema, before the tool reads any of them:
/// an error naming each argument of the wrong type, or a required one missing, and what it must
/// be. A null stands for an argument left out; arguments the schema does not name are left to
/// the tool.
molvek::Status check_arguments(const ToolDef& def, const json& args);

// --- Argument readers ---
/// The trimmed text of a string argument that is not blank; none otherwise.
std::optional<std::string> text_arg(const json& args, std::string_view name);
/// A non-negative JSON integer; none otherwise.
std::optional<std::uint64_t> count_arg(const json& args, std::string_view name);
molvek::Result<std::string> required_str(const json& args, std::string_view name);
molvek::Status apply_request_args(molvek::model::HttpRequest& request, const json& args);
/// The collection's enabled variables, then the environment's, then the call's own `variables`.
molvek::Result<molvek::Variables> variables_arg(const molvek::model::Collection* collection,
                                                const Environment* environment, const json& args);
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
molvek::Result<const Environment*> find_environment(const WorkspaceView& snapshot, const std::string& text);
/// The environment named by `text` ("none": none), else the active one; null for none.
molvek::Result<const Environment*> select_environment(const WorkspaceView& snapshot,
                                                      const std::optional<std::string>& text);
EnvSummary environment_summary(const Environment& environment);

// --- Masking ---
/// The one secret rule of core/secrets (molvek::secrets::is_secret_name).
bool is_secret_name(std::string_view name);
std::string mask_value(std::string_view value);
void mask_auth(molvek::model::Auth& auth);
/// Auth, headers and params secret by their name or value, the URL, the body (`mask_body`, with
/// `saved`) and the expected values of checks on secret members of a copy, masked.
void mask_request_secrets(molvek::model::HttpRequest& request, std::span<const std::string> saved = {});
/// `value` with each part that is a credential by the value itself (molvek::secrets::
/// secret_value_parts: a token, a key, a URL's password, a webhook URL) replaced by "<hidden>".
std::string mask_secret_parts(std::string_view value);
/// The URL as agents see it: molvek::secrets::mask_url with "<hidden>".
std::string mask_url(std::string_view url);
/// Whether a check reads a secret member or header ("$.token", "Authorization"): its expected
/// value is then that secret.
bool is_secret_check(const molvek::model::Assertion& assertion);
/// A body text of any type with each secret the one body reader finds (JSON members at any depth
/// and inside escaped strings, XML, YAML, name=value pairs, parts, every place a `saved` value
/// stands) and each credential known by its value through `mask_value`; a hidden JSON number or
/// literal becomes the string "<hidden>". Layout, and a cut or invalid text, are kept.
std::string mask_json_text(std::string_view text, std::span<const std::string> saved = {});
/// A body with its secrets through `mask_value`: JSON, raw and GraphQL variables texts by
/// `mask_json_text`, form and multipart fields by name and value.
void mask_body(molvek::model::Body& body, std::span<const std::string> saved = {});
/// True when the body holds a non-empty secret, literal or a reference: what `mask_json_text`
/// would mask in a text body, enabled form and multipart text fields. Such a body carries
/// credentials.
bool body_carries_credentials(const molvek::model::Body& body);
/// Every literal secret value known for a collection and the variables a send uses: values of
/// secret-named variables ("secret:NAME" included), the auth blocks' secret fields, URL passwords,
/// the values of secret-named headers, params, form fields and body secrets, the secret parts of
/// variables and rows that are credentials by their value, and the expected
/// values of checks on secret members, of the collection, its folders and requests. Values that are only `{{...}}` references are left out; no duplicates.
std::vector<std::string> secret_values(const molvek::model::Collection* collection, const molvek::Variables& variables);
/// An agent's edit of `stored` with every value it wrote back exactly as masking showed it
/// ("<hidden>") given the value it stood for, so a round trip through get_request and
/// save_request loses no secret: headers (names in any case), params, form and multipart fields
/// by key and occurrence, JSON members (JSON, raw, GraphQL variables) by name and occurrence, the
/// auth's secret fields when the auth type is the same, and the URL's password. Other values stay.
/// A value goes back only where it went before: the request's host as written for the most, the
/// token endpoint for OAuth 2.0's client secret and password. An error, leaving `edited` as it
/// was, when a value would go back to another place.
/// `saved`: the values masking hid as saved secrets (`secret_values`), so that those too are found again.
molvek::Status restore_hidden_values(molvek::model::HttpRequest& edited, const molvek::model::HttpRequest& stored,
                                     std::span<const std::string> saved = {});
/// The credentials a response hands out, hidden from agents as the request's own are: the
/// values of secret-named headers (Set-Cookie), of secret members of the body (a token answer's
/// "access_token"), credentials by their shape, secret extracted values and the values checks
/// on secret members read.
std::vector<std::string> response_secrets(const molvek::runner::RequestResult& result);
/// Values shorter than this are hidden in free text only where they stand as a whole word.
inline constexpr std::size_t kShortestHiddenAnywhere = molvek::secrets::SecretSet::kShortestAnywhere;
/// Free text an agent reads (check messages, extracted values, errors, bodies) with every
/// occurrence of one of `values`, in any spelling a host echoes it in (secrets::SecretSet:
/// percent-encoded, JSON-escaped, HTML entities), replaced by "<hidden>", longest first.
std::string mask_secret_values(std::string_view text, std::vector<std::string> values);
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
/// A run's approval detail: each request as it will be sent, and each iteration apart when
/// their drawn values differ.
std::string run_detail(const std::vector<std::vector<molvek::model::HttpRequest>>& rounds,
                       const molvek::Variables& variables);
bool is_delete(std::string_view method);
bool any_delete(const std::vector<molvek::model::HttpRequest>& requests);
/// One check's line in an answer: "✓ message" or "✗ message"; for a check that reads a secret
/// (`secret`) one line that reads alike whether it passed or not and holds nothing it expected.
std::string assertion_line(const molvek::check::AssertionResult& a);
/// A send's answer; with `withhold` (secrets not revealed) each check that reads a secret as
/// `assertion_line` writes it, left out of the count of those that passed.
std::string format_send_result(const std::string& label, const molvek::runner::RequestResult& result,
                               std::size_t body_limit, const Environment* environment, bool withhold);
std::string pretty_json(const json& value);
/// list_requests' answer, written as pretty_json writes {"collection": …, "requests": [rows]}
/// but straight into one string, without building the document.
std::string requests_text(std::string_view collection, const std::vector<RequestRow>& rows);
/// Appends `text` as a JSON string, escaped exactly as pretty_json escapes it.
void append_json_string(std::string& out, std::string_view text);
/// Cuts at `limit` bytes on a character boundary and notes what was left out.
std::string cut_text(std::string_view text, std::size_t limit);

// --- Guard ---
/// `text` with every reference resolution would fill with a dynamic value (`{{$guid}}`…)
/// replaced by a value drawn now, through the reader resolve_text uses (resolve::substitute).
std::string pin_dynamic_text(std::string_view text, const molvek::Variables& vars);
/// The request with each dynamic value in its texts drawn once, so that what an approval shows
/// of it is what the prepare step then sends.
molvek::Result<molvek::model::HttpRequest> pin_dynamic_values(const molvek::model::HttpRequest& request,
                                                         const molvek::Variables& vars);
/// One credential a request puts on the wire: its kind as the user reads it, and its value.
struct Credential {
  std::string kind;
  std::string value;
};
/// The credentials of the resolved request: auth, credential headers, the URL's userinfo and
/// secret-named query values, and the body's secrets as the one body reader finds them (any
/// body type; with `saved`, every place a saved secret value stands).
std::vector<Credential> wire_credentials(const molvek::model::HttpRequest& request,
                                         const molvek::resolve::ResolvedRequest& wire,
                                         std::span<const std::string> saved = {});
/// The values the user saved as secrets that a send of the request may carry: the secret
/// variables and the auth's secret fields, resolved.
std::vector<std::string> saved_secrets(const molvek::model::HttpRequest& request, const molvek::Variables& vars);
/// The credentials of `all` that `own` (the agent's own text) does not hold with the same value.
std::vector<Credential> not_in(const std::vector<Credential>& all, const std::vector<Credential>& own);
/// "header Authorization, body field password": each kind once, in order.
std::string credential_kinds_text(const std::vector<Credential>& credentials);
/// "scheme://host:port" of an absolute URL; empty when it does not read as one.
std::string origin_of(std::string_view url);
std::string stored_url(const molvek::model::HttpRequest& request);
/// The collection's and the environment's variables with the values agents set in the
/// environment put back to the user's.
molvek::Variables user_variables(Mcp& state, const molvek::model::Collection& collection,
                                 const Environment* environment);
/// The hosts the collection's requests go to as the user saved them (agent-added requests and
/// agent-changed URLs left out), and the hosts the user allowed.
std::set<std::string> user_hosts(Mcp& state, const molvek::model::Collection& collection,
                                 const molvek::Variables& user_vars);
/// Marks what an agent is about to store, written to the data folder before it returns: the
/// request `written` (none `before`: it adds it). An error (the marks file cannot be written,
/// a bound of the marks) means the agent's write must not be applied.
molvek::Status note_agent_request(Mcp& state, const std::string& collection, const molvek::model::HttpRequest& written,
                                  const std::optional<molvek::model::HttpRequest>& before);
molvek::Status note_agent_variable(Mcp& state, const std::string& environment, const std::string& name,
                                   const std::string& written, const std::optional<std::string>& before);
void note_approved_hosts(Mcp& state, const std::string& collection, const std::set<std::string>& hosts);
/// Whether an agent added the request and its URL is still the one the agent wrote.
bool added_by_agent(Mcp& state, const std::string& collection, const molvek::model::HttpRequest& request);
/// Saved credentials bound for a host outside `hosts`: the host (empty when the URL does not
/// read) and the credentials, those of the agent's own text (`own`) left out.
struct Leak {
  std::string host;
  std::vector<Credential> credentials;
};
/// Asked of the one gate (secrets::gate_hop), with `read` the values a run read from the answers
/// to hops that carried a secret.
std::optional<Leak> credentials_leak(const molvek::model::HttpRequest& request, const molvek::Variables& vars,
                                     const std::vector<Credential>& own, const std::set<std::string>& hosts,
                                     const molvek::secrets::WireSecrets& read = {});
/// Whether the request as these variables resolve it carries a secret anywhere (its credentials,
/// a saved value under any name, one of `read`): what is read from its answer is a secret too.
bool carries_secret(const molvek::model::HttpRequest& request, const molvek::Variables& vars,
                    const molvek::secrets::WireSecrets& read);
/// The token endpoint of an OAuth 2.0 request as the user saved it (`request` as sent, found in
/// `collection` by its id): an endpoint an agent wrote and the user has not changed since gives
/// the one it replaced; none when the user had none of their own or what agents wrote is unknown.
std::optional<std::string> user_token_url(Mcp& state, const molvek::model::Collection& collection,
                                          const molvek::model::HttpRequest& request);
/// The token endpoint of an OAuth 2.0 request when it reaches another host, with the call's
/// variables, than the user's endpoint `user_token_url` (none: no endpoint is the user's) does
/// with the user's variables, and `allowed` does not hold that host.
std::optional<Leak> token_leak(const molvek::model::HttpRequest& request, const molvek::Variables& vars,
                               const std::optional<std::string>& user_token_url, const molvek::Variables& user_vars,
                               const std::set<std::string>& allowed);
/// What the approval says of a leak: the host and the kinds of credentials.
std::string leak_text(const std::string& collection, const Leak& leak);
/// Every string of `value` pinned as pin_dynamic_text pins it.
json pin_dynamic_json(json value, const molvek::Variables& vars);

// --- Executor ---
/// Runs one tool (names matched exactly); every failure is an error outcome.
boost::asio::awaitable<ToolOutcome> call_tool(const ToolDef& def, ToolCall& call);

}  // namespace tools
}  // namespace molvek_lib::mcp
