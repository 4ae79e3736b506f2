/*
 * Builds the OAuth 2.0 errors and recognises them again later. Each public constructor passes a
 * kind, a general code and its finished text to make, which stamps the kind's name from one table
 * onto the error. kind_of searches the same table to turn that name back into the enum value.
 */
#include "core/oauth2/error.hpp"

#include <array>

namespace molvek::oauth2 {

namespace {

// The names kept in Error::kind, in ErrorKind's order.
constexpr std::array<std::string_view, 10> kKindNames = {
    "oauth2.required",       "oauth2.invalid_url", "oauth2.transport", "oauth2.server",    "oauth2.no_access_token",
    "oauth2.state_mismatch", "oauth2.no_code",     "oauth2.cancelled", "oauth2.timed_out", "oauth2.listen"};
// Listen is the last kind, with value 9, so the table needs 10 names. Only the length is checked:
// a reordering of the enum must be repeated in the table by hand.
static_assert(kKindNames.size() == static_cast<std::size_t>(ErrorKind::Listen) + 1);

molvek::Error make(ErrorKind kind, Errc code, std::string message) {
  molvek::Error e = make_error(code, std::move(message));
  // The code alone cannot tell kinds apart: Required, InvalidUrl and NoCode all carry
  // invalid_input.
  e.kind = kKindNames[static_cast<std::size_t>(kind)];
  return e;
}

}  // namespace

molvek::Error required(std::string_view what) {
  return make(ErrorKind::Required, Errc::invalid_input, std::string(what) + " is required");
}
molvek::Error invalid_url(std::string_view url) {
  return make(ErrorKind::InvalidUrl, Errc::invalid_input, "invalid URL " + std::string(url));
}
molvek::Error transport(std::string_view message) {
  return make(ErrorKind::Transport, Errc::network, "token endpoint: " + std::string(message));
}
molvek::Error server(std::string_view code, const std::optional<std::string>& description) {
  std::string text(code);
  // A description that is present but empty still adds the colon and space.
  if (description) text += ": " + *description;
  return make(ErrorKind::Server, Errc::conflict, std::move(text));
}
molvek::Error no_access_token(std::uint16_t status, std::string_view excerpt) {
  return make(ErrorKind::NoAccessToken, Errc::network,
              "the token response has no access_token (HTTP " + std::to_string(status) + "): " + std::string(excerpt));
}
molvek::Error state_mismatch() {
  return make(ErrorKind::StateMismatch, Errc::conflict, "the browser sign-in returned a different state; try again");
}
molvek::Error no_code() { return make(ErrorKind::NoCode, Errc::invalid_input, "the redirect has no authorization code"); }
molvek::Error cancelled() { return make(ErrorKind::Cancelled, Errc::cancelled, "sign-in was cancelled"); }
molvek::Error timed_out() { return make(ErrorKind::TimedOut, Errc::timeout, "sign-in timed out"); }
molvek::Error listen(std::string_view address, std::string_view reason) {
  return make(ErrorKind::Listen, Errc::io, "could not listen on " + std::string(address) + ": " + std::string(reason));
}

std::optional<ErrorKind> kind_of(const molvek::Error& e) {
  // The position found is the enum value: "oauth2.no_code" sits at index 6, which is NoCode.
  for (std::size_t i = 0; i < kKindNames.size(); ++i)
    if (e.kind == kKindNames[i]) return static_cast<ErrorKind>(i);
  return std::nullopt;
}

}  // namespace molvek::oauth2
