#pragma once
// URLs as the hop loop needs them: normalized text, the pieces of an origin, and a Location
// resolved against the hop's URL.

#include <optional>
#include <string>

#include "core/util/result.hpp"

namespace molvek::http {

struct Url {
  std::string text;    // normalized: lower-case scheme and host, no default port, "/" for no path
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 in square brackets
  std::optional<std::string> port;  // written port when it is not the scheme's default
  long effectivePort = 0;

  /// "host" or "host:port" as the Host header carries it.
  std::string authority() const { return port ? host + ":" + *port : host; }
  /// Scheme, host and port (default filled in) are equal.
  bool same_origin(const Url& other) const;
  /// The host without IPv6 brackets (the TLS server name).
  std::string bare_host() const;
};

/// Parses an absolute URL, or `reference` relative to `base`. Error: libcurl's URL text.
Result<Url> parse_url(const std::string& reference, const Url* base = nullptr);

/// Dotted IPv4 or IPv6 (with or without brackets).
bool is_ip_host(const std::string& host);

}  // namespace molvek::http
