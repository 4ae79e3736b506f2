#include "core/workspace/agent_edit.hpp"

#include <algorithm>

namespace molvek::workspace {
namespace {

const json* member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The element's text id, or null when it has none.
const std::string* text_id(const json& value) {
  const json* id = member(value, "id");
  return id && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
}

template <class Items>
auto find_by_id(Items& items, const std::string& id) -> decltype(&*items.begin()) {
  for (auto& x : items) {
    if (const std::string* at = text_id(x); at && *at == id) return &x;
  }
  return nullptr;
}

// COLLECTION holds the folder FOLDER_ID.
bool folder_held(const json& collection, const std::string& folder_id) {
  const json* folders = member(collection, "folders");
  return folders && folders->is_array() && find_by_id(*folders, folder_id);
}

// Replaces the element of ITEMS with ITEM's id in place, or adds ITEM (first or last).
void replace_or_add(json& items, const json& item, bool first) {
  if (json* held = find_by_id(items, *text_id(item))) {
    *held = item;
  } else if (first) {
    items.insert(items.begin(), item);
  } else {
    items.push_back(item);
  }
}

const std::string* text_member(const json& value, const char* key) {
  const json* at = member(value, key);
  return at && at->is_string() ? &at->get_ref<const std::string&>() : nullptr;
}

// The element of ITEMS whose "id" is ID, where an element without one is keyed null.
json* find_by_id_value(json& items, const json& id) {
  static const json null = nullptr;
  for (auto& x : items) {
    const json* at = member(x, "id");
    if (x.is_object() && (at ? *at : null) == id) return &x;
  }
  return nullptr;
}

bool row_enabled(const json& row) {
  const json* on = member(row, "enabled");
  return !on || !on->is_boolean() || on->get<bool>();
}

// Two rows of an environment hold the same: their value and whether it is in effect.
bool same_row(const json& a, const json& b) {
  const json* x = member(a, "value");
  const json* y = member(b, "value");
  return (x ? *x : json()) == (y ? *y : json()) && row_enabled(a) == row_enabled(b);
}

bool lay_variable_over(json& environments, const json& edit, const json& row) {
  const json* eid = member(edit, "environment");
  json* environment = find_by_id_value(environments, eid ? *eid : json());
  if (!environment) return false;  // the user removed it: so is the edit
  json& rows = (*environment)["variables"];
  if (!rows.is_array()) rows = json::array();
  const std::string& key = *text_member(row, "key");
  auto held = std::find_if(rows.begin(), rows.end(), [&](const json& r) {
    const std::string* k = text_member(r, "key");
    return k && *k == key;
  });
  const json* base = member(edit, "base");
  const bool added = !base || base->is_null();
  if (held == rows.end()) {
    if (!added) return false;  // the user removed the row the agent changed
    rows.push_back(row);
    return true;
  }
  if (same_row(*held, row)) return false;
  if (added || !same_row(*held, *base)) {
    // The user changed the same variable meanwhile: the agent's value is in effect, the user's
    // stays beside it, switched off, for the user to choose (the page tells the user).
    json mine = *held;
    mine["enabled"] = false;
    *held = row;
    rows.insert(held + 1, std::move(mine));
    return true;
  }
  *held = row;
  return true;
}

// ITEM (an agent's request, made on BASE) laid over HELD, the request as the workspace holds it
// now: each field the agent left as BASE has it keeps HELD's value (a rename the user saved
// meanwhile stays), each one it changed takes ITEM's. A null BASE (a new request) or a HELD
// that still is BASE gives ITEM.
json merged(const json& held, const json& base, const json& item) {
  if (base.is_null() || !held.is_object() || !base.is_object() || !item.is_object() || held == base) return item;
  json out = json::object();
  for (const auto& [key, value] : item.items()) {
    const auto was = base.find(key);
    if (was == base.end() || !(*was == value)) {
      out[key] = value;  // the agent's change
    } else if (const auto mine = held.find(key); mine != held.end()) {
      out[key] = *mine;  // the agent left it: the user's (a field the user removed stays removed)
    }
  }
  for (const auto& [key, value] : held.items()) {
    if (!item.contains(key) && !base.contains(key)) out[key] = value;  // a field only the user added
  }
  return out;
}

bool lay_request_over(json& collections, const json& edit, const json& request) {
  const json* cid = member(edit, "collection");
  if (!cid || !cid->is_string()) return false;
  json* collection = find_by_id(collections, cid->get_ref<const std::string&>());
  if (!collection || !collection->is_object()) return false;  // the user removed it: so is the edit
  const std::string& rid = *text_id(request);
  const json* base = member(edit, "base");
  const json* now = member(*collection, "requests");
  const bool known = now && now->is_array() && find_by_id(*now, rid);
  if (!known && base && !base->is_null()) return false;  // the user removed the request the agent changed
  // Members are added before any reference into the collection is taken: adding one moves the rest.
  const json* added = member(edit, "folders");
  if (added && added->is_array() && !added->empty()) {
    json& folders = (*collection)["folders"];
    if (!folders.is_array()) folders = json::array();
    for (const auto& f : *added) {
      if (const std::string* id = text_id(f); id && !find_by_id(folders, *id)) folders.push_back(f);
    }
  }
  json& requests = (*collection)["requests"];
  if (!requests.is_array()) requests = json::array();
  json* held = find_by_id(requests, rid);
  json& laid = held ? (*held = merged(*held, base ? *base : json(), request)) : requests.emplace_back(request);
  // A folder the user removed meanwhile takes none of the agent's requests with it: the request
  // stays, at the collection's root (the page tells the user).
  if (const std::string* folder = text_member(laid, "folderId"); folder && !folder_held(*collection, *folder)) laid.erase("folderId");
  return true;
}

}  // namespace

std::string list_of(const json& edit) {
  const json* list = member(edit, "list");
  if (!list || !list->is_string()) return {};
  const std::string& name = list->get_ref<const std::string&>();
  if (name == "requests") return "collections";
  if (name == "variables") return "environments";
  if (name == "history" || name == "environments" || name == "collections") return name;
  return {};
}

bool lay_over_list(json& items, const json& edit) {
  const json* item = member(edit, "item");
  if (!items.is_array() || !item || list_of(edit).empty()) return false;
  const std::string& list = member(edit, "list")->get_ref<const std::string&>();
  if (list == "variables") return text_member(*item, "key") && lay_variable_over(items, edit, *item);
  if (!text_id(*item)) return false;
  if (list == "requests") return lay_request_over(items, edit, *item);
  replace_or_add(items, *item, list == "history");
  if (list == "history" && items.size() > kHistoryLimit) items.erase(items.begin() + kHistoryLimit, items.end());
  return true;
}

bool lay_over(json& workspace, const json& edit) {
  const std::string list = list_of(edit);
  if (list.empty() || !workspace.is_object()) return false;
  auto it = workspace.find(list);
  if (it == workspace.end() || !it->is_array()) return false;
  return lay_over_list(*it, edit);
}

json request_edit(const json& before, const json& request, const json& folders) {
  json edit = json::object();
  edit["list"] = "requests";
  edit["collection"] = before.is_object() && before.contains("id") ? before["id"] : json();
  edit["item"] = request;
  json base = nullptr;
  const std::string* rid = text_id(request);
  if (const json* requests = member(before, "requests"); rid && requests && requests->is_array()) {
    for (const auto& r : *requests) {
      if (const std::string* id = text_id(r); id && *id == *rid) {
        base = r;
        break;
      }
    }
  }
  edit["base"] = std::move(base);
  json added = json::array();
  const json* held = member(before, "folders");
  if (folders.is_array()) {
    for (const auto& f : folders) {
      const std::string* id = text_id(f);
      bool known = false;
      if (id && held && held->is_array()) {
        for (const auto& h : *held) {
          if (const std::string* hid = text_id(h); hid && *hid == *id) known = true;
        }
      }
      if (id && !known) added.push_back(f);
    }
  }
  edit["folders"] = std::move(added);
  return edit;
}

json variable_edit(const json& before, const json& row) {
  json edit = json::object();
  edit["list"] = "variables";
  const json* id = member(before, "id");
  edit["environment"] = id ? *id : json();
  edit["item"] = row;
  json base = nullptr;
  const std::string* key = text_member(row, "key");
  if (const json* rows = member(before, "variables"); key && rows && rows->is_array()) {
    for (const auto& r : *rows) {
      if (const std::string* k = text_member(r, "key"); k && *k == *key) {
        base = r;
        break;
      }
    }
  }
  edit["base"] = std::move(base);
  return edit;
}

}  // namespace molvek::workspace
