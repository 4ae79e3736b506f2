/*
 * Makes the random texts and the challenge for a sign-in; the verifier is hashed as text, so the
 * same characters must be sent later with the code.
 */
#include "core/oauth2/pkce.hpp"

#include <openssl/sha.h>

#include "core/util/base64.hpp"
#include "core/resolve/uuid.hpp"

namespace molvek::oauth2 {

std::string make_verifier() { return resolve::uuid_hex(resolve::random_uuid()) + resolve::uuid_hex(resolve::random_uuid()); }

std::string make_state() { return resolve::uuid_hex(resolve::random_uuid()); }

std::string code_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // The digest may contain zero bytes, so its length is passed explicitly.
  return util::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest), util::Base64::url);
}

}  // namespace molvek::oauth2
