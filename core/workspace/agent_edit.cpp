#include "core/workspace/agent_edit.hpp"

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

json* find_by_id(json& items, const std::string& id) {
  for (auto& x : items) {
    if (const std::string* at = text_id(x); at && *at == id) return &x;
  }
  return nullptr;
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

bool lay_request_over(json& collections, const json& edit, const json& request) {
  const json* cid = member(edit, "collection");
  if (!cid || !cid->is_string()) return false;
  json* collection = find_by_id(collections, cid->get_ref<const std::string&>());
  if (!collection || !collection->is_object()) return false;  // the user removed it: so is the edit
  json& requests = (*collection)["requests"];
  if (!requests.is_array()) requests = json::array();
  const json* base = member(edit, "base");
  if (json* held = find_by_id(requests, *text_id(request))) {
    *held = request;
  } else if (!base || base->is_null()) {
    requests.push_back(request);
  } else {
    return false;  // the user removed the request the agent changed
  }
  const json* added = member(edit, "folders");
  if (added && added->is_array() && !added->empty()) {
    json& folders = (*collection)["folders"];
    if (!folders.is_array()) folders = json::array();
    for (const auto& f : *added) {
      if (const std::string* id = text_id(f); id && !find_by_id(folders, *id)) folders.push_back(f);
    }
  }
  return true;
}

}  // namespace

std::string list_of(const json& edit) {
  const json* list = member(edit, "list");
  if (!list || !list->is_string()) return {};
  const std::string& name = list->get_ref<const std::string&>();
  if (name == "requests") return "collections";
  if (name == "history" || name == "environments" || name == "collections") return name;
  return {};
}

bool lay_over_list(json& items, const json& edit) {
  const json* item = member(edit, "item");
  if (!items.is_array() || !item || !text_id(*item) || list_of(edit).empty()) return false;
  const std::string& list = member(edit, "list")->get_ref<const std::string&>();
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

}  // namespace molvek::workspace
