/*
 * Computes the edits that separate two copies of a collection, lays them over a copy or undoes
 * them, and keeps them as JSON lines in one file per folder. The pure half runs diff, refresh,
 * before, sort_out and apply, with requests matched by id and the remaining fields treated as one
 * block. The storage half turns edits into a record and back, and each record names its folder
 * and, in a shared journal, the process that wrote it. Shared files are rewritten whole under a
 * directory lock, and edits of processes that have ended are merged into the reader's own.
 */
#include "core/store/journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>

#include "core/json/json.hpp"
#include "core/store/fingerprint.hpp"
#include "core/store/watch.hpp"
#include "core/util/files.hpp"

namespace molvek::store {
namespace {

namespace fs = std::filesystem;
using model::Collection;
using model::HttpRequest;
using Value = json::Value;

}  // namespace

// Leaves requests and path at their defaults, so comparing two results looks at the remaining
// fields alone. A field added to Collection has to be copied here too: otherwise diff misses
// changes to it, and apply resets it whenever the edits carry fields.
Collection meta_of(const Collection& c) {
  Collection m;
  m.id = c.id;
  m.name = c.name;
  m.folders = c.folders;
  m.auth = model::Auth::clone(c.auth);
  m.headers = c.headers;
  m.variables = c.variables;
  m.description = c.description;
  m.contract = c.contract;
  return m;
}

// Base [a, b, c] against mine [a, b2, d] gives b=b2, d=d and then c=nothing: changed and new
// requests in mine's order, deletions last. Matching is by id, so moving a request without
// changing it yields no edit.
Edits diff(const Collection& base, const Collection& mine) {
  Edits out;
  std::map<std::string_view, const HttpRequest*> old;
  for (const auto& r : base.requests) old.emplace(r.id, &r);
  std::set<std::string_view> seen;
  for (const auto& r : mine.requests) {
    // The first request with a given id counts; a later duplicate in mine is passed over, just as
    // emplace keeps the first one from base.
    if (!seen.insert(r.id).second) continue;
    auto it = old.find(r.id);
    if (it == old.end() || !(*it->second == r)) out.requests.emplace_back(r.id, HttpRequest::clone(r));
  }
  for (const auto& r : base.requests) {
    if (!seen.count(r.id)) out.requests.emplace_back(r.id, std::nullopt);
  }
  Collection mine_meta = meta_of(mine);
  if (!(meta_of(base) == mine_meta)) out.meta = std::move(mine_meta);
  return out;
}

// Onto [a, b, c] with the edits b=b2, c=nothing and d=d becomes [a, b2, d]. The maps hold views
// into the ids in edits, which must therefore stay alive and unchanged during the call.
Collection apply(Collection onto, const Edits& edits) {
  std::map<std::string_view, const std::optional<HttpRequest>*> by_id;
  for (const auto& [id, r] : edits.requests) by_id.emplace(id, &r);
  std::set<std::string_view> placed;
  std::vector<HttpRequest> requests;
  requests.reserve(onto.requests.size() + edits.requests.size());
  for (auto& r : onto.requests) {
    auto it = by_id.find(r.id);
    if (it == by_id.end()) {
      requests.push_back(std::move(r));
      continue;
    }
    // The id is marked as placed even when the edit deletes it, so both copies of a doubled id go
    // and the loop below cannot append it again.
    if (!placed.insert(it->first).second) continue;  // an id the folder holds twice goes once
    if (*it->second) requests.push_back(HttpRequest::clone(**it->second));
  }
  for (const auto& [id, r] : edits.requests) {
    // A deletion whose id onto does not hold falls through here without effect.
    if (r && !placed.count(id)) requests.push_back(HttpRequest::clone(*r));
  }
  onto.requests = std::move(requests);
  if (edits.meta) {
    // The assignment from meta_of replaces the whole collection with one that has no path and no
    // requests, so both are moved out first and put back after it.
    std::optional<std::string> path = std::move(onto.path);
    std::vector<HttpRequest> kept = std::move(onto.requests);
    onto = meta_of(*edits.meta);
    onto.requests = std::move(kept);
    onto.path = std::move(path);
  }
  return onto;
}

// Starts from a fresh diff when base is given, then carries over those older edits the diff cannot
// account for. Their content is taken from mine, not from older, because mine holds the user's
// latest version.
Edits refresh(const Edits& older, const Collection* base, const Collection& mine) {
  Edits out = base ? diff(*base, mine) : Edits{};
  std::map<std::string_view, const HttpRequest*> now;
  for (const auto& r : mine.requests) now.emplace(r.id, &r);
  std::set<std::string_view> named;
  if (base) {
    std::map<std::string_view, const HttpRequest*> was;
    for (const auto& r : base->requests) was.emplace(r.id, &r);
    for (const auto& [id, _] : out.requests) {
      named.insert(id);
      const auto it = was.find(id);
      out.bases.emplace(id, it == was.end() ? std::nullopt : std::optional<HttpRequest>(HttpRequest::clone(*it->second)));
    }
    if (out.meta) out.metaBase = meta_of(*base);
  }
  for (const auto& [id, _] : older.requests) {
    const auto b = older.bases.find(id);
    // With BASE known, an edit of a known base that MINE no longer differs in was undone.
    if ((base && b != older.bases.end()) || !named.insert(id).second) continue;
    const auto it = now.find(id);
    out.requests.emplace_back(id, it == now.end() ? std::nullopt : std::optional<HttpRequest>(HttpRequest::clone(*it->second)));
    if (b != older.bases.end()) out.bases.insert(*b);
  }
  // Fields the diff found unchanged are still kept if nobody knows what the older edit was made
  // against, since that edit cannot be shown to be undone. With base given, metaBase is empty
  // here, so the result stays marked as unknown.
  if (older.meta && !out.meta && (!base || !older.metaBase)) {
    out.meta = meta_of(mine);
    out.metaBase = older.metaBase;
  }
  return out;
}

Collection before(Collection c, const Edits& kept) {
  // The bases laid over C as edits of their own: the kept edits undone.
  Edits undo;
  // A base of nothing means the edit created the request, so undoing it is a deletion. Edits
  // without an entry in bases are left as they are in c.
  for (const auto& [id, b] : kept.bases) undo.requests.emplace_back(id, b ? std::optional<HttpRequest>(HttpRequest::clone(*b)) : std::nullopt);
  if (kept.meta && kept.metaBase) undo.meta = kept.metaBase;
  return apply(std::move(c), undo);
}

// Say an edit turned b1 into b2. If the folder still holds b1 the edit is fresh, if it holds b2
// the edit is dropped, and if it holds b3 the edit is stale.
Sorted sort_out(const Edits& kept, const Collection& now) {
  Sorted out;
  std::map<std::string_view, const HttpRequest*> held;
  for (const auto& r : now.requests) held.emplace(r.id, &r);
  for (const auto& [id, mine] : kept.requests) {
    const auto at = held.find(id);
    const HttpRequest* there = at == held.end() ? nullptr : at->second;
    // The folder holds what the edit would write (another copy or a merge wrote the same):
    // nothing to offer and nothing to lay over, whatever it was made against.
    if (mine ? there && *there == *mine : !there) continue;
    const auto base = kept.bases.find(id);
    // Fresh needs a recorded base that matches the folder, and a base of nothing matches when the
    // request is still absent. An edit with no recorded base goes to stale.
    const bool fresh = base != kept.bases.end() && (base->second ? there && *there == *base->second : !there);
    Edits& into = fresh ? out.fresh : out.stale;
    into.requests.emplace_back(id, mine ? std::optional<HttpRequest>(HttpRequest::clone(*mine)) : std::nullopt);
    if (base != kept.bases.end()) into.bases.insert(*base);
  }
  for (const auto& [id, mine] : kept.crossed) {
    const auto at = held.find(id);
    const HttpRequest* there = at == held.end() ? nullptr : at->second;
    if (mine ? there && *there == *mine : !there) continue;
    // No base is copied for a crossed edit, and stale may now hold the same id twice: once from
    // requests and once from here.
    out.stale.requests.emplace_back(id, mine ? std::optional<HttpRequest>(HttpRequest::clone(*mine)) : std::nullopt);
  }
  if (kept.meta && !(meta_of(now) == *kept.meta)) {
    Edits& into = kept.metaBase && *kept.metaBase == meta_of(now) ? out.fresh : out.stale;
    into.meta = kept.meta;
    into.metaBase = kept.metaBase;
  }
  return out;
}

// The name is a hash of the folder's path key, so it has to come out the same in each run or kept
// edits would no longer be found. Two folders may share a name, which is why lay_record also
// compares the path stored in the record.
fs::path Journal::file_of(const fs::path& folder) const {
  SipHasher13 h;
  h.write(path_key(folder));
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.json", static_cast<unsigned long long>(h.finish()));
  return dir_ / name;
}

namespace {

// One line of a journal's file laid over OUT, whose requests PLACES finds by id; false when it is
// no record of FOLDER's (torn, or of a folder whose name hashes alike).
bool lay_record(std::string_view line, const fs::path& folder, Edits& out, std::map<std::string, std::size_t>& places) {
  auto value = json::read_text<Value>(line);
  if (!value || !value->is_object()) return false;
  if (!(*value)["path"].is_string() || (*value)["path"].get<std::string>() != path_key(folder)) return false;
  if (auto it = value->find("requests"); it != value->end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!e.is_object() || !e.contains("id") || !e["id"].is_string()) continue;
      std::string id = e["id"].get<std::string>();
      std::optional<HttpRequest> request;
      if (e.contains("request") && !e["request"].is_null()) {
        auto r = HttpRequest::from_value(e["request"]);
        // Leaving before bases is touched keeps an earlier line's edit of this id together with
        // the base that belongs to it.
        if (!r) continue;
        request = std::move(*r);
      }
      // "base" absent: an older journal's edit, made against what is not known.
      std::optional<std::optional<HttpRequest>> base;
      if (const auto b = e.find("base"); b != e.end() && b->is_null()) {
        base.emplace();
      } else if (b != e.end()) {
        if (auto r = HttpRequest::from_value(*b)) base.emplace(std::move(*r));
      }
      // Edit and base are replaced together. When the base is absent or does not parse, the
      // earlier line's base is erased, as it would otherwise be paired with an edit it was not
      // recorded for.
      if (base) out.bases.insert_or_assign(id, std::move(*base));
      else out.bases.erase(id);
      const auto [place, added] = places.emplace(id, out.requests.size());
      if (added) out.requests.emplace_back(std::move(id), std::move(request));
      else out.requests[place->second].second = std::move(request);
    }
  }
  if (auto it = value->find("crossed"); it != value->end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!e.is_object() || !e.contains("id") || !e["id"].is_string() || !e.contains("request")) continue;
      std::optional<HttpRequest> request;
      if (!e["request"].is_null()) {
        auto r = HttpRequest::from_value(e["request"]);
        if (!r) continue;
        request = std::move(*r);
      }
      out.crossed.emplace_back(e["id"].get<std::string>(), std::move(request));
    }
  }
  if (auto it = value->find("meta"); it != value->end() && it->is_object()) {
    if (auto m = Collection::from_value(*it)) {
      out.meta = meta_of(*m);
      // Cleared for the same reason as a request's base: an earlier line's metaBase does not
      // describe this line's fields.
      out.metaBase.reset();
      if (const auto b = value->find("metaBase"); b != value->end() && b->is_object()) {
        if (auto base = Collection::from_value(*b)) out.metaBase = meta_of(*base);
      }
    }
  }
  return true;
}

// Writes what lay_record reads, so the two must change together. A missing "base" means unknown,
// while a null one means the folder held no such request; sort_out treats these differently.
Value record_of(const fs::path& folder, const Edits& edits, const std::string& copy = {}) {
  Value requests = Value::array();
  for (const auto& [id, r] : edits.requests) {
    Value one = {{"id", id}, {"request", r ? r->to_value() : Value(nullptr)}};
    if (const auto b = edits.bases.find(id); b != edits.bases.end()) one["base"] = b->second ? b->second->to_value() : Value(nullptr);
    requests.push_back(std::move(one));
  }
  Value doc = {{"path", path_key(folder)}, {"requests", std::move(requests)}, {"meta", edits.meta ? edits.meta->to_value() : Value(nullptr)}};
  if (!copy.empty()) doc["copy"] = copy;
  if (edits.meta && edits.metaBase) doc["metaBase"] = edits.metaBase->to_value();
  if (!edits.crossed.empty()) {
    Value crossed = Value::array();
    for (const auto& [id, r] : edits.crossed) crossed.push_back({{"id", id}, {"request", r ? r->to_value() : Value(nullptr)}});
    doc["crossed"] = std::move(crossed);
  }
  return doc;
}

}  // namespace

namespace {

std::string first_line_of(const fs::path& file) {
  auto text = util::read_file(file);
  if (!text) return {};
  return text->substr(0, text->find('\n'));
}

// Field 22 of /proc/PID/stat, the process's start in clock ticks since the boot; none when no
// such process runs. The name in field 2 may hold spaces and parentheses: fields count from its end.
// A process killed but not yet reaped by its parent (state Z, or X) runs no more.
std::optional<std::string> started(long pid) {
  auto text = util::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // The last parenthesis ends the name: in "7 (a) b) S 1" the fields resume at S, which is field
  // 3.
  const std::size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::size_t at = close + 1;
  for (int field = 3; field <= 22; ++field) {
    at = text->find_first_not_of(' ', at);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t end = text->find(' ', at);
    if (field == 3 && (text->compare(at, 1, "Z") == 0 || text->compare(at, 1, "X") == 0)) return std::nullopt;
    if (field == 22) return text->substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end;
  }
  return std::nullopt;
}

}  // namespace

// A process id can be reused and start ticks begin again at each boot, so it takes all three parts
// together to tell one process from another.
std::string this_copy() {
  const long pid = static_cast<long>(::getpid());
  return first_line_of("/proc/sys/kernel/random/boot_id") + "/" + std::to_string(pid) + "/" + started(pid).value_or("0");
}

bool copy_running(std::string_view copy) {
  const std::size_t a = copy.find('/');
  const std::size_t b = a == std::string_view::npos ? a : copy.find('/', a + 1);
  if (b == std::string_view::npos) return false;
  long pid = 0;
  const std::string_view digits = copy.substr(a + 1, b - a - 1);
  // Nine digits at most keep the sum below within a long, even one of 32 bits.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  for (char c : digits) pid = pid * 10 + (c - '0');
  if (copy.substr(0, a) != first_line_of("/proc/sys/kernel/random/boot_id")) return false;
  const auto start = started(pid);
  // A different start time means the process id now belongs to another process, so the copy named
  // here has ended.
  return start && *start == copy.substr(b + 1);
}

std::vector<Journal::Line> Journal::lines_of(const fs::path& folder) const {
  std::vector<Line> out;
  auto text = util::read_file(file_of(folder));
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    std::string copy;
    // Without a copy name the lines are not parsed here; each gets an empty name, which equals
    // copy_, so read takes them all.
    if (!copy_.empty()) {
      // Only a copy's own lines are laid over; the others' are kept as they are, whole.
      auto value = json::read_text<Value>(line);
      if (!value || !value->is_object()) continue;  // torn: nothing of anyone's
      if (const auto c = value->find("copy"); c != value->end() && c->is_string()) copy = c->get<std::string>();
    }
    out.push_back({std::move(copy), std::string(line)});
  }
  return out;
}

Status Journal::put(const fs::path& folder, const std::vector<Line>& lines) const {
  if (lines.empty()) {
    const fs::path file = file_of(folder);
    if (::unlink(file.c_str()) != 0) {
      // A file that is already gone counts as removed, so clearing twice succeeds.
      if (errno == ENOENT) return {};
      return make_os_error(file.string() + ": " + util::os_error_text(errno), errno);
    }
    return util::sync_directory(dir_);
  }
  std::string text;
  for (const auto& l : lines) text += l.text + "\n";
  text.pop_back();
  util::ReplaceOptions opts;
  opts.tmpExtension = "json.tmp";
  opts.mode = 0600;
  opts.uniqueSibling = true;  // a second copy of the program sharing the data folder writes its own
  opts.durable = durable_;
  return util::replace_file(file_of(folder), text, opts);
}

Edits Journal::read(const fs::path& folder) const {
  Edits out;
  std::map<std::string, std::size_t> places;
  for (const auto& l : lines_of(folder)) {
    if (l.copy == copy_) (void)lay_record(l.text, folder, out, places);
  }
  return out;
}

Edits Journal::adopt(const fs::path& folder) const {
  // With no file there is nothing to adopt, and the lock is not needed.
  if (copy_.empty() || !holds_any(folder)) return read(folder);
  auto lock = lock_dir();
  if (!lock) return read(folder);
  Edits out;
  std::map<std::string, std::size_t> places;
  std::vector<Line> kept;
  bool taken = false;
  std::vector<const Line*> mine;
  const std::vector<Line> lines = lines_of(folder);
  std::map<std::string, std::string> laid_by;  // request id -> the copy whose edit OUT holds
  // One copy's line laid over OUT; an edit of a request another copy's line changed otherwise
  // keeps that one as crossed.
  const auto lay_line = [&](const Line& l) {
    // The line is first laid over an empty Edits to learn its ids and to reject a bad record
    // before out changes. If ended copy A set r to x and ended copy B's later line set it to y,
    // out ends with y and crossed receives x.
    Edits line;
    std::map<std::string, std::size_t> at;
    if (!lay_record(l.text, folder, line, at)) return false;
    for (const auto& [id, r] : line.requests) {
      auto by = laid_by.find(id);
      if (by != laid_by.end() && by->second != l.copy) {
        const auto& held = out.requests[places.at(id)].second;
        if (held.has_value() != r.has_value() || (held && !(*held == *r))) {
          out.crossed.emplace_back(id, held ? std::optional<HttpRequest>(HttpRequest::clone(*held)) : std::nullopt);
        }
      }
      laid_by[id] = l.copy;
    }
    return lay_record(l.text, folder, out, places);
  };
  // The ended copies' edits first, in the file's order, this copy's own laid over them.
  for (const auto& l : lines) {
    // A line without a copy name is not running by copy_running's rule, so it is adopted like that
    // of an ended copy.
    if (l.copy == copy_) mine.push_back(&l);
    else if (!copy_running(l.copy) && lay_line(l)) taken = true;
    else kept.push_back(l);  // a running copy's, or no record of this folder's: left as it is
  }
  for (const Line* l : mine) (void)lay_line(*l);
  if (!taken) return out;
  // The dump has no indentation and JSON escapes line breaks inside strings, so a record stays on
  // one line, as lines_of requires. Invalid UTF-8 is replaced instead of raising an exception.
  if (!out.empty()) kept.push_back({copy_, record_of(folder, out, copy_).dump(-1, ' ', false, Value::error_handler_t::replace)});
  // The file still holds the ended copies' lines when writing fails, so just this copy's own edits
  // are returned and the others wait for a later adopt.
  if (!put(folder, kept)) return read(folder);
  return out;
}

Status Journal::write(const fs::path& folder, const Edits& edits) const {
  if (copy_.empty()) {
    if (edits.empty()) return clear(folder);
    return put(folder, {{"", record_of(folder, edits, copy_).dump(-1, ' ', false, Value::error_handler_t::replace)}});
  }
  // Clearing what was never kept should create neither the directory nor a lock.
  if (edits.empty() && !holds_any(folder)) return {};
  if (Status st = util::make_directories(dir_); !st) return st;
  auto lock = lock_dir();
  if (!lock) return std::move(lock).error();
  // Read, changed, written whole under the lock: another copy's lines stay as it wrote them.
  std::vector<Line> lines;
  for (auto& l : lines_of(folder)) {
    // All earlier lines of this copy are left out, so its new record replaces them instead of
    // being laid over them.
    if (l.copy != copy_) lines.push_back(std::move(l));
  }
  if (!edits.empty()) lines.push_back({copy_, record_of(folder, edits, copy_).dump(-1, ' ', false, Value::error_handler_t::replace)});
  return put(folder, lines);
}

Status Journal::append(const fs::path& folder, const Edits& edits) const {
  // Empty edits change nothing here, unlike in write, where they clear what was kept.
  if (edits.empty()) return {};
  if (durable_) return make_error(Errc::internal, "a durable journal is replaced whole, never added to");
  return util::append_line(file_of(folder), record_of(folder, edits).dump(-1, ' ', false, Value::error_handler_t::replace));
}

Status Journal::clear(const fs::path& folder) const {
  if (copy_.empty()) return put(folder, {});
  // Writing empty edits drops this copy's lines, and put removes the file if no other line
  // remains.
  return write(folder, Edits{});
}

bool Journal::holds(const fs::path& folder) const {
  if (copy_.empty() || !holds_any(folder)) return holds_any(folder);
  for (const auto& l : lines_of(folder)) {
    if (l.copy == copy_) return true;
  }
  return false;
}

bool Journal::holds_any(const fs::path& folder) const {
  std::error_code ec;
  // The error_code overload reports a failed check as false instead of throwing.
  return fs::exists(file_of(folder), ec);
}

// One lock covers the whole directory, not a single folder's file. A caller must hold it from
// reading the lines until put returns, or a line written in between would be lost.
Result<util::FileLock> Journal::lock_dir() const { return util::FileLock::acquire(dir_, kJournalLockWait); }

}  // namespace molvek::store
