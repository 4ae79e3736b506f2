#include "core/workspace/current.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/workspace/agent_edit.hpp"

namespace molvek::workspace {

void CurrentWorkspace::on_handed(Handed told) {
  std::lock_guard writes(writes_);
  handed_ = std::move(told);
}

void CurrentWorkspace::tell() {
  std::lock_guard writes(writes_);
  const std::shared_ptr<const WorkspaceView> current = get();
  if (handed_ && current) handed_(current->handed_over());
}

std::shared_ptr<const WorkspaceView> CurrentWorkspace::get() const {
  std::lock_guard lock(mutex_);
  return current_;
}

namespace {

/// How many agents' edits the page may not have seen are kept: one per element, so this bounds
/// only a page that stopped taking events.
constexpr std::size_t kUnseenEditLimit = 1024;

const json& id_of(const json& v) {
  static const json null = nullptr;
  if (!v.is_object()) return null;
  auto it = v.find("id");
  return it == v.end() ? null : *it;
}

/// What keys an edit among those the page may not have seen: the newest edit of one element.
std::string element_key(const json& edit) {
  std::string key = edit.value("list", std::string()) + "\n";
  if (auto c = edit.find("collection"); c != edit.end()) key += c->dump() + "\n";
  if (auto e = edit.find("environment"); e != edit.end()) {  // a variable's edit: its row, by key
    const json item = edit.value("item", json());
    return key + e->dump() + "\n" + (item.is_object() ? item.value("key", json()) : json()).dump();
  }
  return key + id_of(edit.value("item", json())).dump();
}

/// The collection an edit changed, when it changed one.
std::optional<std::string> collection_of(const json& edit) {
  if (list_of(edit) != "collections") return std::nullopt;
  const json& id = edit.value("list", std::string()) == "requests" ? edit.value("collection", json()) : id_of(edit.value("item", json()));
  if (!id.is_string()) return std::nullopt;
  return id.get<std::string>();
}

/// The "agentSeen" of a save, taken out of WORKSPACE so that it is never written; a workspace
/// without one has seen every edit.
std::uint64_t take_seen(json& workspace) {
  if (!workspace.is_object()) return UINT64_MAX;
  auto it = workspace.find("agentSeen");
  if (it == workspace.end()) return UINT64_MAX;
  const std::uint64_t seen = it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
  workspace.erase(it);
  return seen;
}

}  // namespace

std::pair<std::shared_ptr<const WorkspaceView>, std::shared_ptr<const WorkspaceView>> CurrentWorkspace::hand(
    json workspace, std::set<std::string>* relaid) {
  std::lock_guard writes(writes_);
  const std::uint64_t seen = take_seen(workspace);
  for (auto it = unseen_.begin(); it != unseen_.end();) {
    const auto& [seq, edit] = it->second;
    if (seq <= seen) {
      it = unseen_.erase(it);
      continue;
    }
    if (lay_over(workspace, edit) && relaid) {
      if (auto id = collection_of(edit)) relaid->insert(*id);
    }
    ++it;
  }
  auto version = std::make_shared<const WorkspaceView>(std::move(workspace));
  return {version, publish(version)};
}

molvek::Status CurrentWorkspace::agent_edit(const MakeEdit& make, const Announce& announce) {
  std::shared_ptr<const WorkspaceView> replaced;  // freed after the lock
  std::lock_guard writes(writes_);
  const std::shared_ptr<const WorkspaceView> current = get();
  auto made = make(current.get());
  if (!made) return made.error();
  json edit = std::move(*made);
  const std::string list = list_of(edit);
  const json* items = current && !list.empty() ? current->list(list) : nullptr;
  const json& item = edit["item"];
  if (items && list == "history" && !current->history_holds(id_of(item))) {
    // A new entry goes first in a version that shares everything else with this one; the
    // entries past the history's bound are not read (kHistoryRead) and go with the page's save.
    replaced = publish(WorkspaceView::with_history(*current, item));
  } else if (items) {
    json next = *items;
    if (lay_over_list(next, edit)) replaced = publish(WorkspaceView::with_list(*current, list, std::move(next)));
  }
  const std::uint64_t seq = note_agent_edit(edit);
  if (announce) announce(std::move(edit), seq);
  return {};
}

std::uint64_t CurrentWorkspace::note_agent_edit(const json& edit) {
  const std::uint64_t seq = ++lastAgentEdit_;
  unseen_[element_key(edit)] = {seq, edit};
  if (unseen_.size() > kUnseenEditLimit) {
    auto oldest = std::min_element(unseen_.begin(), unseen_.end(),
                                   [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    unseen_.erase(oldest);
  }
  return seq;
}

std::uint64_t CurrentWorkspace::last_agent_edit() {
  std::lock_guard writes(writes_);
  return lastAgentEdit_;
}

std::shared_ptr<const WorkspaceView> CurrentWorkspace::publish(std::shared_ptr<const WorkspaceView> next) {
  std::lock_guard lock(mutex_);
  return std::exchange(current_, std::move(next));
}

}  // namespace molvek::workspace
