#pragma once
// The release feed's answer as the program reads it: the release (version, notes, package and
// signature), the lenient extras, and the UpdateInfo answered to the page.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/util/result.hpp"

namespace molvek_lib::update {

struct Change {
  std::string type;
  std::string title;
};

/// The feed's optional members. All absent when any of them has the wrong type.
struct Extra {
  std::optional<std::string> pubDate;
  std::optional<std::string> title;
  std::vector<Change> changes;
  std::optional<std::string> download;
};

/// A release newer than the running copy, as the feed offered it: only the members used.
struct Release {
  std::string current;  // the running version
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;        // the package
  std::string signature;  // base64 of its minisign signature file; may be empty
  Extra extra;
};

/// The platform key of packages in a feed that lists several: "linux-x86_64".
inline constexpr std::string_view kPlatform = "linux-x86_64";

/// Reads the feed's answer to a check from `current`: none when it offers nothing newer (204, or
/// a version not above ours), the release otherwise, or an Error whose message is the reason (a
/// status outside 2xx, with the wait of a 429's Retry-After; a body that is no release; a
/// version that is not semantic). Pure.
molvek::Result<std::optional<Release>> read_feed(long status, std::string_view body, const std::optional<std::string>& retryAfter,
                                         std::string_view current);

/// The extras of a feed answer, leniently. Pure.
Extra read_extra(const nlohmann::json& raw);

/// The answer of update_check for `release`. Pure.
nlohmann::ordered_json update_info(const Release& release, const Extra& extra, std::string_view bundle, bool installable,
                                   std::string_view base);

}  // namespace molvek_lib::update
