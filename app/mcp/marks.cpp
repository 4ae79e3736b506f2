// "mcp-marks.json": what agents wrote, kept beside "mcp.json" so that a restart does not turn an
// agent's host into the user's. Written whole through a sibling and a rename, owner-only.
#include <fcntl.h>

#include <cerrno>

#include "app/mcp/mcp.hpp"
#include "core/resolve/request.hpp"
#include "core/util/files.hpp"  // read_regular

namespace molvek_lib::mcp {

namespace {

using molvek::Errc;
using molvek::make_error;

constexpr std::string_view kMarksFile = "mcp-marks.json";
// Older files may be larger than the writer's bound, never larger than this.
constexpr std::size_t kMarksFileLimit = 64u << 20;
static_assert(kMarksTextLimit <= kMarksFileLimit);

std::size_t mark_count(const AgentWrites& marks) {
  return marks.requests.size() + marks.variables.size() + marks.endpoints.size();
}

json values_to_json(const std::map<std::string, AgentWrites::Value>& marks) {
  json out = json::array();
  for (const auto& [key, v] : marks)
    out.push_back(json{{"key", key}, {"written", v.written}, {"before", v.before ? json(*v.before) : json(nullptr)}});
  return out;
}

bool values_from_json(const json& list, std::map<std::string, AgentWrites::Value>& out) {
  if (!list.is_array()) return false;
  for (const auto& m : list) {
    if (!m.is_object() || !m.contains("key") || !m["key"].is_string() || !m.contains("written") || !m["written"].is_string())
      return false;
    AgentWrites::Value v{m["written"].get<std::string>(), std::nullopt};
    if (auto b = m.find("before"); b != m.end() && b->is_string()) v.before = b->get<std::string>();
    else if (b != m.end() && !b->is_null()) return false;
    out[m["key"].get<std::string>()] = std::move(v);
  }
  return true;
}

std::pair<std::string_view, std::string_view> split_key(std::string_view key) {
  const std::size_t nl = key.find('\n');
  if (nl == std::string_view::npos) return {key, {}};
  return {key.substr(0, nl), key.substr(nl + 1)};
}

const json* element_with_id(const json& list, std::string_view id) {
  if (!list.is_array()) return nullptr;
  for (const auto& e : list)
    if (e.is_object() && e.contains("id") && e["id"].is_string() && e["id"].get_ref<const std::string&>() == id) return &e;
  return nullptr;
}

const json* member(const json& v, const char* name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

/// The saved request a key names as the workspace holds it now; none when it holds no such request.
std::optional<molvek::model::HttpRequest> request_now(const json& workspace, std::string_view key) {
  auto [collection, request] = split_key(key);
  const json* list = member(workspace, "collections");
  const json* c = list ? element_with_id(*list, collection) : nullptr;
  const json* requests = c ? member(*c, "requests") : nullptr;
  const json* r = requests ? element_with_id(*requests, request) : nullptr;
  if (!r) return std::nullopt;
  auto parsed = molvek::model::HttpRequest::from_value(*r);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

/// The value an item holds now, or none when the workspace does not hold the item.
std::optional<std::string> request_url_now(const json& workspace, std::string_view key) {
  auto r = request_now(workspace, key);
  if (!r) return std::nullopt;
  return molvek::resolve::append_query(r->url, r->params);
}

std::optional<std::string> endpoint_now(const json& workspace, std::string_view key) {
  auto r = request_now(workspace, key);
  if (!r) return std::nullopt;
  return token_endpoint(*r);
}

std::optional<std::string> variable_now(const json& workspace, std::string_view key) {
  auto [environment, name] = split_key(key);
  const json* list = member(workspace, "environments");
  const json* e = list ? element_with_id(*list, environment) : nullptr;
  if (!e) return std::nullopt;
  for (const auto& row : Environment::from_value(*e).variables)
    if (row.key == name) return row.value;
  return std::nullopt;
}

template <class Now>
bool drop_changed(std::map<std::string, AgentWrites::Value>& marks, const json& workspace, Now now) {
  // A copy of the workspace from before the agent wrote (a late save, an older file) holds the
  // user's earlier value or no item at all: the mark stays. Only a third value is the user's edit.
  return std::erase_if(marks, [&](const auto& entry) {
           const auto& [key, mark] = entry;
           auto value = now(workspace, key);
           return value && *value != mark.written && (!mark.before || *value != *mark.before);
         }) > 0;
}

}  // namespace

std::string token_endpoint(const molvek::model::HttpRequest& request) {
  const auto* oauth = std::get_if<molvek::model::OAuth2>(&request.auth);
  return oauth ? oauth->tokenUrl : std::string();
}

std::string agent_writes_text(const AgentWrites& marks) {
  json hosts = json::array();
  for (const auto& [collection, set] : marks.approvedHosts) {
    json list = json::array();
    for (const auto& h : set) list.push_back(h);
    hosts.push_back(json{{"collection", collection}, {"hosts", std::move(list)}});
  }
  json out = json::object();
  out["requests"] = values_to_json(marks.requests);
  out["variables"] = values_to_json(marks.variables);
  out["endpoints"] = values_to_json(marks.endpoints);
  out["approvedHosts"] = std::move(hosts);
  out["lost"] = marks.lost;
  return out.dump(2, ' ', false, json::error_handler_t::replace);
}

molvek::Result<AgentWrites> parse_agent_writes(std::string_view text) {
  auto v = json::parse(text, nullptr, false);
  if (!v.is_object()) return make_error(Errc::invalid_input, "not a JSON object");
  AgentWrites out;
  if (!values_from_json(v.value("requests", json::array()), out.requests) ||
      !values_from_json(v.value("variables", json::array()), out.variables) ||
      !values_from_json(v.value("endpoints", json::array()), out.endpoints))
    return make_error(Errc::invalid_input, "a mark does not read");
  const json hosts = v.value("approvedHosts", json::array());
  if (!hosts.is_array()) return make_error(Errc::invalid_input, "approvedHosts is not a list");
  for (const auto& h : hosts) {
    if (!h.is_object() || !h.contains("collection") || !h["collection"].is_string() || !h.contains("hosts") ||
        !h["hosts"].is_array())
      return make_error(Errc::invalid_input, "an approved host does not read");
    auto& set = out.approvedHosts[h["collection"].get<std::string>()];
    for (const auto& one : h["hosts"])
      if (one.is_string()) set.insert(one.get<std::string>());
  }
  const json lost = v.value("lost", json(false));
  out.lost = lost.is_boolean() && lost.get<bool>();
  return out;
}

AgentWrites& agent_writes(Mcp& state) {
  AgentWrites& marks = state.agentWrites;
  if (marks.loaded) return marks;
  marks.loaded = true;
  auto dir = settings_dir(state);
  if (!dir) return marks;  // no data folder: the marks live as long as the process
  int fd = ::open((*dir / kMarksFile).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // No file: no agent has written here. Any other failure: what agents wrote is unknown.
    if (errno != ENOENT) marks.lost = true;
    return marks;
  }
  auto text = molvek::util::read_regular(fd, kMarksFileLimit);
  auto parsed = text ? parse_agent_writes(*text) : molvek::Result<AgentWrites>(text.error());
  if (!parsed) {
    marks.lost = true;
    return marks;
  }
  parsed->loaded = true;
  marks = std::move(*parsed);
  return marks;
}

molvek::Status check_mark_size(std::string_view key, std::string_view written, const std::optional<std::string>& before) {
  if (key.size() <= kMarkValueLimit && written.size() <= kMarkValueLimit && (!before || before->size() <= kMarkValueLimit))
    return {};
  return make_error(Errc::invalid_input, "Molvek keeps what agents wrote only for names and values of at most " +
                                             std::to_string(kMarkValueLimit / 1024) +
                                             " KiB, and this one is longer, so nothing was changed.");
}

molvek::Status record_agent_writes(Mcp& state, const std::function<molvek::Status(AgentWrites&)>& change) {
  std::lock_guard order(state.marks_writes);
  std::string text;
  {
    std::lock_guard lock(state.mutex);
    AgentWrites next = agent_writes(state);
    const std::size_t count = mark_count(next);
    if (auto st = change(next); !st) return st;
    // At the bound a new mark is refused, never one forgotten: a forgotten mark would make
    // what an agent wrote count as the user's.
    if (mark_count(next) > count && mark_count(next) > kMarksLimit) {
      return make_error(Errc::invalid_input, "Molvek keeps the marks of at most " + std::to_string(kMarksLimit) +
                                                 " items agents wrote, and holds that many, so nothing was changed. "
                                                 "An item's mark ends when the user edits it in Molvek.");
    }
    text = agent_writes_text(next);
  }
  if (text.size() > kMarksTextLimit) {
    return make_error(Errc::invalid_input, "The marks of what agents wrote would pass the " +
                                               std::to_string(kMarksTextLimit >> 20) +
                                               " MiB Molvek keeps of them, so nothing was changed. An item's mark ends "
                                               "when the user edits it in Molvek.");
  }
  if (auto dir = settings_dir(state)) {
    if (auto st = save_private_file(*dir, kMarksFile, text, "Saving what agents wrote"); !st) {
      return make_error(st.error().code, st.error().message + ", so nothing was changed.");
    }
  }
  // Written first, held second: the file never holds less than this process trusts.
  std::lock_guard lock(state.mutex);
  return change(agent_writes(state));
}

molvek::Status save_agent_writes(Mcp& state) {
  // One writer at a time, each writing the marks as they are when it holds the order: the
  // newest marks are written last.
  std::lock_guard order(state.marks_writes);
  std::string text;
  {
    std::lock_guard lock(state.mutex);
    text = agent_writes_text(agent_writes(state));
  }
  auto dir = settings_dir(state);
  if (!dir) return {};
  return save_private_file(*dir, kMarksFile, text, "Saving what agents wrote");
}

bool drop_user_edited_marks(AgentWrites& marks, const json& workspace) {
  const bool requests = drop_changed(marks.requests, workspace, request_url_now);
  const bool variables = drop_changed(marks.variables, workspace, variable_now);
  const bool endpoints = drop_changed(marks.endpoints, workspace, endpoint_now);
  return requests || variables || endpoints;
}

}  // namespace molvek_lib::mcp
