// The executor of tools/call and the ten tools over the workspace copy.
#include <algorithm>
#include <cmath>
#include <set>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/auth/auth_state.hpp"
#include "app/folders/folder_watch.hpp"
#include "app/mcp/tools.hpp"
#include "core/http/url.hpp"
#include "core/model/tree.hpp"
#include "core/secrets/secrets.hpp"
#include "core/util/digest.hpp"
#include "core/util/text.hpp"

namespace molvek_lib::mcp::tools {

namespace asio = boost::asio;
namespace model = molvek::model;
namespace prepare = molvek::prepare;
namespace resolve = molvek::resolve;
namespace runner = molvek::runner;
using molvek::Variables;

namespace {

const json& args_object(const ToolCall& call) {
  static const json empty = json::object();
  return call.args.is_object() ? call.args : empty;
}

std::string curly(std::string_view t) { return "“" + std::string(t) + "”"; }

std::optional<EnvSummary> summary_of(const Environment* env) {
  if (!env) return std::nullopt;
  return environment_summary(*env);
}

/// A number as JSON: whole values as integers, as the page writes them.
json number_json(const std::optional<double>& n) {
  if (!n) return nullptr;
  if (std::trunc(*n) == *n && std::fabs(*n) < 9.0e15) return static_cast<std::int64_t>(*n);
  return *n;
}

runner::RunContext run_context(ToolCall& call) {
  runner::RunContext context;
  if (auto* auth = call.host.states().try_state<auth::AuthState>()) {
    context.jar = auth->jar;
    context.tokens = auth->tokens;
  } else {
    context = runner::RunContext::fresh();
  }
  return context;
}

// --- Secrets that must not leave through a send --------------------------------------------

/// A variable agents are not given: secret by its name or by its value.
bool is_secret_variable(std::string_view name, std::string_view value) {
  return name.starts_with("secret:") || molvek::secrets::is_secret_pair(name, value);
}

/// The variables without the secret ones: what labels shown to agents may be filled from.
Variables public_variables(const Variables& vars) {
  Variables out;
  for (const auto& [k, v] : vars) {
    if (!is_secret_variable(k, v)) out.emplace(k, v);
  }
  return out;
}

/// The values that must not reach an agent in a text about the request: its credentials as
/// sent and the secret variables.
std::vector<std::string> secret_values(const model::HttpRequest& request, const Variables& vars) {
  std::vector<std::string> out = saved_secrets(request, vars);
  for (const auto& c : wire_credentials(request, resolve::resolve_request(request, vars), out)) out.push_back(c.value);
  return out;
}

/// The first `{{name}}` in `text` that names a secret variable the workspace holds.
std::optional<std::string> secret_reference(std::string_view text, const Variables& workspace_vars) {
  for (std::size_t at = text.find("{{"); at != std::string_view::npos; at = text.find("{{", at + 2)) {
    auto close = text.find("}}", at + 2);
    if (close == std::string_view::npos) break;
    auto name = molvek::util::trim_unicode(text.substr(at + 2, close - at - 2));
    auto found = workspace_vars.find(std::string(name));
    if (found != workspace_vars.end() && is_secret_variable(name, found->second)) return std::string(name);
  }
  return std::nullopt;
}

/// Refuses agent-written request text that would pull a hidden secret onto the wire.
molvek::Status check_agent_text(const json& args, const Variables& workspace_vars) {
  auto check = [&](std::string_view field, std::string_view text) -> molvek::Status {
    if (auto name = secret_reference(text, workspace_vars)) {
      return molvek::make_error(molvek::Errc::invalid_input,
                                "`" + std::string(field) + "` refers to {{" + *name +
                                    "}}, a secret Molvek does not fill in for agents. Send the saved request "
                                    "that uses it instead, or ask the user to reveal secrets in Molvek's "
                                    "Settings › AI agents.");
    }
    return {};
  };
  for (const char* field : {"method", "url", "body"}) {
    if (auto it = args.find(field); it != args.end() && it->is_string()) {
      if (auto st = check(field, it->get_ref<const std::string&>()); !st) return st;
    }
  }
  // What save_request stores is sent later just as these are.
  for (const char* field : {"json", "params", "auth", "assertions", "extract"}) {
    if (auto it = args.find(field); it != args.end() && !it->is_null()) {
      std::string text = it->is_string() ? it->get<std::string>() : it->dump(-1, ' ', false, json::error_handler_t::replace);
      if (auto st = check(field, text); !st) return st;
    }
  }
  if (auto it = args.find("headers"); it != args.end() && it->is_object()) {
    for (const auto& [name, value] : it->items()) {
      if (auto st = check("headers", name); !st) return st;
      std::string text = value.is_string() ? value.get<std::string>() : value.dump(-1, ' ', false, json::error_handler_t::replace);
      if (auto st = check("headers", text); !st) return st;
    }
  }
  return {};
}

}  // namespace

// --- What every tool starts from ----------------------------------------------------------

namespace {

ToolOutcome error_outcome(const molvek::Error& error) { return ToolOutcome::fail(error.message); }

/// The saved secrets of a collection and the active environment that masking hides wherever they
/// stand in what agents read (a GraphQL variable under a plain name holding a saved password).
std::vector<std::string> hidden_saved_values(const WorkspaceView& snapshot, const model::Collection& collection) {
  auto active = select_environment(snapshot, std::nullopt);
  auto vars = variables_arg(&collection, active ? *active : nullptr, json::object());
  return ::molvek_lib::mcp::tools::secret_values(&collection, *vars);
}

/// Whether the call names a collection in `collection`: not read, may be left out when the
/// workspace has only one, or required.
enum class CollectionArg { none, optional, required };

/// The workspace version a call reads, its arguments, and the collection they name. The
/// collection points into the version, which the scope keeps.
struct CallScope {
  std::shared_ptr<const WorkspaceView> snapshot;
  const json& args;
  const model::Collection* collection = nullptr;  // null with CollectionArg::none
};

molvek::Result<CallScope> open_call(ToolCall& call, CollectionArg named) {
  auto snapshot = workspace_snapshot(call.state);
  if (!snapshot) return snapshot.error();
  const json& args = args_object(call);
  if (named == CollectionArg::none) return CallScope{std::move(*snapshot), args, nullptr};
  std::optional<std::string> text;
  if (named == CollectionArg::required) {
    auto given = required_str(args, "collection");
    if (!given) return given.error();
    text = std::move(*given);
  } else {
    text = text_arg(args, "collection");
  }
  auto found = find_collection(**snapshot, text);
  if (!found) return found.error();
  return CallScope{std::move(*snapshot), args, *found};
}

/// The folder the call names in `folder` (name, path or id); none when it names none.
molvek::Result<std::optional<std::string>> folder_arg(const model::Collection& collection, const json& args) {
  auto text = text_arg(args, "folder");
  if (!text) return std::optional<std::string>{};
  auto id = find_folder(collection, *text);
  if (!id) return id.error();
  return std::optional<std::string>(std::move(*id));
}

}  // namespace

// --- Read tools -----------------------------------------------------------------------------

asio::awaitable<ToolOutcome> list_collections(ToolCall& call) {
  auto snapshot = workspace_snapshot(call.state);
  if (!snapshot) co_return error_outcome(snapshot.error());
  bool reveal = reveal_secrets_enabled(call.state);
  json list = json::array();
  for (const auto& c : (*snapshot)->collections()) {
    model::TreeIndex index(c);
    std::vector<std::string> paths;
    for (const auto& f : c.folders) paths.push_back(folder_path_of(index, f.id));
    std::sort(paths.begin(), paths.end());
    json o = json::object();
    o["id"] = c.id;
    o["name"] = c.name;
    o["requests"] = c.requests.size();
    o["folders"] = paths;
    o["variables"] = variables_object(c.variables, reveal);
    o["storedIn"] = c.path ? json(*c.path) : json(nullptr);
    list.push_back(std::move(o));
  }
  co_return ToolOutcome::ok(pretty_json(json{{"collections", list}}));
}

asio::awaitable<ToolOutcome> list_requests(ToolCall& call) {
  auto scope = open_call(call, CollectionArg::optional);
  if (!scope) co_return error_outcome(scope.error());
  const model::Collection& collection = *scope->collection;
  auto folder = folder_arg(collection, scope->args);
  if (!folder) co_return error_outcome(folder.error());
  bool reveal = reveal_secrets_enabled(call.state);
  const std::string key = "list_requests\n" + collection.id + "\n" + folder->value_or("") + (reveal ? "\nrevealed" : "");
  auto text = scope->snapshot->answer(key, [&] {
    return requests_text(collection.name,
                         requests_in_folder(collection, model::requests_in_tree_order(collection), *folder, reveal));
  });
  // Escaped once as well: the answer takes the literal as it is, and the text is not copied.
  ToolOutcome outcome;
  outcome.quoted = scope->snapshot->answer(key + "\nquoted", [&] {
    std::string literal;
    append_json_string(literal, *text);
    return literal;
  });
  co_return outcome;
}

namespace {

/// What get_request gives as a request's `version` and save_request checks: a digest of the
/// request as the workspace holds it, so any change of it, by whoever, makes another.
std::string request_version(const model::HttpRequest& r) {
  return molvek::util::sha256_hex(r.to_value().dump(-1, ' ', false, json::error_handler_t::replace)).substr(0, 16);
}

/// Refuses an update whose `version` is not that of NOW, the request as it is held now.
molvek::Status check_version(const json& args, const model::HttpRequest& now) {
  const auto version = text_arg(args, "version");
  if (!version || *version == request_version(now)) return {};
  return molvek::make_error(molvek::Errc::conflict,
                            "The request changed in Molvek since you read it (its version is no longer " + *version +
                                "), so nothing was saved. Read it again with get_request and make your change on that version.");
}

}  // namespace

asio::awaitable<ToolOutcome> get_request(ToolCall& call) {
  auto scope = open_call(call, CollectionArg::none);
  if (!scope) co_return error_outcome(scope.error());
  const json& args = scope->args;
  auto name = required_str(args, "request");
  if (!name) co_return error_outcome(name.error());
  auto found = find_request(*scope->snapshot, text_arg(args, "collection"), *name);
  if (!found) co_return error_outcome(found.error());
  const model::Collection& collection = *found->collection;
  const model::HttpRequest& saved = *found->request;
  bool reveal = reveal_secrets_enabled(call.state);
  auto effective = model::effective_request(collection, saved);
  model::HttpRequest shown = saved;
  if (!reveal) {
    mask_request_secrets(shown, hidden_saved_values(*scope->snapshot, collection));
  }
  json inherited_auth = nullptr;
  if (saved.auth.is_inherit()) {
    model::Auth a = effective.auth;
    if (!reveal) mask_auth(a);
    inherited_auth = a.to_value();
  }
  json out = json::object();
  out["collection"] = collection.name;
  out["folder"] = folder_path_of(collection.folders, saved.folderId);
  out["request"] = shown.to_value();
  out["version"] = request_version(saved);
  out["inheritedAuth"] = inherited_auth;
  out["inheritedHeaders"] = inherited_header_rows(effective.headers, saved.headers, reveal);
  co_return ToolOutcome::ok(pretty_json(out));
}

asio::awaitable<ToolOutcome> list_environments(ToolCall& call) {
  auto snapshot = workspace_snapshot(call.state);
  if (!snapshot) co_return error_outcome(snapshot.error());
  bool reveal = reveal_secrets_enabled(call.state);
  const auto& active = (*snapshot)->active_environment_id();
  json list = json::array();
  for (const auto& e : (*snapshot)->environments()) {
    json o = json::object();
    o["id"] = e.id ? json(*e.id) : json(nullptr);
    o["name"] = e.name ? json(*e.name) : json(nullptr);
    o["active"] = active && e.id == *active;
    o["protected"] = e.isProtected;
    o["variables"] = variables_object(e.variables, reveal);
    list.push_back(std::move(o));
  }
  co_return ToolOutcome::ok(pretty_json(json{{"environments", list}}));
}

asio::awaitable<ToolOutcome> get_history(ToolCall& call) {
  auto scope = open_call(call, CollectionArg::none);
  if (!scope) co_return error_outcome(scope.error());
  const auto& snapshot = scope->snapshot;
  auto limit = count_arg(scope->args, "limit").value_or(20);
  limit = std::clamp<std::uint64_t>(limit, 1, kHistoryRead);
  bool reveal = reveal_secrets_enabled(call.state);
  // A sent URL holds what was resolved into it: the saved secrets in whatever spelling the send
  // wrote them ("?k=Zq8%2BKp2").
  std::vector<std::string> hidden;
  if (!reveal)
    for (const auto& c : snapshot->collections())
      for (auto& v : hidden_saved_values(*snapshot, c)) hidden.push_back(std::move(v));
  json list = json::array();
  for (const auto& h : snapshot->history()) {
    if (list.size() >= limit) break;
    json o = json::object();
    o["at"] = number_json(h.at);
    o["name"] = h.name ? json(reveal ? *h.name : mask_secret_values(*h.name, hidden)) : json(nullptr);
    o["method"] = h.method ? json(*h.method) : json(nullptr);
    o["url"] = reveal ? h.url : mask_secret_values(mask_url(h.url), hidden);
    o["status"] = number_json(h.status);
    o["timeMs"] = number_json(h.timeMs);
    list.push_back(std::move(o));
  }
  co_return ToolOutcome::ok(pretty_json(json{{"history", list}}));
}

// --- Write tools ----------------------------------------------------------------------------

namespace {

/// The request save_request changes: the stored one with `id`, or a new one.
struct SaveTarget {
  model::HttpRequest request;
  bool update = false;
};

molvek::Result<SaveTarget> save_target(const model::Collection& collection, const json& args) {
  if (text_arg(args, "version") && !text_arg(args, "id")) {
    return molvek::make_error(molvek::Errc::invalid_input, "`version` goes only with `id`: it names the version of the request you update.");
  }
  if (auto id = text_arg(args, "id")) {
    auto it = std::find_if(collection.requests.begin(), collection.requests.end(), [&](const auto& r) { return r.id == *id; });
    if (it == collection.requests.end()) {
      return molvek::make_error(molvek::Errc::not_found, collection.name + " has no request with id " + *id);
    }
    if (auto st = check_version(args, *it); !st) return st.error();
    return SaveTarget{*it, true};
  }
  if (!text_arg(args, "url")) return molvek::make_error(molvek::Errc::invalid_input, "`url` is required for a new request");
  SaveTarget target;
  target.request.id = new_id();
  target.request.auth = model::AuthInherit{};
  return target;
}

/// save_request's fields on `r`. With `restore` (the saved values masking hid), what an agent
/// that read the request with secrets hidden wrote back as "<hidden>" keeps the stored value.
molvek::Status apply_saved_fields(model::HttpRequest& r, const json& args, const std::vector<std::string>* restore) {
  const model::HttpRequest stored = r;
  if (auto st = apply_request_args(r, args); !st) return st;
  if (auto name = name_arg(args)) r.name = *name;
  if (auto it = args.find("assertions"); it != args.end()) {
    auto list = model::Assertion::list_from_value(fill_check_defaults(*it));
    if (!list) return molvek::make_error(molvek::Errc::invalid_input, "`assertions`: " + list.error().message);
    r.assertions = std::move(*list);
  }
  if (auto it = args.find("extract"); it != args.end()) {
    auto list = model::Extraction::list_from_value(fill_check_defaults(*it));
    if (!list) return molvek::make_error(molvek::Errc::invalid_input, "`extract`: " + list.error().message);
    r.extract = std::move(*list);
  }
  if (auto it = args.find("auth"); it != args.end()) {
    auto auth = auth_arg(*it);
    if (!auth) return auth.error();
    r.auth = std::move(*auth);
  }
  if (restore) return restore_hidden_values(r, stored, *restore);
  return {};
}

/// Refuses agent-written text that names a hidden secret of the collection or the environment.
molvek::Status refuse_hidden_references(const json& args, const model::Collection* collection,
                                        const Environment* environment) {
  auto workspace_vars = variables_arg(collection, environment, json::object());
  return check_agent_text(args, *workspace_vars);
}

std::string location_of(const model::Collection& c, const model::HttpRequest& r) {
  std::string path = folder_path_of(c.folders, r.folderId);
  return path.empty() ? c.name : c.name + " › " + path;
}

/// What save_request's approval shows: the request with its secrets hidden unless revealed.
PendingApproval save_approval(const model::Collection& collection, const model::HttpRequest& request, bool update,
                              bool reveal, std::string& summary) {
  std::string display = request_display_name(request);
  if (!reveal && molvek::util::trim_unicode(request.name).empty()) display = mask_url(display);
  summary = display + " · " + location_of(collection, request);
  model::HttpRequest masked = request;
  if (!reveal) mask_request_secrets(masked);
  PendingApproval approval;
  approval.title = std::string(update ? "Update" : "Add") + " request " + curly(display) + " in " +
                   location_of(collection, request);
  approval.detail = approval_detail(masked);
  return approval;
}

/// The request as save_request stored it, its folder path and what it replaced.
struct Stored {
  model::HttpRequest request;
  std::string folder;
  std::optional<model::HttpRequest> before;
};

/// Stores the request in the collection as it is now: only this request changes, so edits the
/// user made while deciding stay; an update applies the agent's fields again to the request as
/// it is then.
/// Written to disk before the answer: the page's next save is not needed for it, nor is the page.
asio::awaitable<molvek::Result<Stored>> store_request(ToolCall& call, const std::string& collection_id, const SaveTarget& target,
                                                      const std::optional<std::string>& folder_path,
                                                      const std::vector<std::string>* restore) {
  const json& args = args_object(call);
  Stored stored;
  std::function<molvek::Status(json&)> change = [&](json& item) -> molvek::Status {
    auto now = model::Collection::from_value(item);
    if (!now) return now.error();
    auto at = std::find_if(now->requests.begin(), now->requests.end(), [&](const auto& x) { return x.id == target.request.id; });
    if (target.update && at == now->requests.end()) {
      return molvek::make_error(molvek::Errc::not_found,
                                "The request was deleted in Molvek while the user decided, so nothing was saved.");
    }
    model::HttpRequest r = target.request;
    if (target.update) {
      // Checked again on the request as it is now: the user may have saved it while deciding.
      if (auto st = check_version(args, *at); !st) return st;
      stored.before = *at;
      r = *at;
      if (auto st = apply_saved_fields(r, args, restore); !st) return st;
    }
    if (folder_path) r.folderId = ensure_folder_path(*now, *folder_path);
    if (at != now->requests.end()) *at = r;
    else now->requests.push_back(r);
    stored.folder = folder_path_of(now->folders, r.folderId);
    stored.request = std::move(r);
    item = now->to_value();
    // Until the user changes it, what an agent stored adds no host for saved credentials: the
    // mark is kept before the edit can reach the page or the disk.
    return note_agent_request(call.state, collection_id, stored.request, stored.before);
  };
  auto changed = co_await edit_agent_request(call.state, call.host, collection_id, target.request.id, std::move(change));
  if (!changed) co_return changed.error();
  if (!changed->written) co_return changed->written.error();
  co_return stored;
}

std::string saved_text(const std::string& collection, const Stored& stored, bool update,
                       const std::vector<std::string>* hidden) {
  json out = json::object();
  out["saved"] = update ? "update" : "add";
  out["id"] = stored.request.id;
  out["collection"] = collection;
  out["folder"] = stored.folder;
  model::HttpRequest masked = stored.request;  // as stored, with the edits it was merged with
  if (hidden) mask_request_secrets(masked, *hidden);
  out["request"] = masked.to_value();
  return pretty_json(out);
}

}  // namespace

asio::awaitable<ToolOutcome> save_request(ToolCall& call) {
  auto scope = open_call(call, CollectionArg::required);
  if (!scope) co_return error_outcome(scope.error());
  const json& args = scope->args;
  // A copy: the folder path is made in it to show the approval.
  model::Collection collection = *scope->collection;
  auto target = save_target(collection, args);
  if (!target) co_return error_outcome(target.error());
  // The agent's fields, applied once here for the approval and again after the wait on the
  // request as it is then, so that edits made meanwhile by the user or another agent stay.
  bool reveal = reveal_secrets_enabled(call.state);
  std::vector<std::string> hidden;
  if (!reveal) hidden = hidden_saved_values(*scope->snapshot, collection);
  const std::vector<std::string>* restore = target->update && !reveal ? &hidden : nullptr;
  if (auto st = apply_saved_fields(target->request, args, restore); !st) co_return error_outcome(st.error());
  std::optional<std::string> folder_path;
  if (auto it = args.find("folder"); it != args.end() && it->is_string()) {
    folder_path = it->get<std::string>();
    target->request.folderId = ensure_folder_path(collection, *folder_path);
  }
  if (!reveal) {
    // What is stored here is sent later: the same refusal as for send_request's fields.
    auto active = select_environment(*scope->snapshot, std::nullopt);
    if (auto st = refuse_hidden_references(args, &collection, active ? *active : nullptr); !st) co_return error_outcome(st.error());
  }
  auto approval = save_approval(collection, target->request, target->update, reveal, call.summary);
  auto gate = co_await await_user_approval(std::move(approval), false, call);
  if (!gate.allowed) co_return gate.refusal();

  auto stored = co_await store_request(call, collection.id, *target, folder_path, restore);
  if (!stored) co_return error_outcome(stored.error());
  co_return ToolOutcome::ok(saved_text(collection.name, *stored, target->update, reveal ? nullptr : &hidden));
}

asio::awaitable<ToolOutcome> create_collection(ToolCall& call) {
  auto name = required_str(args_object(call), "name");
  if (!name) co_return ToolOutcome::fail(name.error().message);
  auto collection = model::Collection::from_value(json{{"name", *name}});
  if (!collection) co_return ToolOutcome::fail(collection.error().message);
  collection->id = new_id();
  PendingApproval approval;
  approval.title = "Create collection " + curly(*name);
  auto gate = co_await await_user_approval(std::move(approval), false, call);
  if (!gate.allowed) co_return gate.refusal();
  json item = collection->to_value();
  std::string list = "collections";
  auto made = co_await apply_agent_edit(call.state, call.host, std::move(list), std::move(item));
  if (!made) co_return error_outcome(made.error());
  if (!made->written) co_return error_outcome(made->written.error());
  json out = json::object();
  out["created"] = collection->id;
  out["name"] = *name;
  co_return ToolOutcome::ok(pretty_json(out));
}

namespace {

/// The environment set_variable writes to: the one named, else the active one.
molvek::Result<const Environment*> variable_environment(const WorkspaceView& snapshot, const json& args) {
  if (auto text = text_arg(args, "environment")) return find_environment(snapshot, *text);
  auto active = select_environment(snapshot, std::nullopt);
  if (!active || !*active) {
    return molvek::make_error(molvek::Errc::invalid_input, "No environment is active in Molvek. Pass `environment`.");
  }
  return *active;
}

/// Sets one row in the environment as the workspace holds it now (added when missing), its mark
/// kept first, written to disk before the answer; the value it had before, if any.
asio::awaitable<molvek::Result<std::optional<std::string>>> store_variable(ToolCall& call, const json& id, const std::string& key,
                                                                           const std::string& value) {
  std::optional<std::string> was;
  std::function<molvek::Status(json&)> change = [&](json& item) -> molvek::Status {
    auto rows = Environment::from_value(item).variables;
    auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.key == key; });
    if (row != rows.end()) {
      was = row->value;
      row->value = value;
      row->enabled = true;
    } else {
      rows.push_back(model::KeyValue{key, value, true});
    }
    item["variables"] = model::KeyValue::list_to_value(rows);
    // An environment without an id is keyed "" as the guard reads it (user_variables).
    return note_agent_variable(call.state, id.is_string() ? id.get<std::string>() : std::string(), key, value, was);
  };
  auto changed = co_await edit_agent_variable(call.state, call.host, id, key, std::move(change));
  if (!changed) co_return changed.error();
  if (!changed->written) co_return changed->written.error();
  co_return was;
}

}  // namespace

asio::awaitable<ToolOutcome> set_variable(ToolCall& call) {
  auto scope = open_call(call, CollectionArg::none);
  if (!scope) co_return error_outcome(scope.error());
  const json& args = scope->args;
  auto key = required_str(args, "key");
  if (!key) co_return error_outcome(key.error());
  auto value_it = args.find("value");
  if (value_it == args.end() || !value_it->is_string()) co_return ToolOutcome::fail("`value` is required");
  const std::string value = value_it->get<std::string>();
  auto env = variable_environment(*scope->snapshot, args);
  if (!env) co_return error_outcome(env.error());
  const std::string name = (*env)->name.value_or("");
  std::optional<std::string> old;
  for (const auto& row : (*env)->variables) {
    if (row.key == *key) {
      old = row.value;
      break;
    }
  }
  call.summary = *key + " · " + name;
  PendingApproval approval;
  approval.title = "Set " + *key + " in " + name;
  approval.detail = old ? *key + "\n  now:   " + *old + "\n  after: " + value : *key + " = " + value + "  (new)";
  approval.env = environment_summary(**env);
  auto gate = co_await await_user_approval(std::move(approval), false, call);
  if (!gate.allowed) co_return gate.refusal();

  const json id = (*env)->id ? json(*(*env)->id) : json(nullptr);
  auto was = co_await store_variable(call, id, *key, value);
  if (!was) co_return error_outcome(was.error());
  std::string text = name + ": " + *key + " = " + mask_pair(call.state, *key, value);
  if (*was) text += " (was " + mask_pair(call.state, *key, **was) + ")";
  co_return ToolOutcome::ok(text);
}

// --- Sending --------------------------------------------------------------------------------

namespace {

/// What send_request starts from: a saved request with its collection, or a new request (with
/// the collection the call names, if any).
struct SendTarget {
  std::optional<model::Collection> collection;
  model::HttpRequest request;
  bool saved = false;
};

molvek::Result<SendTarget> send_target(const WorkspaceView& snapshot, const json& args) {
  SendTarget target;
  if (auto name = text_arg(args, "request")) {
    auto found = find_request(snapshot, text_arg(args, "collection"), *name);
    if (!found) return found.error();
    target.collection = *found->collection;
    target.request = *found->request;
    target.saved = true;
    return target;
  }
  if (auto text = text_arg(args, "collection")) {
    auto found = find_collection(snapshot, *text);
    if (!found) return found.error();
    target.collection = **found;
  }
  if (!text_arg(args, "url")) {
    return molvek::make_error(molvek::Errc::invalid_input, "Pass `request` (a saved request) or `url` (an ad-hoc request).");
  }
  target.request.id = new_id();
  target.request.auth = target.collection ? model::Auth(model::AuthInherit{}) : model::Auth(model::AuthNone{});
  return target;
}

/// The request as it will go, the agent's own text of it, and the request before its dynamic
/// values were drawn.
struct Drawn {
  model::HttpRequest request;
  model::HttpRequest mine;
  model::HttpRequest plan;
};

/// The agent's fields on the target, inherited auth and headers filled in, and every dynamic
/// value drawn once: the approval shows what is then sent.
molvek::Result<Drawn> draw_send(Mcp& state, const SendTarget& target, const json& args, const Variables& variables) {
  const json agent_args = pin_dynamic_json(args, variables);
  const bool agent_added = target.saved && added_by_agent(state, target.collection->id, target.request);
  Drawn drawn{target.request, {}};
  // The agent's own text: its fields, on the request when an agent wrote that too.
  if (agent_added) drawn.mine = target.request;
  if (auto st = apply_request_args(drawn.request, agent_args); !st) return st.error();
  (void)apply_request_args(drawn.mine, agent_args);
  if (target.collection) drawn.request = model::effective_request(*target.collection, drawn.request);
  auto request = pin_dynamic_values(drawn.request, variables);
  if (!request) return request.error();
  auto mine = pin_dynamic_values(drawn.mine, variables);
  if (!mine) return mine.error();
  // The same with the agent's fields as written, nothing drawn yet (apply_request_args took them above).
  model::HttpRequest plan = target.request;
  (void)apply_request_args(plan, args);
  if (target.collection) plan = model::effective_request(*target.collection, plan);
  plan.id.clear();  // an ad-hoc request's id is new for every call and never sent
  return Drawn{std::move(*request), std::move(*mine), std::move(plan)};
}

/// What an identical call must draw to share a send's or a run's dialog or take its Allow: the
/// requests before their dynamic values are drawn, what resolves them, the hosts and kinds of
/// credentials the dialog warns of, and the environment it names. The dynamic values are left
/// out: a call on the Allow sends the ones the dialog drew.
std::string drawn_digest(json requests, const Variables& variables, json leaks, const PendingApproval& approval) {
  json env = nullptr;
  if (approval.env) env = json::array({approval.env->name, approval.env->color.value_or(""), approval.env->isProtected});
  json parts = json::array({std::move(requests), json(variables), std::move(leaks), std::move(env), approval.destructive});
  return molvek::util::sha256_hex(parts.dump(-1, ' ', false, json::error_handler_t::replace));
}

/// Saved credentials the request would take to a host the collection's requests do not go to
/// as the user saved them; none without a collection.
std::optional<Leak> send_leak(Mcp& state, const SendTarget& target, const Environment* env, const json& args,
                              const Drawn& drawn, const Variables& variables) {
  if (!target.collection) return std::nullopt;
  auto own_vars = variables_arg(nullptr, nullptr, args);
  auto own = wire_credentials(drawn.mine, resolve::resolve_request(drawn.mine, *own_vars));
  auto user_vars = user_variables(state, *target.collection, env);
  auto hosts = user_hosts(state, *target.collection, user_vars);
  auto leak = credentials_leak(drawn.request, variables, own, hosts);
  if (!leak) leak = token_leak(drawn.request, variables, user_token_url(state, *target.collection, drawn.request), user_vars, {});
  return leak;
}

/// "METHOD URL" as agents read it: filled from the public variables only and masked, unless
/// secrets are revealed.
std::string send_label(const model::HttpRequest& request, const resolve::ResolvedRequest& resolved,
                       const Variables& variables, bool reveal) {
  if (reveal) return resolved.method + " " + resolved.url;
  return resolved.method + " " + mask_url(resolve::resolve_request(request, public_variables(variables)).url);
}

PendingApproval send_approval(const std::string& label, const resolve::ResolvedRequest& resolved,
                              const std::optional<Leak>& leak, const SendTarget& target, const Environment* env,
                              const Drawn& drawn, const Variables& variables) {
  PendingApproval approval;
  approval.title = "Send " + label;
  approval.detail =
      (leak ? leak_text(target.collection->name, *leak) + "\n\n" : std::string()) + request_summary_text(resolved);
  approval.env = summary_of(env);
  approval.destructive = is_delete(resolved.method);
  approval.shown.drawn = drawn.request.to_value();
  json leaks = nullptr;
  if (leak) {
    approval.shown.hosts.insert(leak->host);
    leaks = json::array({leak->host, credential_kinds_text(leak->credentials)});
  }
  approval.shown.same = drawn_digest(drawn.plan.to_value(), variables, std::move(leaks), approval);
  return approval;
}

/// Adds the sent request to the workspace's history, as the window does, on disk before the
/// answer, not at the page's next save; an error says it is not.
asio::awaitable<molvek::Status> record_history(ToolCall& call, const model::HttpRequest& request, const runner::RequestResult& result) {
  json entry = json::object();
  entry["id"] = new_id();
  entry["at"] = unix_ms();
  entry["request"] = request.to_value();
  entry["status"] = result.status ? json(*result.status) : json(nullptr);
  entry["timeMs"] = result.timeMs ? json(*result.timeMs) : json(nullptr);
  std::string list = "history";
  auto made = co_await apply_agent_edit(call.state, call.host, std::move(list), std::move(entry));
  if (!made) co_return made.error();
  co_return made->written;
}

std::size_t body_limit_arg(const json& args) {
  std::size_t limit = 20000;
  if (auto max = count_arg(args, "maxBodyBytes")) limit = static_cast<std::size_t>(std::clamp<std::uint64_t>(*max, 256, 1000000));
  return limit;
}

}  // namespace

asio::awaitable<ToolOutcome> send_request(ToolCall& call) {
  auto scope = open_call(call, CollectionArg::none);
  if (!scope) co_return error_outcome(scope.error());
  const json& args = scope->args;
  auto target = send_target(*scope->snapshot, args);
  if (!target) co_return error_outcome(target.error());
  const model::Collection* collection = target->collection ? &*target->collection : nullptr;
  auto env = select_environment(*scope->snapshot, text_arg(args, "environment"));
  if (!env) co_return error_outcome(env.error());
  auto variables = variables_arg(collection, *env, args);
  if (!variables) co_return error_outcome(variables.error());
  auto drawn = draw_send(call.state, *target, args, *variables);
  if (!drawn) co_return error_outcome(drawn.error());
  model::HttpRequest& request = drawn->request;
  bool reveal = reveal_secrets_enabled(call.state);

  std::optional<Leak> leak;
  if (!reveal) {
    if (auto st = refuse_hidden_references(args, collection, *env); !st) co_return error_outcome(st.error());
    leak = send_leak(call.state, *target, *env, args, *drawn, *variables);
  }
  auto resolved = resolve::resolve_request(request, *variables);
  std::string label = send_label(request, resolved, *variables, reveal);
  call.summary = label;
  auto gate = co_await await_user_approval(send_approval(label, resolved, leak, *target, *env, *drawn, *variables),
                                           leak.has_value(), call);
  if (!gate.allowed) co_return gate.refusal();
  if (!gate.shown.drawn.is_null()) {
    // The approval of this call or of an earlier identical one that drew the same request: its
    // values are the ones the user saw, and the ones the answer and the activity log name.
    auto shown = model::HttpRequest::from_value(gate.shown.drawn);
    if (!shown) co_return ToolOutcome::fail("Molvek could not read the request the user allowed: " + shown.error().message);
    request = std::move(*shown);
    label = send_label(request, resolve::resolve_request(request, *variables), *variables, reveal);
    call.summary = label;
  }
  // Only what the dialog the user allowed named, never a host this call found on its own.
  if (collection && !gate.shown.hosts.empty()) note_approved_hosts(call.state, collection->id, gate.shown.hosts);

  auto options = molvek::transport::SendOptions::from_workspace(scope->snapshot->outline());
  auto ex = co_await asio::this_coro::executor;
  // The saved request's collection lends it its tokens and its folder's rule for files.
  prepare::CollectionRef origin;
  if (collection) origin = {collection->id, collection->path.value_or("")};
  auto result = co_await runner::run_request(ex, request, *variables, origin, options, run_context(call), true);
  // The history entry the answer speaks of is on disk before the answer.
  const auto kept = co_await record_history(call, request, result);
  call.summary = label + " · " + (result.status ? std::to_string(*result.status) : std::string("fail"));
  std::vector<std::string> hidden;
  if (!reveal) {
    hidden = secret_values(request, *variables);
    // The credential a hidden secret bought is a secret too.
    for (auto& v : response_secrets(result)) hidden.push_back(std::move(v));
  }
  const std::string unkept = kept ? std::string() : "\n\nThe history entry: " + kept.error().message;
  if (result.error) co_return ToolOutcome::fail(mask_secret_values(label + " failed: " + *result.error + unkept, hidden));
  co_return ToolOutcome::ok(mask_secret_values(format_send_result(label, result, body_limit_arg(args), *env, !reveal) + unkept, hidden));
}

namespace {

/// The collection's requests in tree order, with what they inherit, inside `folder` when given.
std::vector<model::HttpRequest> requests_to_run(const model::Collection& collection,
                                                const std::optional<std::string>& folder) {
  model::TreeIndex index(collection);
  std::vector<model::HttpRequest> requests;
  for (const auto* r : model::requests_in_tree_order(collection)) {
    if (folder) {
      bool inside = false;
      for (const auto* f : index.ancestors(r->folderId)) inside = inside || f->id == *folder;
      if (!inside) continue;
    }
    requests.push_back(model::effective_request(index, *r));
  }
  return requests;
}

using Rounds = std::vector<std::vector<model::HttpRequest>>;

/// Every iteration's requests with their dynamic values drawn now: the approval shows what
/// each one sends.
molvek::Result<Rounds> draw_rounds(const std::vector<model::HttpRequest>& requests, std::uint64_t iterations,
                                   const Variables& variables) {
  Rounds drawn(iterations);
  for (auto& round : drawn) {
    for (const auto& r : requests) {
      auto pinned = pin_dynamic_values(r, variables);
      if (!pinned) return pinned.error();
      round.push_back(std::move(*pinned));
    }
  }
  return drawn;
}

/// The credentials that are the agent's own text in a drawn request: those of a request an
/// agent added, with the agent's variables. The user's requests have none.
std::vector<Credential> own_credentials(Mcp& state, const model::Collection& collection, const json& args,
                                        const Variables& variables, const model::HttpRequest& pinned) {
  auto stored = std::find_if(collection.requests.begin(), collection.requests.end(),
                             [&](const model::HttpRequest& r) { return r.id == pinned.id; });
  if (stored == collection.requests.end() || !added_by_agent(state, collection.id, *stored)) return {};
  auto own_vars = variables_arg(nullptr, nullptr, args);
  // A request that cannot be drawn is refused before this is asked (draw_rounds).
  auto mine = pin_dynamic_values(*stored, variables);
  if (!mine) return {};
  return wire_credentials(*mine, resolve::resolve_request(*mine, *own_vars));
}

/// Where a run's saved credentials may go, and which go elsewhere.
struct RunGuard {
  Variables userVars;
  std::set<std::string> hosts;                             // the user's requests' hosts
  std::map<std::string, std::vector<Credential>> leaks;    // host -> credentials
  /// The hosts the credentials may go to once the user allowed the run.
  std::set<std::string> allowed() const {
    std::set<std::string> all = hosts;
    for (const auto& [host, credentials] : leaks) all.insert(host);
    return all;
  }
};

/// Saved credentials go only where the collection's requests go as the user saved them; the
/// agent's variables count as its own text, not as the user's. Rounds that repeat the first
/// are judged once.
RunGuard guard_run(Mcp& state, const model::Collection& collection, const Environment* env, const json& args,
                   const Rounds& drawn, const Variables& variables) {
  RunGuard guard;
  guard.userVars = user_variables(state, collection, env);
  guard.hosts = user_hosts(state, collection, guard.userVars);
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    if (i > 0 && drawn[i] == drawn[0]) continue;
    for (const auto& r : drawn[i]) {
      auto own = own_credentials(state, collection, args, variables, r);
      const auto user_token = user_token_url(state, collection, r);
      for (auto leak : {credentials_leak(r, variables, own, guard.hosts), token_leak(r, variables, user_token, guard.userVars, {})}) {
        if (!leak) continue;
        auto& kinds = guard.leaks[leak->host];
        kinds.insert(kinds.end(), leak->credentials.begin(), leak->credentials.end());
      }
    }
  }
  return guard;
}

PendingApproval run_approval(const std::string& title, const model::Collection& collection, const RunGuard& guard,
                             const Rounds& drawn, const std::vector<model::HttpRequest>& requests,
                             const Variables& variables, const Environment* env) {
  PendingApproval approval;
  approval.title = title;
  for (const auto& [host, credentials] : guard.leaks) {
    approval.detail += leak_text(collection.name, Leak{host, credentials}) + "\n\n";
  }
  approval.detail += run_detail(drawn, variables);
  approval.env = summary_of(env);
  approval.destructive = any_delete(requests);
  json shown = json::array();
  for (const auto& round : drawn) shown.push_back(model::HttpRequest::list_to_value(round));
  approval.shown.drawn = std::move(shown);
  json leaks = json::array();
  for (const auto& [host, credentials] : guard.leaks) {
    approval.shown.hosts.insert(host);
    leaks.push_back(json::array({host, credential_kinds_text(credentials)}));
  }
  approval.shown.same = drawn_digest(json::array({model::HttpRequest::list_to_value(requests), drawn.size()}), variables,
                                     std::move(leaks), approval);
  return approval;
}

/// An earlier identical call's approval: its values are the ones the user saw, when they read
/// as the same number of rounds of the same number of requests.
void adopt_shown_rounds(const json& shown, Rounds& drawn, std::size_t requests) {
  if (!shown.is_array() || shown.size() != drawn.size()) return;
  Rounds seen;
  for (const auto& round : shown) {
    if (auto list = model::HttpRequest::list_from_value(round); list && list->size() == requests) seen.push_back(std::move(*list));
  }
  if (seen.size() == drawn.size()) drawn = std::move(seen);
}

/// What a run's answer may show: the URLs filled from the public variables only, then masked,
/// and every secret value of every round to hide in free text.
struct RunMasks {
  std::map<std::string, std::string> urls;  // request id -> URL
  std::vector<std::string> hidden;
};

RunMasks run_masks(const Rounds& drawn, const Variables& variables) {
  RunMasks masks;
  auto vars = public_variables(variables);
  for (const auto& r : drawn[0]) masks.urls.emplace(r.id, mask_url(resolve::resolve_request(r, vars).url));
  for (const auto& round : drawn) {
    for (const auto& r : round) {
      auto values = secret_values(r, variables);
      masks.hidden.insert(masks.hidden.end(), values.begin(), values.end());
    }
  }
  return masks;
}

/// A result as agents may learn it: passed or failed by its other checks and its status, so
/// that neither the line nor a bail after it tells how a check that reads a secret came out.
void judge_without_secret_checks(runner::RequestResult& result) {
  if (result.error || !result.status) return;
  std::vector<runner::AssertionResult> told;
  for (const auto& a : result.assertions)
    if (!a.secret) told.push_back(a);
  if (told.size() == result.assertions.size()) return;
  result.passed = runner::passes(told, *result.status, result.contract.has_value() ? &*result.contract : nullptr);
}

/// Each request goes as it was drawn for its iteration, and is judged again as it is then sent:
/// values extracted on the way may point it elsewhere than the approval said. Everything the
/// hooks refer to outlives the run.
runner::RunHooks guarded_hooks(ToolCall& call, const model::Collection& collection, const json& args,
                               const Rounds& drawn, std::size_t requests, const Variables& variables,
                               const RunGuard& guard, const std::set<std::string>& allowed, bool reveal,
                               std::shared_ptr<molvek::secrets::WireSecrets> read, asio::any_io_executor ex) {
  runner::RunHooks hooks;
  // The drawn request is picked by the request the runner sends and how often it went before
  // (its iteration), never by counting calls: a request the runner skips cannot shift the rest.
  auto sent = std::make_shared<std::map<std::string, std::size_t>>();
  hooks.runOne = [&call, &collection, &args, &drawn, requests, &variables, &guard, &allowed, reveal, read, ex, sent](
                     const model::HttpRequest& next, const Variables& vars,
                     const runner::RunOptions& o) -> asio::awaitable<runner::RequestResult> {
    const auto& first = drawn.front();
    const auto position = static_cast<std::size_t>(
        std::find_if(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(requests),
                     [&](const model::HttpRequest& d) { return d.id == next.id; }) - first.begin());
    if (position >= requests) {
      runner::RequestResult refused;
      refused.requestId = next.id;
      refused.name = next.name;
      refused.method = next.method;
      refused.error = "Not sent: the user did not approve this request.";
      co_return refused;
    }
    const std::size_t iteration = (*sent)[next.id]++;
    const model::HttpRequest& r = drawn[iteration % drawn.size()][position];
    if (!reveal) {
      auto leak = credentials_leak(r, vars, own_credentials(call.state, collection, args, variables, r), allowed, *read);
      if (!leak) leak = token_leak(r, vars, user_token_url(call.state, collection, r), guard.userVars, allowed);
      if (leak) {
        runner::RequestResult refused;
        refused.requestId = r.id;
        refused.name = r.name.empty() ? r.method + " " + mask_url(stored_url(r)) : r.name;
        refused.method = r.method;
        refused.error = "Not sent: " + leak_text(collection.name, *leak) + " The user did not allow that.";
        co_return refused;
      }
    }
    auto result = co_await runner::run_request(ex, r, vars, o.collection, o.send, o.context, o.keepResponses);
    if (!reveal) {
      // What is read from the answer to a hop that carried a secret is a secret of that hop's
      // origin: the next requests are judged with it, and the answer hides it.
      const std::string origin = origin_of(result.url.empty() ? resolve::resolve_request(r, vars).url : result.url);
      if (carries_secret(r, vars, *read)) {
        for (const auto& [name, value] : result.extracted) read->add(value, origin);
        for (const auto& value : response_secrets(result)) read->add(value, origin);
      } else {
        // A value read from under a secret's name ("$.access_token") is one, whatever bought it.
        for (const auto& x : r.extract) {
          auto it = result.extracted.find(x.variable);
          if (x.enabled && it != result.extracted.end() && molvek::secrets::is_secret_path(x.path)) read->add(it->second, origin);
        }
      }
      judge_without_secret_checks(result);
    }
    co_return result;
  };
  return hooks;
}

/// The run's answer: the totals, then one line per request with its failing checks.
std::string run_report_text(const std::string& run_label, const runner::RunReport& report, std::uint64_t iterations,
                            std::int64_t elapsed_ms, const RunMasks* masks, std::string& summary) {
  std::uint64_t passed = 0, failed = 0, a_passed = 0, a_failed = 0;
  std::uint64_t a_withheld = 0;
  for (const auto& r : report.results) {
    (r.passed ? passed : failed)++;
    for (const auto& a : r.assertions) {
      if (masks && a.secret) ++a_withheld;
      else (a.passed ? a_passed : a_failed)++;
    }
  }
  summary = run_label + " · " + std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
  std::string out = run_label + ": " + std::to_string(passed) + " passed, " + std::to_string(failed) +
                    " failed, assertions " + std::to_string(a_passed) + " passed / " + std::to_string(a_failed) +
                    " failed" + (a_withheld ? " / " + std::to_string(a_withheld) + " withheld" : std::string()) + ", " +
                    std::to_string(elapsed_ms) + " ms\n";
  for (const auto& r : report.results) {
    std::string mark = iterations > 1 ? "#" + std::to_string(r.iteration + 1) + " " : "";
    std::string url = r.url;
    std::string name = r.name;
    if (masks) {
      auto it = masks->urls.find(r.requestId);
      url = it != masks->urls.end() ? it->second : mask_url(r.url);
      if (name == r.method + " " + r.url) name = r.method + " " + url;
    }
    std::string status;
    if (r.error) status = "error: " + *r.error;
    else if (r.status) status = std::to_string(*r.status) + " · " + std::to_string(r.timeMs.value_or(0)) + " ms";
    else status = "no response";
    out += "\n" + std::string(r.passed ? "PASS" : "FAIL") + " " + mark + name + " — " + r.method + " " + url + " — " + status;
    for (const auto& a : r.assertions) {
      if (masks && a.secret) out += "\n    " + assertion_line(a);
      else if (!a.passed) out += "\n    ✗ " + a.message;
    }
  }
  // Check messages and errors are made from what was sent and expected: secrets included.
  return masks ? mask_secret_values(out, masks->hidden) : out;
}

}  // namespace

asio::awaitable<ToolOutcome> run_collection(ToolCall& call) {
  auto scope = open_call(call, CollectionArg::required);
  if (!scope) co_return error_outcome(scope.error());
  const json& args = scope->args;
  const model::Collection& collection = *scope->collection;
  auto folder = folder_arg(collection, args);
  if (!folder) co_return error_outcome(folder.error());
  auto requests = requests_to_run(collection, *folder);
  if (requests.empty()) co_return ToolOutcome::fail(collection.name + " has no requests to run.");
  std::uint64_t iterations = std::clamp<std::uint64_t>(count_arg(args, "iterations").value_or(1), 1, 100);
  auto env = select_environment(*scope->snapshot, text_arg(args, "environment"));
  if (!env) co_return error_outcome(env.error());
  auto variables = variables_arg(&collection, *env, args);
  if (!variables) co_return error_outcome(variables.error());
  bool reveal = reveal_secrets_enabled(call.state);

  auto rounds = draw_rounds(requests, iterations, *variables);
  if (!rounds) co_return error_outcome(rounds.error());
  Rounds& drawn = *rounds;
  RunGuard guard;
  if (!reveal) guard = guard_run(call.state, collection, *env, args, drawn, *variables);
  const std::string run_label =
      *folder ? collection.name + " › " + folder_path_of(collection.folders, *folder) : collection.name;
  std::string count_label = std::to_string(requests.size()) + " requests";
  if (iterations > 1) count_label += " × " + std::to_string(iterations);
  call.summary = run_label + " · " + count_label;
  auto approval = run_approval("Run " + count_label + " from " + run_label, collection, guard, drawn, requests,
                               *variables, *env);
  auto gate = co_await await_user_approval(std::move(approval), !guard.leaks.empty(), call);
  if (!gate.allowed) co_return gate.refusal();
  adopt_shown_rounds(gate.shown.drawn, drawn, requests.size());
  const std::set<std::string> allowed = guard.allowed();
  if (!gate.shown.hosts.empty()) note_approved_hosts(call.state, collection.id, gate.shown.hosts);

  runner::RunOptions options;
  options.send = molvek::transport::SendOptions::from_workspace(scope->snapshot->outline());
  options.bail = args.contains("bail") && args["bail"].is_boolean() && args["bail"].get<bool>();
  options.keepResponses = false;
  options.context = run_context(call);
  options.collection = {collection.id, collection.path.value_or("")};
  std::optional<RunMasks> masks;
  if (!reveal) masks = run_masks(drawn, *variables);
  auto ex = co_await asio::this_coro::executor;
  // One set of what the run reads: the guard judges each request with it, and the runner puts it
  // among the saved secrets of the requests it sends.
  auto read = std::make_shared<molvek::secrets::WireSecrets>();
  options.context.read = read;
  auto hooks = guarded_hooks(call, collection, args, drawn, requests.size(), *variables, guard, allowed, reveal, read, ex);
  auto started = std::chrono::steady_clock::now();
  // Named, not made in the awaited call: the compiler may destroy such temporaries twice.
  std::vector<runner::DataRow> no_rows;
  runner::ResultSink no_sink = [](const runner::RequestResult&) {};
  auto report = co_await runner::run_collection(ex, drawn[0], *variables, std::move(no_rows), iterations, options,
                                                std::move(no_sink), hooks);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  if (masks)
    for (const auto& [value, origins] : read->owners()) masks->hidden.push_back(value);
  co_return ToolOutcome::ok(run_report_text(run_label, report, iterations, static_cast<std::int64_t>(elapsed),
                                            masks ? &*masks : nullptr, call.summary));
}

asio::awaitable<ToolOutcome> call_tool(const ToolDef& def, ToolCall& call) { return def.handler.body(call); }

}  // namespace molvek_lib::mcp::tools
