/*
 * Turns the release feed's HTTP answer into a decision about updating, and then into the JSON that
 * describes the update. read_feed checks status, nesting depth, JSON shape and versions in that
 * order, and yields an error, an empty optional when nothing newer is offered, or a Release.
 * Faults in the version or package address are errors, while read_extra drops the descriptive
 * members instead, so a badly typed title cannot block an update. update_info merges both into one
 * object.
 */
#include "app/update/release.hpp"

#include "app/service/service.hpp"
#include "app/update/version.hpp"
#include "core/json/decode.hpp"
#include "core/util/nesting.hpp"

namespace molvek_lib::update {

namespace {

using molvek::Errc;
using molvek::make_error;

// Absent and wrongly typed members look the same to the caller, so a version of 2 without quotes
// is reported as no version.
std::optional<std::string> text_member(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A member that is absent or null reads as none; any other type than string is a fault.
bool optional_text(const nlohmann::json& o, const char* key, std::optional<std::string>& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::string refusal(long status, const std::optional<std::string>& retryAfter) {
  std::string text = "the release feed answered " + service::status_text(status);
  if (status == 429) {
    // The header may hold seconds or a date. At most nine digits keeps std::stoul in range even
    // where unsigned long has 32 bits: 120 gives "try again in 120 seconds", while a date is
    // quoted as it came.
    bool seconds = retryAfter && !retryAfter->empty() && retryAfter->size() <= 9 &&
                   retryAfter->find_first_not_of("0123456789") == std::string::npos;
    if (seconds) {
      text += "; try again in " + std::to_string(std::stoul(*retryAfter)) + " seconds";
    } else if (retryAfter && !retryAfter->empty()) {
      text += "; try again after " + *retryAfter;
    } else {
      text += "; try again later";
    }
  }
  return text;
}

}  // namespace

molvek::Result<std::optional<Release>> read_feed(long status, std::string_view body, const std::optional<std::string>& retryAfter,
                                         std::string_view current) {
  if (status == 204) return std::optional<Release>{};
  if (status < 200 || status > 299) return make_error(Errc::network, refusal(status, retryAfter));
  // Bounded as every JSON from outside is: a hostile feed nested 150,000 levels deep must not
  // reach a recursive copy or destructor.
  if (molvek::util::json_nests_deeper_than(body, molvek::json::kDepthLimit)) {
    return make_error(Errc::invalid_input, "the release feed's answer nests deeper than " + std::to_string(molvek::json::kDepthLimit) + " levels");
  }
  // The false turns off exceptions, so malformed text comes back as a discarded value that the
  // next check reports.
  auto raw = nlohmann::json::parse(body, nullptr, false);
  if (raw.is_discarded() || !raw.is_object()) return make_error(Errc::invalid_input, "the release feed's answer is not a JSON object");
  auto version = text_member(raw, "version");
  if (!version) return make_error(Errc::invalid_input, "the release feed's answer has no version");
  auto offered = parse_semver(*version);
  if (!offered) return make_error(Errc::invalid_input, "the release feed's version \"" + *version + "\" is not a semantic version");
  auto running = parse_semver(current);
  if (!running) return make_error(Errc::internal, "the running version \"" + std::string(current) + "\" is not a semantic version");
  // This comes before the package checks, so a feed naming the running version, say 1.4.0 against
  // 1.4.0, means no update even when it lists nothing for this platform.
  if (compare(*offered, *running) <= 0) return std::optional<Release>{};

  // The package: a flat {url, signature}, or one entry of "platforms" for this system.
  const nlohmann::json* package = &raw;
  // Once the platforms member exists, a flat url beside it is ignored, and a missing entry for
  // this system is an error, not a fallback.
  if (auto platforms = raw.find("platforms"); platforms != raw.end()) {
    if (!platforms->is_object() || !platforms->contains(kPlatform) || !(*platforms)[std::string(kPlatform)].is_object()) {
      return make_error(Errc::invalid_input, "the release feed offers no package for " + std::string(kPlatform));
    }
    package = &(*platforms)[std::string(kPlatform)];
  }
  auto url = text_member(*package, "url");
  if (!url || url->empty()) return make_error(Errc::invalid_input, "the release feed's answer has no package address");
  Release r;
  r.current = std::string(current);
  r.version = *version;
  r.notes = text_member(raw, "notes");
  r.date = text_member(raw, "pub_date");
  r.url = *url;
  r.signature = text_member(*package, "signature").value_or("");
  r.extra = read_extra(raw);
  return std::optional<Release>(std::move(r));
}

// All or nothing: one wrongly typed member returns a fresh empty Extra, discarding what was
// already read into e. A numeric title, for example, also loses a good pub_date and every change.
Extra read_extra(const nlohmann::json& raw) {
  Extra e;
  if (!raw.is_object()) return {};
  if (!optional_text(raw, "pub_date", e.pubDate) || !optional_text(raw, "title", e.title) ||
      !optional_text(raw, "download", e.download)) {
    return {};
  }
  if (auto changes = raw.find("changes"); changes != raw.end() && !changes->is_null()) {
    if (!changes->is_array()) return {};
    for (const auto& c : *changes) {
      if (!c.is_object()) return {};
      auto title = c.find("title");
      if (title == c.end() || !title->is_string()) return {};
      // The type is optional, unlike the title, and stays an empty string when absent or null.
      Change change{"", title->get<std::string>()};
      if (auto type = c.find("type"); type != c.end() && !type->is_null()) {
        if (!type->is_string()) return {};
        change.type = type->get<std::string>();
      }
      e.changes.push_back(std::move(change));
    }
  }
  return e;
}

nlohmann::ordered_json update_info(const Release& release, const Extra& extra, std::string_view bundle, bool installable,
                                   std::string_view base) {
  auto text_or_null = [](const std::optional<std::string>& s) { return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr); };
  nlohmann::ordered_json info;
  info["current"] = release.current;
  info["version"] = release.version;
  info["date"] = text_or_null(extra.pubDate);
  info["title"] = text_or_null(extra.title);
  info["notes"] = text_or_null(release.notes);
  info["changes"] = nlohmann::ordered_json::array();
  for (const auto& c : extra.changes) info["changes"].push_back({{"type", c.type}, {"title", c.title}});
  // The fallback joins base and /download directly, so base must come without a trailing slash or
  // the address gets two.
  info["download"] = extra.download.value_or(std::string(base) + "/download");
  info["installable"] = installable;
  info["bundle"] = std::string(bundle);
  return info;
}

}  // namespace molvek_lib::update
