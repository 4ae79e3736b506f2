#pragma once
// The one gate at the wire: every hop that leaves the program (a send, each redirect hop, each
// step of a run, each load-test request, an agent's send, the token request) asks here whether
// what it carries may go where it goes. A secret belongs to origins: the origin of the request
// the user put it in, the origin that issued it (a token's answer). A hop that carries one, in
// any spelling, to an origin it does not belong to is refused, unless the user allowed that
// destination. Which header, field or status a sender handles does not enter into it: whatever
// the hop carries is read.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/secrets/secrets.hpp"

namespace molvek::secrets {

/// Secrets, each with the origins it belongs to ("scheme://host[:port]", as `Url` writes an
/// origin). The empty origin stands for the hop's home: the origin of the request that carries
/// the secret (the values of a send's own variables). Values are trimmed; a value added again
/// with another origin belongs to both. Copy it to share; `carried` is const.
class WireSecrets {
 public:
  /// Adds a value under an origin; an empty or blank value is left out.
  void add(std::string_view value, std::string_view origin = {});
  /// Adds what a named value holds of a secret by THE rule (`secret_pair_parts`).
  void add_named(std::string_view name, std::string_view value, std::string_view origin = {});
  /// Adds a credential pair and the Basic credential it makes (`basic_spellings`), as a token
  /// endpoint's client_secret_basic or a Basic auth sends it.
  void add_basic(std::string_view user, std::string_view password, std::string_view origin = {});
  /// Adds every secret of another set, with its origins.
  void add_all(const WireSecrets& other);

  bool empty() const { return owners_.empty(); }
  /// Whether any secret belongs to a named origin (not only to the hop's home).
  bool has_foreign() const;
  /// The values held, each with its origins.
  const std::vector<std::pair<std::string, std::vector<std::string>>>& owners() const { return owners_; }

  /// An origin that owns a secret the text holds in any spelling, when none of that secret's
  /// origins is in `welcome` (the empty origin, the hop's home, is welcome only when listed).
  std::optional<std::string> foreign_owner(std::string_view text, std::span<const std::string> welcome) const;

  /// The text with every spelling of every secret replaced by `marker`.
  std::string mask(std::string_view text, std::string_view marker) const;

 private:
  // The secrets by the origins they belong to: each group matched by one matcher.
  struct Group {
    std::vector<std::string> origins;  // sorted
    SecretSet matcher;
  };
  void regroup();
  std::vector<std::pair<std::string, std::vector<std::string>>> owners_;  // value -> sorted origins
  std::vector<Group> groups_;
};

/// A field of a hop's body: a form or multipart field by its name, or the whole text of a raw,
/// JSON or XML body with no name.
struct BodyField {
  std::string_view name;
  std::string_view text;
};

/// What one hop puts on the wire.
struct WireHop {
  std::string_view url;
  std::span<const std::pair<std::string, std::string>> headers;
  std::span<const BodyField> body;
  /// The header the request's API-key auth adds, when it has one: a credential by the auth's
  /// word whatever its name.
  std::string_view apiKeyHeader;
};

/// How the gate judges a hop.
struct GateRule {
  /// The origin the hop goes to.
  std::string_view to;
  /// The origins the hop's request was made for: where the secrets saved without an origin
  /// belong, and the credentials the hop carries by THE rule (a secret name, a token's shape).
  /// For a send its own destination; for a redirect the origin that redirected; for an agent's
  /// send the origins of the user's own requests.
  std::span<const std::string> home;
  /// Destinations the user allowed for every secret, besides each secret's own origins.
  std::span<const std::string> allowed;
  /// A redirect: a header under a credential name (or the API-key header) stays with the origin
  /// that had it, as a browser keeps Authorization; it is dropped, not refused.
  bool redirect = false;
  /// Whether the credentials the hop carries by THE rule count, besides `secrets`. A caller that
  /// listed the hop's own credentials in `secrets` (leaving out an agent's own text) says no.
  bool byRule = true;
};

/// Where a refused hop carries a secret, and whose it is.
struct Crossing {
  std::string where;  // "URL", "header X-Note", "body (password)", "body (a saved secret)"
  std::string owner;  // the origin the secret belongs to
};

/// The gate's answer for one hop.
struct GateVerdict {
  /// The headers (indices into `WireHop::headers`) a redirect leaves behind.
  std::vector<std::size_t> dropped;
  /// Set when the hop may not go.
  std::optional<Crossing> refused;
};

/// THE gate. A hop to an origin among `home` and `allowed` carries its own credentials freely;
/// the secrets of `secrets` go only to their own origins and to `allowed`. Every part is read:
/// the URL, every header whatever its name, every body field, in any spelling the matcher
/// knows. Costs nothing beyond a comparison of origins when nothing could be foreign there.
/// Pure.
GateVerdict gate_hop(const WireHop& hop, const WireSecrets& secrets, const GateRule& rule);

/// Whether the hop carries any secret at all: one of `secrets`, or a credential by THE rule (a
/// secret name, a token's shape), anywhere in it. Pure.
bool hop_carries(const WireHop& hop, const WireSecrets& secrets);

/// "the request header X-Note holds a secret", "the request body holds a secret (password)":
/// where a refused hop carries it, as a person reads it (never the value).
std::string crossing_text(const Crossing& crossing);

}  // namespace molvek::secrets
