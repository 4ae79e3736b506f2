// The cookie panel's two commands over the jar of AuthState.

#include "app/auth/auth_state.hpp"
#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "core/cookies/cookie_jar.hpp"

namespace molvek_lib::cookies {

namespace jar = molvek::cookies;

Answer cookies_list(Call& call) {
  auto auth = commands::state_arg<auth::AuthState>(call, "state");
  if (!auth) return auth.error();
  return jar::cookies_list(*(*auth)->jar);
}

Answer cookies_save(Call& call) {
  // Decoded before the jar is touched, so a malformed list leaves the stored cookies as they were.
  auto cookies = commands::decode_arg<std::vector<jar::Cookie>>(call, "cookies", jar::read_cookies);
  if (!cookies) return cookies.error();
  auto auth = commands::state_arg<auth::AuthState>(call, "state");
  if (!auth) return auth.error();
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // The answer is built from what replace_all returns, not from the list sent in. With nothing
  // returned, out stays an empty array rather than null.
  for (const auto& c : (*auth)->jar->replace_all(*cookies)) out.push_back(jar::to_json(c));
  return out;
}

}  // namespace molvek_lib::cookies
