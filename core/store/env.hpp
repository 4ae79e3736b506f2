#pragma once
// ".env": the collection's variables and the secrets taken out of its TOML files, and the
// secret references "{{secret:NAME}}" that stand in their place.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/model/auth.hpp"
#include "core/model/key_value.hpp"
#include "core/util/result.hpp"

namespace molvek::store {

inline constexpr std::string_view kSecretPrefix = "secret:";

/// Secret name to value; the save keeps names in byte order and writes them so.
using SecretMap = std::map<std::string, std::string>;

/// The entries of ".env" text in file order. Never fails: lines that fit no entry are skipped.
/// A comment line "# KEY=value" whose key holds no white space reads as a disabled entry, which is
/// how the writer stores one.
std::vector<model::KeyValue> parse_env(std::string_view text);

/// The lines of the entries. An empty key is left out; a disabled entry becomes "# KEY=value".
/// A key or value that would not read back as written is refused with a clear error: a key holding
/// '=', a control character or white space at its ends, or beginning with '#' or "export "; a value
/// that no quoting form carries through.
Result<std::string> write_env_lines(const std::vector<model::KeyValue>& entries);

/// Whether `write_env_lines` stores KEY (the refusals above do not apply to it).
bool storable_env_key(std::string_view key);

/// (secret entries, plain entries), each in order. A disabled "secret:" variable stays plain, so it
/// keeps its flag through ".env".
std::pair<std::vector<model::KeyValue>, std::vector<model::KeyValue>> split_env_entries(const std::vector<model::KeyValue>& variables);

/// The map as entries "secret:NAME", in name order, all enabled.
std::vector<model::KeyValue> secret_env_entries(const SecretMap& secrets);

/// The whole ".env" text from the collection's variables and the secrets this save took out
/// (a secret taken out wins over a variable of the same name).
Result<std::string> env_text(const std::vector<model::KeyValue>& variables, SecretMap secrets);

/// The same written over the EXISTING ".env" text: every line the program does not own (comments,
/// blank lines, lines that fit no entry) stays in place, each stored variable keeps its line, a
/// variable no longer stored loses its line, and new ones join the plain entries or, for secrets,
/// the managed block at the end. A file that ended without a line feed gets one.
Result<std::string> env_text(const std::vector<model::KeyValue>& variables, SecretMap secrets,
                             const std::string* existing);

/// The committed companion of ".env": the collection's variables for everyone who clones the
/// folder, with the value of every secret left empty. ".env" (kept out of git) wins over it.
inline constexpr std::string_view kSharedEnvFile = ".env.example";

/// The text of ".env.example": the plain variables, each as `secrets::shared_value` keeps it (a
/// secret name or value written empty, a URL with only its secret parts blanked), and one empty
/// "secret:NAME" line for each secret, so a clone shows what to fill in.
Result<std::string> shared_env_text(const std::vector<model::KeyValue>& variables, const SecretMap& secrets);

/// The variables read from ".env" followed by those of ".env.example" text whose names ".env"
/// lacks. Its "secret:" lines and its empty values of sensitive names are hints, not values.
std::vector<model::KeyValue> with_shared_variables(std::vector<model::KeyValue> own, std::string_view shared);

/// The name of the one reference VALUE is (lenient: white space around it and inside the braces).
std::optional<std::string> parse_secret_ref(std::string_view value);

/// The secret-bearing fields of an auth as (label, field), changeable in place.
std::vector<std::pair<std::string_view, std::string*>> secret_fields(model::Auth& auth);

/// Adds the names referenced by the auth's secret-bearing fields and by sensitive header values.
void collect_secret_refs(const model::Auth& auth, const std::vector<model::KeyValue>& headers, std::set<std::string>& names);

/// Replaces a field that is a reference to a known secret by the secret's value.
void fill_secret(std::string& field, const std::unordered_map<std::string, std::string>& secrets);

}  // namespace molvek::store
