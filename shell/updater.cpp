/*
 * Verifies a downloaded update in two steps: first the signature over its contents, then a second
 * signature that ties the trusted comment to the first. verify_update_signature decodes base64
 * twice, once for each whole text file and once for the lines inside it, and checks lengths before
 * it slices out a field. The algorithm mark decides whether the contents or their digest are
 * verified. The comment is returned only after both checks pass.
 */
#include "shell/updater.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "core/util/base64.hpp"
#include "core/util/text_input.hpp"

namespace molvek::shell {

namespace {

// The files travel as base64 that may be wrapped in lines.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (c != '\n' && c != '\r' && c != ' ') clean += c;
  }
  // Text of nothing but line breaks and spaces counts as undecodable.
  if (clean.empty()) return std::nullopt;
  return util::base64_decode(clean);
}

// The lines that are not empty.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::string_view line : util::split_lines(text))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

bool ed25519_verify(const std::string& key, const std::string& message, const std::string& sig) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 hashes the message itself; OpenSSL then takes the whole
  // message in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  unsigned char digest[64];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest), size);
}

Error malformed(const std::string& what) { return make_error(Errc::invalid_input, "The update " + what + " is malformed"); }

}  // namespace

Result<std::string> verify_update_signature(std::string_view data, std::string_view signature, std::string_view public_key) {
  // Public key file: an untrusted comment, then base64 of "Ed" + key id (8) + key (32).
  auto key_text = base64_decode(public_key);
  if (!key_text) return malformed("public key");
  // The lines are views into key_text, which must stay alive while they are used.
  auto key_lines = lines_of(*key_text);
  if (key_lines.size() < 2 || !key_lines[0].starts_with("untrusted comment:")) return malformed("public key");
  auto key = base64_decode(key_lines[1]);
  if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0) return malformed("public key");

  // Signature file: untrusted comment, base64 of algorithm (2) + key id (8) + signature (64),
  // "trusted comment: " + text, base64 of the signature over signature + text.
  auto sig_text = base64_decode(signature);
  if (!sig_text) return malformed("signature");
  auto lines = lines_of(*sig_text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted)) {
    return malformed("signature");
  }
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // Exact sizes (2 + 8 + 64 = 74) keep the compare and substr calls below in range.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return malformed("signature");
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return malformed("signature");
  // Comparing the ids, bytes 2 to 9 of each, reports a wrong key as such before the verification
  // would fail as a mismatch.
  if (sig->compare(2, 8, *key, 2, 8) != 0) {
    return make_error(Errc::conflict, "The update is signed with another key than the one built in");
  }
  const std::string pk = key->substr(10, 32), raw_sig = sig->substr(10, 64);

  std::string message(data);
  // "ED" signs the 64-byte digest rather than the contents, so the digest replaces the message;
  // the key and the check stay the same.
  if (algorithm == "ED") {
    auto digest = blake2b512(data);
    if (!digest) return make_error(Errc::internal, "BLAKE2b-512 is not available");
    message = std::move(*digest);
  }
  if (!ed25519_verify(pk, message, raw_sig)) return make_error(Errc::tls, "The update's signature does not match its contents");
  // The signed bytes are the 64 raw signature bytes followed by the comment without its prefix, so
  // a comment copied from another update's signature fails.
  if (!ed25519_verify(pk, raw_sig + std::string(lines[2].substr(kTrusted.size())), *global)) {
    return make_error(Errc::tls, "The update's trusted comment was altered");
  }
  return std::string(lines[2].substr(kTrusted.size()));
}

}  // namespace molvek::shell
