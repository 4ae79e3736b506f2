#pragma once
// The secret-leak scanner: finds credentials written literally into texts and collections.
//
//   scan_text ── secrets::shape_matches: token rules ── private keys ── URL passwords ── webhooks
//   scan_collection ── collection (variables, for export), folders, requests (URL, params,
//                      headers, auth, body, gRPC, WebSocket, checks, description, examples)
//                      ── scan_place / scan_pair / scan_body_text (the one body reader) ── sort
//
// Every matcher is written by hand and reads each byte a bounded number of times, so a scan is
// linear in its input whatever the content (huge bodies, ill-formed UTF-8). Nothing here does
// I/O or keeps state; every function is pure and may run on any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/model/collection.hpp"

namespace molvek::leaks {

enum class Severity { high, medium };  // high sorts first
std::string_view severity_name(Severity s);

/// One hit of `scan_text`: the text from `start` to `end` is the leaked value.
struct LeakMatch {
  std::string_view rule;
  std::string_view label;
  std::size_t start = 0;
  std::size_t end = 0;
  Severity severity = Severity::high;
};

/// The hits of the twelve token rules, private-key blocks, URL passwords and webhook URLs
/// (`secrets::shape_matches`, the one list): ordered by start,
/// none overlapping, none starting inside a `{{...}}` reference. Never fails.
std::vector<LeakMatch> scan_text(std::string_view text);

/// The credentials a program text (a code sample, a copied command) writes under names the one
/// rule calls secret, read from its string literals: a name literal beside a value literal
/// ("X-Api-Key": "v", ("password", "v"), ["token"] = "v", .header("Authorization", "Bearer v")),
/// a "Name: value" header, "name=value" query or form pairs and the members of a JSON text inside
/// one literal. Each value without its scheme word, once, in text order; literal secrets only.
/// Pure.
std::vector<std::string> code_credentials(std::string_view text);

/// The first 8 bytes of the SHA-256 of the value, in lower-case hex: equal values, equal ids.
std::string finding_id(std::string_view value);
/// The preview shown instead of a value: a few leading characters, "…", "••••", and the last two
/// characters only for long values.
std::string mask(std::string_view value);
/// A header value without its leading scheme word ("Bearer ", "Basic ", "Token ", ...), trimmed.
std::string credential_of(std::string_view value);
/// Looks like a real secret rather than a reference, a placeholder or a plain word.
bool is_secret_value(std::string_view value);
/// One of the placeholder passwords ("***", "password", only x or * characters, ...).
bool is_placeholder(std::string_view value);

// ---- the collection scan ----------------------------------------------------------------

/// What the scanned collection is about to become; decides which places count as leaks.
struct Scope {
  enum class Kind { git, export_, docs } kind = Kind::git;
  bool hideSecrets = false;      // docs only
  bool includeExamples = false;  // docs only
};
/// Reads {"kind":"git"}, {"kind":"export"}, {"kind":"docs","hideSecrets":b,"includeExamples":b}.
Result<Scope> read_scope(const json::Value& v);

enum class OwnerKind { request, folder, collection };

/// Where in its owner a value sits, so that the front end can replace it.
struct FieldRef {
  std::string_view kind;  // "url", "param", "header", "auth", "body", "ws", "wsSaved", "assertion", "variable", ...
  std::size_t index = 0;  // param, header, form, example*, wsSaved, assertion, variable
  std::size_t header = 0; // exampleHeader
  std::string_view name;  // auth
  json::Value to_value() const;
};

struct LeakFinding {
  std::string id;
  std::string_view rule;
  std::string_view label;
  Severity severity = Severity::medium;
  OwnerKind ownerKind = OwnerKind::request;
  std::string ownerId;
  std::string ownerName;
  std::string place;
  FieldRef field;
  std::string masked;
  std::string value;
  json::Value to_value() const;
};

/// Every literal credential of the collection that the scope does not already protect, high
/// findings first, each severity in walk order. Never fails.
std::vector<LeakFinding> scan_collection(const model::Collection& collection, const Scope& scope);

}  // namespace molvek::leaks
