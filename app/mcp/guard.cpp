// What keeps saved credentials at home: dynamic values drawn once before an approval, the
// credentials a request puts on the wire, and the hosts the user's own state sends to.
#include <nlohmann/json.hpp>

#include "app/mcp/tools.hpp"
#include "core/http/encoding.hpp"
#include "core/http/send.hpp"
#include "core/http/url.hpp"
#include "core/model/key_value.hpp"
#include "core/resolve/auth_secrets.hpp"
#include "core/resolve/dynamic.hpp"
#include "core/resolve/substitute.hpp"
#include "core/secrets/gate.hpp"
#include "core/secrets/secrets.hpp"
#include "core/util/text.hpp"

namespace molvek_lib::mcp::tools {

namespace model = molvek::model;
namespace resolve = molvek::resolve;
using molvek::Variables;

// --- Dynamic values drawn once -------------------------------------------------------------

std::string pin_dynamic_text(std::string_view text, const Variables& vars) {
  // The core's own reader, drawing only what resolution would fill with a dynamic value:
  // resolving the result gives what resolving `text` gave once.
  return resolve::substitute(text, [&](const std::string& name) -> std::optional<std::string> {
    if (vars.count(name)) return std::nullopt;
    return resolve::dynamic_value(name);
  });
}

namespace {

void pin_strings(molvek::json::Value& v, const Variables& vars) {
  if (v.is_string()) {
    v = pin_dynamic_text(v.get_ref<const std::string&>(), vars);
  } else if (v.is_structured()) {
    for (auto& child : v) pin_strings(child, vars);
  }
}

}  // namespace

molvek::Result<model::HttpRequest> pin_dynamic_values(const model::HttpRequest& request, const Variables& vars) {
  // Every text of the record, so that no field resolution reads is missed; the record's own
  // nesting is fixed and shallow, and JSON bodies are held as text.
  auto value = request.to_value();
  pin_strings(value, vars);
  auto pinned = model::HttpRequest::from_value(value);
  // Sending the request undrawn would send other values than the approval shows.
  if (!pinned) {
    return molvek::make_error(molvek::Errc::internal,
                              "Molvek could not draw the request's dynamic values: " + pinned.error().message);
  }
  return std::move(*pinned);
}

// --- Credentials on the wire ---------------------------------------------------------------

namespace {

constexpr std::size_t kBodyScanLimit = 4u << 20;

// Which names are credentials is the one rule of core/secrets, for headers and fields alike.
bool credential_name(std::string_view name) { return molvek::secrets::is_secret_name(name); }

bool credential_header(std::string_view name) { return molvek::secrets::is_sensitive_header(name); }

/// A form or query name as the server reads it: "+" is a space, %XX a byte.
std::string decoded_name(std::string_view text) {
  return molvek::http::percent_decode_bytes(text, molvek::http::PlusSign::space);
}

void add(std::vector<Credential>& out, std::string kind, std::string value) {
  if (molvek::util::trim_unicode(value).empty()) return;
  out.push_back(Credential{std::move(kind), std::move(value)});
}

void url_credentials(std::string_view url, std::vector<Credential>& out) {
  if (auto info = molvek::secrets::url_user_info(url); !info.whole.empty()) {
    add(out, "credentials in the URL", std::string(url.substr(info.whole.begin, info.whole.end - info.whole.begin)));
  }
  for (const auto& row : model::split_url(url).params) {
    std::string name = decoded_name(row.key);
    if (credential_name(name)) add(out, "query " + name, row.value);
  }
}

bool form_typed(const resolve::Pairs& headers) {
  for (const auto& [name, value] : headers) {
    if (molvek::util::iequals_ascii(name, "content-type") &&
        molvek::util::lower_ascii(value).find("x-www-form-urlencoded") != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool holds_saved(std::string_view value, std::span<const std::string> saved) {
  return !molvek::secrets::body_secret_values(value, saved).empty();
}

void body_credentials(const resolve::ResolvedRequest& wire, std::span<const std::string> saved, std::vector<Credential>& out) {
  if (const auto* form = std::get_if<resolve::BodyForm>(&wire.body)) {
    for (const auto& [name, value] : form->fields) {
      if (credential_name(name) || holds_saved(value, saved)) add(out, "form field " + name, value);
    }
  } else if (const auto* multi = std::get_if<resolve::BodyMultipart>(&wire.body)) {
    for (const auto& p : multi->parts) {
      if (!p.isFile && (credential_name(p.name) || holds_saved(p.value, saved))) add(out, "form field " + p.name, p.value);
    }
  } else if (const auto* text = std::get_if<resolve::BodyText>(&wire.body)) {
    const std::string& t = text->text;
    if (t.size() > kBodyScanLimit) {
      // What cannot be read cheaply is not assumed free of credentials.
      add(out, "a body too large to read", t.substr(0, 64));
      return;
    }
    // Every body type through the one reader: JSON, XML, YAML, pairs, parts, saved values.
    const std::string field = form_typed(wire.headers) ? "form field " : "body field ";
    for (const auto& v : molvek::secrets::body_secret_values(t, saved)) {
      const std::string value = t.substr(v.begin, v.end - v.begin);
      add(out, v.name.empty() ? std::string("a saved secret in the body") : field + decoded_name(v.name), value);
    }
  }
}

}  // namespace

std::vector<Credential> wire_credentials(const model::HttpRequest& request, const resolve::ResolvedRequest& wire,
                                         std::span<const std::string> saved) {
  std::vector<Credential> out;
  if (std::holds_alternative<model::OAuth2>(request.auth)) add(out, "OAuth 2.0 token", "oauth2");
  if (const auto* key = std::get_if<model::AuthApiKey>(&request.auth); key && key->location == model::ApiKeyLocation::query) {
    // The key's name may be anything; the auth says it is a credential.
    std::string name = resolve::resolve_text(key->key, {});
    for (const auto& row : model::split_url(wire.url).params) {
      if (decoded_name(row.key) == name) add(out, "API key in query " + name, row.value);
    }
  }
  for (const auto& [name, value] : wire.headers) {
    if (credential_header(name) || (!wire.apiKeyHeader.empty() && molvek::util::iequals_ascii(name, wire.apiKeyHeader))) {
      add(out, "header " + name, value);
    }
  }
  url_credentials(wire.url, out);
  body_credentials(wire, saved, out);
  return out;
}

std::vector<std::string> saved_secrets(const model::HttpRequest& request, const Variables& vars) {
  std::vector<std::string> out;
  // Secret names whole ("secret:NAME" included), and of a URL or a plain name only the
  // credential parts (a URL's password, a token).
  for (const auto& [k, v] : vars) {
    for (const auto part : molvek::secrets::secret_pair_parts(k, v)) out.push_back(v.substr(part.begin, part.end - part.begin));
  }
  // The auth's fields and the credentials they make (Basic, OAuth's client_secret_basic), as
  // a host echoes the Authorization header back.
  for (auto& v : resolve::auth_secret_values(request.auth, vars)) out.push_back(std::move(v));
  for (const auto& a : request.assertions) {
    if (is_secret_check(a)) out.push_back(resolve::resolve_text(a.expected, vars));
  }
  return out;
}

std::vector<Credential> not_in(const std::vector<Credential>& all, const std::vector<Credential>& own) {
  std::vector<Credential> out;
  for (const auto& c : all) {
    bool agents = std::any_of(own.begin(), own.end(), [&](const Credential& o) {
      return molvek::util::iequals_ascii(o.kind, c.kind) && o.value == c.value;
    });
    if (!agents) out.push_back(c);
  }
  return out;
}

std::string credential_kinds_text(const std::vector<Credential>& credentials) {
  std::vector<std::string> kinds;
  for (const auto& c : credentials) {
    if (std::find(kinds.begin(), kinds.end(), c.kind) == kinds.end()) kinds.push_back(c.kind);
  }
  return molvek::util::join(kinds, ", ");
}

std::string origin_of(std::string_view url) {
  auto parsed = molvek::http::parse_url(std::string(url));
  if (!parsed) return {};
  return parsed->scheme + "://" + parsed->authority();
}

// --- The hosts of the user's own state -----------------------------------------------------

namespace {

std::string agent_write_key(std::string_view owner, std::string_view item) {
  return std::string(owner) + "\n" + std::string(item);
}

}  // namespace

std::string stored_url(const model::HttpRequest& request) { return resolve::append_query(request.url, request.params); }

Variables user_variables(Mcp& state, const model::Collection& collection, const Environment* environment) {
  if (!environment) return *variables_arg(&collection, nullptr, json::object());
  // The environment with each row an agent set, and the user has not changed since, put back.
  Environment env = *environment;
  const std::string env_id = env.id.value_or("");
  {
    std::lock_guard lock(state.mutex);
    const AgentWrites& marks = agent_writes(state);
    // Without the marks no value of the environment is known to be the user's.
    if (marks.lost) return *variables_arg(&collection, nullptr, json::object());
    std::vector<model::KeyValue> kept;
    for (auto row : env.variables) {
      auto mark = marks.variables.find(agent_write_key(env_id, row.key));
      if (mark != marks.variables.end() && mark->second.written == row.value) {
        if (!mark->second.before) continue;
        row.value = *mark->second.before;
      }
      kept.push_back(std::move(row));
    }
    env.variables = std::move(kept);
  }
  return *variables_arg(&collection, &env, json::object());
}

std::set<std::string> user_hosts(Mcp& state, const model::Collection& collection, const Variables& user_vars) {
  std::set<std::string> hosts;
  std::vector<std::string> urls;
  {
    std::lock_guard lock(state.mutex);
    const AgentWrites& marks = agent_writes(state);
    for (const auto& r : collection.requests) {
      if (marks.lost) break;  // only the hosts the user allowed
      std::string url = stored_url(r);
      auto mark = marks.requests.find(agent_write_key(collection.id, r.id));
      if (mark != marks.requests.end() && mark->second.written == url) {
        if (!mark->second.before) continue;  // an agent added it
        url = *mark->second.before;
      }
      urls.push_back(std::move(url));
    }
    if (auto approved = marks.approvedHosts.find(collection.id); approved != marks.approvedHosts.end()) {
      hosts.insert(approved->second.begin(), approved->second.end());
    }
  }
  for (const auto& url : urls) {
    if (auto host = origin_of(resolve::resolve_text(url, user_vars)); !host.empty()) hosts.insert(std::move(host));
  }
  return hosts;
}

namespace {

/// One value an agent is about to store, to be marked.
struct Note {
  std::map<std::string, AgentWrites::Value> AgentWrites::*list;
  std::string key;
  std::string written;
  std::optional<std::string> before;
};

// Each note is written to the data folder before the edit it marks is published, so that no
// crash leaves an agent's value on disk without its mark. The notes of one edit go in one write.
molvek::Status note_agent_values(Mcp& state, const std::vector<Note>& notes) {
  for (const auto& n : notes) {
    if (auto st = check_mark_size(n.key, n.written, n.before); !st) return st;
  }
  return record_agent_writes(state, [&](AgentWrites& marks) -> molvek::Status {
    for (const auto& n : notes) {
      auto& values = marks.*n.list;
      auto it = values.find(n.key);
      std::optional<std::string> user_value = n.before;
      // A value the user has not changed since an agent wrote it is still the agent's.
      if (it != values.end() && n.before && it->second.written == *n.before) user_value = it->second.before;
      values[n.key] = AgentWrites::Value{n.written, std::move(user_value)};
    }
    return {};
  });
}

}  // namespace

molvek::Status note_agent_request(Mcp& state, const std::string& collection, const model::HttpRequest& written,
                                  const std::optional<model::HttpRequest>& before) {
  const std::string key = agent_write_key(collection, written.id);
  std::vector<Note> notes{{&AgentWrites::requests, key, stored_url(written),
                           before ? std::optional(stored_url(*before)) : std::nullopt}};
  // The token endpoint takes the auth's client secret and password: where it points is the
  // agent's as much as the URL is. Marked when the agent set or changed it.
  const std::string endpoint = token_endpoint(written);
  const std::optional<std::string> endpoint_before = before ? std::optional(token_endpoint(*before)) : std::nullopt;
  if (endpoint_before ? endpoint != *endpoint_before : !endpoint.empty()) {
    notes.push_back({&AgentWrites::endpoints, key, endpoint, endpoint_before});
  }
  return note_agent_values(state, notes);
}

molvek::Status note_agent_variable(Mcp& state, const std::string& environment, const std::string& name,
                                   const std::string& written, const std::optional<std::string>& before) {
  return note_agent_values(state, {{&AgentWrites::variables, agent_write_key(environment, name), written, before}});
}

std::optional<std::string> user_token_url(Mcp& state, const model::Collection& collection,
                                          const model::HttpRequest& request) {
  const auto* oauth = std::get_if<model::OAuth2>(&request.auth);
  if (!oauth) return std::nullopt;
  auto stored = std::find_if(collection.requests.begin(), collection.requests.end(),
                             [&](const model::HttpRequest& r) { return r.id == request.id; });
  // Inherited from the collection or a folder, which agents do not write: the user's.
  if (stored == collection.requests.end() || !std::holds_alternative<model::OAuth2>(stored->auth)) return oauth->tokenUrl;
  std::lock_guard lock(state.mutex);
  const AgentWrites& marks = agent_writes(state);
  if (marks.lost) return std::nullopt;
  auto mark = marks.endpoints.find(agent_write_key(collection.id, stored->id));
  if (mark == marks.endpoints.end() || mark->second.written != token_endpoint(*stored)) return oauth->tokenUrl;
  // The agent's endpoint: the user's is the one it replaced, if the user had one of their own.
  if (!mark->second.before || mark->second.before->empty()) return std::nullopt;
  return *mark->second.before;
}

void note_approved_hosts(Mcp& state, const std::string& collection, const std::set<std::string>& hosts) {
  auto allow = [&](AgentWrites& marks) -> molvek::Status {
    marks.approvedHosts[collection].insert(hosts.begin(), hosts.end());
    return {};
  };
  if (record_agent_writes(state, allow)) return;
  // The user's Allow holds for this run all the same; not kept, it is asked again after a restart.
  std::lock_guard lock(state.mutex);
  (void)allow(agent_writes(state));
}

}  // namespace molvek_lib::mcp::tools

namespace molvek_lib::mcp::tools {

bool added_by_agent(Mcp& state, const std::string& collection, const model::HttpRequest& request) {
  std::lock_guard lock(state.mutex);
  const AgentWrites& marks = agent_writes(state);
  auto mark = marks.requests.find(agent_write_key(collection, request.id));
  return mark != marks.requests.end() && !mark->second.before && mark->second.written == stored_url(request);
}

std::optional<Leak> credentials_leak(const model::HttpRequest& request, const Variables& vars,
                                     const std::vector<Credential>& own, const std::set<std::string>& hosts,
                                     const molvek::secrets::WireSecrets& read) {
  auto wire = resolve::resolve_request(request, vars);
  const auto values = saved_secrets(request, vars);
  auto saved = not_in(wire_credentials(request, wire, values), own);
  std::string host = origin_of(wire.url);
  if (!host.empty() && hosts.count(host)) return std::nullopt;
  // The one gate: the user's credentials (the agent's own text left out) belong to the user's
  // hosts, and so does what the run read from the answer to a hop that carried one.
  molvek::secrets::WireSecrets set = read;
  auto agents = [&](std::string_view v) {
    return std::any_of(own.begin(), own.end(), [&](const Credential& o) { return o.value == v; });
  };
  for (const auto& c : saved) set.add(c.value);
  for (const auto& v : values)
    if (!agents(v)) set.add(v);
  if (const auto* o = std::get_if<model::OAuth2>(&request.auth)) {
    // The client's secret belongs to its token endpoint as well, in every form it is sent in.
    const std::string endpoint = origin_of(resolve::resolve_text(o->tokenUrl, vars));
    const std::string secret = resolve::resolve_text(o->clientSecret, vars);
    if (!endpoint.empty() && !agents(secret) && !molvek::util::trim_unicode(secret).empty()) {
      set.add(secret, endpoint);
      for (const auto& form : molvek::secrets::client_secret_basic_spellings(resolve::resolve_text(o->clientId, vars), secret))
        set.add(form, endpoint);
    }
  }
  const std::vector<std::string> home(hosts.begin(), hosts.end());
  const auto fields = molvek::http::wire_body_fields(wire.body);
  // An unreadable address is nobody's.
  const std::string to = host.empty() ? std::string("unreadable:") : host;
  auto verdict = molvek::secrets::gate_hop({wire.url, wire.headers, fields, wire.apiKeyHeader}, set,
                                           {to, home, home, false, false});
  // The OAuth 2.0 token is put on the wire after this is asked: it goes where the request goes.
  const bool token = std::any_of(saved.begin(), saved.end(), [](const Credential& c) { return c.kind == "OAuth 2.0 token"; });
  if (!verdict.refused && !token) return std::nullopt;
  if (verdict.refused && std::none_of(saved.begin(), saved.end(), [&](const Credential& c) {
        return molvek::util::iequals_ascii(c.kind, verdict.refused->where);
      }))
    saved.push_back(Credential{verdict.refused->where, {}});
  return Leak{std::move(host), std::move(saved)};
}

bool carries_secret(const model::HttpRequest& request, const Variables& vars, const molvek::secrets::WireSecrets& read) {
  auto wire = resolve::resolve_request(request, vars);
  molvek::secrets::WireSecrets set = read;
  const auto values = saved_secrets(request, vars);
  for (const auto& v : values) set.add(v);
  for (const auto& c : wire_credentials(request, wire, values)) {
    if (c.kind == "OAuth 2.0 token") return true;  // its token goes on with it
    set.add(c.value);
  }
  const auto fields = molvek::http::wire_body_fields(wire.body);
  return molvek::secrets::hop_carries({wire.url, wire.headers, fields, wire.apiKeyHeader}, set);
}

std::string leak_text(const std::string& collection, const Leak& leak) {
  return "The saved credentials of " + collection + " would go to " +
         (leak.host.empty() ? std::string("an unreadable address") : leak.host) +
         ", which none of its requests uses: " + credential_kinds_text(leak.credentials) + ".";
}

json pin_dynamic_json(json value, const Variables& vars) {
  pin_strings(value, vars);
  return value;
}

}  // namespace molvek_lib::mcp::tools

namespace molvek_lib::mcp::tools {

std::optional<Leak> token_leak(const model::HttpRequest& request, const Variables& vars,
                               const std::optional<std::string>& user_token_url, const Variables& user_vars,
                               const std::set<std::string>& allowed) {
  const auto* oauth = std::get_if<model::OAuth2>(&request.auth);
  if (!oauth) return std::nullopt;
  // The prepare step posts the client's secret to the token endpoint before anything else, and
  // again to refresh the token.
  std::string host = origin_of(resolve::resolve_text(oauth->tokenUrl, vars));
  if (user_token_url && host == origin_of(resolve::resolve_text(*user_token_url, user_vars))) return std::nullopt;
  if (!host.empty() && allowed.count(host)) return std::nullopt;
  std::vector<Credential> sent;
  add(sent, "OAuth 2.0 client secret", resolve::resolve_text(oauth->clientSecret, vars));
  add(sent, "OAuth 2.0 password", resolve::resolve_text(oauth->password, vars));
  if (sent.empty()) add(sent, "OAuth 2.0 client credentials", oauth->clientId.empty() ? "oauth2" : oauth->clientId);
  return Leak{std::move(host), std::move(sent)};
}

}  // namespace molvek_lib::mcp::tools
