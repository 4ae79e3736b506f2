#pragma once
// The shared tests for credentials: which header and variable names carry them, and whether a
// value holds literal text rather than only `{{...}}` references. The collection store uses them
// to decide what moves into ".env"; the leak scanner, the documentation writer and MCP masking
// use them too, which is why the word lists are fixed here and nowhere else.

#include <string_view>

namespace molvek::secrets {

/// True when the ASCII-lower-cased name contains a credential word ("authorization", "cookie",
/// "token", "secret", "password", "passwd", "api-key", "apikey", "api_key", "x-api-key",
/// "private", "credential", "session"); no trimming. Pure, any thread.
bool is_sensitive_name(std::string_view name);

/// True for a header whose literal value the store moves into ".env": the trimmed, ASCII-lower-cased
/// name equals "cookie", "apikey", "api-key", "x-api-key", "authorization" or "proxy-authorization",
/// or contains "token", "secret", "password", "api-key", "apikey", "api_key" or "session". Pure.
bool is_sensitive_header(std::string_view name);

/// True for a header that must not follow a redirect to another origin: `is_sensitive_header`, or a
/// trimmed, ASCII-lower-cased name that contains "auth" (Authorization, X-Auth-Key, X-Auth-Email),
/// ends in "key" after "-", "_" or "." (Ocp-Apim-Subscription-Key, X-Functions-Key; not
/// Idempotency-Key), or is one of the well-known credential headers listed in secrets.cpp
/// (signatures, signed assertions, forwarded client certificates, client ids). Pure, any thread.
bool is_credential_header(std::string_view name);

/// True when the value still holds text once every complete "{{...}}" reference is removed and the
/// rest is trimmed, unless that rest is only a scheme word (bearer, basic, token, digest, apikey,
/// ASCII case-insensitive). An unclosed "{{" counts as text. Pure.
bool is_literal_secret(std::string_view value);

}  // namespace molvek::secrets
