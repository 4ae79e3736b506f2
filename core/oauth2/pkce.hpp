#pragma once
// PKCE (RFC 7636) and the sign-in state: random texts from version-4 UUIDs.

#include <string>
#include <string_view>

namespace molvek::oauth2 {

/// 64 lower-case hexadecimal characters: two random UUIDs without hyphens. Any thread.
std::string make_verifier();
/// base64url without fill of the SHA-256 of the verifier's characters (43 characters, S256). Pure.
std::string code_challenge(std::string_view verifier);
/// 32 lower-case hexadecimal characters of one random UUID. Any thread.
std::string make_state();

}  // namespace molvek::oauth2
