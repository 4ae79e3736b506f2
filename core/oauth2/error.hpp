#pragma once
// The failures of OAuth 2.0: one constructor per kind, each giving the exact text a person
// reads. Send paths show it after "OAuth 2.0: "; the OAuth 2.0 commands answer it alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace molvek::oauth2 {

/// The kind, kept in Error::kind so callers can branch without reading the text.
enum class ErrorKind { Required, InvalidUrl, Transport, Server, NoAccessToken, StateMismatch, NoCode, Cancelled, TimedOut, Listen };

/// "{what} is required" (what: "Token URL", "Username", "browser sign-in", "OAuth 2.0 auth",
/// "A refresh token", "Auth URL", "Client ID").
molvek::Error required(std::string_view what);
/// "invalid URL {url}".
molvek::Error invalid_url(std::string_view url);
/// "token endpoint: {message}".
molvek::Error transport(std::string_view message);
/// The error code alone, or "{code}: {description}".
molvek::Error server(std::string_view code, const std::optional<std::string>& description);
/// "the token response has no access_token (HTTP {status}): {excerpt}".
molvek::Error no_access_token(std::uint16_t status, std::string_view excerpt);
molvek::Error state_mismatch();
molvek::Error no_code();
molvek::Error cancelled();
molvek::Error timed_out();
/// "could not listen on {address}: {reason}".
molvek::Error listen(std::string_view address, std::string_view reason);

/// The kind of an error made by the constructors above; nullopt for any other error.
std::optional<ErrorKind> kind_of(const molvek::Error& e);

}  // namespace molvek::oauth2
