// Insomnia v4 exports (a flat list of resources linked by parent ids) and v5 files (a tree) brought
// into one tree of items, converted, and the environments built from base and sub environments.

#include <algorithm>
#include <unordered_set>

#include "core/import/formats.hpp"
#include "core/import/insomnia.hpp"

namespace molvek::import::insomnia {

using model::KeyValue;

namespace {

// "collection." + the Insomnia web site's domain + "/": the type prefix of v5 files.
constexpr std::string_view kV5TypePrefix = "collection.insomnia.rest/";

using Groups = std::unordered_map<std::string, std::vector<const json::Value*>>;

// The gate for the v4 tree build: children_of drops a resource of a type not named here, such as
// an environment, so a new kind must be added before convert_resources can meet it in an export.
bool is_item_kind(const std::string& type) {
  return type == "request" || type == "grpc_request" || type == "request_group" || type == "graphql_request" ||
         type == "socketio_request" || type == "websocket_request";
}

// A missing or non-numeric key counts as 0, and the stable sort keeps file order among equals:
// keys -200, none, -100 come out as -200, -100, none.
double sort_key(const json::Value* r) {
  const json::Value* k = member(*r, "metaSortKey");
  if (!k || !k->is_number()) return 0;
  const double d = k->get<double>();
  return d != d ? 0 : d;  // NaN would break the sort's order
}

// One instance serves a whole import, so expanded spans workspaces, while path is empty again
// after each successful top-level call.
struct Expansion {
  const Groups& groups;
  std::vector<ImportNote>& notes;
  std::unordered_set<std::string> path;      // ids being expanded right now
  std::unordered_set<std::string> expanded;  // group ids expanded anywhere so far
};

// A copy of each child of `id`, groups with their own children. An id already on the current
// expansion path (a group that is its own ancestor), or expanded before, is not expanded again.
Result<json::Value> children_of(const std::string& id, Expansion& e, const std::string& prefix, std::size_t depth) {
  json::Value out = json::Value::array();
  auto it = e.groups.find(id);
  // This exit comes ahead of the depth check, so an empty group just past the bound does not fail
  // the import.
  if (it == e.groups.end()) return out;
  if (depth > kMaxTreeDepth) return import_error("the Insomnia export is nested too deeply");
  e.path.insert(id);
  for (const json::Value* r : it->second) {
    const std::string type = json_text(*r, "_type");
    if (!is_item_kind(type)) continue;
    json::Value copy = *r;
    if (type == "request_group") {
      const std::string child_id = json_text(*r, "_id");
      const std::string name = json_text(*r, "name");
      const std::string label = prefix.empty() ? name : prefix + " / " + name;
      // The id a walk starts from is in path but not in expanded, so this test is what stops a
      // group carrying its own workspace's id: with g1 under w1 and a group w1 under g1, path
      // holds w1 and g1 when w1 turns up again.
      if (e.path.count(child_id)) {
        e.notes.push_back({label, "its contents are not imported again: the group \"" + child_id + "\" contains itself", true});
        // The group itself stays and becomes an empty folder.
        copy["children"] = json::Value::array();
      } else if (!e.expanded.insert(child_id).second) {
        // Groups sharing an id would repeat one subtree, and a chain of them grow without bound.
        e.notes.push_back({label, "its contents are not imported again: another group has the id \"" + child_id + "\"", true});
        copy["children"] = json::Value::array();
      } else {
        auto children = children_of(child_id, e, label, depth + 1);
        if (!children) return children.error();
        copy["children"] = std::move(*children);
      }
    }
    out.push_back(std::move(copy));
  }
  // If the id stayed in path, a later sibling with the same id would be reported as containing
  // itself instead of as a duplicate.
  e.path.erase(id);
  return out;
}

// Finds where the trees start when an export has no workspace: parent ids of requests and groups
// that belong to no resource in the list, without duplicates and in order of first use. If a group
// g1 has parent w1 and a request has parent g1, the result is w1 alone.
std::vector<std::string> root_parent_ids(const std::vector<const json::Value*>& resources) {
  std::unordered_set<std::string> known;
  for (const json::Value* r : resources) known.insert(json_text(*r, "_id"));
  std::vector<std::string> out;
  std::unordered_set<std::string> listed;
  for (const json::Value* r : resources) {
    const std::string type = json_text(*r, "_type");
    if (type != "request_group" && !type.ends_with("request")) continue;
    const std::string parent = json_text(*r, "parentId");
    if (!known.count(parent) && listed.insert(parent).second) out.push_back(parent);
  }
  return out;
}

// Gives a v4 environment the name and data shape that v5 files have, so one piece of code can read
// both. Missing data becomes null, which flatten_data turns into no rows.
json::Value environment(const json::Value& r) {
  json::Value out = json::Value::object();
  out["name"] = json_text(r, "name");
  const json::Value* data = member(r, "data");
  out["data"] = data ? *data : json::Value(nullptr);
  return out;
}

// Flattens the data, then rewrites references by literal replacement, not by convert_template: "{{
// _.base }}/v1" becomes "{{base }}/v1" and then "{{base}}/v1".
std::vector<KeyValue> environment_variables(const json::Value* data) {
  std::vector<KeyValue> rows;
  if (!data) return rows;
  flatten_data("", *data, rows);
  auto replace_all = [](std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    // The search resumes after the replaced text, so a replacement is not scanned again.
    for (std::size_t at; (at = s.find(from, pos)) != std::string::npos; pos = at + from.size()) {
      out.append(s, pos, at - pos);
      out += to;
    }
    out.append(s, pos);
    s = std::move(out);
  };
  for (auto& r : rows) {
    replace_all(r.value, "{{ _.", "{{");
    replace_all(r.value, " }}", "}}");
  }
  return rows;
}

// Gives the source request of each response tag an extract that fills the tag's variable. It needs
// the complete requestIndex, because a tag may point at a request that comes later in the file.
void resolve_response_refs(InsomniaContext& c) {
  for (const auto& ref : c.refs) {
    auto found = c.requestIndex.find(ref.requestId);
    if (found != c.requestIndex.end()) {
      auto& extract = c.collection.requests[found->second].extract;
      // A second extract for the same variable on one request is left out.
      const bool present = std::any_of(extract.begin(), extract.end(), [&](const auto& x) { return x.variable == ref.variable; });
      if (!present) extract.push_back({ref.variable, ref.source, ref.path, true});
      continue;
    }
    const std::string reason =
        "a response tag reads from a request that is not in the file; {{" + ref.variable + "}} has no source";
    auto named = std::find_if(c.collection.requests.begin(), c.collection.requests.end(),
                              [&](const auto& r) { return r.name == ref.label; });
    if (named != c.collection.requests.end()) {
      note_not_carried_over(c.notes, ref.label, *named, reason);
    } else {
      c.notes.push_back({ref.label, reason, true});
    }
  }
}

}  // namespace

// Tells both formats apart from other JSON: an export needs its type marker and a resources array
// together, while a v5 file is known by the start of its type.
bool is_insomnia(const json::Value& doc) {
  if (!doc.is_object()) return false;
  const std::string* type = string_member(doc, "_type");
  const json::Value* resources = member(doc, "resources");
  if (type && *type == "export" && resources && resources->is_array()) return true;
  const std::string* v5 = string_member(doc, "type");
  return v5 && v5->rfind(kV5TypePrefix, 0) == 0;
}

// Both formats end up as one items array and one envs object, which the shared second half
// converts. The order there is fixed: requests first, then the response tags that look them up,
// then environments, which may borrow the collection's name.
ImportOutcome import_insomnia(const json::Value& doc, ImportStop* stop) {
  InsomniaContext c;
  c.stop = stop;
  json::Value items = json::Value::array();
  json::Value envs(nullptr);
  if (member(doc, "resources")) {
    // These pointers, and those in groups, point into doc, which stays unchanged for the whole
    // call.
    std::vector<const json::Value*> resources;
    if (const json::Value* list = member(doc, "resources"); list->is_array())
      for (const auto& r : *list) resources.push_back(&r);
    Groups groups;
    for (const json::Value* r : resources) groups[json_text(*r, "parentId")].push_back(r);
    for (auto& [id, group] : groups)
      if (group.size() > 1)
        std::stable_sort(group.begin(), group.end(), [](const json::Value* a, const json::Value* b) { return sort_key(a) < sort_key(b); });
    std::vector<const json::Value*> workspaces;
    for (const json::Value* r : resources)
      if (json_text(*r, "_type") == "workspace") workspaces.push_back(r);
    // Shared by every expand call below, so a group id met under one workspace is not expanded
    // again under another.
    Expansion expansion{groups, c.notes, {}, {}};
    auto expand = [&](const std::string& id) { return children_of(id, expansion, "", 0); };
    // Several workspaces become one folder each. With a single one, or none, the children go to
    // the top level of the collection.
    if (workspaces.size() >= 2) {
      for (const json::Value* w : workspaces) {
        auto children = expand(json_text(*w, "_id"));
        if (!children) return children.error();
        // The workspace takes the shape of a request group, so convert_resources needs no case for
        // it.
        json::Value group = json::Value::object();
        group["_type"] = "request_group";
        group["name"] = json_text(*w, "name");
        group["description"] = json_text(*w, "description");
        group["children"] = std::move(*children);
        items.push_back(std::move(group));
      }
    } else {
      std::vector<std::string> anchors;
      if (workspaces.size() == 1) anchors.push_back(json_text(*workspaces[0], "_id"));
      else anchors = root_parent_ids(resources);
      for (const auto& id : anchors) {
        auto children = expand(id);
        if (!children) return children.error();
        for (auto& child : *children) items.push_back(std::move(child));
      }
    }
    c.collection.name = workspaces.size() == 1 ? json_text(*workspaces[0], "name") : "";
    if (c.collection.name.empty()) c.collection.name = "Insomnia";
    c.collection.description = workspaces.empty() ? "" : json_text(*workspaces[0], "description");

    std::vector<std::string> anchors;
    for (const json::Value* w : workspaces) anchors.push_back(json_text(*w, "_id"));
    if (workspaces.empty()) anchors = root_parent_ids(resources);
    std::vector<const json::Value*> environments;
    for (const json::Value* r : resources)
      if (json_text(*r, "_type") == "environment") environments.push_back(r);
    const json::Value* base = nullptr;
    // The base is the first environment in file order that hangs directly under a workspace, or
    // under a root parent id when there is no workspace. A sub environment has another environment
    // as its parent, so it is passed over here.
    for (const json::Value* e : environments) {
      if (std::find(anchors.begin(), anchors.end(), json_text(*e, "parentId")) != anchors.end()) {
        base = e;
        break;
      }
    }
    // With no such parent, the first environment listed serves as the base.
    if (!base && !environments.empty()) base = environments.front();
    if (base) {
      envs = environment(*base);
      envs["subEnvironments"] = json::Value::array();
      const std::string base_id = json_text(*base, "_id");
      for (const json::Value* e : environments)
        if (json_text(*e, "parentId") == base_id) envs["subEnvironments"].push_back(environment(*e));
    }
    // Separates an export without any request from one whose requests were not reached from an
    // anchor; the second goes on and fails further down with the other message.
    if (items.empty()) {
      const bool any_request = std::any_of(resources.begin(), resources.end(), [](const json::Value* r) {
        const std::string* t = string_member(*r, "_type");
        return t && t->size() >= 7 && t->ends_with("request");
      });
      if (!any_request) return import_error("the Insomnia export has no requests");
    }
  } else {
    c.collection.name = json_text(doc, "name");
    if (c.collection.name.empty()) c.collection.name = "Insomnia";
    if (const json::Value* d = at_pointer(doc, "/meta/description"); d && d->is_string()) c.collection.description = d->get<std::string>();
    if (const json::Value* list = member(doc, "collection")) items = *list;
    if (const json::Value* e = member(doc, "environments")) envs = *e;
  }

  // The empty prefix makes top-level labels bare names, and nullopt leaves those items without a
  // folder.
  if (auto converted = convert_resources(items, std::nullopt, "", c, 0); !converted) return converted.error();
  resolve_response_refs(c);
  // Also reached by a file holding just gRPC or Socket.IO requests, since those leave notes and no
  // request.
  if (c.collection.requests.empty()) return import_error("the Insomnia file has no requests");

  ImportResult result;
  if (envs.is_object()) {
    const std::vector<KeyValue> base = environment_variables(member(envs, "data"));
    const json::Value* subs = member(envs, "subEnvironments");
    if (subs && subs->is_array() && !subs->empty()) {
      // Each sub environment starts from a copy of the base rows and has its own rows upserted on
      // top, so it is complete by itself and the base is not added separately.
      for (const auto& sub : *subs) {
        ImportedEnvironment env{"", json_text(sub, "name"), base};
        for (auto& row : environment_variables(member(sub, "data"))) upsert_key_value(env.variables, std::move(row));
        result.environments.push_back(std::move(env));
      }
    } else if (!base.empty()) {
      // Without sub environments the base stands alone under the collection's name; a base without
      // rows adds nothing.
      result.environments.push_back({"", c.collection.name, base});
    }
  }
  // The moves come last because the environments above still read the collection's name.
  result.collection = std::move(c.collection);
  result.notes = std::move(c.notes);
  return result;
}

}  // namespace molvek::import::insomnia
