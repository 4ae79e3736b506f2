#pragma once
// The one rule for credentials: which names (header names, query, form and JSON field names,
// variable names) carry them, and whether a value holds literal text rather than only `{{...}}`
// references. The collection store's ".env" split, the redirect header strip, MCP and AI masking,
// the leak scanner, the documentation writer, run reports and the crash scrubber all ask here,
// which is why the word lists are fixed here and nowhere else.
//
// How a name is judged (`is_secret_name`):
// 0. A name that begins with "secret:" (how the store keeps a secret among the variables) is
//    secret, whatever follows.
// 1. The name is cut into words: every character other than an ASCII letter or digit separates
//    (so "-", "_", ".", ":", blanks and non-ASCII bytes), and so does each camelCase step
//    ("signingKey" -> signing|key, "APIKey" -> api|key) and each step between letters and digits
//    ("pwd2" -> pwd|2). Words are compared in ASCII lower case; the squeezed name is the words
//    joined with nothing between them ("X-Api-Key" -> "xapikey").
// 2. A name whose last word only describes a credential (url, uri, endpoint, type, name, policy,
//    expiry, expires) is not secret: "token_url", "TokenType", "secretName", "password-policy".
// 3. Long words count wherever they stand in the squeezed name, because people glue them to
//    others ("accesstoken", "dbpassword"): token, secret, password, passwd, passphrase, passcode,
//    credential, authorization, cookie, session, apikey, accesskey, private, signature, bearer.
// 4. Short words count only as whole words, so "pin" does not match "shipping", "auth" does not
//    match "author" and "otp" does not match "footpath": pwd, pass, pin, otp, totp, hotp, jwt, sig,
//    auth, authn, authz, authenticate, authentication, verifier (code_verifier), assertion
//    (client_assertion), mfa, cvv, cvc.
// 5. The word "key" or "keys" counts anywhere ("key", "X-Auth-Key", "access_key", "Api_Key_Id"),
//    unless the word before it says the key only names or orders something: idempotency, public,
//    primary, foreign, sort, partition, cache, row, object, hot, dedupe ("Idempotency-Key").
// 6. A few well-known credential headers that none of the words name, compared squeezed: dpop
//    (camelCase would cut it apart), signed assertions and forwarded client certificates
//    (x-forwarded-client-cert, x-ssl-client-cert, ssl-client-cert, x-amzn-oidc-data) and the ids
//    of id and key pairs (x-algolia-application-id, cf-access-client-id, client-id, x-client-id,
//    x-api-user).

#include <string>
#include <string_view>
#include <vector>

namespace molvek::secrets {

/// The words of a name as step 1 above cuts them, ASCII-lower-cased, in order. Pure.
std::vector<std::string> name_words(std::string_view name);

/// True when a value stored under this name is a credential, by the rule above. An empty name,
/// or one of only separators, is not secret. Pure, any thread; no allocation for names of up
/// to 64 bytes.
bool is_secret_name(std::string_view name);

/// The rule above for a header or variable name; the documentation writer and run reports ask it.
inline bool is_sensitive_name(std::string_view name) { return is_secret_name(name); }

/// The rule above for a header name: the headers whose literal values the store moves into
/// ".env" and that a redirect to another origin drops.
inline bool is_sensitive_header(std::string_view name) { return is_secret_name(name); }

/// True when the value still holds text once every complete "{{...}}" reference is removed and the
/// rest is trimmed, unless that rest is only a scheme word (bearer, basic, token, digest, apikey,
/// ASCII case-insensitive). An unclosed "{{" counts as text. Pure.
bool is_literal_secret(std::string_view value);

/// Where the password of a URL's user information lies: "scheme://user:password@host/..." gives
/// the offsets of "password" (begin, end); a URL without "://", without "@" in its authority or
/// without ":" in its user information gives begin == end == npos. Pure.
struct Span {
  std::size_t begin = std::string_view::npos;
  std::size_t end = std::string_view::npos;
  bool empty() const { return begin == end; }
};
Span url_password(std::string_view url);

/// One value inside a JSON text: [begin, end) of a string's content (inside its quotes, `quoted`)
/// or of a number or literal, and the member's name as written between its quotes (escapes kept).
struct MemberValue {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool quoted = false;
  std::string_view name;
};

/// The values of the JSON text's members whose names `is_secret_name` accepts, in text order:
/// strings, numbers and literals other than null; an object or array under such a name is walked
/// into, its members judged by their own names. The text is read as tokens, so a cut or invalid
/// document is read as far as it goes. Linear in the text. Pure.
std::vector<MemberValue> secret_member_values(std::string_view json_text);

}  // namespace molvek::secrets
