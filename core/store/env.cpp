/*
 * Turns lists of variables and secrets into ".env" text and back, and resolves the references that
 * stand for secrets in requests. Reading goes line by line through next_env_entry and entry_of;
 * writing goes through write_env_lines, which refuses a value that no quoting carries through. The
 * env_text overload that takes existing text builds the fresh text first, then reads both texts
 * with the same line reader and merges them by key. An enabled entry is a secret by its key prefix
 * alone.
 */
#include "core/store/env.hpp"

#include <variant>

#include "core/secrets/secrets.hpp"
#include "core/util/text.hpp"
#include "core/util/text_input.hpp"

namespace molvek::store {
namespace {

using model::KeyValue;

constexpr std::string_view kSharedComment =
    "# Managed by Molvek: the collection's variables, committed with it; secrets are left empty.\n"
    "# Your own values go in .env (kept out of git), which wins over this file.\n";

constexpr std::string_view kSecretsComment =
    "# Managed by Molvek: secrets taken out of the request files (never commit this file).\n";

// The search resumes after the inserted text, so a replacement that holds the searched text, such
// as a quote turned into backslash and quote, is not replaced again. FROM must not be empty, or
// the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

std::string unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  // Only double quotes have escapes; text in single quotes is taken as it stands.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    return replace_all(replace_all(std::string(v.substr(1, v.size() - 2)), "\\n", "\n"), "\\\"", "\"");
  }
  return std::string(v);
}

// One line (without its line feed) to an entry, by the reading rules.
std::optional<KeyValue> entry_of(std::string_view line) {
  // The first '=' splits the line, so "export A=b=c" gives the key A and the value b=c. White
  // space is trimmed before the quotes come off, which keeps blanks inside the quotes.
  if (line.size() >= 7 && line.substr(0, 7) == "export ") line.remove_prefix(7);
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyValue{std::string(util::trim_unicode(line.substr(0, eq))),
                  unquote(util::trim_unicode(line.substr(eq + 1))), true};
}

bool has_inner_white(std::string_view key) {
  for (char c : key) {
    if (c == ' ' || c == '\t') return true;
  }
  return false;
}

// The white space test keeps prose such as "# set A=1 first" a comment, because its key would be
// "set A". A line "=x" without '#' does pass, with an empty key, so callers have to expect one.
std::optional<KeyValue> next_env_entry(std::string_view raw) {
  const std::string_view line = util::trim_unicode(raw);
  if (line.empty()) return std::nullopt;
  if (line.front() == '#') {
    if (!line.starts_with("# ")) return std::nullopt;
    auto disabled = entry_of(line.substr(2));
    if (!disabled || disabled->key.empty() || has_inner_white(disabled->key)) return std::nullopt;
    disabled->enabled = false;
    return disabled;
  }
  return entry_of(line);
}

// Each refused form would read back as something else: the name "A=B" would be split at its '=',
// and a leading '#' would turn the line into a comment.
bool bad_key(std::string_view key) {
  if (util::trim_unicode(key) != key || key.starts_with("#") || key.starts_with("export ")) return true;
  for (char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '=' || c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The value as it stands after '=' so that the reader gives it back unchanged, or nothing.
std::optional<std::string> encode_value(const std::string& v) {
  // Three forms are tried in turn: plain, double quotes, single quotes. An empty value is plain
  // and gives "KEY=". A value with a blank and a literal backslash and n would come back from
  // double quotes with a line feed, so the trial read fails and single quotes are used.
  const bool plain = v.find_first_of(" \"'#\n") == std::string::npos && util::trim_unicode(v) == v;
  if (plain) return v;
  const std::string dq = "\"" + replace_all(replace_all(v, "\"", "\\\""), "\n", "\\n") + "\"";
  if (unquote(dq) == v) return dq;
  if (v.find_first_of("'\n") == std::string::npos) return "'" + v + "'";
  return std::nullopt;
}

}  // namespace

std::vector<KeyValue> parse_env(std::string_view text) {
  std::vector<KeyValue> out;
  text = util::drop_bom(text);
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (auto e = next_env_entry(text.substr(0, nl))) out.push_back(std::move(*e));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The first refused entry ends the call, so no partial text is returned. A disabled A with the
// value x y gives the line # A="x y".
Result<std::string> write_env_lines(const std::vector<KeyValue>& entries) {
  std::string out;
  for (const auto& e : entries) {
    if (e.key.empty()) continue;
    if (bad_key(e.key))
      return make_error(Errc::invalid_input, "the variable name \"" + e.key +
                                                 "\" cannot be stored (it holds '=', a control character or "
                                                 "white space at its ends, or begins with '#' or \"export \")");
    auto value = encode_value(e.value);
    if (!value)
      return make_error(Errc::invalid_input, "the value of \"" + e.key +
                                                 "\" cannot be stored (it holds a backslash before n or a quote "
                                                 "together with a single quote or a line break)");
    if (!e.enabled) out += "# ";
    out += e.key + "=" + *value + "\n";
  }
  return out;
}

bool storable_env_key(std::string_view key) { return !bad_key(key); }

std::pair<std::vector<KeyValue>, std::vector<KeyValue>> split_env_entries(const std::vector<KeyValue>& variables) {
  std::pair<std::vector<KeyValue>, std::vector<KeyValue>> out;
  for (const auto& v : variables) {
    (v.enabled && v.key.starts_with(kSecretPrefix) ? out.first : out.second).push_back(v);
  }
  return out;
}

std::vector<KeyValue> secret_env_entries(const SecretMap& secrets) {
  std::vector<KeyValue> out;
  for (const auto& [name, value] : secrets) out.push_back({std::string(kSecretPrefix) + name, value, true});
  return out;
}

Result<std::string> env_text(const std::vector<KeyValue>& variables, SecretMap secrets) {
  auto [secret_entries, plain] = split_env_entries(variables);
  // emplace leaves a name already in the map alone, which is how a secret taken out by this save
  // wins over a variable. Among variables of one name the first stays.
  for (const auto& e : secret_entries) secrets.emplace(e.key.substr(kSecretPrefix.size()), e.value);
  auto text = write_env_lines(plain);
  if (!text) return text;
  if (!secrets.empty()) {
    auto lines = write_env_lines(secret_env_entries(secrets));
    if (!lines) return lines;
    if (!text->empty()) *text += "\n";
    *text += kSecretsComment;
    *text += *lines;
  }
  return text;
}

Result<std::string> shared_env_text(const std::vector<KeyValue>& variables, const SecretMap& secrets) {
  auto [secret_entries, plain] = split_env_entries(variables);
  // A credential under a plain name is known by its value: a clone gets what it needs of a URL
  // (its host and user), never the secret in it.
  for (auto& e : plain) e.value = secrets::shared_value(e.key, e.value);
  auto text = write_env_lines(plain);
  if (!text) return text;
  std::vector<KeyValue> names;
  for (const auto& [name, value] : secrets) names.push_back({std::string(kSecretPrefix) + name, "", true});
  for (const auto& e : secret_entries) {
    // A secret known from both sources is listed once, by the map's entry.
    if (!secrets.contains(e.key.substr(kSecretPrefix.size()))) names.push_back({e.key, "", true});
  }
  auto lines = write_env_lines(names);
  if (!lines) return lines;
  std::string out = std::string(kSharedComment);
  out += *text;
  if (!lines->empty()) {
    out += "\n# Secrets the requests use: set them in .env.\n";
    out += *lines;
  }
  return out;
}

std::vector<KeyValue> with_shared_variables(std::vector<KeyValue> own, std::string_view shared) {
  std::set<std::string> known;
  // Disabled entries count as known too, so the shared text does not bring back a variable
  // switched off here.
  for (const auto& e : own) known.insert(e.key);
  for (auto& e : parse_env(shared)) {
    if (e.key.empty() || e.key.starts_with(kSecretPrefix) || known.contains(e.key)) continue;
    if (e.value.empty() && secrets::is_sensitive_name(e.key)) continue;
    // The name is recorded before the entry is moved from. A name repeated in the shared text is
    // then skipped, so its first entry counts.
    known.insert(e.key);
    own.push_back(std::move(e));
  }
  return own;
}

// Walks the old text once, swapping entry lines for fresh ones, then inserts what found no old
// line. Old lines "A=1", "# note", "B=2" with the variables A=5 and C=3 give "A=5", "C=3", "#
// note": B goes, and C follows the last plain line kept. Without EXISTING, or when the fresh text
// fails, the fresh result is returned as it is.
Result<std::string> env_text(const std::vector<KeyValue>& variables, SecretMap secrets, const std::string* existing) {
  auto fresh = env_text(variables, std::move(secrets));
  if (!fresh || !existing) return fresh;
  // The entries to store, in the order the fresh text has them (plain first, then the secrets).
  struct Wanted {
    KeyValue entry;
    std::string line;
    bool secret;
    bool placed = false;
  };
  std::vector<Wanted> wanted;
  {
    std::string_view rest = *fresh;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      if (auto e = next_env_entry(line)) {
        // A disabled secret counts as plain, as in split_env_entries, so a new one joins the plain
        // lines.
        const bool secret = e->enabled && e->key.starts_with(kSecretPrefix);
        wanted.push_back({std::move(*e), std::string(line), secret});
      }
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  // Every line of the old text stays where it is, but the entries: each old entry line takes the new
  // line of the same key (the first one not yet placed), or goes when its key is no longer stored.
  std::vector<std::string> lines;
  std::ptrdiff_t last_plain = -1, managed_comment = -1;
  std::string_view rest = *existing;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // The comment is known by its exact text. If it was edited, a new one is written when new
    // secrets have to be added.
    if (std::string(line) + "\n" == kSecretsComment) managed_comment = static_cast<std::ptrdiff_t>(lines.size());
    auto e = next_env_entry(line);
    if (!e || e->key.empty()) {
      lines.emplace_back(line);
      continue;
    }
    for (auto& w : wanted) {
      // Only keys are compared, so the old line "# A=1" can be replaced by an enabled "A=2". The
      // placed flag lets two variables of one name fill two old lines in order.
      if (w.placed || w.entry.key != e->key) continue;
      w.placed = true;
      if (!w.secret) last_plain = static_cast<std::ptrdiff_t>(lines.size());
      lines.push_back(w.line);
      break;
    }
  }
  // New plain entries after the last plain one kept (else before the secrets comment, else at the
  // end); new secrets at the end, under the secrets comment.
  std::vector<std::string> new_plain, new_secrets;
  for (const auto& w : wanted) {
    if (!w.placed) (w.secret ? new_secrets : new_plain).push_back(w.line);
  }
  std::size_t at = last_plain >= 0 ? static_cast<std::size_t>(last_plain + 1)
                   : managed_comment >= 0 ? static_cast<std::size_t>(managed_comment)
                                          : lines.size();
  // This can shift the secrets comment, so from here on managed_comment tells only whether there
  // is one, not where it is.
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), new_plain.begin(), new_plain.end());
  if (!new_secrets.empty()) {
    if (managed_comment < 0) {
      if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
      lines.emplace_back(kSecretsComment.substr(0, kSecretsComment.size() - 1));
    }
    lines.insert(lines.end(), new_secrets.begin(), new_secrets.end());
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The whole trimmed value must be the reference: "{{ secret:db }}" gives db, while "Bearer
// {{secret:db}}" gives nothing. "{{secret:}}" gives an empty name, which is not the same as
// nothing.
std::optional<std::string> parse_secret_ref(std::string_view value) {
  const std::string_view v = util::trim_unicode(value);
  if (v.size() < 4 || !v.starts_with("{{") || !v.ends_with("}}")) return std::nullopt;
  const std::string_view inner = util::trim_unicode(v.substr(2, v.size() - 4));
  if (!inner.starts_with(kSecretPrefix)) return std::nullopt;
  return std::string(inner.substr(kSecretPrefix.size()));
}

// The pointers lead into AUTH itself and hold only while it lives and keeps the same kind. A kind
// without such fields gives an empty list.
std::vector<std::pair<std::string_view, std::string*>> secret_fields(model::Auth& auth) {
  std::vector<std::pair<std::string_view, std::string*>> out;
  if (auto* b = std::get_if<model::AuthBasic>(&auth)) out.emplace_back("password", &b->password);
  if (auto* b = std::get_if<model::AuthBearer>(&auth)) out.emplace_back("token", &b->token);
  if (auto* k = std::get_if<model::AuthApiKey>(&auth)) out.emplace_back("value", &k->value);
  if (auto* o = std::get_if<model::OAuth2>(&auth)) {
    out.emplace_back("clientSecret", &o->clientSecret);
    out.emplace_back("password", &o->password);
  }
  return out;
}

void collect_secret_refs(const model::Auth& auth, const std::vector<KeyValue>& headers, std::set<std::string>& names) {
  // secret_fields hands out changeable pointers, so it needs a copy of the const auth.
  model::Auth copy = auth;
  for (const auto& [label, field] : secret_fields(copy)) {
    if (auto name = parse_secret_ref(*field)) names.insert(*name);
  }
  for (const auto& h : headers) {
    if (!secrets::is_sensitive_header(h.key)) continue;
    if (auto name = parse_secret_ref(h.value)) names.insert(*name);
  }
}

// A name missing from the map leaves the reference text in the field. The value put in is not
// searched for references again.
void fill_secret(std::string& field, const std::unordered_map<std::string, std::string>& secrets) {
  auto name = parse_secret_ref(field);
  if (!name) return;
  if (auto it = secrets.find(*name); it != secrets.end()) field = it->second;
}

}  // namespace molvek::store
