#include "core/workspace/handed.hpp"

#include <algorithm>
#include <optional>

namespace molvek::workspace {
namespace {

std::string text_member(const json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_held(const json& entry) {
  if (!entry.is_object()) return false;
  const auto it = entry.find("unchanged");
  return it != entry.end() && it->is_boolean() && it->get<bool>();
}

// Entries of LIST (objects with a text "id") by id; a repeated id is kept once.
std::map<std::string, json*> by_id(json& list) {
  std::map<std::string, json*> out;
  if (!list.is_array()) return out;
  for (auto& entry : list) {
    if (entry.is_object() && entry.contains("id") && entry["id"].is_string()) out.emplace(entry["id"].get<std::string>(), &entry);
  }
  return out;
}

// Moves FROM into TO, recorded in MOVES when given.
void move_entry(json& from, json& to, Moves* moves) {
  to = std::move(from);
  from = nullptr;
  if (moves) moves->emplace_back(&from, &to);
}

// Moves the entry of ID out of KEPT into TARGET; false when it is not there (or was taken).
bool take(std::map<std::string, json*>& kept, const std::string& id, json& target, Moves* moves = nullptr) {
  auto it = kept.find(id);
  if (it == kept.end() || it->second->is_null()) return false;
  move_entry(*it->second, target, moves);
  return true;
}

// The ids of the requests of a collection entry, in order ("" for one without a text id).
std::vector<std::string> request_ids(const json& entry) {
  std::vector<std::string> out;
  const auto requests = entry.is_object() ? entry.find("requests") : entry.end();
  if (requests == entry.end() || !requests->is_array()) return out;
  out.reserve(requests->size());
  for (const auto& r : *requests) out.push_back(r.is_object() ? text_member(r, "id") : std::string());
  return out;
}

// The requests of a changed collection handed over as their ids alone (REQUESTS) take those of
// BEFORE, the held copy's; KNOWN, when given, holds BEFORE's ids in order, so a request is found
// without reading the held copy. The ids of the requests as they are now go to NOW (KNOWN's own,
// moved, when none moved); false when one is not in BEFORE (or was taken).
bool take_requests(json& requests, json& before, std::vector<std::string>* known, HandedCollection& whole,
                   std::vector<std::string>& now, Moves* moves) {
  const bool listed = before.is_array();
  std::string read;
  auto id_at = [&](std::size_t i) -> const std::string& {
    if (known) return (*known)[i];
    read = before[i].is_object() ? text_member(before[i], "id") : std::string();
    return read;
  };
  std::optional<std::map<std::string, std::size_t>> where;  // made only when a request moved
  whole.inPlace = listed && before.size() == requests.size();
  bool as_known = known && known->size() == requests.size();  // NOW is KNOWN while this holds
  for (std::size_t i = 0; i < requests.size(); ++i) {
    json& r = requests[i];
    const std::string id = text_member(r, "id");
    if (as_known && id != (*known)[i]) {
      as_known = false;
      now.reserve(requests.size());
      now.assign(known->begin(), known->begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (!as_known) now.push_back(id);
    const bool at_place = listed && i < before.size() && !before[i].is_null() && id_at(i) == id;
    if (!is_held(r)) {
      whole.whole.insert(id);
      whole.places.push_back(i);
      whole.inPlace = whole.inPlace && at_place;
      continue;
    }
    // Mostly at the same place as in the last save.
    if (!where && at_place) {
      move_entry(before[i], r, moves);
      continue;
    }
    if (!where) {
      where.emplace();
      for (std::size_t k = 0; listed && k < before.size(); ++k) {
        if (known || (before[k].is_object() && before[k].contains("id") && before[k]["id"].is_string())) where->emplace(id_at(k), k);
      }
    }
    whole.inPlace = false;
    const auto found = where->find(id);
    if (found == where->end() || before[found->second].is_null()) return false;
    move_entry(before[found->second], r, moves);
  }
  if (as_known) now = std::move(*known);
  return true;
}

}  // namespace

void put_back(Moves& moves) {
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) *it->first = std::move(*it->second);
  moves.clear();
}

bool take_unchanged(json& workspace, json& held, std::set<std::string>& unchanged, HandedRequests* handed, RequestOrder* order,
                    Moves* moves) {
  // Emptied first: a take that fails leaves no order that HELD no longer matches.
  RequestOrder was = order ? std::exchange(*order, {}) : RequestOrder{};
  if (!workspace.is_object() || !workspace.contains("collections") || !workspace["collections"].is_array()) return true;
  std::map<std::string, json*> kept;
  if (held.is_object() && held.contains("collections")) kept = by_id(held["collections"]);
  RequestOrder now;
  for (auto& entry : workspace["collections"]) {
    if (!entry.is_object()) continue;
    const std::string id = text_member(entry, "id");
    const auto known = was.find(id);
    if (is_held(entry)) {
      if (!take(kept, id, entry, moves)) return false;
      unchanged.insert(id);
      if (order && !now.count(id)) now.emplace(id, known != was.end() ? std::move(known->second) : request_ids(entry));
      continue;
    }
    // A changed collection whose unchanged requests came as their ids alone.
    auto requests = entry.find("requests");
    if (requests == entry.end() || !requests->is_array() ||
        std::none_of(requests->begin(), requests->end(), [](const json& r) { return is_held(r); })) {
      if (order && !now.count(id)) now.emplace(id, request_ids(entry));
      continue;
    }
    auto old = kept.find(id);
    if (old == kept.end() || old->second->is_null() || !old->second->contains("requests")) return false;
    json& before = (*old->second)["requests"];
    // The order kept of the last save describes HELD's copy only while the two have as many requests.
    std::vector<std::string>* listed =
        known != was.end() && before.is_array() && known->second.size() == before.size() ? &known->second : nullptr;
    HandedCollection whole;
    std::vector<std::string> ids;
    if (!take_requests(*requests, before, listed, whole, ids, moves)) return false;
    if (order && !now.count(id)) now.emplace(id, std::move(ids));
    if (handed) (*handed)[id] = std::move(whole);
  }
  if (order) *order = std::move(now);
  return true;
}

}  // namespace molvek::workspace
