#pragma once
// The one record every importer answers, its JSON form, and the small routines all importers
// share. Pure: nothing here touches the disk, the network or shared state.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/model/model.hpp"
#include "core/resolve/uuid.hpp"

namespace molvek::import {

/// The format a text was recognised as, in the order of the JSON names.
enum class ImportSource { postman, openApi, http, curl, insomnia, bruno, hoppscotch };
/// "postman", "openApi", "http", "curl", "insomnia", "bruno", "hoppscotch".
std::string_view source_name(ImportSource source);

struct ImportedEnvironment {
  std::string id;
  std::string name;
  std::vector<model::KeyValue> variables;
  bool operator==(const ImportedEnvironment&) const = default;
};

/// What an import could not carry over: `imported` is true when only the named part of the
/// item was dropped, false when the whole item was left out.
struct ImportNote {
  std::string item;
  std::string reason;
  bool imported = true;
  bool operator==(const ImportNote&) const = default;
};

class StreamedRequests;

struct ImportResult {
  model::Collection collection;
  std::vector<ImportedEnvironment> environments;
  std::vector<std::string> warnings;
  std::vector<ImportNote> notes;
  std::optional<ImportSource> source;  // unset until finalize

  /// {"collection", "environments", "warnings", "notes", "source"?} in that order.
  json::Value to_value() const;
  /// The same as compact JSON text, the collection written without building its tree.
  std::string to_json() const;
  /// The members after "collection".
  json::Value to_value_without_collection() const;

  /// Adds a request an importer has finished: to `collection.requests`, or, while the result is
  /// written as it is made (`streamed`), straight into that text with its id and file notes.
  void add_request(model::HttpRequest request);
  /// The requests added so far, held or written.
  std::size_t request_count() const;
  /// The JSON text of `to_json`, the written requests' text taken rather than copied.
  std::string take_json();

  /// Set by the import that writes its answer as it goes; importers only call `add_request`.
  StreamedRequests* streamed = nullptr;
};

/// The requests of a result already written as JSON: a million requests as records alone would
/// outweigh their text several times over, so an import that only answers text keeps none.
class StreamedRequests {
 public:
  /// Fills an empty id, notes the request's local files, writes it and drops it.
  void add(model::HttpRequest request, const std::vector<model::Folder>& folders);
  std::size_t count() const { return count_; }
  /// The requests' JSON, comma separated, without the brackets.
  std::string& text() { return text_; }
  /// The notes `note_file_fields` would have made for the written requests, in their order.
  std::vector<ImportNote>& file_notes() { return file_notes_; }

 private:
  std::string text_;
  std::size_t count_ = 0;
  std::vector<ImportNote> file_notes_;
  std::unordered_map<std::string, std::size_t> folder_index_;  // id to place in the folders
  std::size_t folders_indexed_ = 0;
  static constexpr std::size_t kTrimStep = 16u << 20;
  std::size_t trimmed_at_ = 0;
  resolve::IdSequence ids_;  // the ids of requests written without one
};

/// An import that failed: the text the front end shows unchanged.
using ImportOutcome = Result<ImportResult>;
inline Error import_error(std::string message) { return make_error(Errc::invalid_input, std::move(message)); }

/// The answer of an import its caller let go of (Errc::cancelled).
inline constexpr std::string_view kImportCancelled = "The import was cancelled.";
inline Error import_cancelled() { return make_error(Errc::cancelled, std::string(kImportCancelled)); }

/// Whether the caller still wants the import, asked from the importers' long loops: a million
/// items take seconds, and the page may cancel long before. Asking costs a call through the
/// caller's function, so `tick` asks once every kEvery items. Used on the importing thread only.
class ImportStop {
 public:
  /// Thrown by `tick` when the caller let go; the import's entry point turns it into
  /// `import_cancelled()`, so no importer has to pass it up its recursion by hand.
  struct Stopped {};
  static constexpr std::size_t kEvery = 64;

  /// WANTED answers true while the import should go on; an empty function never stops it.
  explicit ImportStop(std::function<bool()> wanted = {}) : wanted_(std::move(wanted)) {}
  /// Counts one item of a long loop; every kEvery items asks, and throws Stopped on a no.
  void tick() {
    if (++items_ % kEvery == 0 && wanted_ && !wanted_()) throw Stopped{};
  }
  /// The items counted so far.
  std::size_t items() const { return items_; }

 private:
  std::function<bool()> wanted_;
  std::size_t items_ = 0;
};

/// `stop->tick()`, or nothing without a stop.
inline void tick(ImportStop* stop) {
  if (stop) stop->tick();
}

/// A result whose collection has the name and requests given and nothing else.
ImportResult new_result(std::string collection_name, std::vector<model::HttpRequest> requests,
                        std::vector<ImportedEnvironment> environments);

/// Sets the source, then fills every empty id of the collection, its requests and the
/// environments (in that order) with a fresh UUID; folders are the importers' own.
void finalize(ImportSource source, ImportResult& result);

/// A fresh version-4 UUID in lower-case hyphenated text.
std::string new_id();

/// A parse error at a 1-based line.
struct LineError {
  std::string message;
  unsigned line = 0;
};
/// "line {line}: {message}".
std::string line_error(const LineError& error);

/// A member as text: a string unchanged, null or missing as "", anything else compact JSON;
/// "" when `container` is not an object.
std::string json_text(const json::Value& container, std::string_view key);

/// The member when `container` is an object holding `key`, else nullptr.
const json::Value* member(const json::Value& container, std::string_view key);
/// The member when it is a string, else nullptr.
const std::string* string_member(const json::Value& container, std::string_view key);
/// The member when it is a boolean, else `fallback`.
bool bool_member(const json::Value& container, std::string_view key, bool fallback = false);
/// The value at an RFC 6901 pointer ("/a/0/b"), or nullptr when it leads nowhere.
const json::Value* at_pointer(const json::Value& root, std::string_view pointer);
/// Compact JSON text of a value, invalid UTF-8 replaced; never throws.
std::string compact_text(const json::Value& value);

/// Replaces the first row with the same key (byte for byte) whole, or appends the row.
void upsert_key_value(std::vector<model::KeyValue>& rows, model::KeyValue row);

/// A body from text and a content type: json when the media type says json (or, without a
/// media type, when the text parses as JSON), else raw with the lower-cased media type.
model::Body text_body(std::string_view content, std::string_view content_type);

/// The heading under which a request's description lists what the import dropped.
inline constexpr std::string_view kNotCarriedOverHeading = "**Not carried over by the import**";

/// Records in the request's description and in `notes` that `reason` was not imported.
void note_not_carried_over(std::vector<ImportNote>& notes, std::string_view item, model::HttpRequest& request,
                           std::string_view reason);

/// Adds, for every file field of every multipart body, a note naming the local path the field
/// reads when the request is sent, so a preview shows which files an import will read.
void note_file_fields(ImportResult& result);

/// The ASCII digits at the start of `text` ("" when it does not begin with one).
std::string leading_number(std::string_view text);

/// Parses `text` as one JSON document; nullopt when it is not one (never throws).
std::optional<json::Value> parse_json(std::string_view text);

/// Lines cut at line feeds, a carriage return before one dropped; no empty line after a final
/// one. The views point into `text`.

/// A saved response of a Postman-style export ("name", "code", "body") as an example with a
/// fresh id; a "code" that is no integer 0..65535 reads as 200. Headers are the caller's.
model::Example saved_example(const json::Value& response);

/// Auth kinds a source has and the model lacks, by the source's type name and the label a
/// person reads ("ntlm" → "NTLM").
using AuthLabels = std::span<const std::pair<std::string_view, std::string_view>>;
/// Adds "{label} auth" to `reasons` (the type name itself when `labels` has none) and answers
/// no auth: what every importer does with an auth kind it cannot carry over.
model::Auth unsupported_auth(std::string_view type, AuthLabels labels, std::vector<std::string>& reasons);

/// Each source's key for the texts of its OAuth 2.0 block; an empty key leaves that text empty.
struct OAuth2Keys {
  std::string_view authUrl, tokenUrl, clientId, clientSecret, scope, audience, username, password;
};
/// Fills the texts of `o` that `keys` names, read through `text` in the order of the members.
void read_oauth2_texts(model::OAuth2& o, const OAuth2Keys& keys, json::FnRef<std::string(std::string_view)> text);
/// The reason for an implicit grant, which is imported as authorization code.
inline constexpr std::string_view kImplicitGrantReason = "OAuth 2.0 implicit grant (imported as authorization code)";

}  // namespace molvek::import
