/*
 * Gathers the credential strings one auth would send, for code that has to recognise them in other
 * text. Each field is first resolved with the variables. Every candidate then passes through
 * `add`, which drops a value that is blank after trimming but stores the others untrimmed.
 */
#include "core/resolve/auth_secrets.hpp"

#include "core/resolve/substitute.hpp"
#include "core/secrets/secrets.hpp"
#include "core/util/text.hpp"

namespace molvek::resolve {

std::vector<std::string> auth_secret_values(const model::Auth& auth, const Variables& variables) {
  std::vector<std::string> out;
  auto add = [&](std::string value) {
    if (!util::trim_unicode(value).empty()) out.push_back(std::move(value));
  };
  auto add_all = [&](std::vector<std::string> values) {
    for (auto& v : values) add(std::move(v));
  };
  auto resolved = [&](const std::string& text) { return resolve_text(text, variables); };
  if (const auto* b = std::get_if<model::AuthBasic>(&auth)) {
    const std::string password = resolved(b->password);
    // Without a password no Basic spelling is built either, so a username alone adds nothing.
    if (util::trim_unicode(password).empty()) return out;
    add(password);
    add_all(secrets::basic_spellings(resolved(b->username), password));
  } else if (const auto* t = std::get_if<model::AuthBearer>(&auth)) {
    add(resolved(t->token));
  } else if (const auto* k = std::get_if<model::AuthApiKey>(&auth)) {
    add(resolved(k->value));
  } else if (const auto* o = std::get_if<model::OAuth2>(&auth)) {
    const std::string secret = resolved(o->clientSecret);
    // A blank client secret skips only its own pair; the password below is still collected.
    if (!util::trim_unicode(secret).empty()) {
      add(secret);
      add_all(secrets::client_secret_basic_spellings(resolved(o->clientId), secret));
    }
    add(resolved(o->password));
  }
  return out;
}

}  // namespace molvek::resolve
