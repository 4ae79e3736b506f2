#pragma once
// AuthState: what every authenticated send shares: the cookie jar, the OAuth 2.0 token store
// and the slot of the one waiting browser sign-in. Built once at start-up, lives until exit.

#include <filesystem>
#include <memory>
#include <optional>

#include "core/cookies/cookie_jar.hpp"
#include "core/oauth2/signin.hpp"
#include "core/oauth2/token_store.hpp"

namespace molvek_lib::auth {

struct AuthState {
  std::shared_ptr<molvek::cookies::CookieJar> jar;
  std::shared_ptr<molvek::oauth2::TokenStore> tokens;
  molvek::oauth2::SignInSlot pending;

  AuthState(std::shared_ptr<molvek::cookies::CookieJar> jar, std::shared_ptr<molvek::oauth2::TokenStore> tokens);
  /// Takes over what load_persisted_stores built (the state registry constructs its own copy).
  explicit AuthState(std::unique_ptr<AuthState> loaded);
};

/// The start-up loader: "cookies.json" and "oauth2-tokens.json" from the data directory
/// (created when missing); both work in memory only when the data directory is unknown.
/// Never fails: unreadable files give empty stores and are kept aside before the first write.
std::unique_ptr<AuthState> load_persisted_stores();

/// The same from a given data directory (none: memory only); what tests call.
std::unique_ptr<AuthState> load_stores_from(const std::optional<std::filesystem::path>& data_dir);

}  // namespace molvek_lib::auth
