/*
 * Builds, names and writes the result of an import, and holds the JSON lookups, note helpers and
 * converters that go into one. Finished requests go through add_request, which either keeps them
 * as records or has StreamedRequests turn them into JSON text at once. Streamed requests get their
 * ids and file notes on the way in, while finalize names what is still held. note_file_fields has
 * to run before the answer is written, because file notes gathered during streaming reach the
 * result's notes only there. to_json and take_json then fit the collection's opening, the written
 * requests, the held ones and the remaining members into one object.
 */
#include "core/import/result.hpp"

#include <malloc.h>

#include <array>
#include <cstring>
#include <unordered_map>

#include "core/json/parse.hpp"
#include "core/resolve/uuid.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace molvek::import {

using model::KeyValue;

std::string_view source_name(ImportSource source) {
  // Indexed by the enumerator's value, so this list must keep the enum's order and grow with it; a
  // source past the end would read outside the array.
  static constexpr std::string_view names[] = {"postman", "openApi", "http", "curl", "insomnia", "bruno", "hoppscotch"};
  return names[static_cast<int>(source)];
}

json::Value ImportResult::to_value() const {
  json::Value out = json::Value::object();
  out["collection"] = collection.to_value();
  // The other members come from the same method that the text form uses, so the tree and the text
  // cannot drift apart. The values are moved because this tree is a local that is dropped right
  // after.
  json::Value rest = to_value_without_collection();
  for (auto it = rest.begin(); it != rest.end(); ++it) out[it.key()] = std::move(it.value());
  return out;
}

json::Value ImportResult::to_value_without_collection() const {
  json::Value out = json::Value::object();
  json::Value envs = json::Value::array();
  for (const auto& e : environments) {
    json::Value env = json::Value::object();
    env["id"] = util::lossy_utf8(e.id);
    env["name"] = util::lossy_utf8(e.name);
    env["variables"] = KeyValue::list_to_value(e.variables);
    envs.push_back(std::move(env));
  }
  out["environments"] = std::move(envs);
  json::Value warns = json::Value::array();
  for (const auto& w : warnings) warns.push_back(util::lossy_utf8(w));
  out["warnings"] = std::move(warns);
  json::Value notes_value = json::Value::array();
  for (const auto& n : notes) {
    json::Value note = json::Value::object();
    note["item"] = util::lossy_utf8(n.item);
    note["reason"] = util::lossy_utf8(n.reason);
    note["imported"] = n.imported;
    notes_value.push_back(std::move(note));
  }
  out["notes"] = std::move(notes_value);
  // Before finalize has set a source, the member is left out rather than written as null.
  if (source) out["source"] = std::string(source_name(*source));
  return out;
}

namespace {

// The members after "collection", each as ',"name":value', closing the answer.
std::string members_after_collection(const ImportResult& result) {
  // Starting each member with a comma works because "collection" is always written before them.
  // The final brace closes the outer object, not the collection.
  json::Value rest = result.to_value_without_collection();
  std::string out;
  for (auto it = rest.begin(); it != rest.end(); ++it) {
    out += ",";
    out += compact_text(json::Value(it.key()));
    out += ":";
    out += compact_text(it.value());
  }
  out += "}";
  return out;
}

// The collection's text up to and including the bracket that opens its requests, and the rest
// after that bracket; the written requests go between them (before any held ones).
std::pair<std::string, std::string> collection_around_requests(const model::Collection& c) {
  // A collection with only the id and name set gives the exact prefix of the full text, without
  // searching for a bracket that a name could also contain. This relies on the writer putting id,
  // name and requests first.
  model::Collection head;
  head.id = c.id;
  head.name = c.name;
  std::string opening = json::to_text(head);  // {"id":..,"name":..,"requests":[]}
  // Drops the closing "]}", so that {"id":"c1","name":"Demo","requests":[]} ends in the open
  // bracket. The same length then cuts the full text: what remains starts with the held requests,
  // or with "]" when there are none.
  opening.resize(opening.size() - 2);
  std::string whole = json::to_text(c);
  return {std::move(opening), whole.substr(opening.size())};
}

}  // namespace

std::string ImportResult::to_json() const {
  // The collection is written straight from its record, never as a tree of values first: for
  // a collection of a million requests that tree alone outweighed the file many times over.
  if (streamed && streamed->count()) {
    auto [opening, rest] = collection_around_requests(collection);
    // The written requests carry commas only between themselves, so one more is needed exactly
    // when held requests follow them.
    const char* comma = collection.requests.empty() ? "" : ",";
    return "{\"collection\":" + opening + streamed->text() + comma + rest + members_after_collection(*this);
  }
  return "{\"collection\":" + json::to_text(collection) + members_after_collection(*this);
}

std::string ImportResult::take_json() {
  // With nothing streamed there is no text to reuse, and the plain form already gives the whole
  // answer.
  if (!streamed || !streamed->count()) return to_json();
  auto [opening, rest] = collection_around_requests(collection);
  std::string& text = streamed->text();
  // The written requests are most of the answer: the rest goes around them in place.
  const std::string head = "{\"collection\":" + opening;
  // Both ends are complete before the text is touched, so their sizes are known and one reserve
  // covers the insert and the append; the large text is then reallocated at most once.
  const std::string tail = (collection.requests.empty() ? "" : ",") + rest + members_after_collection(*this);
  text.reserve(head.size() + text.size() + tail.size());
  text.insert(0, head);
  text += tail;
  std::string out = std::move(text);
  // A moved-from string has an unspecified value, so it is emptied explicitly. The request count
  // stays as it was, which makes this a call for once, at the end.
  text.clear();
  return out;
}

ImportResult new_result(std::string collection_name, std::vector<model::HttpRequest> requests,
                        std::vector<ImportedEnvironment> environments) {
  ImportResult r;
  r.collection.name = std::move(collection_name);
  r.collection.requests = std::move(requests);
  r.environments = std::move(environments);
  return r;
}

std::string new_id() {
  // Draws a batch of one. Code that names many items should hold an IdSequence instead, as
  // finalize does.
  resolve::Uuid u;
  resolve::id_uuids({&u, 1});
  return resolve::uuid_text(u);
}

void finalize(ImportSource source, ImportResult& result) {
  result.source = source;
  resolve::IdSequence ids;  // one seed for the whole import: a draw per id was most of naming it
  // Ids that the importer already set are kept, so references to them stay valid. Requests already
  // written as text are not seen here; they got their ids when they were added.
  if (result.collection.id.empty()) ids.assign_next(result.collection.id);
  for (auto& r : result.collection.requests)
    if (r.id.empty()) ids.assign_next(r.id);
  for (auto& e : result.environments)
    if (e.id.empty()) ids.assign_next(e.id);
}

std::string line_error(const LineError& error) { return "line " + std::to_string(error.line) + ": " + error.message; }

const json::Value* member(const json::Value& container, std::string_view key) {
  // Checked first so that callers can pass arrays, strings or null and get nullptr. The pointer
  // returned points into the container and lasts only as long as that element does.
  if (!container.is_object()) return nullptr;
  auto it = container.find(key);
  return it == container.end() ? nullptr : &*it;
}

const std::string* string_member(const json::Value& container, std::string_view key) {
  const json::Value* m = member(container, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

bool bool_member(const json::Value& container, std::string_view key, bool fallback) {
  const json::Value* v = member(container, key);
  // No conversion takes place: the string "true" or the number 1 gives the fallback.
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

const json::Value* at_pointer(const json::Value& root, std::string_view pointer) {
  // The empty pointer names the whole document, while "/" names the member whose key is empty.
  if (pointer.empty()) return &root;
  if (pointer.front() != '/') return nullptr;
  const json::Value* cur = &root;
  std::size_t pos = 1;
  // Each round takes one token and steps one level down. For "/a/0/b" the tokens are "a", "0" and
  // "b", and the value reached after the last one is the answer.
  while (true) {
    const std::size_t slash = pointer.find('/', pos);
    std::string_view raw = pointer.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Escapes are decoded in a single pass, so a decoded character is never read again: "a~1b"
      // becomes "a/b", and "~01" becomes "~1" rather than "/".
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token += raw[i + 1] == '0' ? '~' : '/';
        ++i;
      } else if (raw[i] == '~') {
        return nullptr;  // "~" not followed by 0 or 1 is no pointer
      } else {
        token += raw[i];
      }
    }
    if (cur->is_object()) {
      // In an object, a token of digits is an ordinary key; only arrays read it as an index.
      auto it = cur->find(token);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      // An index has one spelling: "0" is accepted, "01" and the empty token are not.
      if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
      std::size_t index = 0;
      for (char c : token) {
        // Stopping once the index exceeds the size keeps a long run of digits from overflowing. In
        // an array of 3, "12" goes from 1 to 12 and fails the check after the loop, while "1234"
        // stops at its third digit.
        if (c < '0' || c > '9' || index > cur->size()) return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      if (index >= cur->size()) return nullptr;
      cur = &(*cur)[index];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return cur;
    pos = slash + 1;
  }
}

std::string compact_text(const json::Value& value) {
  // The replace handler substitutes invalid UTF-8, where the default one would throw in the middle
  // of writing an answer.
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

std::string json_text(const json::Value& container, std::string_view key) {
  const json::Value* m = member(container, key);
  if (!m || m->is_null()) return {};
  // Strings are returned without quotes or escapes; dumping them would add both. A number such as
  // 5 becomes "5".
  if (m->is_string()) return m->get<std::string>();
  return compact_text(*m);
}

void upsert_key_value(std::vector<KeyValue>& rows, KeyValue row) {
  for (auto& r : rows) {
    if (r.key == row.key) {
      r = std::move(row);
      return;
    }
  }
  rows.push_back(std::move(row));
}

std::optional<json::Value> parse_json(std::string_view text) { return json::parse_value(text); }

model::Body text_body(std::string_view content, std::string_view content_type) {
  // Parameters are cut off before the type is judged: "application/json; charset=utf-8" leaves
  // "application/json". Without a semicolon the whole text is kept.
  std::string_view media = content_type.substr(0, content_type.find(';'));
  media = util::trim_unicode(media);
  if (media.empty()) {
    // With no type given, the content decides. Empty content is not valid JSON, so it becomes raw
    // text/plain.
    if (json::Value::accept(content.begin(), content.end())) return model::BodyJson{std::string(content)};
    return model::BodyRaw{std::string(content), std::string("text/plain")};
  }
  std::string lower = util::lower_ascii(media);
  // A match anywhere in the type is enough, which also covers suffixed types such as
  // "application/vnd.api+json".
  if (lower.find("json") != std::string::npos) return model::BodyJson{std::string(content)};
  return model::BodyRaw{std::string(content), std::move(lower)};
}

void note_not_carried_over(std::vector<ImportNote>& notes, std::string_view item, model::HttpRequest& request,
                           std::string_view reason) {
  std::string& d = request.description;
  // The heading is written once per description. A second reason finds it and adds only its own
  // list line, so the reasons gather in one list at the end.
  if (d.find(kNotCarriedOverHeading) == std::string::npos) {
    if (!d.empty()) d += "\n\n";
    d += kNotCarriedOverHeading;
    d += '\n';
  }
  d += "\n- ";
  d += reason;
  notes.push_back(ImportNote{std::string(item), std::string(reason), true});
}

namespace {

using FolderIndex = std::unordered_map<std::string, std::size_t>;

// Adds the folders past the first `indexed` to `index`; the first of a repeated id keeps it.
void index_folders(const std::vector<model::Folder>& folders, FolderIndex& index, std::size_t& indexed) {
  // Continues from where the last call stopped, so calling it for every request still visits each
  // folder once. The index stores positions, so the folder list may only grow at its end between
  // calls.
  for (; indexed < folders.size(); ++indexed) index.emplace(folders[indexed].id, indexed);
}

// The folder names above a request and its own, joined by " / "; a cycle of parents ends the walk.
std::string item_path(const model::HttpRequest& request, const std::vector<model::Folder>& folders, const FolderIndex& index) {
  std::vector<std::string_view> names{request.name};
  const std::string* at = request.folderId ? &*request.folderId : nullptr;
  // A chain without a cycle has at most index.size() folders, so the bound never cuts a real path.
  // If A and B are each other's parent, a request in A stops after three steps and reads "A / B /
  // A / request".
  for (std::size_t steps = 0; at && steps <= index.size(); ++steps) {
    auto it = index.find(*at);
    // A folder id that is not in the index ends the walk, and the path starts at the last folder
    // found.
    if (it == index.end()) break;
    const model::Folder& folder = folders[it->second];
    names.push_back(folder.name);
    at = folder.parentId ? &*folder.parentId : nullptr;
  }
  std::string path;
  for (auto n = names.rbegin(); n != names.rend(); ++n) {
    if (!path.empty()) path += " / ";
    path += *n;
  }
  return path;
}

// The notes of the local files a request's multipart fields read.
void file_notes_of(const model::HttpRequest& r, const std::vector<model::Folder>& folders, const FolderIndex& index,
                   std::vector<ImportNote>& out) {
  const auto* multipart = std::get_if<model::BodyMultipart>(&r.body);
  if (!multipart) return;
  for (const auto& field : multipart->fields) {
    // A file field with no path chosen reads nothing, so it gets no note.
    if (!field.isFile || field.value.empty()) continue;
    out.push_back(ImportNote{item_path(r, folders, index), "form field \"" + field.key + "\" sends the local file " + field.value, true});
  }
}

}  // namespace

void note_file_fields(ImportResult& result) {
  FolderIndex index;
  std::size_t indexed = 0;
  index_folders(result.collection.folders, index, indexed);
  std::vector<ImportNote> file_notes;
  // Notes of written requests come first, then those of held ones, the same order in which the
  // JSON lists the requests.
  if (result.streamed) file_notes = std::move(result.streamed->file_notes());
  for (const auto& r : result.collection.requests) file_notes_of(r, result.collection.folders, index, file_notes);
  if (file_notes.empty()) return;
  // First in the list, so the preview shows which local files the imported requests read.
  result.notes.insert(result.notes.begin(), std::make_move_iterator(file_notes.begin()), std::make_move_iterator(file_notes.end()));
}

void StreamedRequests::add(model::HttpRequest request, const std::vector<model::Folder>& folders) {
  if (request.id.empty()) ids_.assign_next(request.id);
  // A request's folders come before it, so the path it shows is the one the whole result gives.
  index_folders(folders, folder_index_, folders_indexed_);
  file_notes_of(request, folders, folder_index_, file_notes_);
  // The count before the increment is zero only for the first request, which therefore gets no
  // comma in front.
  if (count_++) text_ += ',';
  request.write_json(text_);
  // The importer frees each converted item of its document, but the allocator keeps those pages
  // for small blocks while this text grows elsewhere: hand them back as the text grows.
  if (text_.size() >= trimmed_at_ + kTrimStep) {
    ::malloc_trim(0);
    // Recorded so that the next trim waits for another full step of growth; trimming on every
    // request would cost far more than it returns.
    trimmed_at_ = text_.size();
  }
}

void ImportResult::add_request(model::HttpRequest request) {
  if (streamed) streamed->add(std::move(request), collection.folders);
  else collection.requests.push_back(std::move(request));
}

std::size_t ImportResult::request_count() const { return collection.requests.size() + (streamed ? streamed->count() : 0); }

std::string leading_number(std::string_view text) {
  // The digits stay text, so a long run cannot overflow: "200 OK" gives "200", and "-5" gives "".
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return std::string(text.substr(0, n));
}

model::Example saved_example(const json::Value& response) {
  model::Example ex;
  ex.id = new_id();
  ex.name = json_text(response, "name");
  ex.status = 200;
  if (const json::Value* code = member(response, "code"); code && code->is_number_integer()) {
    // Signed and unsigned numbers are compared in their own type, because a huge unsigned value
    // read as signed could turn negative. 404 is kept, while 70000 and -1 leave the 200 set above.
    const bool in_range = code->is_number_unsigned() ? code->get<std::uint64_t>() < 65536
                                                     : code->get<std::int64_t>() >= 0 && code->get<std::int64_t>() < 65536;
    if (in_range) ex.status = static_cast<std::uint16_t>(code->get<std::int64_t>());
  }
  ex.body = json_text(response, "body");
  return ex;
}

model::Auth unsupported_auth(std::string_view type, AuthLabels labels, std::vector<std::string>& reasons) {
  // The type name stands in until a label matches: with ("ntlm", "NTLM") listed, "ntlm" gives
  // "NTLM auth", and an unlisted "foo" gives "foo auth". The comparison is case-sensitive.
  std::string label(type);
  for (const auto& [key, name] : labels)
    if (type == key) label = name;
  reasons.push_back(label + " auth");
  return model::AuthNone{};
}

void read_oauth2_texts(model::OAuth2& o, const OAuth2Keys& keys, json::FnRef<std::string(std::string_view)> text) {
  const std::pair<std::string_view, std::string*> fields[] = {
      {keys.authUrl, &o.authUrl},   {keys.tokenUrl, &o.tokenUrl}, {keys.clientId, &o.clientId},
      {keys.clientSecret, &o.clientSecret}, {keys.scope, &o.scope},       {keys.audience, &o.audience},
      {keys.username, &o.username}, {keys.password, &o.password}};
  // Every field is assigned, so text already in the record is overwritten even when the source has
  // no key for it. The reader is not called for an empty key.
  for (const auto& [key, out] : fields) *out = key.empty() ? std::string() : text(key);
}

}  // namespace molvek::import
