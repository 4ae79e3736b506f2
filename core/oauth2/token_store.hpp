#pragma once
// The token store: every obtained token under its token key, kept in "oauth2-tokens.json".
// The whole file is rewritten after each change; it is read once, at start-up.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/oauth2/flights.hpp"
#include "core/oauth2/token.hpp"

namespace molvek::oauth2 {

/// Every key of the store begins with this: the collection a token was obtained for comes
/// first (see token_key). Keys written before tokens were bound to a collection begin with a
/// grant kind instead and are not loaded: no collection can claim them.
inline constexpr std::string_view kCollectionKeyPrefix = "collection:";

class TokenStore {
 public:
  /// A store with the given file (none: memory only) and starting content; nothing is read.
  explicit TokenStore(std::optional<std::filesystem::path> file = std::nullopt, std::map<std::string, Token> tokens = {});

  /// The start-up loader: reads the file once. A missing file gives an empty store; a file that
  /// cannot be read or parsed also gives an empty store, and is moved aside to ".bad" before
  /// the first write would replace it. Keys without kCollectionKeyPrefix are dropped (the next
  /// write leaves them out of the file). Any thread.
  static std::shared_ptr<TokenStore> load(std::optional<std::filesystem::path> file);

  /// A copy of the token under `key`; expiry is not looked at. Any thread.
  std::optional<Token> get(const std::string& key) const;
  /// Stores (replaces) the token under `key` and rewrites the file, under one hold of the lock.
  /// A file that cannot be written is the error; the token stays stored in memory all the same.
  Status insert(const std::string& key, Token token);
  /// Removes the entry and rewrites the file; nothing is written when the key is not stored.
  Status remove(const std::string& key);

  /// The grants in flight for this store's keys, so concurrent sends share one grant.
  GrantFlights& flights() { return flights_; }

  /// The pretty-printed text of a whole token map as the file holds it; pure.
  static std::string render(const std::map<std::string, Token>& tokens);
  /// Parses the file's text (a JSON object of key to token; later repeated keys win, a member
  /// repeated inside one token fails). Pure.
  static Result<std::map<std::string, Token>> parse(std::string_view text);

 private:
  Status save();  // with mu_ held; on failure the map keeps the change

  mutable std::mutex mu_;
  std::optional<std::filesystem::path> file_;
  std::map<std::string, Token> tokens_;
  bool unreadable_on_disk_ = false;  // move the old file aside before the first write
  std::string unreadable_why_;
  GrantFlights flights_;
};

}  // namespace molvek::oauth2
