#pragma once
// The secrets an auth sends, as every view that hides secrets must know them: the fields as
// resolved and the credentials they make on the wire (a Basic header, OAuth's
// client_secret_basic), which a host echoes as often as the fields themselves.

#include <string>
#include <vector>

#include "core/model/auth.hpp"
#include "core/resolve/variables.hpp"

namespace molvek::resolve {

/// Basic's password and its `secrets::basic_spellings`; a bearer token; an API key's value;
/// OAuth 2.0's client secret with the `secrets::client_secret_basic_spellings` of its pair,
/// and its password. Resolved with `variables`; blank fields left out. None for an inherited
/// auth (the caller resolves inheritance). Pure.
std::vector<std::string> auth_secret_values(const model::Auth& auth, const Variables& variables);

}  // namespace molvek::resolve
