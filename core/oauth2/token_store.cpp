/*
 * Holds tokens in a map and mirrors the map to a JSON file. load fills the map through parse;
 * insert and remove change it and call save, which renders the whole map and replaces the file.
 * Change and write share one hold of the mutex, so the file is written in the order of the
 * changes. When load cannot use the file it sets a flag, which the first save acts on.
 */
#include "core/oauth2/token_store.hpp"

#include <set>

#include "core/util/files.hpp"

namespace molvek::oauth2 {

using json = nlohmann::json;

TokenStore::TokenStore(std::optional<std::filesystem::path> file, std::map<std::string, Token> tokens)
    : file_(std::move(file)), tokens_(std::move(tokens)) {}

std::shared_ptr<TokenStore> TokenStore::load(std::optional<std::filesystem::path> file) {
  auto store = std::make_shared<TokenStore>(file);
  if (!file) return store;
  auto text = util::read_file(*file);
  if (!text) {
    // A missing file is a normal first start and sets no flag; after any other failure there may
    // be content worth keeping.
    if (text.error().code != Errc::not_found) {
      store->unreadable_on_disk_ = true;
      store->unreadable_why_ = text.error().message;
    }
    return store;
  }
  auto tokens = parse(*text);
  if (!tokens) {
    store->unreadable_on_disk_ = true;
    store->unreadable_why_ = tokens.error().message;
    return store;
  }
  // A token stored under an older key, bound to no collection, could only ever be sent to
  // requests of every collection alike; it is dropped and the user signs in again.
  std::erase_if(*tokens, [](const auto& entry) { return !entry.first.starts_with(kCollectionKeyPrefix); });
  // No lock is needed: the store has not been handed out yet.
  store->tokens_ = std::move(*tokens);
  return store;
}

Result<std::map<std::string, Token>> TokenStore::parse(std::string_view text) {
  // Members repeated inside one token object make the file invalid; repeated keys of the
  // outer object are fine (the later one wins), so duplicates are only tracked at depth 2.
  std::vector<std::set<std::string>> seen;
  bool duplicate = false;
  // The outer object's keys arrive at depth 1 and a token's own at depth 2, so
  // {"k":{"scope":"a","scope":"b"}} is caught here. The parsed document would show only one of the
  // two.
  auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) seen.emplace_back();
    if (event == json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
    if (event == json::parse_event_t::key && depth == 2 && !seen.empty() &&
        !seen.back().insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  json doc = json::parse(text.begin(), text.end(), watch, false);
  if (doc.is_discarded()) return make_error(Errc::invalid_input, "not a JSON document");
  if (duplicate) return make_error(Errc::invalid_input, "a token has a duplicate field");
  if (!doc.is_object()) return make_error(Errc::invalid_input, "not a JSON object");
  std::map<std::string, Token> out;
  for (auto& [key, value] : doc.items()) {
    auto token = token_from_json(value);
    // One bad token fails the whole text; the caller never gets a partial map.
    if (!token) return token.error();
    out[key] = std::move(*token);
  }
  return out;
}

std::string TokenStore::render(const std::map<std::string, Token>& tokens) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [key, token] : tokens) doc[key] = to_json(token);
  // With the default handler dump throws on text that is not valid UTF-8; replacing the bad bytes
  // lets the other tokens still be written.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<Token> TokenStore::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = tokens_.find(key);
  if (it == tokens_.end()) return std::nullopt;
  return it->second;
}

Status TokenStore::insert(const std::string& key, Token token) {
  std::lock_guard lock(mu_);
  tokens_[key] = std::move(token);
  return save();
}

Status TokenStore::remove(const std::string& key) {
  std::lock_guard lock(mu_);
  if (tokens_.erase(key) == 0) return {};
  return save();
}

// Takes no lock itself: mu_ is not recursive, and locking it again here would be undefined.
Status TokenStore::save() {
  if (!file_) return {};
  if (unreadable_on_disk_) {
    util::move_aside(*file_, unreadable_why_);
    // Cleared so that later saves do not move aside the file this store wrote.
    unreadable_on_disk_ = false;
  }
  util::ReplaceOptions opts;
  opts.tmpExtension = "json.tmp";
  opts.mode = 0600;  // live credentials
  return util::replace_file(*file_, render(tokens_), opts);
}

}  // namespace molvek::oauth2
