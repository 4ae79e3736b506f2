/*
 * Builds the cookie jar and token store that authenticated sends share. load_persisted_stores
 * chooses between a directory and memory, load_stores_from opens the stores, and AuthState holds
 * them by shared pointer.
 */
#include "app/auth/auth_state.hpp"

#include "core/util/paths.hpp"

namespace molvek_lib::auth {

namespace fs = std::filesystem;

AuthState::AuthState(std::shared_ptr<molvek::cookies::CookieJar> jar_, std::shared_ptr<molvek::oauth2::TokenStore> tokens_)
    : jar(std::move(jar_)), tokens(std::move(tokens_)) {}

// loaded must not be null. Only the two stores are taken over; pending starts out fresh, so this
// must run before any sign-in uses the loaded state.
AuthState::AuthState(std::unique_ptr<AuthState> loaded) : jar(std::move(loaded->jar)), tokens(std::move(loaded->tokens)) {}

std::unique_ptr<AuthState> load_stores_from(const std::optional<fs::path>& data_dir) {
  if (!data_dir) {
    return std::make_unique<AuthState>(molvek::cookies::CookieJar::in_memory(),
                                       std::make_shared<molvek::oauth2::TokenStore>());
  }
  std::error_code ignored;
  // A failure here is ignored so that start-up goes on; the stores are then opened on the same
  // paths regardless.
  fs::create_directories(*data_dir, ignored);
  return std::make_unique<AuthState>(molvek::cookies::CookieJar::open(*data_dir / "cookies.json"),
                                     molvek::oauth2::TokenStore::load(*data_dir / "oauth2-tokens.json"));
}

std::unique_ptr<AuthState> load_persisted_stores() {
  // Without a home or XDG data directory the path is relative: keep everything in memory.
  fs::path dir = molvek::util::data_dir();
  return load_stores_from(dir.is_absolute() ? std::optional<fs::path>(dir) : std::nullopt);
}

}  // namespace molvek_lib::auth
