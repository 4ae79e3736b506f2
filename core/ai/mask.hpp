#pragma once
// What of an exchange must never reach the model: every credential the request carried, by
// name and by value. Names: headers, query parameters, form fields and JSON members that the one
// secret rule names (secrets::is_secret_name). Values: the secrets and secret-named variables,
// the secret parts of variables whose values are credentials (secrets::secret_value_parts), the
// auth's secret fields, URL user information and cookie values, wherever they were substituted
// or echoed back, and in any body the credentials known by their shape.

#include <string>
#include <string_view>
#include <vector>

#include "core/model/request.hpp"
#include "core/resolve/request.hpp"
#include "core/resolve/variables.hpp"
#include "core/secrets/secrets.hpp"

namespace molvek::ai {

inline constexpr std::string_view kMasked = "***";

/// The value to show of a header: masked for every name the one secret rule names
/// (secrets::is_secret_name: Authorization, Cookie, Set-Cookie, X-Api-Key, X-Auth-Key, names
/// holding "token", "secret" or "signature", ...). A masked value keeps a scheme
/// word ("Bearer ***") when its first blank lies within the first 11 bytes; cookies keep only their
/// names ("sid=***; theme=***"). Pure.
std::string mask_header_value(std::string_view name, std::string_view value);

/// The secret values of one request, collected once and then scrubbed from every text shown.
class Masker {
 public:
  /// Collects from the variables ("secret:" entries, secret-named ones and the secret parts of
  /// the others), the auth's secret
  /// fields (resolved), the resolved URL's user information and secret-named query values, and the
  /// credential headers' values. Pure.
  Masker(const model::HttpRequest& request, const Variables& variables, const resolve::ResolvedRequest& resolved);

  /// Notes the values of a response's credential headers (Set-Cookie) so an echo is masked too.
  void learn_header(std::string_view name, std::string_view value);

  /// Notes the values of a body's secret-named JSON members and of "Bearer"/"Basic" credentials in it.
  void learn_body(std::string_view text);

  /// Every known secret value in `text`, in any spelling a host echoes it in
  /// (secrets::SecretSet), replaced by "***", longest first. Linear in the text for each value.
  std::string scrub(std::string_view text) const;
  /// A URL with its password or user information and its secret-named query values masked, scrubbed.
  std::string url(std::string_view url) const;
  /// A header value masked by name, then scrubbed.
  std::string header(std::string_view name, std::string_view value) const;
  /// A body text with the string, number and literal values of secret-named JSON members
  /// masked (the text is read as tokens, so a cut or invalid document is masked as far as it
  /// goes and its layout kept), then scrubbed.
  std::string body(std::string_view text) const;
  /// A form field's value: "***" for a secret name, else scrubbed.
  std::string field(std::string_view name, std::string_view value) const;

 private:
  void add(std::string_view value);
  secrets::SecretSet set_;
};

}  // namespace molvek::ai
