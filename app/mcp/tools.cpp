// The executor of tools/call and the ten tools over the workspace copy.
#include <algorithm>
#include <set>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/auth/auth_state.hpp"
#include "app/mcp/tools.hpp"
#include "core/http/url.hpp"
#include "core/model/tree.hpp"
#include "core/util/text.hpp"

namespace molvek_lib::mcp::tools {

namespace asio = boost::asio;
namespace model = molvek::model;
namespace resolve = molvek::resolve;
namespace runner = molvek::runner;
using molvek::Variables;

namespace {

const json& args_object(const ToolCall& call) {
  static const json empty = json::object();
  return call.args.is_object() ? call.args : empty;
}

std::string curly(std::string_view t) { return "“" + std::string(t) + "”"; }

std::optional<EnvSummary> summary_of(const std::optional<json>& env) {
  if (!env) return std::nullopt;
  return environment_summary(*env);
}

std::vector<model::KeyValue> env_rows(const json& env) {
  if (!env.is_object()) return {};
  auto it = env.find("variables");
  if (it == env.end()) return {};
  auto rows = model::KeyValue::list_from_value(*it);
  return rows ? *rows : std::vector<model::KeyValue>{};
}

std::string env_name(const json& env) {
  if (env.is_object()) {
    if (auto it = env.find("name"); it != env.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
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

bool is_secret_variable(std::string_view name) { return name.starts_with("secret:") || is_secret_name(name); }

/// The variables without the secret ones: what labels shown to agents may be filled from.
Variables public_variables(const Variables& vars) {
  Variables out;
  for (const auto& [k, v] : vars) {
    if (!is_secret_variable(k)) out.emplace(k, v);
  }
  return out;
}

/// The values that must not reach an agent in a text about the request: its credentials as
/// sent and the secret variables.
std::vector<std::string> secret_values(const model::HttpRequest& request, const Variables& vars) {
  std::vector<std::string> out;
  for (const auto& c : wire_credentials(request, resolve::resolve_request(request, vars))) out.push_back(c.value);
  for (const auto& [k, v] : vars) {
    if (is_secret_variable(k)) out.push_back(v);
  }
  const model::Auth& auth = request.auth;
  if (const auto* b = std::get_if<model::AuthBasic>(&auth)) out.push_back(resolve::resolve_text(b->password, vars));
  else if (const auto* t = std::get_if<model::AuthBearer>(&auth)) out.push_back(resolve::resolve_text(t->token, vars));
  else if (const auto* k = std::get_if<model::AuthApiKey>(&auth)) out.push_back(resolve::resolve_text(k->value, vars));
  else if (const auto* o = std::get_if<model::OAuth2>(&auth)) {
    out.push_back(resolve::resolve_text(o->clientSecret, vars));
    out.push_back(resolve::resolve_text(o->password, vars));
  }
  return out;
}

/// The first `{{name}}` in `text` that names a secret variable the workspace holds.
std::optional<std::string> secret_reference(std::string_view text, const Variables& workspace_vars) {
  for (std::size_t at = text.find("{{"); at != std::string_view::npos; at = text.find("{{", at + 2)) {
    auto close = text.find("}}", at + 2);
    if (close == std::string_view::npos) break;
    auto name = molvek::util::trim_unicode(text.substr(at + 2, close - at - 2));
    if (is_secret_variable(name) && workspace_vars.count(std::string(name))) return std::string(name);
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

// --- Read tools -----------------------------------------------------------------------------

ToolOutcome list_collections(ToolCall& call) {
  auto snapshot = workspace_snapshot(call.state);
  if (!snapshot) return ToolOutcome::fail(snapshot.error().message);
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
  return ToolOutcome::ok(pretty_json(json{{"collections", list}}));
}

ToolOutcome list_requests(ToolCall& call) {
  auto snapshot = workspace_snapshot(call.state);
  if (!snapshot) return ToolOutcome::fail(snapshot.error().message);
  const json& args = args_object(call);
  auto found = find_collection(**snapshot, text_arg(args, "collection"));
  if (!found) return ToolOutcome::fail(found.error().message);
  const model::Collection& collection = **found;
  std::optional<std::string> folder;
  if (auto text = text_arg(args, "folder")) {
    auto id = find_folder(collection, *text);
    if (!id) return ToolOutcome::fail(id.error().message);
    folder = *id;
  }
  bool reveal = reveal_secrets_enabled(call.state);
  auto rows = requests_in_folder(collection, model::requests_in_tree_order(collection), folder, reveal);
  return ToolOutcome::ok(requests_text(collection.name, rows));
}

ToolOutcome get_request(ToolCall& call) {
  auto snapshot = workspace_snapshot(call.state);
  if (!snapshot) return ToolOutcome::fail(snapshot.error().message);
  const json& args = args_object(call);
  auto name = required_str(args, "request");
  if (!name) return ToolOutcome::fail(name.error().message);
  auto found = find_request(**snapshot, text_arg(args, "collection"), *name);
  if (!found) return ToolOutcome::fail(found.error().message);
  const model::Collection& collection = *found->collection;
  const model::HttpRequest& saved = *found->request;
  bool reveal = reveal_secrets_enabled(call.state);
  auto effective = model::effective_request(collection, saved);
  model::HttpRequest shown = saved;
  if (!reveal) {
    mask_request_secrets(shown);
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
  out["inheritedAuth"] = inherited_auth;
  out["inheritedHeaders"] = inherited_header_rows(effective.headers, saved.headers, reveal);
  return ToolOutcome::ok(pretty_json(out));
}

ToolOutcome list_environments(ToolCall& call) {
  auto snapshot = workspace_snapshot(call.state);
  if (!snapshot) return ToolOutcome::fail(snapshot.error().message);
  bool reveal = reveal_secrets_enabled(call.state);
  json list = json::array();
  std::optional<std::string> active;
  const json& ws = (*snapshot)->value();
  if (auto it = ws.find("activeEnvironmentId"); it != ws.end() && it->is_string()) active = it->get<std::string>();
  if (auto envs = ws.find("environments"); envs != ws.end() && envs->is_array()) {
    for (const auto& e : *envs) {
      json o = json::object();
      o["id"] = e.is_object() && e.contains("id") ? e["id"] : json(nullptr);
      o["name"] = e.is_object() && e.contains("name") ? e["name"] : json(nullptr);
      o["active"] = active && e.is_object() && e.contains("id") && e["id"].is_string() && e["id"].get<std::string>() == *active;
      o["protected"] = e.is_object() && e.contains("protected") && e["protected"].is_boolean() && e["protected"].get<bool>();
      o["variables"] = variables_object(env_rows(e), reveal);
      list.push_back(std::move(o));
    }
  }
  return ToolOutcome::ok(pretty_json(json{{"environments", list}}));
}

ToolOutcome get_history(ToolCall& call) {
  auto snapshot = workspace_snapshot(call.state);
  if (!snapshot) return ToolOutcome::fail(snapshot.error().message);
  auto limit = count_arg(args_object(call), "limit").value_or(20);
  limit = std::clamp<std::uint64_t>(limit, 1, 100);
  bool reveal = reveal_secrets_enabled(call.state);
  json list = json::array();
  const json& ws = (*snapshot)->value();
  if (auto history = ws.find("history"); history != ws.end() && history->is_array()) {
    for (const auto& h : *history) {
      if (list.size() >= limit) break;
      auto field = [&](const json& o, const char* key) { return o.is_object() && o.contains(key) ? o[key] : json(nullptr); };
      json request = field(h, "request");
      json o = json::object();
      o["at"] = field(h, "at");
      o["name"] = field(request, "name");
      o["method"] = field(request, "method");
      std::string url;
      if (auto r = model::HttpRequest::from_value(request)) url = resolve::append_query(r->url, r->params);
      o["url"] = reveal ? url : mask_url(url);
      o["status"] = field(h, "status");
      o["timeMs"] = field(h, "timeMs");
      list.push_back(std::move(o));
    }
  }
  return ToolOutcome::ok(pretty_json(json{{"history", list}}));
}

// --- Write tools ----------------------------------------------------------------------------

asio::awaitable<ToolOutcome> save_request(ToolCall& call) {
  auto snapshot = workspace_snapshot(call.state);
  if (!snapshot) co_return ToolOutcome::fail(snapshot.error().message);
  const json& args = args_object(call);
  auto collection_text = required_str(args, "collection");
  if (!collection_text) co_return ToolOutcome::fail(collection_text.error().message);
  auto found = find_collection(**snapshot, *collection_text);
  if (!found) co_return ToolOutcome::fail(found.error().message);
  // A copy: the folder path is made in it to show the approval.
  std::optional<model::Collection> collection(**found);
  model::HttpRequest request;
  bool update = false;
  if (auto id = text_arg(args, "id")) {
    auto it = std::find_if(collection->requests.begin(), collection->requests.end(), [&](const auto& r) { return r.id == *id; });
    if (it == collection->requests.end()) co_return ToolOutcome::fail(collection->name + " has no request with id " + *id);
    request = *it;
    update = true;
  } else {
    if (!text_arg(args, "url")) co_return ToolOutcome::fail("`url` is required for a new request");
    request.id = new_id();
    request.auth = model::AuthInherit{};
  }
  // The agent's fields, applied once here for the approval and again after the wait on the
  // request as it is then, so that edits made meanwhile by the user or another agent stay.
  bool reveal = reveal_secrets_enabled(call.state);
  auto apply_fields = [&args, reveal, update](model::HttpRequest& r) -> molvek::Status {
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
    // An agent that read the request with secrets hidden writes "<hidden>" back where it kept
    // them: the stored values stay.
    if (update && !reveal) restore_hidden_values(r, stored);
    return {};
  };
  if (auto st = apply_fields(request); !st) co_return ToolOutcome::fail(st.error().message);
  std::optional<std::string> folder_path;
  if (auto it = args.find("folder"); it != args.end() && it->is_string()) {
    folder_path = it->get<std::string>();
    request.folderId = ensure_folder_path(*collection, *folder_path);
  }
  if (!reveal) {
    // What is stored here is sent later: the same refusal as for send_request's fields.
    auto active = select_environment((*snapshot)->value(), std::nullopt);
    const json* env_ptr = active && *active ? &**active : nullptr;
    auto workspace_vars = variables_arg(&*collection, env_ptr, json::object());
    if (auto st = check_agent_text(args, *workspace_vars); !st) co_return ToolOutcome::fail(st.error().message);
  }
  auto location_of = [](const model::Collection& c, const model::HttpRequest& r) {
    std::string path = folder_path_of(c.folders, r.folderId);
    return path.empty() ? c.name : c.name + " › " + path;
  };
  std::string display = request_display_name(request);
  if (!reveal && molvek::util::trim_unicode(request.name).empty()) display = mask_url(display);
  call.summary = display + " · " + location_of(*collection, request);
  model::HttpRequest masked = request;
  if (!reveal) mask_request_secrets(masked);
  PendingApproval approval;
  approval.title = std::string(update ? "Update" : "Add") + " request " + curly(display) + " in " +
                   location_of(*collection, request);
  approval.detail = approval_detail(masked);
  auto gate = co_await await_user_approval(std::move(approval), false, call);
  if (!gate.allowed) co_return ToolOutcome::fail(gate.text);

  // Only this request changes, in the collection as it is now: edits the user made while
  // deciding stay.
  std::string stored_folder;
  std::optional<model::HttpRequest> before;
  auto changed = edit_agent_item(call.state, call.host, "collections", json(collection->id), [&](json& item) -> molvek::Status {
    auto now = model::Collection::from_value(item);
    if (!now) return now.error();
    auto at = std::find_if(now->requests.begin(), now->requests.end(), [&](const auto& x) { return x.id == request.id; });
    if (update && at == now->requests.end()) {
      return molvek::make_error(molvek::Errc::not_found,
                                "The request was deleted in Molvek while the user decided, so nothing was saved.");
    }
    model::HttpRequest r = request;
    if (update) {
      before = *at;
      r = *at;
      if (auto st = apply_fields(r); !st) return st;
    }
    if (folder_path) r.folderId = ensure_folder_path(*now, *folder_path);
    if (at != now->requests.end()) *at = r;
    else now->requests.push_back(r);
    request = r;
    stored_folder = folder_path_of(now->folders, r.folderId);
    item = now->to_value();
    return {};
  });
  if (!changed) co_return ToolOutcome::fail(changed.error().message);
  // Until the user changes it, what an agent stored adds no host for saved credentials.
  note_agent_request(call.state, collection->id, request, before);
  json out = json::object();
  out["saved"] = update ? "update" : "add";
  out["id"] = request.id;
  out["collection"] = collection->name;
  out["folder"] = stored_folder;
  masked = request;  // as stored, with the edits it was merged with
  if (!reveal) {
    mask_request_secrets(masked);
  }
  out["request"] = masked.to_value();
  co_return ToolOutcome::ok(pretty_json(out));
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
  if (!gate.allowed) co_return ToolOutcome::fail(gate.text);
  apply_agent_edit(call.state, call.host, "collections", collection->to_value());
  json out = json::object();
  out["created"] = collection->id;
  out["name"] = *name;
  co_return ToolOutcome::ok(pretty_json(out));
}

asio::awaitable<ToolOutcome> set_variable(ToolCall& call) {
  auto snapshot = workspace_snapshot(call.state);
  if (!snapshot) co_return ToolOutcome::fail(snapshot.error().message);
  const json& args = args_object(call);
  auto key = required_str(args, "key");
  if (!key) co_return ToolOutcome::fail(key.error().message);
  auto value_it = args.find("value");
  if (value_it == args.end() || !value_it->is_string()) co_return ToolOutcome::fail("`value` is required");
  std::string value = value_it->get<std::string>();
  json env;
  if (auto text = text_arg(args, "environment")) {
    auto found = find_environment((*snapshot)->value(), *text);
    if (!found) co_return ToolOutcome::fail(found.error().message);
    env = std::move(*found);
  } else {
    auto active = select_environment((*snapshot)->value(), std::nullopt);
    if (!active || !*active) co_return ToolOutcome::fail("No environment is active in Molvek. Pass `environment`.");
    env = std::move(**active);
  }
  std::string name = env_name(env);
  std::optional<std::string> old;
  for (const auto& row : env_rows(env)) {
    if (row.key == *key) {
      old = row.value;
      break;
    }
  }
  call.summary = *key + " · " + name;
  PendingApproval approval;
  approval.title = "Set " + *key + " in " + name;
  approval.detail = old ? *key + "\n  now:   " + *old + "\n  after: " + value : *key + " = " + value + "  (new)";
  approval.env = environment_summary(env);
  auto gate = co_await await_user_approval(std::move(approval), false, call);
  if (!gate.allowed) co_return ToolOutcome::fail(gate.text);

  // One row changes, in the environment as it is now.
  json id = env.is_object() && env.contains("id") ? env["id"] : json(nullptr);
  std::optional<std::string> was;
  auto changed = edit_agent_item(call.state, call.host, "environments", id, [&](json& item) -> molvek::Status {
    auto rows = env_rows(item);
    auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.key == *key; });
    if (row != rows.end()) {
      was = row->value;
      row->value = value;
      row->enabled = true;
    } else {
      rows.push_back(model::KeyValue{*key, value, true});
    }
    item["variables"] = model::KeyValue::list_to_value(rows);
    return {};
  });
  if (!changed) co_return ToolOutcome::fail(changed.error().message);
  if (id.is_string()) note_agent_variable(call.state, id.get<std::string>(), *key, value, was);
  std::string text = name + ": " + *key + " = " + mask_pair(call.state, *key, value);
  if (was) text += " (was " + mask_pair(call.state, *key, *was) + ")";
  co_return ToolOutcome::ok(text);
}

// --- Sending --------------------------------------------------------------------------------

asio::awaitable<ToolOutcome> send_request(ToolCall& call) {
  auto snapshot = workspace_snapshot(call.state);
  if (!snapshot) co_return ToolOutcome::fail(snapshot.error().message);
  const json& args = args_object(call);
  std::optional<model::Collection> collection;
  model::HttpRequest request;
  bool saved = false;
  if (auto name = text_arg(args, "request")) {
    auto found = find_request(**snapshot, text_arg(args, "collection"), *name);
    if (!found) co_return ToolOutcome::fail(found.error().message);
    collection = *found->collection;
    request = *found->request;
    saved = true;
  } else {
    if (auto text = text_arg(args, "collection")) {
      auto found = find_collection(**snapshot, *text);
      if (!found) co_return ToolOutcome::fail(found.error().message);
      collection = **found;
    }
    request.id = new_id();
    request.auth = collection ? model::Auth(model::AuthInherit{}) : model::Auth(model::AuthNone{});
  }
  if (!saved && !text_arg(args, "url")) {
    co_return ToolOutcome::fail("Pass `request` (a saved request) or `url` (an ad-hoc request).");
  }
  auto env = select_environment((*snapshot)->value(), text_arg(args, "environment"));
  if (!env) co_return ToolOutcome::fail(env.error().message);
  const json* env_ptr = *env ? &**env : nullptr;
  auto variables = variables_arg(collection ? &*collection : nullptr, env_ptr, args);
  if (!variables) co_return ToolOutcome::fail(variables.error().message);
  // Dynamic values are drawn once, here: the approval shows what is then sent.
  const json agent_args = pin_dynamic_json(args, *variables);
  const bool agent_added = saved && added_by_agent(call.state, collection->id, request);
  // The agent's own text: its fields, on the request when an agent wrote that too.
  model::HttpRequest mine = agent_added ? request : model::HttpRequest{};
  if (auto st = apply_request_args(request, agent_args); !st) co_return ToolOutcome::fail(st.error().message);
  (void)apply_request_args(mine, agent_args);
  if (collection) request = model::effective_request(*collection, request);
  request = pin_dynamic_values(request, *variables);
  mine = pin_dynamic_values(mine, *variables);
  bool reveal = reveal_secrets_enabled(call.state);

  std::optional<Leak> leak;
  if (!reveal) {
    auto workspace_vars = variables_arg(collection ? &*collection : nullptr, env_ptr, json::object());
    if (auto st = check_agent_text(args, *workspace_vars); !st) co_return ToolOutcome::fail(st.error().message);
    if (collection) {
      // Saved credentials go only where the collection's requests go as the user saved them.
      auto own_vars = variables_arg(nullptr, nullptr, args);
      auto own = wire_credentials(mine, resolve::resolve_request(mine, *own_vars));
      auto user_vars = user_variables(call.state, *collection, *env);
      auto hosts = user_hosts(call.state, *collection, user_vars);
      leak = credentials_leak(request, *variables, own, hosts);
      if (!leak) leak = token_leak(request, *variables, user_vars, {});
    }
  }
  auto resolved = resolve::resolve_request(request, *variables);
  std::string label = resolved.method + " " + resolved.url;
  if (!reveal) label = resolved.method + " " + mask_url(resolve::resolve_request(request, public_variables(*variables)).url);
  call.summary = label;
  PendingApproval approval;
  approval.title = "Send " + label;
  approval.detail = (leak ? leak_text(collection->name, *leak) + "\n\n" : std::string()) + request_summary_text(resolved);
  approval.env = summary_of(*env);
  approval.destructive = is_delete(resolved.method);
  approval.drawn = request.to_value();
  auto gate = co_await await_user_approval(std::move(approval), leak.has_value(), call);
  if (!gate.allowed) co_return ToolOutcome::fail(gate.text);
  if (!gate.drawn.is_null()) {
    // An earlier identical call's approval: its values are the ones the user saw.
    if (auto shown = model::HttpRequest::from_value(gate.drawn)) request = std::move(*shown);
  }
  if (leak) note_approved_hosts(call.state, collection->id, {leak->host});

  auto options = molvek::transport::SendOptions::from_workspace((*snapshot)->value());
  auto ex = co_await asio::this_coro::executor;
  // The saved request's collection lends it its tokens and its folder's rule for files.
  resolve::CollectionRef origin;
  if (collection) origin = {collection->id, collection->path.value_or("")};
  auto result = co_await runner::run_request(ex, request, *variables, origin, options, run_context(call), true);
  json entry = json::object();
  entry["id"] = new_id();
  entry["at"] = unix_ms();
  entry["request"] = request.to_value();
  entry["status"] = result.status ? json(*result.status) : json(nullptr);
  entry["timeMs"] = result.timeMs ? json(*result.timeMs) : json(nullptr);
  apply_agent_edit(call.state, call.host, "history", entry);
  call.summary = label + " · " + (result.status ? std::to_string(*result.status) : std::string("fail"));
  std::vector<std::string> hidden;
  if (!reveal) hidden = secret_values(request, *variables);
  if (result.error) co_return ToolOutcome::fail(mask_secret_values(label + " failed: " + *result.error, hidden));
  std::size_t limit = 20000;
  if (auto max = count_arg(args, "maxBodyBytes")) limit = static_cast<std::size_t>(std::clamp<std::uint64_t>(*max, 256, 1000000));
  co_return ToolOutcome::ok(mask_secret_values(format_send_result(label, result, limit, *env), hidden));
}

asio::awaitable<ToolOutcome> run_collection(ToolCall& call) {
  auto snapshot = workspace_snapshot(call.state);
  if (!snapshot) co_return ToolOutcome::fail(snapshot.error().message);
  const json& args = args_object(call);
  auto text = required_str(args, "collection");
  if (!text) co_return ToolOutcome::fail(text.error().message);
  auto located = find_collection(**snapshot, *text);
  if (!located) co_return ToolOutcome::fail(located.error().message);
  const model::Collection* collection = *located;
  std::optional<std::string> folder;
  if (auto f = text_arg(args, "folder")) {
    auto found = find_folder(*collection, *f);
    if (!found) co_return ToolOutcome::fail(found.error().message);
    folder = *found;
  }
  model::TreeIndex index(*collection);
  std::vector<model::HttpRequest> requests;
  for (const auto* r : model::requests_in_tree_order(*collection)) {
    if (folder) {
      bool inside = false;
      for (const auto* f : index.ancestors(r->folderId)) inside = inside || f->id == *folder;
      if (!inside) continue;
    }
    requests.push_back(model::effective_request(index, *r));
  }
  if (requests.empty()) co_return ToolOutcome::fail(collection->name + " has no requests to run.");
  std::uint64_t iterations = std::clamp<std::uint64_t>(count_arg(args, "iterations").value_or(1), 1, 100);
  auto env = select_environment((*snapshot)->value(), text_arg(args, "environment"));
  if (!env) co_return ToolOutcome::fail(env.error().message);
  auto variables = variables_arg(&*collection, *env ? &**env : nullptr, args);
  if (!variables) co_return ToolOutcome::fail(variables.error().message);
  bool reveal = reveal_secrets_enabled(call.state);

  // Every iteration's dynamic values are drawn now: the approval shows what each one sends.
  std::vector<std::vector<model::HttpRequest>> drawn(iterations);
  for (auto& round : drawn) {
    for (const auto& r : requests) round.push_back(pin_dynamic_values(r, *variables));
  }
  // Saved credentials go only where the collection's requests go as the user saved them; the
  // agent's variables count as its own text, not as the user's.
  std::set<std::string> hosts;
  std::map<std::string, std::vector<Credential>> leaks;  // host -> credentials
  auto own_credentials = [&](const model::HttpRequest& pinned) -> std::vector<Credential> {
    auto stored = std::find_if(collection->requests.begin(), collection->requests.end(),
                               [&](const model::HttpRequest& r) { return r.id == pinned.id; });
    if (stored == collection->requests.end() || !added_by_agent(call.state, collection->id, *stored)) return {};
    auto own_vars = variables_arg(nullptr, nullptr, args);
    auto mine = pin_dynamic_values(*stored, *variables);
    return wire_credentials(mine, resolve::resolve_request(mine, *own_vars));
  };
  Variables user_vars;
  if (!reveal) {
    user_vars = user_variables(call.state, *collection, *env);
    hosts = user_hosts(call.state, *collection, user_vars);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      if (i > 0 && drawn[i] == drawn[0]) continue;
      for (const auto& r : drawn[i]) {
        for (auto leak : {credentials_leak(r, *variables, own_credentials(r), hosts), token_leak(r, *variables, user_vars, {})}) {
          if (!leak) continue;
          auto& kinds = leaks[leak->host];
          kinds.insert(kinds.end(), leak->credentials.begin(), leak->credentials.end());
        }
      }
    }
  }

  std::string run_label = folder ? collection->name + " › " + folder_path_of(collection->folders, folder) : collection->name;
  std::string count_label = std::to_string(requests.size()) + " requests";
  if (iterations > 1) count_label += " × " + std::to_string(iterations);
  call.summary = run_label + " · " + count_label;
  PendingApproval approval;
  approval.title = "Run " + count_label + " from " + run_label;
  for (const auto& [host, credentials] : leaks) approval.detail += leak_text(collection->name, Leak{host, credentials}) + "\n\n";
  approval.detail += run_detail(drawn, *variables);
  approval.env = summary_of(*env);
  approval.destructive = any_delete(requests);
  json shown = json::array();
  for (const auto& round : drawn) shown.push_back(model::HttpRequest::list_to_value(round));
  approval.drawn = shown;
  auto gate = co_await await_user_approval(std::move(approval), !leaks.empty(), call);
  if (!gate.allowed) co_return ToolOutcome::fail(gate.text);
  if (gate.drawn.is_array() && gate.drawn.size() == drawn.size()) {
    // An earlier identical call's approval: its values are the ones the user saw.
    std::vector<std::vector<model::HttpRequest>> seen;
    for (const auto& round : gate.drawn) {
      if (auto list = model::HttpRequest::list_from_value(round); list && list->size() == requests.size()) seen.push_back(std::move(*list));
    }
    if (seen.size() == drawn.size()) drawn = std::move(seen);
  }
  std::set<std::string> allowed = hosts;
  for (const auto& [host, credentials] : leaks) allowed.insert(host);
  if (!leaks.empty()) {
    std::set<std::string> approved;
    for (const auto& [host, credentials] : leaks) approved.insert(host);
    note_approved_hosts(call.state, collection->id, approved);
  }

  runner::RunOptions options;
  options.send = molvek::transport::SendOptions::from_workspace((*snapshot)->value());
  options.bail = args.contains("bail") && args["bail"].is_boolean() && args["bail"].get<bool>();
  options.keepResponses = false;
  options.context = run_context(call);
  options.collection = {collection->id, collection->path.value_or("")};
  // The URLs agents read back are filled from the public variables only, then masked.
  std::map<std::string, std::string> shown_urls;
  std::vector<std::string> hidden;
  if (!reveal) {
    auto vars = public_variables(*variables);
    for (const auto& r : drawn[0]) shown_urls.emplace(r.id, mask_url(resolve::resolve_request(r, vars).url));
    for (const auto& round : drawn) {
      for (const auto& r : round) {
        auto values = secret_values(r, *variables);
        hidden.insert(hidden.end(), values.begin(), values.end());
      }
    }
  }
  auto ex = co_await asio::this_coro::executor;
  // Each request goes as it was drawn for its iteration, and is judged again as it is then
  // sent: values extracted on the way may point it elsewhere than the approval said.
  runner::RunHooks hooks;
  std::size_t step = 0;
  hooks.runOne = [&](const model::HttpRequest&, const Variables& vars,
                     const runner::RunOptions& o) -> asio::awaitable<runner::RequestResult> {
    const std::size_t at = step++;
    const model::HttpRequest& r = drawn[(at / requests.size()) % drawn.size()][at % requests.size()];
    if (!reveal) {
      auto leak = credentials_leak(r, vars, own_credentials(r), allowed);
      if (!leak) leak = token_leak(r, vars, user_vars, allowed);
      if (leak) {
        runner::RequestResult refused;
        refused.requestId = r.id;
        refused.name = r.name.empty() ? r.method + " " + mask_url(stored_url(r)) : r.name;
        refused.method = r.method;
        refused.error = "Not sent: " + leak_text(collection->name, *leak) + " The user did not allow that.";
        co_return refused;
      }
    }
    co_return co_await runner::run_request(ex, r, vars, o.collection, o.send, o.context, o.keepResponses);
  };
  auto started = std::chrono::steady_clock::now();
  auto report = co_await runner::run_collection(ex, drawn[0], *variables, {}, iterations, options, [](const auto&) {}, hooks);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  std::uint64_t passed = 0, failed = 0, a_passed = 0, a_failed = 0;
  for (const auto& r : report.results) {
    (r.passed ? passed : failed)++;
    for (const auto& a : r.assertions) (a.passed ? a_passed : a_failed)++;
  }
  call.summary = run_label + " · " + std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
  std::string out = run_label + ": " + std::to_string(passed) + " passed, " + std::to_string(failed) +
                    " failed, assertions " + std::to_string(a_passed) + " passed / " + std::to_string(a_failed) +
                    " failed, " + std::to_string(elapsed) + " ms\n";
  for (const auto& r : report.results) {
    std::string mark = iterations > 1 ? "#" + std::to_string(r.iteration + 1) + " " : "";
    std::string url = r.url;
    std::string name = r.name;
    if (!reveal) {
      auto it = shown_urls.find(r.requestId);
      url = it != shown_urls.end() ? it->second : mask_url(r.url);
      if (name == r.method + " " + r.url) name = r.method + " " + url;
    }
    std::string status;
    if (r.error) status = "error: " + *r.error;
    else if (r.status) status = std::to_string(*r.status) + " · " + std::to_string(r.timeMs.value_or(0)) + " ms";
    else status = "no response";
    out += "\n" + std::string(r.passed ? "PASS" : "FAIL") + " " + mark + name + " — " + r.method + " " + url + " — " + status;
    for (const auto& a : r.assertions) {
      if (!a.passed) out += "\n    ✗ " + a.message;
    }
  }
  // Check messages and errors are made from what was sent and expected: secrets included.
  co_return ToolOutcome::ok(reveal ? out : mask_secret_values(out, hidden));
}

}  // namespace

asio::awaitable<ToolOutcome> call_tool(const ToolDef& def, ToolCall& call) {
  std::string_view name = def.name;
  if (name == "list_collections") co_return list_collections(call);
  if (name == "list_requests") co_return list_requests(call);
  if (name == "get_request") co_return get_request(call);
  if (name == "list_environments") co_return list_environments(call);
  if (name == "get_history") co_return get_history(call);
  if (name == "send_request") co_return co_await send_request(call);
  if (name == "run_collection") co_return co_await run_collection(call);
  if (name == "save_request") co_return co_await save_request(call);
  if (name == "create_collection") co_return co_await create_collection(call);
  if (name == "set_variable") co_return co_await set_variable(call);
  co_return ToolOutcome::fail("Unknown tool " + std::string(name));
}

}  // namespace molvek_lib::mcp::tools
