// The one gate at the wire: a hop carries a secret only to an origin it belongs to.
#include "core/secrets/gate.hpp"

#include <algorithm>

#include "core/util/text.hpp"

namespace molvek::secrets {

namespace {

// The one place the gate asks the matcher: any spelling of any secret of the group.
bool holds(const SecretSet& matcher, std::string_view text) { return matcher.holds_any(text); }

// Origins match by exact string equality, so the empty origin counts as listed only when the list
// itself holds an empty string.
bool listed(std::span<const std::string> list, std::string_view origin) {
  return std::find(list.begin(), list.end(), origin) != list.end();
}

// A named value that is a credential by THE rule, literal and no placeholder.
bool secret_pair_literal(std::string_view name, std::string_view value) {
  const std::string_view v = util::trim_unicode(value);
  return is_literal_secret(v) && !is_placeholder(v) && is_secret_pair(name, v);
}

// What of a body field is a credential by THE rule, named as a person reads it; none when plain.
std::optional<std::string> field_credential(const BodyField& field) {
  // A named field is settled by its name and value together; the scans below serve only bodies
  // that have no name.
  if (!field.name.empty()) {
    if (secret_pair_literal(field.name, field.text)) return std::string(field.name);
    return std::nullopt;
  }
  // The most telling label wins: first a name found inside the body, then the label of a token's
  // shape, then the bare "a credential".
  for (const auto& v : body_secret_values(field.text)) {
    if (secret_pair_literal(v.name, field.text.substr(v.begin, v.end - v.begin)))
      return std::string(v.name.empty() ? "a saved secret" : v.name);
  }
  if (auto shapes = shape_matches(field.text); !shapes.empty()) return std::string(shapes.front().label);
  if (!secret_value_parts(field.text).empty()) return std::string("a credential");
  return std::nullopt;
}

}  // namespace

// ---- WireSecrets ---------------------------------------------------------------------------

void WireSecrets::add(std::string_view value, std::string_view origin) {
  const std::string_view v = util::trim_unicode(value);
  if (v.empty()) return;
  auto it = std::find_if(owners_.begin(), owners_.end(), [&](const auto& o) { return o.first == v; });
  if (it == owners_.end()) {
    owners_.emplace_back(std::string(v), std::vector<std::string>{std::string(origin)});
  } else {
    auto& origins = it->second;
    // Nothing changed, so the groups still stand and the rebuild is skipped.
    if (std::find(origins.begin(), origins.end(), origin) != origins.end()) return;
    origins.emplace_back(origin);
    // Sorted order lets regroup() compare origin lists with ==: a value added under A then B
    // shares a group with one added under B then A.
    std::sort(origins.begin(), origins.end());
  }
  regroup();
}

void WireSecrets::add_named(std::string_view name, std::string_view value, std::string_view origin) {
  for (const auto part : secret_pair_parts(name, value)) add(value.substr(part.begin, part.end - part.begin), origin);
}

void WireSecrets::add_basic(std::string_view user, std::string_view password, std::string_view origin) {
  // Without this check, a blank password would still register the Basic spellings of the user name
  // alone as secrets.
  if (util::trim_unicode(password).empty()) return;
  add(password, origin);
  for (const auto& form : basic_spellings(user, password)) add(form, origin);
}

void WireSecrets::add_all(const WireSecrets& other) {
  for (const auto& [value, origins] : other.owners_)
    for (const auto& origin : origins) add(value, origin);
}

// A group is home-only when its origins are exactly one empty string. A secret that belongs both
// to the home and to a named origin therefore counts as foreign.
bool WireSecrets::has_foreign() const {
  return std::any_of(groups_.begin(), groups_.end(),
                     [](const Group& g) { return g.origins.size() != 1 || !g.origins.front().empty(); });
}

// Rebuilt from scratch because a value that gains an origin must leave its old group. Every change
// to owners_ has to end here, since foreign_owner() and mask() read only groups_.
void WireSecrets::regroup() {
  groups_.clear();
  for (const auto& [value, origins] : owners_) {
    auto g = std::find_if(groups_.begin(), groups_.end(), [&](const Group& x) { return x.origins == origins; });
    if (g == groups_.end()) {
      groups_.push_back(Group{origins, {}});
      g = groups_.end() - 1;
    }
    g->matcher.add(value);
  }
}

// One welcome origin is enough to pass over a whole group. The result may be an engaged but empty
// string: the empty origin sorts first, so it is what front() gives for a secret the home shares.
// Callers must test the optional, not the text.
std::optional<std::string> WireSecrets::foreign_owner(std::string_view text, std::span<const std::string> welcome) const {
  if (text.empty()) return std::nullopt;
  for (const auto& g : groups_) {
    if (std::any_of(g.origins.begin(), g.origins.end(), [&](const std::string& o) { return listed(welcome, o); })) continue;
    if (holds(g.matcher, text)) return g.origins.front();
  }
  return std::nullopt;
}

std::string WireSecrets::mask(std::string_view text, std::string_view marker) const {
  std::string out(text);
  for (const auto& g : groups_) out = g.matcher.mask(out, marker);
  return out;
}

// ---- The gate ------------------------------------------------------------------------------

GateVerdict gate_hop(const WireHop& hop, const WireSecrets& secrets, const GateRule& rule) {
  GateVerdict verdict;
  // A destination the user allowed takes every secret.
  if (listed(rule.allowed, rule.to)) return verdict;
  const bool home_welcome = listed(rule.home, rule.to);
  // A shortcut that leaves the verdict as it would be: at home by_rule is off, no header is
  // dropped, and every group belongs to the empty origin, which would be welcome.
  if (home_welcome && !secrets.has_foreign()) return verdict;

  std::vector<std::string> welcome{std::string(rule.to)};
  if (home_welcome) welcome.emplace_back();  // the secrets saved without an origin are the home's
  const std::string home = rule.home.empty() ? std::string() : rule.home.front();
  const bool by_rule = rule.byRule && !home_welcome;
  // Turns an empty owner into the first home origin, and keeps the headers already dropped in the
  // verdict it returns.
  auto refuse = [&](std::string where, std::string owner) {
    verdict.refused = Crossing{std::move(where), owner.empty() ? home : std::move(owner)};
    return verdict;
  };

  // The rule is asked before the saved secrets, so a URL that fails both is reported as owned by
  // the home.
  if (by_rule && !secret_value_parts(hop.url).empty()) return refuse("URL", home);
  if (auto owner = secrets.foreign_owner(hop.url, welcome)) return refuse("URL", *owner);

  for (std::size_t i = 0; i < hop.headers.size(); ++i) {
    const auto& [name, value] = hop.headers[i];
    const bool credential = is_secret_name(name) || (!hop.apiKeyHeader.empty() && util::iequals_ascii(name, hop.apiKeyHeader));
    // Must come before the checks below: a dropped header never travels, so its value must not
    // refuse the hop. This applies even when byRule is off.
    if (rule.redirect && credential && !home_welcome) {
      verdict.dropped.push_back(i);
      continue;
    }
    const std::string where = "header " + name;
    // Under a credential name any literal value that is no placeholder counts; under another name
    // the value itself must look secret.
    if (by_rule && (credential ? is_literal_secret(value) && !is_placeholder(util::trim_unicode(value)) : value_is_secret(value)))
      return refuse(where, home);
    if (auto owner = secrets.foreign_owner(value, welcome)) return refuse(where, *owner);
  }

  for (const auto& field : hop.body) {
    if (by_rule) {
      if (auto name = field_credential(field)) return refuse("body (" + *name + ")", home);
    }
    if (auto owner = secrets.foreign_owner(field.text, welcome)) {
      return refuse("body (" + (field.name.empty() ? std::string("a saved secret") : std::string(field.name)) + ")", *owner);
    }
  }
  return verdict;
}

// The redirect flag has to be false here, since a dropped header would leave `refused` unset and
// its secret would go unreported.
bool hop_carries(const WireHop& hop, const WireSecrets& secrets) {
  // Judged as if bound for an origin no secret belongs to, nor the hop's request: whatever it
  // carries shows.
  return gate_hop(hop, secrets, {"nowhere:", {}, {}, false}).refused.has_value();
}

std::string crossing_text(const Crossing& crossing) {
  // "body (password)" reads "the request body holds a secret (password)".
  const auto paren = crossing.where.find(" (");
  // For "body (password)" paren is 4: the first cut gives "body", the second " (password)" with
  // its leading space. "URL" has no parenthesis and takes the last return.
  if (paren != std::string::npos)
    return "the request " + crossing.where.substr(0, paren) + " holds a secret" + crossing.where.substr(paren);
  return "the request " + crossing.where + " holds a secret";
}

}  // namespace molvek::secrets
