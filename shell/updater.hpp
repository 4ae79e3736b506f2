#pragma once
// Signature check of downloaded updates: minisign-format Ed25519 signatures, the public key
// and the signature each given as base64 of their text files.

#include <string_view>

#include "core/util/result.hpp"

namespace molvek::shell {

/// Checks that `signature` (base64 of a minisign signature file) signs `data` with `public_key`
/// (base64 of a minisign public key file), including the signed trusted comment. Both the
/// plain ("Ed") and the prehashed BLAKE2b-512 ("ED") forms are accepted. Any thread.
/// Errc::invalid_input for malformed input, Errc::conflict for a key id that does not match,
/// Errc::tls for a signature that does not verify. Answers the verified trusted comment.
Result<std::string> verify_update_signature(std::string_view data, std::string_view signature, std::string_view public_key);

}  // namespace molvek::shell
