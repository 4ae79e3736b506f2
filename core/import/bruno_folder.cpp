// A Bruno collection folder: "bruno.json", "collection.bru", ".env", the request files in a tree of
// folders and the "environments" folder. Everything is read beneath the folder's own descriptor, so
// a link out of it is never followed, and a directory met twice ends its branch with a note.

#include <algorithm>

#include "core/import/bruno.hpp"
#include "core/import/formats.hpp"
#include "core/store/env.hpp"
#include "core/store/error.hpp"
#include "core/store/listing.hpp"
#include "core/util/text_input.hpp"
#include "core/util/utf8.hpp"

namespace molvek::import::bruno {

namespace fs = std::filesystem;
using model::KeyValue;

namespace {

// State shared by every level of the walk. The references point into read_folder's reader and
// result, which must outlive it, and visited grows across the whole tree, so a folder met in one
// branch is also known in the others.
struct Walk {
  const store::FolderReader& reader;
  model::Collection& collection;
  std::vector<ImportNote>& notes;
  store::Visited visited;
  ImportStop* stop = nullptr;
};

// Gives nullopt for a file that cannot be read or is not UTF-8. Callers treat both as if the file
// were absent, so a bad settings file does not end the import.
std::optional<std::vector<BruBlock>> read_blocks(const store::FolderReader& reader, const fs::path& rel) {
  auto text = reader.read(rel);
  if (!text || !util::is_utf8(*text)) return std::nullopt;
  return parse_blocks(util::drop_bom(*text));
}

std::vector<KeyValue> rewritten_rows(const std::vector<BruEntry>& entries) {
  std::vector<KeyValue> rows;
  for (const auto& e : entries) rows.push_back({e.key, rewrite_env(e.value), e.enabled});
  return rows;
}

// Serves both collection.bru and folder.bru. The outputs are overwritten rather than merged, so
// blocks without headers or docs leave those fields empty.
void folder_settings(const std::vector<BruBlock>& blocks, model::Auth& auth, std::vector<KeyValue>& headers,
                     std::string& description, const std::string& label, std::vector<ImportNote>& notes) {
  std::string mode = block_value(blocks, "auth", "mode");
  // Without a mode entry, the first block named "auth:" plus something decides: "auth:bearer"
  // gives bearer. The size test skips a bare "auth:", which would name no mode.
  if (mode.empty()) {
    for (const auto& b : blocks) {
      if (b.name.size() > 5 && b.name.rfind("auth:", 0) == 0) {
        mode = b.name.substr(5);
        break;
      }
    }
  }
  Pairs settings;
  // Rows keep their order, which matters because setting takes the first match for a key.
  for (auto& e : block_entries(blocks, "auth:" + mode)) settings.emplace_back(std::move(e.key), std::move(e.value));
  std::vector<std::string> reasons;
  auth = convert_auth(mode, settings, reasons);
  headers = rewritten_rows(block_entries(blocks, "headers"));
  description = block_text(blocks, "docs");
  for (auto& r : reasons) notes.push_back({label, std::move(r), true});
}

// A file that states no type counts as a request.
bool is_request_type(const std::string& type) { return type.empty() || type == "http" || type == "graphql"; }

// Handles one directory in two passes: the listing is first sorted into subfolders and request
// files, then subfolders are imported depth first, then the requests directly inside. A folder is
// stored before its contents, so a parent precedes its children in the collection. An error at any
// depth ends the whole walk.
Status import_folder(Walk& w, const fs::path& dir, const std::optional<std::string>& parent, const std::string& prefix,
                     std::size_t depth) {
  if (depth > kMaxTreeDepth) return import_error("the Bruno collection is nested too deeply");
  auto listing = w.reader.list(dir);
  if (!listing) return import_error(listing.error().message);

  struct Sub {
    std::string name;
    fs::path rel;
    double seq;
    std::optional<std::vector<BruBlock>> blocks;
  };
  std::vector<Sub> subs;
  std::vector<std::string> request_files;
  for (const auto& e : *listing) {
    tick(w.stop);  // a folder of many thousand files takes a while to read
    // Applies to files and directories at every level, so hidden entries are passed over without a
    // note.
    if (e.name.empty() || e.name.front() == '.' || e.name == "node_modules") continue;
    if (e.refused) {
      w.notes.push_back({label_of(prefix, e.name), "not read: a link that leads out of the collection folder or loops", false});
      continue;
    }
    if (e.isDir) {
      // Skipped only at the top, where read_environments reads it later. Deeper down, a folder of
      // that name is imported like any other.
      if (dir.empty() && e.name == "environments") continue;
      // folder.bru is read during the listing because its seq is needed before the sort. The
      // blocks are kept so that the import below need not read it again. Paths are built from raw,
      // while name serves for comparison and display.
      Sub s{e.name, dir / e.raw, kNoSeq, read_blocks(w.reader, dir / e.raw / "folder.bru")};
      if (s.blocks) s.seq = read_seq(block_value(*s.blocks, "meta", "seq"));
      subs.push_back(std::move(s));
    } else if (e.name.size() > 4 && e.name.ends_with(".bru") && e.name != "folder.bru" && e.name != "collection.bru") {
      request_files.push_back(e.raw);
    }
  }
  // Ties are settled by directory name, since the display name from folder.bru is applied only
  // afterwards.
  std::stable_sort(subs.begin(), subs.end(),
                   [](const Sub& a, const Sub& b) { return seq_before(a.seq, a.name, b.seq, b.name); });
  for (auto& s : subs) {
    model::Folder folder{new_id(), s.name, parent, model::AuthInherit{}, {}, ""};
    if (s.blocks) {
      if (std::string meta = block_value(*s.blocks, "meta", "name"); !meta.empty()) folder.name = std::move(meta);
    }
    const std::string label = label_of(prefix, folder.name);
    // A link back to a folder of this walk (or a second link to one) would repeat it, or never end.
    if (!w.reader.enter_once(s.rel, w.visited)) {
      w.notes.push_back({label, "not read again: a link to a folder that is already part of the import", false});
      continue;
    }
    if (s.blocks) folder_settings(*s.blocks, folder.auth, folder.headers, folder.description, label, w.notes);
    // Copied because the folder is moved into the collection on the next line, while its children
    // still need the id as their parent.
    const std::string id = folder.id;
    w.collection.folders.push_back(std::move(folder));
    if (auto walked = import_folder(w, s.rel, id, label, depth + 1); !walked) return walked;
  }

  std::vector<BruRequest> requests;
  for (const auto& raw : request_files) {
    tick(w.stop);
    auto text = w.reader.read(dir / raw);
    // One unreadable file is passed over, and its siblings are still imported.
    if (!text || !util::is_utf8(*text)) continue;
    // The second argument is the file name without its four-character ending: "login.bru" passes
    // "login".
    requests.push_back(parse_request_file(*text, util::lossy_utf8(std::string_view(raw).substr(0, raw.size() - 4))));
  }
  // The files must be parsed before sorting, because seq and name come from their content.
  std::stable_sort(requests.begin(), requests.end(),
                   [](const BruRequest& a, const BruRequest& b) { return seq_before(a.seq, a.name, b.seq, b.name); });
  for (const auto& r : requests) {
    const std::string label = label_of(prefix, r.name);
    // Checked before conversion, so a type that is not imported gives one note and adds no
    // variables to the collection.
    if (!is_request_type(r.type)) {
      w.notes.push_back({label, r.type + " requests are not imported", false});
      continue;
    }
    model::HttpRequest request = convert_request(r, label, w.notes, w.collection.variables);
    request.folderId = parent;
    w.collection.requests.push_back(std::move(request));
  }
  return {};
}

// Tries the name in bruno.json, then the last part of the path, then the fixed text "Bruno". An
// unreadable or invalid bruno.json just moves on to the next choice.
std::string folder_name(const fs::path& path, const store::FolderReader& reader) {
  if (auto text = reader.read("bruno.json")) {
    if (auto doc = parse_json(util::drop_bom(*text))) {
      if (std::string name = json_text(*doc, "name"); !name.empty()) return util::lossy_utf8(name);
    }
  }
  fs::path p = path;
  // A path with a trailing slash has an empty filename, so "/work/shop/" needs its parent,
  // "/work/shop", to give "shop".
  if (p.filename().empty()) p = p.parent_path();
  const fs::path last = p.filename();
  // Reached by paths such as "/" or ".", which hold no usable name.
  if (last.empty() || last == "." || last == "..") return "Bruno";
  return util::lossy_utf8(last.string());
}

// A collection without this folder is normal, so a failed listing returns quietly. Each file
// becomes one environment named after it: "dev.bru" gives "dev".
void read_environments(const store::FolderReader& reader, ImportResult& result) {
  auto listing = reader.list("environments");
  if (!listing) return;
  std::vector<std::string> files;
  for (const auto& e : *listing)
    if (fs::path(e.raw).extension() == ".bru") files.push_back(e.raw);
  // Sorting makes the result independent of the order in which the listing returns the files.
  std::sort(files.begin(), files.end());
  for (const auto& raw : files) {
    auto blocks = read_blocks(reader, fs::path("environments") / raw);
    if (!blocks) continue;
    ImportedEnvironment env{"", util::lossy_utf8(fs::path(raw).stem().string()), rewritten_rows(block_entries(*blocks, "vars"))};
    for (const auto& b : *blocks) {
      // Secret blocks list names only. Each becomes a variable with an empty value, and a leading
      // "~" marks it disabled: "~token" gives token, switched off. The note tells the user what to
      // fill in. Only the first such block is used.
      if (b.name != "vars:secret") continue;
      const auto* items = std::get_if<std::vector<std::string>>(&b.content);
      if (items && !items->empty()) {
        std::string names;
        for (const auto& item : *items) {
          const bool off = item.front() == '~';
          env.variables.push_back({off ? item.substr(1) : item, "", !off});
          if (!names.empty()) names += ", ";
          names += item;
        }
        result.notes.push_back({"Environment " + env.name, "secret values are not in the export; fill in " + names, true});
      }
      break;
    }
    result.environments.push_back(std::move(env));
  }
}

// Order matters here: collection variables come first, then those from .env, then the requests'
// own during the walk. Environments are read only once at least one request is found, and finalize
// runs when the result is filled.
ImportOutcome read_folder(const fs::path& path, ImportStop* stop) {
  auto reader = store::FolderReader::open(path);
  if (!reader) return import_error(reader.error().message);
  ImportResult result;
  model::Collection& c = result.collection;
  c.name = folder_name(path, *reader);
  if (auto blocks = read_blocks(*reader, "collection.bru")) {
    folder_settings(*blocks, c.auth, c.headers, c.description, c.name, result.notes);
    // The collection has no parent to inherit from, so inherit becomes none.
    if (c.auth.is_inherit()) c.auth = model::AuthNone{};
    for (const auto& e : block_entries(*blocks, "vars:pre-request")) upsert_key_value(c.variables, {e.key, rewrite_env(e.value), e.enabled});
  }
  if (auto env = reader->read(".env"); env && util::is_utf8(*env))
    for (auto& row : store::parse_env(*env)) upsert_key_value(c.variables, std::move(row));

  Walk walk{*reader, c, result.notes, {}, stop};
  // The root is marked before the walk starts, so a link back to it is caught like a link to any
  // other folder.
  reader->enter_once(fs::path(), walk.visited);
  if (auto walked = import_folder(walk, fs::path(), std::nullopt, "", 0); !walked) return walked.error();
  if (c.requests.empty()) return import_error(store::path_text(path) + ": no .bru requests found");
  read_environments(*reader, result);
  finalize(ImportSource::bruno, result);
  note_file_fields(result);
  return result;
}

}  // namespace

// A stop during the walk arrives as an exception. Unwinding out of read_folder drops the partly
// filled result, and the caller gets the cancelled outcome instead.
ImportOutcome import_bruno_folder(const fs::path& path, ImportStop* stop) {
  try {
    return read_folder(path, stop);
  } catch (const ImportStop::Stopped&) {
    return import_cancelled();
  }
}

}  // namespace molvek::import::bruno
