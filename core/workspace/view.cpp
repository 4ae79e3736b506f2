// The typed records the tools read of a workspace version, each read once per version.
#include "core/workspace/view.hpp"

#include <algorithm>

#include "core/model/request.hpp"
#include "core/resolve/request.hpp"

namespace molvek::workspace {

namespace model = molvek::model;

namespace {

// The pointer leads into value itself, so it holds only while value lives unchanged. A missing key
// and a value that is no object both give nullptr; a member that is JSON null gives a pointer to
// that null.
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
    if (auto read = model::KeyValue::list_from_value(*rows)) e.variables = std::move(*read);
  }
  return e;
}

HistoryEntry HistoryEntry::from_value(const json& value) {
  HistoryEntry h;
  h.at = number_member(value, "at");
  h.status = number_member(value, "status");
  h.timeMs = number_member(value, "timeMs");
  // Name and method come straight from the JSON, so they show even when the request does not read
  // as an HttpRequest; only the URL needs the typed request.
  if (const json* request = member(value, "request")) {
    h.name = string_member(*request, "name");
    h.method = string_member(*request, "method");
    if (auto r = model::HttpRequest::from_value(*request)) h.url = molvek::resolve::append_query(r->url, r->params);
  }
  return h;
}

WorkspaceView::WorkspaceView(json value) : base_(std::make_shared<Base>()) { base_->value = std::move(value); }

namespace {

/// HANDED's "history" with the entries ADDED since (newest first) before it.
json history_with(const std::vector<json>& added, const json& handed) {
  // Works on copies, so both sources stay as they were. Added [c, b] before a handed history of
  // [a] gives [c, b, a]; a history that is missing or no array counts as empty.
  json list = json::array();
  for (const auto& e : added) list.push_back(e);
  if (const json* old = array_member(handed, "history")) {
    for (const auto& e : *old) list.push_back(e);
  }
  return list;
}

}  // namespace

std::shared_ptr<const WorkspaceView> WorkspaceView::with_list(const WorkspaceView& previous, const std::string& list, json items) {
  const Base& from = *previous.base_;
  auto base = std::make_shared<Base>();
  // The collections stay where they are, in the version that holds them: only the other
  // members are copied, and the old version's collections live while this one does.
  const bool share = list != "collections";
  // An edit of "collections" itself skips this: the new base keeps its own empty Collections, so
  // its records are read afresh and no answer text written for the old ones is served.
  if (share) {
    base->collections = from.collections;
    // A version that already borrows passes on the same pointer, so a run of edits leads straight
    // to the version that owns the collections and does not keep the ones between alive.
    if (from.sharedCollections) {
      base->sharedCollections = from.sharedCollections;
    } else if (const json* held = member(from.value, "collections")) {
      // This pointer shares ownership of the previous base while pointing at one member inside it.
      // It also raises that base's use count, which makes release() refuse to move the workspace
      // out from under this version.
      base->sharedCollections = std::shared_ptr<const json>(previous.base_, held);
    }
  }
  base->value = json::object();
  bool placed = false;
  if (from.value.is_object()) {
    for (auto it = from.value.begin(); it != from.value.end(); ++it) {
      if (it.key() == list) {
        base->value[it.key()] = std::move(items);
        placed = true;
      } else if (share && it.key() == "collections") {
        base->value[it.key()] = nullptr;  // read through sharedCollections
      } else {
        base->value[it.key()] = it.value();
      }
    }
  }
  // The list was not among the previous members, or the previous value was no object, so items has
  // not been moved from yet and goes in as a new member.
  if (!placed) base->value[list] = std::move(items);
  // A new history holds the entries added since; any other list keeps them added.
  std::vector<json> added = list == "history" ? std::vector<json>{} : previous.added_;
  return std::shared_ptr<const WorkspaceView>(new WorkspaceView(std::move(base), std::move(added)));
}

// Only the added entries are copied; the base is shared with whatever was read of it. The merged
// history and the whole value belong to one version, so the new one builds its own on first use.
std::shared_ptr<const WorkspaceView> WorkspaceView::with_history(const WorkspaceView& previous, json entry) {
  std::vector<json> added;
  added.reserve(previous.added_.size() + 1);
  added.push_back(std::move(entry));
  added.insert(added.end(), previous.added_.begin(), previous.added_.end());
  return std::shared_ptr<const WorkspaceView>(new WorkspaceView(previous.base_, std::move(added)));
}

// The caller has to move its pointer in: a copy kept outside makes the count 2 and the result
// none. The base's own count covers versions made by with_history and those that borrow its
// collections. Added entries are refused because they are not in the base's value.
std::optional<json> WorkspaceView::release(std::shared_ptr<const WorkspaceView> view) {
  // Only this reference left: no reader holds the version, so none can see its workspace go.
  // A version whose collections live in another's holds no whole workspace to hand on.
  if (!view || view.use_count() != 1 || view->base_.use_count() != 1 || !view->added_.empty() ||
      view->base_->sharedCollections) {
    return std::nullopt;
  }
  return std::move(view->base_->value);
}

// The joined copy and its once flag live in the base, so versions that differ only in added
// history build it once between them.
const json& WorkspaceView::handed_over() const {
  if (!base_->sharedCollections) return base_->value;
  std::call_once(base_->wholeMade, [b = base_.get()] {
    b->whole = b->value;
    b->whole["collections"] = *b->sharedCollections;
  });
  return base_->whole;
}

const json& WorkspaceView::value() const {
  if (added_.empty()) return handed_over();
  std::call_once(whole_, [this] {
    value_ = handed_over();
    value_["history"] = history_with(added_, base_->value);
  });
  return value_;
}

const json* WorkspaceView::list(const std::string& name) const {
  if (name == "history" && !added_.empty()) {
    std::call_once(history_list_made_, [this] { history_list_ = history_with(added_, base_->value); });
    return &history_list_;
  }
  // A lookup by name would find the null placeholder in a version that borrows its collections and
  // report no list.
  if (name == "collections") return collections_value();
  return array_member(base_->value, name.c_str());
}

const json* WorkspaceView::collections_value() const {
  if (!base_->sharedCollections) return array_member(base_->value, "collections");
  return base_->sharedCollections->is_array() ? base_->sharedCollections.get() : nullptr;
}

bool WorkspaceView::history_holds(const json& id) const {
  auto holds = [&](const json& e) { return e.is_object() && e.contains("id") && e["id"] == id; };
  if (std::any_of(added_.begin(), added_.end(), holds)) return true;
  const json* list = array_member(base_->value, "history");
  return list && std::any_of(list->begin(), list->end(), holds);
}

// The once flag sits in the shared part: whichever version reads first fills the records for the
// others, which holds because they see the same array. Elements that do not read are left out, so
// a record's index need not match its element's: three elements with a bad second one give two
// records.
const std::vector<model::Collection>& WorkspaceView::collections() const {
  Collections& part = *base_->collections;
  std::call_once(part.read, [&part, view = this] {
    const json* list = view->collections_value();
    if (!list) return;
    for (const auto& c : *list) {
      if (auto read = model::Collection::from_value(c)) part.records.push_back(std::move(*read));
    }
  });
  return part.records;
}

const std::vector<Environment>& WorkspaceView::environments() const {
  std::call_once(base_->environmentsRead, [b = base_.get()] {
    // Read before the list is looked at, so the active id is there even when "environments" is
    // missing or no array.
    b->activeEnvironment = string_member(b->value, "activeEnvironmentId");
    const json* list = array_member(b->value, "environments");
    if (!list) return;
    b->environments.reserve(list->size());
    for (const auto& e : *list) b->environments.push_back(Environment::from_value(e));
  });
  return base_->environments;
}

const std::optional<std::string>& WorkspaceView::active_environment_id() const {
  // Called for its effect: it fills activeEnvironment under the same once flag.
  environments();
  return base_->activeEnvironment;
}

const std::vector<HistoryEntry>& WorkspaceView::history() const {
  std::call_once(history_read_, [this] {
    // Added entries count against the limit first. With 3 added and 200 handed over, all 3 and the
    // first 97 of the others are read.
    for (const auto& h : added_) {
      if (history_.size() >= kHistoryRead) return;
      history_.push_back(HistoryEntry::from_value(h));
    }
    const json* list = array_member(base_->value, "history");
    if (!list) return;
    for (const auto& h : *list) {
      if (history_.size() >= kHistoryRead) break;
      history_.push_back(HistoryEntry::from_value(h));
    }
  });
  return history_;
}

std::shared_ptr<const std::string> WorkspaceView::answer(const std::string& key,
                                                         const std::function<std::string()>& make) const {
  Collections& part = *base_->collections;
  {
    std::lock_guard lock(part.answersMutex);
    if (auto it = part.answers.find(key); it != part.answers.end()) return it->second;
  }
  // Written outside the lock: two first calls may both write it, and either text is the same.
  auto text = std::make_shared<const std::string>(make());
  std::lock_guard lock(part.answersMutex);
  // Makes room before the insert, so the map stays within kAnswersKept. The key that sorts first
  // goes, not the oldest; callers still holding its text keep it through their own pointer.
  if (part.answers.size() >= kAnswersKept) part.answers.erase(part.answers.begin());
  // If another call stored this key meanwhile, emplace leaves that text in place and it is the one
  // returned.
  return part.answers.emplace(key, std::move(text)).first->second;
}

}  // namespace molvek::workspace
