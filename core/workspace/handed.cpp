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

// Moves the entry of ID out of KEPT into TARGET; false when it is not there (or was taken).
bool take(std::map<std::string, json*>& kept, const std::string& id, json& target) {
  auto it = kept.find(id);
  if (it == kept.end() || it->second->is_null()) return false;
  target = std::move(*it->second);
  *it->second = nullptr;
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
                   std::vector<std::string>& now, std::vector<json>* spent) {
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
  if (spent) spent->reserve(spent->size() + requests.size());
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
    if (spent) spent->push_back(std::move(r));
    // Mostly at the same place as in the last save.
    if (!where && at_place) {
      r = std::move(before[i]);
      before[i] = nullptr;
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
    r = std::move(before[found->second]);
    before[found->second] = nullptr;
  }
  if (as_known) now = std::move(*known);
  return true;
}

}  // namespace

bool take_unchanged(json& workspace, json& held, std::set<std::string>& unchanged, HandedRequests* handed, RequestOrder* order,
                    std::vector<json>* spent) {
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
      if (!take(kept, id, entry)) return false;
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
    if (!take_requests(*requests, before, listed, whole, ids, spent)) return false;
    if (order && !now.count(id)) now.emplace(id, std::move(ids));
    if (handed) (*handed)[id] = std::move(whole);
  }
  if (order) *order = std::move(now);
  return true;
}

namespace {

// OLDER's requests made into NOW's: those in WHOLE copied from NOW, the others OLDER's own; in
// place when both hold the same ids in the same order.
json layered_requests(json older, const json& now, const HandedCollection& handed) {
  if (!older.is_array() || !now.is_array()) return now;
  const std::set<std::string>& whole = handed.whole;
  if (handed.inPlace && older.size() == now.size()) {
    for (const std::size_t i : handed.places) older[i] = now[i];
    return older;
  }
  bool in_place = older.size() == now.size();
  for (std::size_t i = 0; in_place && i < now.size(); ++i) {
    const auto a = older[i].is_object() ? older[i].find("id") : older[i].end();
    const auto b = now[i].is_object() ? now[i].find("id") : now[i].end();
    in_place = a != older[i].end() && b != now[i].end() && *a == *b;
  }
  if (in_place) {
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (whole.count(text_member(now[i], "id"))) older[i] = now[i];
    }
    return older;
  }
  std::map<std::string, json*> kept = by_id(older);
  json out = json::array();
  for (const auto& r : now) {
    json next;
    if (whole.count(text_member(r, "id")) || !take(kept, text_member(r, "id"), next)) next = r;
    out.push_back(std::move(next));
  }
  return out;
}

}  // namespace

json layered_copy(json older, const json& saved, const std::set<std::string>& unchanged, const HandedRequests& handed) {
  if (!saved.is_object()) return saved;
  std::map<std::string, json*> kept;
  if (older.is_object() && older.contains("collections")) kept = by_id(older["collections"]);
  json out = json::object();
  for (const auto& [key, value] : saved.items()) {
    if (key != "collections" || !value.is_array()) {
      out[key] = value;
      continue;
    }
    json list = json::array();
    for (const auto& entry : value) {
      const std::string id = text_member(entry, "id");
      const auto partly = handed.find(id);
      json mine;
      if ((!unchanged.count(id) && partly == handed.end()) || !take(kept, id, mine)) {
        list.push_back(entry);
        continue;
      }
      if (partly == handed.end()) {
        list.push_back(std::move(mine));
        continue;
      }
      json next = json::object();
      for (const auto& [k, v] : entry.items()) {
        next[k] = k == "requests" && mine.contains("requests") ? layered_requests(std::move(mine["requests"]), v, partly->second) : v;
      }
      list.push_back(std::move(next));
    }
    out[key] = std::move(list);
  }
  return out;
}

}  // namespace molvek::workspace
