// The typed records the tools read of a workspace version, each read once per version.
#include "app/mcp/mcp.hpp"
#include "core/model/request.hpp"
#include "core/resolve/request.hpp"

namespace molvek_lib::mcp {

namespace model = molvek::model;

namespace {

// Reads a workspace's JSON into typed collections, environments and history. Each list is parsed
// on its first use and kept, with std::call_once making concurrent first callers wait for the one
// parse, so the returned references point at the view's own members. Reading is lenient: a missing
// or mistyped field becomes an empty optional or keeps its default instead of failing the record.
const json* member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const json& value, const char* key) {
  const json* m = member(value, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// Integers are accepted too and widened to double, so a status of 200 reads as 200.0.
std::optional<double> number_member(const json& value, const char* key) {
  const json* m = member(value, key);
  if (!m || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

const json* array_member(const json& value, const char* key) {
  const json* m = member(value, key);
  return m && m->is_array() ? m : nullptr;
}

}  // namespace

Environment Environment::from_value(const json& value) {
  Environment e;
  e.id = string_member(value, "id");
  e.name = string_member(value, "name");
  e.color = string_member(value, "color");
  if (const json* p = member(value, "protected"); p && p->is_boolean()) e.isProtected = p->get<bool>();
  if (const json* rows = member(value, "variables")) {
    // A list that cannot be read leaves the variables empty, and the environment is still
    // returned.
    if (auto read = model::KeyValue::list_from_value(*rows)) e.variables = std::move(*read);
  }
  return e;
}

HistoryEntry HistoryEntry::from_value(const json& value) {
  HistoryEntry h;
  h.at = number_member(value, "at");
  h.status = number_member(value, "status");
  h.timeMs = number_member(value, "timeMs");
  if (const json* request = member(value, "request")) {
    h.name = string_member(*request, "name");
    h.method = string_member(*request, "method");
    // Name and method come straight from the JSON, so they survive a request that does not read as
    // an HttpRequest; only the url is then left unset.
    if (auto r = model::HttpRequest::from_value(*request)) h.url = molvek::resolve::append_query(r->url, r->params);
  }
  return h;
}

const std::vector<model::Collection>& WorkspaceView::collections() const {
  std::call_once(read_, [this] {
    const json* list = array_member(value_, "collections");
    if (!list) return;
    for (const auto& c : *list) {
      // A collection that fails to read is skipped, so positions here can differ from those in the
      // JSON array.
      if (auto read = model::Collection::from_value(c)) collections_.push_back(std::move(*read));
    }
  });
  return collections_;
}

const std::vector<Environment>& WorkspaceView::environments() const {
  std::call_once(environments_read_, [this] {
    // Set before the early return below, so the id is known even when the list is missing.
    active_environment_ = string_member(value_, "activeEnvironmentId");
    const json* list = array_member(value_, "environments");
    if (!list) return;
    environments_.reserve(list->size());
    for (const auto& e : *list) environments_.push_back(Environment::from_value(e));
  });
  return environments_;
}

const std::optional<std::string>& WorkspaceView::active_environment_id() const {
  // Called for its side effect: active_environment_ is filled by the same one-time read.
  environments();
  return active_environment_;
}

const std::vector<HistoryEntry>& WorkspaceView::history() const {
  std::call_once(history_read_, [this] {
    const json* list = array_member(value_, "history");
    if (!list) return;
    for (const auto& h : *list) {
      // Keeps the first kHistoryRead entries in array order; the rest are never parsed.
      if (history_.size() >= kHistoryRead) break;
      history_.push_back(HistoryEntry::from_value(h));
    }
  });
  return history_;
}

}  // namespace molvek_lib::mcp
